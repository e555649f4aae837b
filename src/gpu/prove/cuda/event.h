// CudaEvent: owns one CUDA event, created without timing (nothing here measures time, and such
// events are cheaper to record and wait for). Destroying it is fatal when the runtime refuses.
#pragma once

#include "common/result.h"
#include "gpu/prove/cuda/error.h"
#include "gpu/prove/cuda/handle.h"
#include "gpu/prove/cuda/runtime.h"

namespace vask::gpu::prove {

class CudaEvent : public UniqueHandle<cudaEvent_t, cuda_event_destroy> {
 public:
  using UniqueHandle::UniqueHandle;
  static Result<CudaEvent, CudaError> create();
};

}  // namespace vask::gpu::prove
