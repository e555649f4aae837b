/*
 * Tests the INT8 GEMM launchers: the DP4A shape limits, the Tensor Core validation and
 * launch-failure messages, and the agreement of every backend with an exact host reference. It
 * also covers the backend probe driven by the emulated device capability and kernel PTX targets,
 * the configuration dispatch rules and the start-up differentials. Failures are forced by
 * injecting faults into named CUDA calls of the host emulation layer and cleared between cases.
 * Backend selection is steered by writing the shared `backend` flags directly, which the fixture
 * is relied on to restore.
 */
#include "replay/gemm.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "device_test_util.h"
#include "replay/errors.h"
#include "replay/kernels.h"
#include "replay/selftest.h"
#include "support/error_of.h"

namespace vask::vask_v4_replay {
namespace {

using test_support::error_of;

using testing::ReplayDeviceTest;
using testing::to_device;
using testing::to_host;

class ReplayGemm : public ReplayDeviceTest {};

// A is m x n row major; B is n x n where row j holds the weights of output column j, so
// expected[i][j] is the dot product of A row i and B row j.
struct Operands {
  std::vector<int8_t> a;
  std::vector<int8_t> b;
  std::vector<int32_t> expected;
};

// Fills A and B with fixed affine patterns wrapped into -128..127 (A[0] = 19 - 128 = -109), or
// with -128 everywhere when `extremes` is set.
Operands make_operands(uint32_t m, uint32_t n, bool extremes) {
  Operands o;
  o.a.resize(uint64_t{m} * n);
  o.b.resize(uint64_t{n} * n);
  for (uint64_t i = 0; i < o.a.size(); ++i)
    o.a[i] = extremes ? int8_t{-128} : static_cast<int8_t>((i * 73 + 19) % 256 - 128);
  for (uint64_t i = 0; i < o.b.size(); ++i)
    o.b[i] = extremes ? int8_t{-128} : static_cast<int8_t>((i * 29 + 5) % 256 - 128);
  o.expected.resize(uint64_t{m} * n);
  for (uint32_t i = 0; i < m; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      int64_t sum = 0;
      // Sums in 64 bits and narrows afterwards; the largest case, 4,096 x -128 x -128 =
      // 67,108,864, fits in int32.
      for (uint32_t k = 0; k < n; ++k) sum += int64_t{o.a[uint64_t{i} * n + k]} * o.b[uint64_t{j} * n + k];
      o.expected[uint64_t{i} * n + j] = static_cast<int32_t>(sum);
    }
  }
  return o;
}

TEST_F(ReplayGemm, Dp4aShapeRefusals) {
  // Buffers are sized for the largest shape tried, so any refusal comes from the shape check and
  // not from buffer size.
  DeviceBuffer<int8_t> a(4 * 4'100, "a");
  DeviceBuffer<int8_t> b(uint64_t{4'100} * 4'100, "b");
  DeviceBuffer<int32_t> c(4 * 4'100, "c");
  struct Case {
    uint32_t m;
    uint32_t n;
  };
  // Refused: N above 4,096, M or N of zero, and N = 130, while N = 128, 256 and 4,096 are accepted
  // elsewhere in these tests.
  for (const Case bad : {Case{1, 4'097}, Case{1, 4'098}, Case{0, 128}, Case{1, 0}, Case{1, 130}}) {
    EXPECT_EQ(error_of<ReplayError>([&] { launch_dp4a_gemm(a.get(), b.get(), c.get(), bad.m, bad.n); }),
              "unsupported signed INT8 DP4A GEMM shape")
        << bad.m << " x " << bad.n;
  }
  // N = 4,096 with M = 1 is the largest accepted shape.
  const Operands o = make_operands(1, 4'096, false);
  DeviceBuffer<int8_t> da = to_device(o.a);
  DeviceBuffer<int8_t> db = to_device(o.b);
  DeviceBuffer<int32_t> dc(o.expected.size(), "dc");
  launch_dp4a_gemm(da.get(), db.get(), dc.get(), 1, 4'096);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(to_host(dc), o.expected);
}

TEST_F(ReplayGemm, TensorCoreValidationAndLaunchFailures) {
  DeviceBuffer<int8_t> a(16 * 4'104, "a");
  DeviceBuffer<int8_t> b(uint64_t{4'104} * 4'104, "b");
  DeviceBuffer<int32_t> c(16 * 4'104, "c");
  // N = 4,104 is reported as a misaligned operand, while the same call with N = 128 is what the
  // later cases use successfully.
  EXPECT_EQ(error_of<ReplayError>([&] { launch_gemm<1>(a.get(), b.get(), c.get(), 8, 4'104); }),
            "validate Tensor Core GEMM: Error Misaligned Operand");
  EXPECT_EQ(error_of<ReplayError>([&] { launch_gemm<8>(a.get() + 1, b.get(), c.get(), 8, 128); }),
            "validate Tensor Core GEMM: Error Misaligned Operand");
  // Even a 4-byte offset of B is refused, while C below tolerates a one-element (4-byte) offset.
  EXPECT_EQ(error_of<ReplayError>([&] { launch_gemm<2>(a.get(), b.get() + 4, c.get(), 8, 128); }),
            "validate Tensor Core GEMM: Error Misaligned Operand");
  EXPECT_EQ(
      error_of<ReplayError>([&] { launch_gemm<3>(a.get(), b.get(), c.get() + 1, 8, 128); }),  // 4-byte aligned: fine
      "no error");
  // Configurations above 48 KiB must raise the kernel's limit; a failure there is internal.
  ::vask::hostemu::inject_fault("cudaFuncSetAttribute", 1, cudaErrorInvalidValue);
  // The fault makes the first cudaFuncSetAttribute fail, which configuration 6 needs, so its
  // failure surfaces as an internal error.
  EXPECT_EQ(error_of<ReplayError>([&] { launch_gemm<6>(a.get(), b.get(), c.get(), 8, 128); }),
            "launch Tensor Core GEMM: Error Internal");
  ::vask::hostemu::clear_injected_faults();
  ::vask::hostemu::inject_fault("cudaLaunchKernel", 1, cudaErrorLaunchOutOfResources);
  // A failed kernel launch is reported as an internal error for the Tensor Core path.
  EXPECT_EQ(error_of<ReplayError>([&] { launch_gemm<1>(a.get(), b.get(), c.get(), 8, 128); }),
            "launch Tensor Core GEMM: Error Internal");
  ::vask::hostemu::clear_injected_faults();
  ::vask::hostemu::inject_fault("cudaLaunchKernel", 1, cudaErrorLaunchOutOfResources);
  // For the DP4A launcher only the message prefix is fixed; the rest is not compared.
  EXPECT_EQ(error_of<ReplayError>([&] {
              launch_dp4a_gemm(a.get(), b.get(), c.get(), 8, 128);
            }).rfind("launch signed INT8 DP4A GEMM: ", 0),
            0u);
  EXPECT_EQ(std::string(gemm_status_text(GemmStatus::kErrorInternal)), "Error Internal");
  EXPECT_NO_THROW(cutlass_check(GemmStatus::kSuccess, "unused"));
}

// Every backend computes the same exact sums, including -128 x -128 in every position.
TEST_F(ReplayGemm, AllBackendsAgree) {
  // Run once with patterned operands and once with all -128 so every product is the extreme
  // +16,384.
  for (bool extremes : {false, true}) {
    const uint32_t m = 12;
    const uint32_t n = 256;
    const Operands o = make_operands(m, n, extremes);
    DeviceBuffer<int8_t> da = to_device(o.a);
    DeviceBuffer<int8_t> db = to_device(o.b);
    DeviceBuffer<int32_t> dc(o.expected.size(), "dc");
    launch_dp4a_gemm(da.get(), db.get(), dc.get(), m, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(to_host(dc), o.expected);
    for (int config = 1; config <= 8; ++config) {
      // Zeroing C between configurations stops a configuration that writes nothing from passing on
      // the previous result.
      ASSERT_EQ(cudaMemset(dc.get(), 0, dc.bytes()), cudaSuccess);
      launch_gemm_configuration(config, da.get(), db.get(), dc.get(), m, n);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      EXPECT_EQ(to_host(dc), o.expected) << "configuration " << config;
    }
  }
  const Operands big = make_operands(1, 4'096, true);
  // 4,096 x (-128) x (-128) = 2^26, the largest sum the host reference produces at the maximum K.
  EXPECT_EQ(big.expected[0], 1 << 26);
}

// One probe scenario: the capability string to emulate, PTX targets to report for three kernels,
// and the flags and label the probe must choose.
struct ProbeCase {
  const char* capability;
  // Any PTX field left at 0 leaves that kernel's reported target untouched.
  int dp4a_ptx;  // 0: the device default
  int config8_ptx;
  int config2_ptx;
  bool dp4a;
  bool ada;
  bool blackwell;
  const char* label;
};

class ReplayProbe : public ReplayDeviceTest, public ::testing::WithParamInterface<ProbeCase> {};

// The probe reads the global `backend` state it writes, so flags and label are checked right after
// probing the emulated device.
TEST_P(ReplayProbe, LabelsFollowDeviceAndKernelTargets) {
  const ProbeCase& c = GetParam();
  emulate_device(c.capability);
  if (c.dp4a_ptx != 0) ::vask::hostemu::set_kernel_ptx_version(dp4a_gemm_kernel_handle(), c.dp4a_ptx);
  if (c.config8_ptx != 0) ::vask::hostemu::set_kernel_ptx_version(gemm_kernel_handle<8>(), c.config8_ptx);
  if (c.config2_ptx != 0) ::vask::hostemu::set_kernel_ptx_version(gemm_kernel_handle<2>(), c.config2_ptx);
  cudaDeviceProp properties{};
  ASSERT_EQ(cudaGetDeviceProperties(&properties, 0), cudaSuccess);
  probe_gemm_backends(properties.major, properties.minor);
  EXPECT_EQ(backend.use_dp4a_gemm, c.dp4a);
  EXPECT_EQ(backend.use_ada_gemm, c.ada);
  EXPECT_EQ(backend.use_blackwell_gemm, c.blackwell);
  EXPECT_STREQ(gemm_backend_label(), c.label);
}

// Per the table, an old PTX target on the DP4A kernel (74 or 75) selects DP4A even on newer
// devices. A target of 75 on configuration 2 or 8 drops to the sm75 label. Capabilities 9.0 and
// 12.1 take the sm75 label with default targets.
INSTANTIATE_TEST_SUITE_P(Devices, ReplayProbe,
                         ::testing::Values(ProbeCase{"7.0", 0, 0, 0, true, false, false, "sm70_dp4a_int8"},
                                           ProbeCase{"7.5", 74, 0, 0, true, false, false, "sm70_dp4a_int8"},
                                           ProbeCase{"7.5", 0, 0, 0, false, false, false, "sm75_m8n8k16"},
                                           // Code JIT-compiled from the portable compute_75 PTX on a newer device.
                                           ProbeCase{"8.6", 75, 0, 0, true, false, false, "sm70_dp4a_int8"},
                                           ProbeCase{"10.0", 75, 0, 0, true, false, false, "sm70_dp4a_int8"},
                                           ProbeCase{"8.0", 0, 0, 0, false, true, false, "sm80_m16n8k32_128x256_sw8"},
                                           ProbeCase{"8.6", 0, 0, 0, false, true, false, "sm80_m16n8k32_128x256_sw8"},
                                           ProbeCase{"8.6", 0, 0, 75, false, false, false, "sm75_m8n8k16"},
                                           ProbeCase{"8.9", 0, 0, 0, false, true, false, "sm80_m16n8k32_128x256_sw8"},
                                           ProbeCase{"8.9", 0, 0, 75, false, false, false, "sm75_m8n8k16"},
                                           ProbeCase{"9.0", 0, 0, 0, false, false, false, "sm75_m8n8k16"},
                                           ProbeCase{"12.0", 0, 0, 0, false, false, true,
                                                     "sm80_m16n8k32_blackwell_sw8_batch"},
                                           ProbeCase{"12.0", 0, 75, 0, false, false, false, "sm75_m8n8k16"},
                                           ProbeCase{"12.0", 0, 0, 75, false, false, false, "sm75_m8n8k16"},
                                           ProbeCase{"12.1", 0, 0, 0, false, false, false, "sm75_m8n8k16"}),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) {
                           // Test names must be identifiers, so "8.6" at index 3 becomes
                           // "cc8_6_3".
                           std::string name =
                               std::string("cc") + info.param.capability + "_" + std::to_string(info.index);
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

TEST_F(ReplayGemm, ProbeQueryFailureStopsStartUp) {
  ::vask::hostemu::inject_fault("cudaFuncGetAttributes", 1, cudaErrorInvalidDeviceFunction);
  // A failed query of the portable kernel's target stops start-up and carries the CUDA error text.
  const std::string message = error_of<ReplayError>([] { probe_gemm_backends(8, 6); });
  EXPECT_EQ(message,
            std::string("read portable INT8 kernel target: ") + cudaGetErrorString(cudaErrorInvalidDeviceFunction));
  ::vask::hostemu::clear_injected_faults();
  ::vask::hostemu::inject_fault("cudaFuncGetAttributes", 2, cudaErrorInvalidDeviceFunction);
  // With the fault argument 2 instead of 1 at capability 12.0, the reported step is the Tensor
  // Core kernel target.
  EXPECT_EQ(error_of<ReplayError>([] { probe_gemm_backends(12, 0); }).rfind("read Tensor Core kernel target: ", 0), 0u);
}

// With the Blackwell flag, row counts below 4,096 pick configuration 8 and counts from 4,096 pick
// 2. For example, 128 x 31 = 3,968 picks 8 and 128 x 32 = 4,096 picks 2. A nonzero fork variant
// overrides that choice, the Ada flag picks 2, no flag picks 1 and the DP4A flag picks 0.
TEST_F(ReplayGemm, DispatchRules) {
  backend.use_blackwell_gemm = true;
  EXPECT_EQ(select_gemm_configuration(128 * 31), 8);  // 31 items
  EXPECT_EQ(select_gemm_configuration(128 * 32), 2);  // 32 items
  EXPECT_EQ(select_gemm_configuration(4'095), 8);
  EXPECT_EQ(select_gemm_configuration(4'096), 2);
  backend.fork_gemm_variant = 6;
  EXPECT_EQ(select_gemm_configuration(128 * 32), 6);
  backend.fork_gemm_variant = 0;
  backend.use_blackwell_gemm = false;
  backend.use_ada_gemm = true;
  EXPECT_EQ(select_gemm_configuration(128), 2);
  backend.use_ada_gemm = false;
  EXPECT_EQ(select_gemm_configuration(128), 1);
  backend.use_dp4a_gemm = true;
  EXPECT_EQ(select_gemm_configuration(128), 0);
}

// With a fixed variant the start-up differential runs through that configuration: configuration
// 6 raises its kernel's shared-memory limit to its 98,304 bytes, which no other path does.
TEST_F(ReplayGemm, SmallDifferentialThroughConfigurationSix) {
  // Resetting the device drops attributes raised by earlier tests, so the check before the run is
  // meaningful.
  ASSERT_EQ(testing::reset_device(), cudaSuccess);  // forget attributes set by earlier tests
  cudaFuncAttributes before{};
  ASSERT_EQ(cudaFuncGetAttributes(&before, gemm_kernel_handle<6>()), cudaSuccess);
  EXPECT_NE(before.maxDynamicSharedSizeBytes, 98'304);
  backend.fork_gemm_variant = 6;
  ::testing::internal::CaptureStdout();
  run_small_differential();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "small_differential=EXACT\n");
  cudaFuncAttributes attributes{};
  ASSERT_EQ(cudaFuncGetAttributes(&attributes, gemm_kernel_handle<6>()), cudaSuccess);
  EXPECT_EQ(attributes.maxDynamicSharedSizeBytes, 98'304);
  // Configuration 5's kernel must still have its default limit, showing only the selected
  // configuration was touched.
  ASSERT_EQ(cudaFuncGetAttributes(&attributes, gemm_kernel_handle<5>()), cudaSuccess);
  EXPECT_NE(attributes.maxDynamicSharedSizeBytes, 98'304);
}

// The dot-product differential's own operands give the stated values: at (3, 4) its A and B rows,
// at (3, 4096) the largest magnitudes, 4096 x -128 x -128 and 4096 x -128 x 127, through the
// portable kernel.
TEST_F(ReplayGemm, Dp4aDifferentialOperandsGiveTheKnownValues) {
  const Dp4aDifferentialOperands small = dp4a_differential_operands(3, 4);
  EXPECT_EQ(small.a, (std::vector<int8_t>{-128, -128, -128, -128, 127, 127, 127, 127, 37, 66, 95, 124}));
  EXPECT_EQ(small.b,
            (std::vector<int8_t>{-128, -128, -128, -128, 127, 127, 127, 127, -128, 127, -128, 127, -6, 61, -128, -61}));

  const Dp4aDifferentialOperands production = dp4a_differential_operands(3, 4'096);
  ASSERT_EQ(production.a.size(), 3u * 4'096);
  ASSERT_EQ(production.b.size(), 4'096u * 4'096);
  DeviceBuffer<int8_t> a = to_device(production.a);
  DeviceBuffer<int8_t> b = to_device(production.b);
  DeviceBuffer<int32_t> c(3 * 4'096, "c");
  launch_dp4a_gemm(a.get(), b.get(), c.get(), 3, 4'096);
  // Only the first row of C, 4,096 results, is copied back.
  const std::vector<int32_t> row0 = to_host(c, 4'096);
  EXPECT_EQ(row0[0], 67'108'864);
  EXPECT_EQ(row0[1], -66'584'576);
}

TEST_F(ReplayGemm, Dp4aDifferentialPasses) {
  ::testing::internal::CaptureStdout();
  // The differential prints one summary line that the test compares whole.
  run_dp4a_differential();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "dp4a_differential=EXACT tails_and_signed_extremes production_k=4096\n");
}

}  // namespace
}  // namespace vask::vask_v4_replay
