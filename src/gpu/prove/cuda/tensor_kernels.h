// The kernels of the tensor operations, per element type. Each provider trait names the kernel
// instances of one operation for the type combinations in use (other combinations do not
// compile); each getter returns one instance's handle for cudaLaunchKernel.
//
// Kernel parameters, in order (device addresses, then counts as 64-bit values):
//   partialBlockDotKernel        partial, matrix, scalars, rows, n
//   dotAlongShortDimensionKernel out, matrix, scalars, rows, cols
//   partialBlockSumKernel        out, in, rows, n
//   blockSum                     in, out, rows, n
//   transpose_kernel             in, out, rows, cols, batch
#pragma once

#include <cstdint>

#include "field/extension.h"
#include "field/koala_bear.h"

namespace vask::gpu::prove {

using field::kb31_extension_t;
using field::kb31_t;

// Both dot kernels: (out, matrix, scalars, rows, n or cols).
template <class M>
using DotKernelFn = void (*)(kb31_extension_t*, const M*, const kb31_extension_t*, std::uint64_t, std::uint64_t);
template <class T>
using PartialSumKernelFn = void (*)(T*, const T*, std::uint64_t, std::uint64_t);
template <class T>
using BlockSumKernelFn = void (*)(const T*, T*, std::uint64_t, std::uint64_t);
template <class T>
using TransposeKernelFn = void (*)(const T*, T*, std::uint64_t, std::uint64_t, std::uint64_t);

// Matrix element type M, scalar element type S.
template <class M, class S>
struct DotKernel;
template <>
struct DotKernel<kb31_t, kb31_extension_t> {
  static DotKernelFn<kb31_t> partial_dot_kernel_last_dim();
  static DotKernelFn<kb31_t> dot_along_short_dimension_kernel();
};
template <>
struct DotKernel<kb31_extension_t, kb31_extension_t> {
  static DotKernelFn<kb31_extension_t> partial_dot_kernel_last_dim();
  static DotKernelFn<kb31_extension_t> dot_along_short_dimension_kernel();
};

template <class T>
struct DeviceSumKernel;
template <>
struct DeviceSumKernel<kb31_extension_t> {
  static PartialSumKernelFn<kb31_extension_t> partial_sum_kernel();
  static BlockSumKernelFn<kb31_extension_t> block_sum_kernel();
};

template <class T>
struct DeviceTransposeKernel;
template <>
struct DeviceTransposeKernel<kb31_t> {
  static TransposeKernelFn<kb31_t> transpose_kernel();
};

// Getters.
const void* transpose_kernel_koala_bear();
const void* koala_bear_extension_sum_block_reduce_kernel();
const void* koala_bear_extension_sum_partial_block_reduce_kernel();
const void* partial_dot_koala_bear_base_extension_kernel();
const void* partial_dot_koala_bear_extension_kernel();
const void* dot_along_short_dimension_kernel_koala_bear_base_extension();
const void* dot_along_short_dimension_kernel_koala_bear_extension_extension();

}  // namespace vask::gpu::prove
