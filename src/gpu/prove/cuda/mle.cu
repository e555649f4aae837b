// Kernels of the multilinear operations (cuda/mle.cpp launches the equality table; the fold and
// the fix-last-variable step are launched by the provers). Element indices are 64-bit.
#include <cstdint>

#include "gpu/prove/cuda/mle_kernels.h"
#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove {
namespace {

// table[j] = Π_k (bit (n−1−k) of j ? z_k : 1 − z_k), every entry from all n coordinates.
template <class F, class EF>
__global__ void partial_lagrange_naive(EF* table, const EF* point, std::uint64_t n) {
  const std::uint64_t entries = std::uint64_t{1} << n;
  for (std::uint64_t j = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x; j < entries;
       j += std::uint64_t{blockDim.x} * gridDim.x) {
    EF product = EF::one();
    for (std::uint64_t k = 0; k < n; ++k) {
      const EF z = point[k];
      product *= ((j >> (n - 1 - k)) & 1) != 0 ? z : EF::one() - z;
    }
    table[j] = product;
  }
}

// Rows y (count of them) and pair positions x (half of them) of the pair kernels.
#define VASK_FOR_ROWS_AND_PAIRS(count, half)                                                 \
  for (std::uint64_t y = std::uint64_t{blockIdx.y} * blockDim.y + threadIdx.y; y < (count);  \
       y += std::uint64_t{blockDim.y} * gridDim.y)                                           \
    for (std::uint64_t x = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x; x < (half); \
         x += std::uint64_t{blockDim.x} * gridDim.x)

// out[t] = in[2t] + β·in[2t + 1], t = y·half + x: the even entry plus β times the odd one.
template <class F, class EF>
__global__ void foldMle(const F* in, EF* out, EF beta, std::uint64_t half, std::uint64_t count) {
  VASK_FOR_ROWS_AND_PAIRS(count, half) {
    const std::uint64_t t = y * half + x;
    out[t] = in[2 * t] + beta * in[2 * t + 1];
  }
}

// out[y·half + x] = e + α·(o − e) with e, o the pair x of row y (rows of length L, half =
// ⌈L/2⌉); an odd row's last pair has o = 0.
template <class F, class EF>
__global__ void fixLastVariableZeroPadding(const F* in, EF* out, EF alpha, std::uint64_t length, std::uint64_t count) {
  const std::uint64_t half = (length + 1) / 2;
  VASK_FOR_ROWS_AND_PAIRS(count, half) {
    const F e = in[y * length + 2 * x];
    const F o = 2 * x + 1 < length ? in[y * length + 2 * x + 1] : F::zero();
    out[y * half + x] = e + alpha * (o - e);
  }
}

#undef VASK_FOR_ROWS_AND_PAIRS

}  // namespace

PartialLagrangeKernelFn<kb31_extension_t> PartialLagrangeKernel<kb31_t, kb31_extension_t>::partial_lagrange_kernel() {
  return partial_lagrange_naive<kb31_t, kb31_extension_t>;
}
PairKernelFn<kb31_extension_t> FoldKernel<kb31_extension_t, kb31_extension_t>::fold_kernel() {
  return foldMle<kb31_extension_t, kb31_extension_t>;
}
PairKernelFn<kb31_extension_t>
FixLastVariableKernel<kb31_extension_t, kb31_extension_t>::fix_last_variable_zero_padding_kernel() {
  return fixLastVariableZeroPadding<kb31_extension_t, kb31_extension_t>;
}

const void* partial_lagrange_koala_bear_extension() {
  return vask::gpu::kernel_handle(PartialLagrangeKernel<kb31_t, kb31_extension_t>::partial_lagrange_kernel());
}
const void* mle_fold_koala_bear_ext_ext() {
  return vask::gpu::kernel_handle(FoldKernel<kb31_extension_t, kb31_extension_t>::fold_kernel());
}
const void* mle_fix_last_variable_koala_bear_ext_ext_zero_padding() {
  return vask::gpu::kernel_handle(
      FixLastVariableKernel<kb31_extension_t, kb31_extension_t>::fix_last_variable_zero_padding_kernel());
}

}  // namespace vask::gpu::prove
