// The weight output reduction (host side in bank_relations.cpp): a bank's weight bytes shrunk by
// one equality table along each row, so that only one extension value per row reaches the
// matrix relation's sumcheck.
#include <cstdint>

#include "gpu/runtime/cuda.h"
#include "prover/bank_relations_kernels.h"

namespace vask::prover {
namespace {

using Ext = kb31_extension_t;

// Block i reduces row i; the threads stride over its entries, then halve their partial sums in
// shared memory. blockDim.x must be a power of two of at most kWeightReductionThreads.
__global__ void vaskWeightOutputReduction(const std::uint8_t* weights, const Ext* eq, Ext* output, std::uint64_t rows,
                                          std::uint64_t width) {
  __shared__ Ext partials[kWeightReductionThreads];
  const std::uint64_t i = blockIdx.x;
  // The whole block leaves together, so no thread waits at a barrier the others skip.
  if (i >= rows) return;
  const unsigned t = threadIdx.x;
  Ext acc = Ext::zero();
  for (std::uint64_t j = t; j < width; j += blockDim.x) acc += eq[j] * weight_byte_value(weights[i * width + j]);
  partials[t] = acc;
  __syncthreads();
  for (unsigned stride = blockDim.x / 2; stride > 0; stride /= 2) {
    if (t < stride) partials[t] += partials[t + stride];
    __syncthreads();
  }
  if (t == 0) output[i] = partials[0];
}

}  // namespace

WeightOutputReductionFn weight_output_reduction() { return vaskWeightOutputReduction; }
const void* vask_weight_output_reduction_kernel() { return vask::gpu::kernel_handle(weight_output_reduction()); }

}  // namespace vask::prover
