// Tensor-core configuration 7 (nvcc only; one file per configuration keeps builds parallel).
#include "replay/gemm_cutlass.cuh"

namespace vask::vask_v4_replay {
template void launch_gemm<7>(const int8_t*, const int8_t*, int32_t*, uint32_t, uint32_t);
template const void* gemm_kernel_handle<7>();
}  // namespace vask::vask_v4_replay
