// The warp matrix API seam: nvcuda::wmma fragments from the toolkit under nvcc, from the host
// emulation (int8 inputs, int32 accumulation) in the host build. Include it, not <mma.h>.
#pragma once

#include "gpu/runtime/cuda.h"

#if defined(__CUDACC__)
#include <mma.h>
#elif defined(VASK_GPU_CUDA)
#error "gpu/runtime/wmma.h is for device code: compile this file with vask_gpu_sources (nvcc)"
#else
#include "gpu/hostemu/wmma.h"
#endif
