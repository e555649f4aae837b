#include "gpu/prove/basefold/fri_kernels.h"
#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove {

#define VASK_GRID_STRIDE(i, n)                                                          \
  for (std::uint64_t i = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x; i < (n); \
       i += std::uint64_t{blockDim.x} * gridDim.x)

__global__ void transposeEvenOdd(const kb31_t* codeword, kb31_t* pairs, std::uint64_t n) {
  VASK_GRID_STRIDE(i, n) {
    for (std::uint64_t j = 0; j < 4; ++j) {
      pairs[j * n + i] = codeword[j * 2 * n + 2 * i];
      pairs[(4 + j) * n + i] = codeword[j * 2 * n + 2 * i + 1];
    }
  }
}

__global__ void flattenToBase(const kb31_extension_t* in, kb31_t* out, std::uint64_t n) {
  VASK_GRID_STRIDE(i, n) {
    const kb31_extension_t value = in[i];
    for (std::uint64_t j = 0; j < 4; ++j) out[j * n + i] = value.c[j];
  }
}

#undef VASK_GRID_STRIDE

TransposeEvenOddKernelFn RsCodeWordTransposeKernel<kb31_t, kb31_extension_t>::transpose_even_odd_kernel() {
  return transposeEvenOdd;
}
FlattenToBaseKernelFn MleFlattenKernel<kb31_t, kb31_extension_t>::flatten_to_base_kernel() { return flattenToBase; }

const void* transpose_even_odd_koala_bear_base_ext_kernel() {
  return vask::gpu::kernel_handle(RsCodeWordTransposeKernel<kb31_t, kb31_extension_t>::transpose_even_odd_kernel());
}
const void* flatten_to_base_koala_bear_base_ext_kernel() {
  return vask::gpu::kernel_handle(MleFlattenKernel<kb31_t, kb31_extension_t>::flatten_to_base_kernel());
}

}  // namespace vask::gpu::prove
