/*
 * Reports the calling thread's current device memory as (free bytes, total bytes), widening the
 * runtime's size_t counts to 64 bits and returning a CudaError when the query fails.
 */
#include "gpu/prove/cuda/device.h"

#include <cstddef>

#include "gpu/prove/cuda/runtime.h"

namespace vask::gpu::prove {

Result<std::pair<std::uint64_t, std::uint64_t>, CudaError> cuda_memory_info() {
  std::size_t free_bytes = 0;
  std::size_t total_bytes = 0;
  VASK_TRY(status_to_result(cuda_mem_get_info(&free_bytes, &total_bytes)));
  return std::pair<std::uint64_t, std::uint64_t>(free_bytes, total_bytes);
}

}  // namespace vask::gpu::prove
