/*
 * Takes page-locked host memory from the runtime and returns it. A refused allocation comes back
 * as a null pointer; a refused free ends the process.
 */
#include "gpu/prove/cuda/pinned.h"

#include "common/error.h"
#include "gpu/prove/cuda/error.h"
#include "gpu/prove/cuda/runtime.h"

namespace vask::gpu::prove {

PinnedAllocation PinnedAllocator::allocate(std::size_t size, std::size_t /*align*/) {
  void* ptr = nullptr;
  // On failure the requested size is still returned beside the null pointer, and the runtime's
  // status text is dropped.
  if (cuda_malloc_host(&ptr, size) != CUDA_SUCCESS_CSL) return PinnedAllocation{nullptr, size};
  return PinnedAllocation{ptr, size};
}

void PinnedAllocator::deallocate(void* ptr) {
  auto freed = status_to_result(cuda_free_host(ptr));
  if (!freed) fatal(freed.error().debug());
}

}  // namespace vask::gpu::prove
