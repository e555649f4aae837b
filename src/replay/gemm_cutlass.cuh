// The eight tensor-core configurations as CUTLASS device matrix products (nvcc only).
//
// Every configuration: int8 A row-major, int8 B column-major, int32 C/D row-major, int32
// accumulation on tensor cores, alignment 16, saturating multiply-add, a clamping linear
// combination over 4 int32 elements with alpha 1 and beta 0, no split-K. The epilogue computes in
// int32: accumulators reach 2^26, which a float epilogue would round.
#pragma once

#include <cuda_runtime.h>

#include <cstdint>
#include <type_traits>

#include "cutlass/cutlass.h"
#include "cutlass/epilogue/thread/linear_combination_clamp.h"
#include "cutlass/gemm/device/gemm.h"
#include "cutlass/gemm/threadblock/threadblock_swizzle.h"
#include "replay/errors.h"
#include "replay/gemm.h"

namespace vask::vask_v4_replay {

// Raises "what: <status text>" unless the status is success.
inline void cutlass_check(cutlass::Status status, const char* what) {
  if (status != cutlass::Status::kSuccess) {
    fail(std::string(what) + ": " + cutlassGetStatusString(status));
  }
}

template <class Arch, int TbM, int TbN, int TbK, int WarpM, int WarpN, int WarpK, int InstM, int InstN, int InstK,
          int Stages, int Swizzle>
struct TensorCoreGemm {
  using Epilogue = cutlass::epilogue::thread::LinearCombinationClamp<int32_t, 4, int32_t, int32_t>;
  static_assert(std::is_same_v<typename Epilogue::ElementCompute, int32_t>,
                "the epilogue must compute in int32: accumulators up to 2^26 must stay exact");
  static_assert(std::is_same_v<typename Epilogue::ElementAccumulator, int32_t>);
  using Gemm = cutlass::gemm::device::Gemm<
      int8_t, cutlass::layout::RowMajor, int8_t, cutlass::layout::ColumnMajor, int32_t, cutlass::layout::RowMajor,
      int32_t, cutlass::arch::OpClassTensorOp, Arch, cutlass::gemm::GemmShape<TbM, TbN, TbK>,
      cutlass::gemm::GemmShape<WarpM, WarpN, WarpK>, cutlass::gemm::GemmShape<InstM, InstN, InstK>, Epilogue,
      cutlass::gemm::threadblock::GemmIdentityThreadblockSwizzle<Swizzle>, Stages, 16, 16, false,
      cutlass::arch::OpMultiplyAddSaturate>;
  static constexpr int kThreads = 32 * (TbM / WarpM) * (TbN / WarpN);
  static constexpr int kSharedBytes = Stages * (TbM + TbN) * TbK;
};

// The table of configurations, one line each.
template <int Index>
struct GemmConfigurationOf;
using cutlass::arch::Sm75;
using cutlass::arch::Sm80;
template <>
struct GemmConfigurationOf<1> : TensorCoreGemm<Sm75, 128, 128, 64, 64, 64, 64, 8, 8, 16, 2, 1> {};
template <>
struct GemmConfigurationOf<2> : TensorCoreGemm<Sm80, 128, 256, 64, 64, 64, 64, 16, 8, 32, 3, 8> {};
template <>
struct GemmConfigurationOf<3> : TensorCoreGemm<Sm80, 128, 128, 64, 64, 64, 64, 16, 8, 32, 4, 8> {};
template <>
struct GemmConfigurationOf<4> : TensorCoreGemm<Sm80, 256, 128, 64, 64, 64, 64, 16, 8, 32, 3, 8> {};
template <>
struct GemmConfigurationOf<5> : TensorCoreGemm<Sm80, 128, 256, 64, 64, 64, 64, 16, 8, 32, 4, 8> {};
template <>
struct GemmConfigurationOf<6> : TensorCoreGemm<Sm80, 128, 128, 128, 64, 64, 128, 16, 8, 32, 3, 8> {};
template <>
struct GemmConfigurationOf<7> : TensorCoreGemm<Sm80, 64, 256, 64, 64, 64, 64, 16, 8, 32, 4, 8> {};
template <>
struct GemmConfigurationOf<8> : TensorCoreGemm<Sm80, 128, 128, 128, 64, 64, 128, 16, 8, 32, 3, 1> {};

template <int Index>
void launch_gemm(const int8_t* a, const int8_t* b, int32_t* c, uint32_t m, uint32_t n) {
  using Config = GemmConfigurationOf<Index>;
  using Gemm = typename Config::Gemm;
  static_assert(Config::kThreads == kGemmConfigurations[Index - 1].threads);
  static_assert(Config::kSharedBytes == kGemmConfigurations[Index - 1].dynamic_shared_bytes);
  static_assert(int(sizeof(typename Gemm::GemmKernel::SharedStorage)) <= Config::kSharedBytes);
  cutlass::Status status = cutlass::Status::kSuccess;
  if (reinterpret_cast<uintptr_t>(a) % 16 != 0 || reinterpret_cast<uintptr_t>(b) % 16 != 0 ||
      reinterpret_cast<uintptr_t>(c) % 4 != 0 || n % 16 != 0) {
    status = cutlass::Status::kErrorMisalignedOperand;
  }
  cutlass_check(status, "validate Tensor Core GEMM");
  const int mm = static_cast<int>(m);
  const int nn = static_cast<int>(n);
  typename Gemm::Arguments arguments({mm, nn, nn}, {a, nn}, {b, nn}, {c, nn}, {c, nn}, {1, 0}, 1);
  Gemm gemm;
  // initialize() builds the grid for the problem and swizzle; run() raises the shared-memory limit
  // when the configuration needs more than 48 KiB, launches on the default stream and turns a
  // launch error into the internal-error status.
  status = gemm.initialize(arguments, nullptr, nullptr);
  if (status == cutlass::Status::kSuccess) status = gemm.run(nullptr);
  cutlass_check(status, "launch Tensor Core GEMM");
}

template <int Index>
const void* gemm_kernel_handle() {
  using GemmKernel = typename GemmConfigurationOf<Index>::Gemm::GemmKernel;
  return reinterpret_cast<const void*>(&cutlass::Kernel<GemmKernel>);
}

}  // namespace vask::vask_v4_replay
