// Launching kernels on a task scope's stream.
//
// Kernels are reached through typed accessors (the kernel-provider traits beside each group of
// kernels) and launched with `vask::gpu::launch`, which converts every argument to the kernel
// parameter's exact type at compile time and calls cudaLaunchKernel with their addresses. The
// launch only queues the kernel: a fault while it runs surfaces at the next synchronising call.
#pragma once

#include <cstdint>
#include <utility>

#include "common/error.h"
#include "common/result.h"
#include "gpu/prove/cuda/error.h"
#include "gpu/prove/cuda/runtime.h"
#include "gpu/prove/cuda/task.h"
#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove {

template <class... P, class... A>
Result<void, CudaError> launch_kernel(void (*kernel)(P...), dim3 grid, dim3 block, std::uint64_t shared_bytes,
                                      const TaskScope& scope, A&&... args) {
  return status_to_result(
      cuda_status(vask::gpu::launch(kernel, grid, block, shared_bytes, scope.stream(), std::forward<A>(args)...)));
}

// The same, for launch sites where a failed launch is fatal (with the CudaError's debug form).
template <class... P, class... A>
void launch_kernel_or_die(void (*kernel)(P...), dim3 grid, dim3 block, std::uint64_t shared_bytes,
                          const TaskScope& scope, A&&... args) {
  auto launched = launch_kernel(kernel, grid, block, shared_bytes, scope, std::forward<A>(args)...);
  if (!launched) fatal(launched.error().debug());
}

// A grid or block size as the 32-bit value a launch takes; fatal when it does not fit.
unsigned int launch_dim(std::uint64_t value);

}  // namespace vask::gpu::prove
