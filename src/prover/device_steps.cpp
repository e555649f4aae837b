/*
 * Carries out the shared device steps: reading a timer, waiting on a scope's stream until its work
 * is done, and building an equality table from a host point. Device failures come back as
 * ProverError of the Cuda kind.
 */
#include "prover/device_steps.h"

#include "gpu/prove/cuda/error.h"
#include "gpu/prove/cuda/mle.h"
#include "gpu/prove/cuda/runtime.h"

namespace vask::prover {

double Timer::seconds() const {
  // duration<double> converts the tick count into fractional seconds.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

ProverResult<void> wait_for_stream(const gpu::prove::TaskScope& scope) {
  auto waited = gpu::prove::status_to_result(gpu::prove::cuda_stream_synchronize(scope.stream()));
  if (!waited) return Err{ProverError::cuda(std::move(waited).error())};
  return {};
}

ProverResult<gpu::prove::DeviceTensor<field::kb31_extension_t>> equality_table_on_device(
    std::span<const field::kb31_extension_t> point, const gpu::prove::TaskScope& scope) {
  auto device_point = gpu::prove::DevicePoint::from_host(point, scope);
  // A failed upload becomes a copy error, which the error module also files under the Cuda kind.
  if (!device_point) return Err{ProverError::copy(std::move(device_point).error())};
  return device_point->partial_lagrange();
}

}  // namespace vask::prover
