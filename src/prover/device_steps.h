// Steps shared by the parts of the prover that drive the device: waiting for a scope's stream,
// the equality table of a host point built on the device, and the monotonic timer of the report
// lines.
#pragma once

#include <chrono>
#include <span>

#include "field/extension.h"
#include "gpu/prove/cuda/task.h"
#include "gpu/prove/cuda/tensor.h"
#include "prover/errors.h"

namespace vask::prover {

// Seconds since it was made, from a monotonic clock.
struct Timer {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double seconds() const;
};

// Waits for everything queued on the scope's stream.
ProverResult<void> wait_for_stream(const gpu::prove::TaskScope& scope);

// The equality table [1, 2^n] of a point of n coordinates, built on the device; the uploaded
// point is released once the table is queued.
ProverResult<gpu::prove::DeviceTensor<field::kb31_extension_t>> equality_table_on_device(
    std::span<const field::kb31_extension_t> point, const gpu::prove::TaskScope& scope);

}  // namespace vask::prover
