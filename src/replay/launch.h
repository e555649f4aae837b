// Kernel launches of the replay worker, through the project's launch helper: every kernel goes to
// the default stream with its arguments converted to the kernel's parameter types. A launch
// error is left for the caller's next check (cudaGetLastError), as the runtime does.
#pragma once

#include <cstddef>
#include <utility>

#include "gpu/runtime/cuda.h"

namespace vask::vask_v4_replay {

using ::vask::gpu::kernel_handle;

template <class... P, class... A>
void launch_kernel(void (*kernel)(P...), dim3 grid, dim3 block, size_t shared_bytes, A&&... args) {
  (void)::vask::gpu::launch(kernel, grid, block, shared_bytes, nullptr, std::forward<A>(args)...);
}

}  // namespace vask::vask_v4_replay
