// The CUDA seam: the one header through which GPU code reaches the CUDA runtime.
//
// Under nvcc (VASK_GPU=cuda) it includes the toolkit's runtime; in the host build it includes
// the project's emulation (src/gpu/hostemu), where every kernel runs on the CPU with CUDA
// semantics. Shared sources include only this header (and gpu/runtime/wmma.h for the warp
// matrix API), never toolkit headers.
//
// Usage, in a .cu file added with vask_gpu_sources():
//
//   #include "gpu/runtime/cuda.h"
//
//   __global__ void block_sum(const unsigned* in, unsigned* out, unsigned n) {
//     VASK_DYNAMIC_SHARED(unsigned, partial);          // extern __shared__ under nvcc
//     unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
//     partial[threadIdx.x] = i < n ? in[i] : 0;
//     __syncthreads();
//     ...
//   }
//
//   // Typed launch (kernel, grid, block, dynamic shared bytes, stream, arguments):
//   cudaError_t e = vask::gpu::launch(block_sum, dim3(blocks), dim3(256), 256 * sizeof(unsigned),
//                                     stream, d_in, d_out, n);
//
//   // Or a kernel handle for cudaLaunchKernel with an argument array:
//   extern "C" const void* block_sum_kernel() { return vask::gpu::kernel_handle(block_sum); }
//
// Never launch with <<< >>> in shared sources: the host build has no such syntax.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "gpu/runtime/qualifiers.h"

#if defined(__CUDACC__) || defined(VASK_GPU_CUDA)
#include <cuda_runtime.h>
#define VASK_DYNAMIC_SHARED(type, name)                                 \
  extern __shared__ __align__(16) unsigned char vask_dynamic_shared_[]; \
  type* name = reinterpret_cast<type*>(vask_dynamic_shared_)
#else
#include "gpu/hostemu/device.h"
#include "gpu/hostemu/runtime.h"
#define VASK_DYNAMIC_SHARED(type, name) type* name = reinterpret_cast<type*>(::vask::hostemu::dynamic_shared_memory())
#endif

namespace vask::gpu {

// The host handle of a kernel, for cudaLaunchKernel and cudaFuncGetAttributes. In the host build
// taking the handle also registers the kernel's parameter types with the emulation.
template <typename... P>
const void* kernel_handle(void (*kernel)(P...)) {
#if defined(__CUDACC__) || defined(VASK_GPU_CUDA)
  return reinterpret_cast<const void*>(kernel);
#else
  return ::vask::hostemu::registered_kernel(kernel);
#endif
}

// Launches `kernel` with the given configuration; the arguments are converted to the kernel's
// parameter types first. Returns the launch status (configuration errors); faults inside the
// kernel surface at the next synchronisation, as with any CUDA launch.
template <typename... P, typename... A>
cudaError_t launch(void (*kernel)(P...), dim3 grid, dim3 block, std::size_t dynamic_shared_bytes, cudaStream_t stream,
                   A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "launch: argument count differs from the kernel's parameters");
  auto values = std::tuple<std::remove_cv_t<std::remove_reference_t<P>>...>(std::forward<A>(args)...);
  return std::apply(
      [&](auto&... v) {
        void* argv[sizeof...(P) + 1] = {static_cast<void*>(&v)...};
        return cudaLaunchKernel(kernel_handle(kernel), grid, block, argv, dynamic_shared_bytes, stream);
      },
      values);
}

}  // namespace vask::gpu
