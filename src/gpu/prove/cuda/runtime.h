// The host layer over the CUDA runtime: one runtime call per function, and a status text instead
// of an error code.
//
// A status is the runtime's own error string for the call's code (`cudaGetErrorString`). The
// runtime returns one fixed string per code, so statuses are told apart by pointer, never by
// comparing text: success is exactly `CUDA_SUCCESS_CSL`, and the two failures callers act on are
// `CUDA_OUT_OF_MEMORY` and `CUDA_NOT_READY` (see `status_to_result` in cuda/error.h). The strings
// belong to the runtime; nothing copies or frees them.
//
// In the CUDA build this library is compiled for the per-thread default stream, so a null stream
// here means the calling thread's default stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove {

// Set at program load, before main.
extern const char* const CUDA_SUCCESS_CSL;
extern const char* const CUDA_OUT_OF_MEMORY;
extern const char* const CUDA_NOT_READY;

// The status text of a runtime code.
const char* cuda_status(cudaError_t code);

const char* cuda_device_get_default_mem_pool(cudaMemPool_t* pool, std::int32_t device);
const char* cuda_mem_pool_set_release_threshold(cudaMemPool_t pool, std::uint64_t threshold);
const char* cuda_malloc_host(void** ptr, std::size_t size);
const char* cuda_free_host(void* ptr);
const char* cuda_mem_get_info(std::size_t* free_bytes, std::size_t* total_bytes);

// Streams are non-blocking, events carry no timing.
const char* cuda_stream_create(cudaStream_t* stream);
const char* cuda_stream_destroy(cudaStream_t stream);
const char* cuda_stream_synchronize(cudaStream_t stream);
const char* cuda_stream_query(cudaStream_t stream);
const char* cuda_event_create(cudaEvent_t* event);
const char* cuda_event_destroy(cudaEvent_t event);
const char* cuda_event_record(cudaEvent_t event, cudaStream_t stream);
const char* cuda_event_synchronize(cudaEvent_t event);
const char* cuda_event_query(cudaEvent_t event);

const char* cuda_malloc_async(void** ptr, std::size_t size, cudaStream_t stream);
const char* cuda_free_async(void* ptr, cudaStream_t stream);
const char* cuda_mem_set_async(void* dst, std::uint8_t value, std::size_t size, cudaStream_t stream);
const char* cuda_mem_copy_host_to_device_async(void* dst, const void* src, std::size_t size, cudaStream_t stream);
const char* cuda_mem_copy_device_to_host_async(void* dst, const void* src, std::size_t size, cudaStream_t stream);
const char* cuda_mem_copy_device_to_device_async(void* dst, const void* src, std::size_t size, cudaStream_t stream);

// Launches the kernel behind a getter's handle with an array of argument addresses (one per
// kernel parameter, each pointing at a value of the parameter's exact type).
const char* cuda_launch_kernel(const void* kernel, dim3 grid, dim3 block, void** args, std::uint64_t shared_mem,
                               cudaStream_t stream);

}  // namespace vask::gpu::prove
