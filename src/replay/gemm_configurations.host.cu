// The tensor-core configurations in the host build, where CUTLASS is absent.
//
// Each configuration keeps its own kernel (so its function attributes, PTX version and
// shared-memory limit are its own), its validation and its status texts; the kernel runs the body
// of `dp4a_gemm`, launched with that kernel's grid and block and the configuration's dynamic
// shared memory, so the shared-memory attribute must really be raised before the launch. The
// products are exact either way; the tensor-core code itself only runs in the CUDA build.
#include <string>

#include "replay/cuda_check.h"
#include "replay/errors.h"
#include "replay/gemm.h"
#include "replay/kernels.h"
#include "replay/launch.h"

namespace vask::vask_v4_replay {

const char* gemm_status_text(GemmStatus status) {
  switch (status) {
    case GemmStatus::kSuccess: return "Success";
    case GemmStatus::kErrorMisalignedOperand: return "Error Misaligned Operand";
    case GemmStatus::kErrorInternal: return "Error Internal";
  }
  return "Unknown status";
}

void cutlass_check(GemmStatus status, const char* what) {
  if (status != GemmStatus::kSuccess) fail(std::string(what) + ": " + gemm_status_text(status));
}

namespace {

template <int Index>
__global__ void tensor_core_gemm_kernel(const int8_t* a, const int8_t* b, int32_t* c, uint32_t m, uint32_t n) {
  dp4a_gemm(a, b, c, m, n);
}

}  // namespace

template <int Index>
const void* gemm_kernel_handle() {
  return kernel_handle(tensor_core_gemm_kernel<Index>);
}

template <int Index>
void launch_gemm(const int8_t* a, const int8_t* b, int32_t* c, uint32_t m, uint32_t n) {
  constexpr GemmConfiguration config = kGemmConfigurations[Index - 1];
  static_assert(config.index == Index);
  GemmStatus status = GemmStatus::kSuccess;
  if (reinterpret_cast<uintptr_t>(a) % 16 != 0 || reinterpret_cast<uintptr_t>(b) % 16 != 0 ||
      reinterpret_cast<uintptr_t>(c) % 4 != 0 || n % 16 != 0) {
    status = GemmStatus::kErrorMisalignedOperand;
  }
  cutlass_check(status, "validate Tensor Core GEMM");
  if (config.dynamic_shared_bytes > kDefaultDynamicSharedLimit &&
      cudaFuncSetAttribute(gemm_kernel_handle<Index>(), cudaFuncAttributeMaxDynamicSharedMemorySize,
                           config.dynamic_shared_bytes) != cudaSuccess) {
    status = GemmStatus::kErrorInternal;
  }
  if (status == GemmStatus::kSuccess) {
    const dim3 grid((n + 63) / 64, (m + 63) / 64);
    launch_kernel(tensor_core_gemm_kernel<Index>, grid, dim3(16, 16), config.dynamic_shared_bytes, a, b, c, m, n);
    if (cudaGetLastError() != cudaSuccess) status = GemmStatus::kErrorInternal;
  }
  cutlass_check(status, "launch Tensor Core GEMM");
}

#define VASK_REPLAY_DEFINE_GEMM(N)                                                          \
  template void launch_gemm<N>(const int8_t*, const int8_t*, int32_t*, uint32_t, uint32_t); \
  template const void* gemm_kernel_handle<N>();
VASK_REPLAY_DEFINE_GEMM(1)
VASK_REPLAY_DEFINE_GEMM(2)
VASK_REPLAY_DEFINE_GEMM(3)
VASK_REPLAY_DEFINE_GEMM(4)
VASK_REPLAY_DEFINE_GEMM(5)
VASK_REPLAY_DEFINE_GEMM(6)
VASK_REPLAY_DEFINE_GEMM(7)
VASK_REPLAY_DEFINE_GEMM(8)
#undef VASK_REPLAY_DEFINE_GEMM

}  // namespace vask::vask_v4_replay
