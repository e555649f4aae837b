// The waits and timings shared by the steps of a proof job.
#pragma once

#include <chrono>

#include "gpu/prove/cuda/error.h"
#include "gpu/prove/cuda/runtime.h"
#include "gpu/prove/cuda/task.h"
#include "prover/errors.h"

namespace vask::prover {

// Seconds on the monotonic clock since `start`.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits for everything queued on the scope's stream.
inline ProverResult<void> wait_for_stream(const gpu::prove::TaskScope& scope) {
  auto waited = gpu::prove::status_to_result(gpu::prove::cuda_stream_synchronize(scope.stream()));
  if (!waited) return Err{ProverError::cuda(std::move(waited).error())};
  return {};
}

}  // namespace vask::prover
