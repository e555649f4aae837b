// Function qualifiers for code shared by host and device.
//
// Under nvcc they are the CUDA qualifiers; in the host build (g++ against the project's CUDA
// emulation) they expand to nothing, so one body serves host references and kernels.
#pragma once

#if defined(__CUDACC__)
#define VASK_HOST_DEVICE __host__ __device__
#define VASK_DEVICE __device__
#define VASK_INLINE __forceinline__
#else
#define VASK_HOST_DEVICE
#define VASK_DEVICE
#define VASK_INLINE inline
#endif

#define VASK_HD_INLINE VASK_HOST_DEVICE VASK_INLINE
