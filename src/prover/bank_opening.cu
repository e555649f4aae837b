// The bank opening's kernels (host side in bank_opening.cpp). The weight bytes are never stored
// as field elements: every kernel converts each byte as it reads it.
#include <cstdint>

#include "gpu/runtime/cuda.h"
#include "prover/bank_opening_kernels.h"
#include "prover/bank_relations_kernels.h"

namespace vask::prover {
namespace {

using Ext = kb31_extension_t;

// One thread per row walks the row's bytes across the columns (stride `rows` bytes).
__global__ void vaskFixedBankRlc(const std::uint8_t* bytes, const Ext* coefficients, Ext* out, std::uint64_t rows,
                                 std::uint64_t width) {
  const std::uint64_t t = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x;
  if (t >= rows) return;
  Ext acc = Ext::zero();
  for (std::uint64_t c = 0; c < width; ++c) acc += coefficients[c] * weight_byte_value(bytes[c * rows + t]);
  out[t] = acc;
}

// Block c walks column c's rows, then halves its partial sums in shared memory. blockDim.x must
// be a power of two of at most kFixedColumnThreads.
__global__ void vaskFixedBankEvaluateColumns(const std::uint8_t* bytes, const Ext* table, Ext* out,
                                             std::uint64_t rows) {
  __shared__ Ext partials[kFixedColumnThreads];
  const std::uint64_t c = blockIdx.x;
  const unsigned index = threadIdx.x;
  Ext acc = Ext::zero();
  for (std::uint64_t i = index; i < rows; i += blockDim.x) acc += table[i] * weight_byte_value(bytes[c * rows + i]);
  partials[index] = acc;
  for (unsigned s = blockDim.x / 2; s > 0; s /= 2) {
    __syncthreads();
    if (index < s) partials[index] += partials[index + s];
  }
  if (index == 0) out[c] = partials[0];
}

__global__ void vaskExtAddInPlace(Ext* destination, const Ext* source, std::uint64_t n) {
  const std::uint64_t stride = std::uint64_t{gridDim.x} * blockDim.x;
  for (std::uint64_t i = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x; i < n; i += stride)
    destination[i] += source[i];
}

}  // namespace

FixedBankRlcFn fixed_bank_rlc_kernel() { return vaskFixedBankRlc; }
FixedBankEvaluateColumnsFn fixed_bank_evaluate_columns_kernel() { return vaskFixedBankEvaluateColumns; }
ExtAddInPlaceFn ext_add_in_place_kernel() { return vaskExtAddInPlace; }

const void* vask_fixed_bank_rlc_kernel() { return vask::gpu::kernel_handle(fixed_bank_rlc_kernel()); }
const void* vask_fixed_bank_evaluate_columns_kernel() {
  return vask::gpu::kernel_handle(fixed_bank_evaluate_columns_kernel());
}
const void* vask_ext_add_in_place_kernel() { return vask::gpu::kernel_handle(ext_add_in_place_kernel()); }

}  // namespace vask::prover
