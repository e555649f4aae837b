// Page-locked host memory for large host-side staging: copies from it run as asynchronous
// transfers, so its contents must stay unchanged until the stream has passed the copy.
#pragma once

#include <cstddef>

namespace vask::gpu::prove {

struct PinnedAllocation {
  void* ptr;  // null when the allocation failed
  std::size_t size;
};

struct PinnedAllocator {
  // `size` bytes (> 0) of page-locked memory, or a null pointer when the runtime refuses (no
  // message: the caller decides). The runtime's page alignment serves every element type, so
  // `align` is not passed on.
  static PinnedAllocation allocate(std::size_t size, std::size_t align);
  // Frees memory from `allocate`; a failure is fatal.
  static void deallocate(void* ptr);
};

}  // namespace vask::gpu::prove
