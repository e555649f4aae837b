// The stacked limb matrix product and its backends: the portable dp4a kernel and eight
// tensor-core configurations, the start-up probe that decides which of them the device really
// runs, the backend label and the dispatch.
//
// Operands: A = limbs, M x K int8 row-major; B = the transposed weight layer, N x K int8 (the
// column-major K x N right operand); C = M x N int32 accumulators; K = N. Every backend computes
// the exact integer sums (|sum| <= 2^26 for K = 4096), so results are bit-identical.
#pragma once

#include <cstdint>
#include <string>

#include "replay/backend.h"

namespace vask::vask_v4_replay {

// One tensor-core configuration, as the table of configurations states it.
struct GemmConfiguration {
  int index;
  int threads;
  int dynamic_shared_bytes;
};
inline constexpr GemmConfiguration kGemmConfigurations[] = {
    {1, 128, 32'768}, {2, 256, 73'728}, {3, 128, 65'536}, {4, 256, 73'728},
    {5, 256, 98'304}, {6, 128, 98'304}, {7, 128, 81'920}, {8, 128, 98'304},
};
inline constexpr int kDefaultDynamicSharedLimit = 48 * 1024;

// Launches one configuration (1..8): validates alignment, raises the shared-memory limit when
// needed, launches on the default stream and checks the launch. Defined per build: CUTLASS under
// nvcc, the portable product with the same checks in the host build.
template <int Configuration>
void launch_gemm(const int8_t* a, const int8_t* b, int32_t* c, uint32_t m, uint32_t n);
// The configuration's kernel, for function-attribute queries.
template <int Configuration>
const void* gemm_kernel_handle();

#define VASK_REPLAY_DECLARE_GEMM(N)                                                                \
  extern template void launch_gemm<N>(const int8_t*, const int8_t*, int32_t*, uint32_t, uint32_t); \
  extern template const void* gemm_kernel_handle<N>();
VASK_REPLAY_DECLARE_GEMM(1)
VASK_REPLAY_DECLARE_GEMM(2)
VASK_REPLAY_DECLARE_GEMM(3)
VASK_REPLAY_DECLARE_GEMM(4)
VASK_REPLAY_DECLARE_GEMM(5)
VASK_REPLAY_DECLARE_GEMM(6)
VASK_REPLAY_DECLARE_GEMM(7)
VASK_REPLAY_DECLARE_GEMM(8)
#undef VASK_REPLAY_DECLARE_GEMM

// Runs configuration 1..8 by its index.
void launch_gemm_configuration(int configuration, const int8_t* a, const int8_t* b, int32_t* c, uint32_t m, uint32_t n);

// Checks the shape, launches `dp4a_gemm` and checks the launch.
void launch_dp4a_gemm(const int8_t* a, const int8_t* b, int32_t* c, uint32_t m, uint32_t n);

// The backend a stacked product of `rows` activation rows takes under `backend`: 0 for the
// portable kernel, otherwise the configuration index.
int select_gemm_configuration(uint32_t rows);

// M = 4 x rows, N = K = width on the chosen backend.
void launch_stacked_limb_gemm(const int8_t* limbs, const int8_t* weights, int32_t* accumulators, uint32_t rows,
                              uint32_t width);
// The fixed 128 x 4096 entry point of the single replay, the benchmark and the fused self-check:
// on the Blackwell rule it always takes configuration 8.
void launch_stacked_limb_gemm(const int8_t* limbs, const int8_t* weights, int32_t* accumulators);

#if !defined(__CUDACC__)
// The host build's stand-in for the matrix-product library's status codes and texts (the CUDA
// build uses CUTLASS's own, see gemm_cutlass.cuh).
enum class GemmStatus { kSuccess, kErrorMisalignedOperand, kErrorInternal };
const char* gemm_status_text(GemmStatus status);
// Raises "what: <status text>" unless the status is success.
void cutlass_check(GemmStatus status, const char* what);
#endif

// The label of the automatic choice.
const char* gemm_backend_label();

// The PTX version the runtime reports for the code it selected for a kernel on this device.
// `what` is the error step text when the query fails.
int kernel_ptx_version(const void* kernel, const char* what);
const void* dp4a_gemm_kernel_handle();

// Sets the three backend flags of `backend` from device 0's compute capability (runs once at
// start-up, after the device line and the compute-capability refusal).
void probe_gemm_backends(int major, int minor);

}  // namespace vask::vask_v4_replay
