#include "replay/gemm.h"

#include <string>

#include "replay/cuda_check.h"
#include "replay/errors.h"
#include "replay/kernels.h"
#include "replay/launch.h"

namespace vask::vask_v4_replay {

const void* dp4a_gemm_kernel_handle() { return kernel_handle(dp4a_gemm); }

int kernel_ptx_version(const void* kernel, const char* what) {
  cudaFuncAttributes attributes{};
  cuda_check(cudaFuncGetAttributes(&attributes, kernel), what);
  return attributes.ptxVersion;
}

void probe_gemm_backends(int major, int minor) {
  const int cc = 10 * major + minor;
  backend.use_dp4a_gemm = false;
  backend.use_ada_gemm = false;
  backend.use_blackwell_gemm = false;
  const int portable_ptx = kernel_ptx_version(dp4a_gemm_kernel_handle(), "read portable INT8 kernel target");
  // Code the runtime compiled from the portable compute_75 PTX reports PTX 75 on a newer device;
  // like any code below PTX 75 it is never trusted with tensor-core work.
  const bool jit_from_portable_ptx = portable_ptx == 75 && cc > 75;
  if (cc <= 74 || portable_ptx <= 74 || jit_from_portable_ptx) {
    backend.use_dp4a_gemm = true;
    return;
  }
  if (major == 12 && minor == 0) {
    backend.use_blackwell_gemm = kernel_ptx_version(gemm_kernel_handle<8>(), "read Tensor Core kernel target") >= 80;
    if (backend.use_blackwell_gemm) {
      backend.use_blackwell_gemm =
          kernel_ptx_version(gemm_kernel_handle<2>(), "read batched Tensor Core kernel target") >= 80;
    }
  } else if (major == 8 && minor >= 6) {
    backend.use_ada_gemm = kernel_ptx_version(gemm_kernel_handle<2>(), "read Ada Tensor Core kernel target") >= 80;
  }
  if (major == 8 && minor != 9 && !backend.use_ada_gemm) {
    backend.use_ada_gemm = kernel_ptx_version(gemm_kernel_handle<2>(), "read Ampere Tensor Core kernel target") >= 80;
  }
}

const char* gemm_backend_label() {
  if (backend.use_dp4a_gemm) return "sm70_dp4a_int8";
  if (backend.use_blackwell_gemm) return "sm80_m16n8k32_blackwell_sw8_batch";
  if (backend.use_ada_gemm) return "sm80_m16n8k32_128x256_sw8";
  return "sm75_m8n8k16";
}

int select_gemm_configuration(uint32_t rows) {
  if (backend.fork_gemm_variant >= 1 && backend.fork_gemm_variant <= 7) return backend.fork_gemm_variant;
  if (backend.use_dp4a_gemm) return 0;
  if (backend.use_blackwell_gemm) return rows <= 4'095 ? 8 : 2;
  if (backend.use_ada_gemm) return 2;
  return 1;
}

void launch_gemm_configuration(int configuration, const int8_t* a, const int8_t* b, int32_t* c, uint32_t m,
                               uint32_t n) {
  switch (configuration) {
    case 1: return launch_gemm<1>(a, b, c, m, n);
    case 2: return launch_gemm<2>(a, b, c, m, n);
    case 3: return launch_gemm<3>(a, b, c, m, n);
    case 4: return launch_gemm<4>(a, b, c, m, n);
    case 5: return launch_gemm<5>(a, b, c, m, n);
    case 6: return launch_gemm<6>(a, b, c, m, n);
    case 7: return launch_gemm<7>(a, b, c, m, n);
    case 8: return launch_gemm<8>(a, b, c, m, n);
    default: fail("unknown Tensor Core GEMM configuration " + std::to_string(configuration));
  }
}

void launch_dp4a_gemm(const int8_t* a, const int8_t* b, int32_t* c, uint32_t m, uint32_t n) {
  if (n == 0 || n > 4'096 || m == 0 || n % 4 != 0) fail("unsupported signed INT8 DP4A GEMM shape");
  const dim3 grid((n + 63) / 64, (m + 63) / 64);
  launch_kernel(dp4a_gemm, grid, dim3(16, 16), 0, a, b, c, m, n);
  check_last_launch("launch signed INT8 DP4A GEMM");
}

void launch_stacked_limb_gemm(const int8_t* limbs, const int8_t* weights, int32_t* accumulators, uint32_t rows,
                              uint32_t width) {
  const int configuration = select_gemm_configuration(rows);
  if (configuration == 0) return launch_dp4a_gemm(limbs, weights, accumulators, 4 * rows, width);
  launch_gemm_configuration(configuration, limbs, weights, accumulators, 4 * rows, width);
}

void launch_stacked_limb_gemm(const int8_t* limbs, const int8_t* weights, int32_t* accumulators) {
  // 128 rows always fall under the Blackwell rule's configuration 8.
  launch_stacked_limb_gemm(limbs, weights, accumulators, 128, 4'096);
}

}  // namespace vask::vask_v4_replay
