/*
 * Creates one owned CUDA stream and returns any creation failure as a CudaError.
 */
#include "gpu/prove/cuda/stream.h"

namespace vask::gpu::prove {

Result<CudaStream, CudaError> CudaStream::create() {
  cudaStream_t handle = DEFAULT_STREAM;
  VASK_TRY(status_to_result(cuda_stream_create(&handle)));
  return CudaStream(handle);
}

}  // namespace vask::gpu::prove
