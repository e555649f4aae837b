/*
 * Creates one timing-free CUDA event and returns its owner, or the CudaError.
 */
#include "gpu/prove/cuda/event.h"

namespace vask::gpu::prove {

Result<CudaEvent, CudaError> CudaEvent::create() {
  cudaEvent_t handle = nullptr;
  VASK_TRY(status_to_result(cuda_event_create(&handle)));
  return CudaEvent(handle);
}

}  // namespace vask::gpu::prove
