/*
 * Implements the host layer. Each wrapper makes one CUDA runtime call and passes the code through
 * cuda_status, so callers only ever receive status pointers. The three exported constants are
 * fetched once, during dynamic initialisation, and the rest of the library compares statuses
 * against them by pointer.
 */
#include "gpu/prove/cuda/runtime.h"

namespace vask::gpu::prove {

// These are dynamically initialised, so code running during another file's static initialisation
// cannot rely on them being set yet.
const char* const CUDA_SUCCESS_CSL = cudaGetErrorString(cudaSuccess);
const char* const CUDA_OUT_OF_MEMORY = cudaGetErrorString(cudaErrorMemoryAllocation);
const char* const CUDA_NOT_READY = cudaGetErrorString(cudaErrorNotReady);

// Success maps to the stored constant, so a successful call's status compares equal to
// CUDA_SUCCESS_CSL by pointer.
const char* cuda_status(cudaError_t code) { return code == cudaSuccess ? CUDA_SUCCESS_CSL : cudaGetErrorString(code); }

const char* cuda_device_get_default_mem_pool(cudaMemPool_t* pool, std::int32_t device) {
  return cuda_status(cudaDeviceGetDefaultMemPool(pool, device));
}

// Memory the pool holds beyond this many bytes may be given back to the system when a
// synchronisation happens.
const char* cuda_mem_pool_set_release_threshold(cudaMemPool_t pool, std::uint64_t threshold) {
  return cuda_status(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold));
}

// The returned memory is page-locked and must be released with cuda_free_host.
const char* cuda_malloc_host(void** ptr, std::size_t size) { return cuda_status(cudaMallocHost(ptr, size)); }

const char* cuda_free_host(void* ptr) { return cuda_status(cudaFreeHost(ptr)); }

const char* cuda_mem_get_info(std::size_t* free_bytes, std::size_t* total_bytes) {
  return cuda_status(cudaMemGetInfo(free_bytes, total_bytes));
}

const char* cuda_stream_create(cudaStream_t* stream) {
  // A non-blocking stream does not implicitly synchronise with the legacy default stream.
  return cuda_status(cudaStreamCreateWithFlags(stream, cudaStreamNonBlocking));
}

const char* cuda_stream_destroy(cudaStream_t stream) { return cuda_status(cudaStreamDestroy(stream)); }

const char* cuda_stream_synchronize(cudaStream_t stream) { return cuda_status(cudaStreamSynchronize(stream)); }

const char* cuda_stream_query(cudaStream_t stream) { return cuda_status(cudaStreamQuery(stream)); }

const char* cuda_event_create(cudaEvent_t* event) {
  // Events created without timing cannot be used to measure elapsed time between records.
  return cuda_status(cudaEventCreateWithFlags(event, cudaEventDisableTiming));
}

const char* cuda_event_destroy(cudaEvent_t event) { return cuda_status(cudaEventDestroy(event)); }

const char* cuda_event_record(cudaEvent_t event, cudaStream_t stream) {
  return cuda_status(cudaEventRecord(event, stream));
}

const char* cuda_event_synchronize(cudaEvent_t event) { return cuda_status(cudaEventSynchronize(event)); }

const char* cuda_event_query(cudaEvent_t event) { return cuda_status(cudaEventQuery(event)); }

// The allocation is stream-ordered: the memory comes from the current device's current pool and is
// usable by work queued after this call on the same stream.
const char* cuda_malloc_async(void** ptr, std::size_t size, cudaStream_t stream) {
  return cuda_status(cudaMallocAsync(ptr, size, stream));
}

const char* cuda_free_async(void* ptr, cudaStream_t stream) { return cuda_status(cudaFreeAsync(ptr, stream)); }

// value is written to every one of the size bytes, so passing 0 zeroes elements of any width.
const char* cuda_mem_set_async(void* dst, std::uint8_t value, std::size_t size, cudaStream_t stream) {
  return cuda_status(cudaMemsetAsync(dst, value, size, stream));
}

const char* cuda_mem_copy_host_to_device_async(void* dst, const void* src, std::size_t size, cudaStream_t stream) {
  return cuda_status(cudaMemcpyAsync(dst, src, size, cudaMemcpyHostToDevice, stream));
}

const char* cuda_mem_copy_device_to_host_async(void* dst, const void* src, std::size_t size, cudaStream_t stream) {
  return cuda_status(cudaMemcpyAsync(dst, src, size, cudaMemcpyDeviceToHost, stream));
}

const char* cuda_mem_copy_device_to_device_async(void* dst, const void* src, std::size_t size, cudaStream_t stream) {
  return cuda_status(cudaMemcpyAsync(dst, src, size, cudaMemcpyDeviceToDevice, stream));
}

// args holds one address per kernel parameter. The runtime reads the values at launch, so they
// need not outlive this call.
const char* cuda_launch_kernel(const void* kernel, dim3 grid, dim3 block, void** args, std::uint64_t shared_mem,
                               cudaStream_t stream) {
  return cuda_status(cudaLaunchKernel(kernel, grid, block, args, shared_mem, stream));
}

}  // namespace vask::gpu::prove
