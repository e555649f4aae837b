// Memory of the current device.
#pragma once

#include <cstdint>
#include <utility>

#include "common/result.h"
#include "gpu/prove/cuda/error.h"

namespace vask::gpu::prove {

// (free bytes, total bytes) of the calling thread's current device. Needs no task.
Result<std::pair<std::uint64_t, std::uint64_t>, CudaError> cuda_memory_info();

}  // namespace vask::gpu::prove
