// Kernels of the tensor operations (cuda/tensor.cpp launches them). Arithmetic is the field's
// own, fully reduced at every step, so every stored value is what the host computes. Element
// indices are 64-bit.
#include <cstdint>

#include "gpu/prove/cuda/device_reduce.h"
#include "gpu/prove/cuda/tensor_kernels.h"
#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove {
namespace {

using device::atomic_add_block;
using device::block_sum_in_thread0;
using device::warp_sum;

// The row of a block (all threads of a block share it) and the first element and step of each
// thread along the reduced dimension.
#define VASK_ROW() (std::uint64_t{blockIdx.y} * blockDim.y + threadIdx.y)
#define VASK_FIRST_X() (std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x)
#define VASK_STEP_X() (std::uint64_t{blockDim.x} * gridDim.x)

// partial[row, blockIdx.x] = this block's share of Σ_i matrix[row, i]·scalars[i].
template <class EF, class F>
__global__ void partialBlockDotKernel(EF* partial, const F* matrix, const EF* scalars, std::uint64_t rows,
                                      std::uint64_t n) {
  const std::uint64_t row = VASK_ROW();
  if (row >= rows) return;
  EF sum = EF::zero();
  for (std::uint64_t i = VASK_FIRST_X(); i < n; i += VASK_STEP_X()) sum += matrix[row * n + i] * scalars[i];
  sum = block_sum_in_thread0(sum);
  if (threadIdx.x == 0) partial[row * gridDim.x + blockIdx.x] = sum;
}

// out[row, blockIdx.x] = this block's share of Σ_i in[row, i].
template <class T>
__global__ void partialBlockSumKernel(T* out, const T* in, std::uint64_t rows, std::uint64_t n) {
  const std::uint64_t row = VASK_ROW();
  if (row >= rows) return;
  T sum = T::zero();
  for (std::uint64_t i = VASK_FIRST_X(); i < n; i += VASK_STEP_X()) sum += in[row * n + i];
  sum = block_sum_in_thread0(sum);
  if (threadIdx.x == 0) out[row * gridDim.x + blockIdx.x] = sum;
}

// out[row] += Σ_i in[row, i]. The atomics are block-scoped: one block per row only.
template <class T>
__global__ void blockSum(const T* in, T* out, std::uint64_t rows, std::uint64_t n) {
  const std::uint64_t row = VASK_ROW();
  if (row >= rows) return;
  T sum = T::zero();
  for (std::uint64_t i = VASK_FIRST_X(); i < n; i += VASK_STEP_X()) sum += in[row * n + i];
  sum = warp_sum(sum);
  if (threadIdx.x % 32 == 0)
    for (int k = 0; k < 4; ++k) atomic_add_block(&out[row].c[k], sum.c[k]);
}

// out[j] = Σ_i matrix[i, j]·scalars[i]: one thread per column, adjacent threads on adjacent
// columns of the same row.
template <class F, class EF>
__global__ void dotAlongShortDimensionKernel(EF* out, const F* matrix, const EF* scalars, std::uint64_t rows,
                                             std::uint64_t cols) {
  for (std::uint64_t j = VASK_FIRST_X(); j < cols; j += VASK_STEP_X()) {
    EF sum = EF::zero();
    for (std::uint64_t i = 0; i < rows; ++i) sum += matrix[i * cols + j] * scalars[i];
    out[j] = sum;
  }
}

// out[b, j, i] = in[b, i, j].
template <class T>
__global__ void transpose_kernel(const T* in, T* out, std::uint64_t rows, std::uint64_t cols, std::uint64_t batch) {
  for (std::uint64_t b = std::uint64_t{blockIdx.z} * blockDim.z + threadIdx.z; b < batch;
       b += std::uint64_t{blockDim.z} * gridDim.z)
    for (std::uint64_t i = VASK_FIRST_X(); i < rows; i += VASK_STEP_X())
      for (std::uint64_t j = std::uint64_t{blockIdx.y} * blockDim.y + threadIdx.y; j < cols;
           j += std::uint64_t{blockDim.y} * gridDim.y)
        out[(b * cols + j) * rows + i] = in[(b * rows + i) * cols + j];
}

#undef VASK_ROW
#undef VASK_FIRST_X
#undef VASK_STEP_X

}  // namespace

DotKernelFn<kb31_t> DotKernel<kb31_t, kb31_extension_t>::partial_dot_kernel_last_dim() {
  return partialBlockDotKernel<kb31_extension_t, kb31_t>;
}
DotKernelFn<kb31_t> DotKernel<kb31_t, kb31_extension_t>::dot_along_short_dimension_kernel() {
  return dotAlongShortDimensionKernel<kb31_t, kb31_extension_t>;
}
DotKernelFn<kb31_extension_t> DotKernel<kb31_extension_t, kb31_extension_t>::partial_dot_kernel_last_dim() {
  return partialBlockDotKernel<kb31_extension_t, kb31_extension_t>;
}
DotKernelFn<kb31_extension_t> DotKernel<kb31_extension_t, kb31_extension_t>::dot_along_short_dimension_kernel() {
  return dotAlongShortDimensionKernel<kb31_extension_t, kb31_extension_t>;
}
PartialSumKernelFn<kb31_extension_t> DeviceSumKernel<kb31_extension_t>::partial_sum_kernel() {
  return partialBlockSumKernel<kb31_extension_t>;
}
BlockSumKernelFn<kb31_extension_t> DeviceSumKernel<kb31_extension_t>::block_sum_kernel() {
  return blockSum<kb31_extension_t>;
}
TransposeKernelFn<kb31_t> DeviceTransposeKernel<kb31_t>::transpose_kernel() { return prove::transpose_kernel<kb31_t>; }

const void* transpose_kernel_koala_bear() {
  return vask::gpu::kernel_handle(DeviceTransposeKernel<kb31_t>::transpose_kernel());
}
const void* koala_bear_extension_sum_block_reduce_kernel() {
  return vask::gpu::kernel_handle(DeviceSumKernel<kb31_extension_t>::block_sum_kernel());
}
const void* koala_bear_extension_sum_partial_block_reduce_kernel() {
  return vask::gpu::kernel_handle(DeviceSumKernel<kb31_extension_t>::partial_sum_kernel());
}
const void* partial_dot_koala_bear_base_extension_kernel() {
  return vask::gpu::kernel_handle(DotKernel<kb31_t, kb31_extension_t>::partial_dot_kernel_last_dim());
}
const void* partial_dot_koala_bear_extension_kernel() {
  return vask::gpu::kernel_handle(DotKernel<kb31_extension_t, kb31_extension_t>::partial_dot_kernel_last_dim());
}
const void* dot_along_short_dimension_kernel_koala_bear_base_extension() {
  return vask::gpu::kernel_handle(DotKernel<kb31_t, kb31_extension_t>::dot_along_short_dimension_kernel());
}
const void* dot_along_short_dimension_kernel_koala_bear_extension_extension() {
  return vask::gpu::kernel_handle(DotKernel<kb31_extension_t, kb31_extension_t>::dot_along_short_dimension_kernel());
}

}  // namespace vask::gpu::prove
