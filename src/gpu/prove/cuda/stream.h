// CudaStream: owns one CUDA stream, created non-blocking. A stream holding DEFAULT_STREAM (the
// null handle) is never destroyed; destroying any other stream that fails ends the process.
#pragma once

#include "common/result.h"
#include "gpu/prove/cuda/error.h"
#include "gpu/prove/cuda/handle.h"
#include "gpu/prove/cuda/runtime.h"

namespace vask::gpu::prove {

inline const cudaStream_t DEFAULT_STREAM = nullptr;

class CudaStream : public UniqueHandle<cudaStream_t, cuda_stream_destroy> {
 public:
  using UniqueHandle::UniqueHandle;
  static Result<CudaStream, CudaError> create();
};

}  // namespace vask::gpu::prove
