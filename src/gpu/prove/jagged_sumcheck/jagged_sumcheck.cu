// The fused kernel of the Hadamard sumcheck's third and later rounds (host side in hadamard.cpp).
#include <cstdint>

#include "gpu/prove/jagged_sumcheck/hadamard_kernels.h"
#include "gpu/prove/jagged_sumcheck/sumcheck_device.h"
#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove {
namespace {

using Ext = kb31_extension_t;
using device::fold_pair;
using device::store_block_sums;

// One thread per pair of folded entries: it folds input entries 4k..4k+3 (zero at and beyond h)
// into folded entries 2k and 2k + 1, stores those that exist (⌈h/2⌉ of them) and adds the next
// round's Z and S of the pair, a missing 2k + 1 counting as zero. No value crosses threads
// before the block reduction.
__global__ void paddedHadamardFixAndSum(const Ext* a, const Ext* b, Ext* a_out, Ext* b_out, Ext alpha, Ext* partials,
                                        std::uint64_t h) {
  const std::uint64_t folded = (h + 1) / 2;
  const std::uint64_t pairs = (folded + 1) / 2;
  Ext sums[2] = {Ext::zero(), Ext::zero()};
  for (std::uint64_t k = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x; k < pairs;
       k += std::uint64_t{blockDim.x} * gridDim.x) {
    const Ext a0 = fold_pair(a, 2 * k, h, alpha), b0 = fold_pair(b, 2 * k, h, alpha);
    a_out[2 * k] = a0;
    b_out[2 * k] = b0;
    Ext a1 = Ext::zero(), b1 = Ext::zero();
    if (2 * k + 1 < folded) {
      a1 = fold_pair(a, 2 * k + 1, h, alpha);
      b1 = fold_pair(b, 2 * k + 1, h, alpha);
      a_out[2 * k + 1] = a1;
      b_out[2 * k + 1] = b1;
    }
    sums[0] += a0 * b0;
    sums[1] += (a0 + a1) * (b0 + b1);
  }
  store_block_sums<2>(sums, partials, blockIdx.x, gridDim.x);
}

}  // namespace

HadamardFixKernelFn<Ext> padded_hadamard_fix_and_sum_kernel() { return paddedHadamardFixAndSum; }
const void* padded_hadamard_fix_and_sum() { return vask::gpu::kernel_handle(paddedHadamardFixAndSum); }

}  // namespace vask::gpu::prove
