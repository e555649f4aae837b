#include "replay/drivers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "bank_fixture.h"
#include "common/blake3.h"
#include "device_test_util.h"
#include "replay/errors.h"
#include "replay/field.h"
#include "replay/fused.h"
#include "replay/model.h"
#include "replay/selftest.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace vask::vask_v4_replay {
namespace {

namespace fs = std::filesystem;
using test_support::error_of;
using testing::ReplayDeviceTest;

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> le_bytes(const std::vector<uint32_t>& values, bool montgomery = false) {
  std::vector<uint8_t> out(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i)
    store_le<uint32_t>(out.data() + 4 * i, montgomery ? to_montgomery(values[i]) : values[i]);
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "<key><digits>.<six digits>"
bool is_six_decimal_value(const std::string& line, const std::string& key) {
  if (line.rfind(key, 0) != 0) return false;
  const std::string value = line.substr(key.size());
  const size_t dot = value.find('.');
  if (dot == std::string::npos || dot == 0 || value.size() - dot - 1 != 6) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    if (i != dot && !std::isdigit(static_cast<unsigned char>(value[i]))) return false;
  }
  return true;
}

// One generated CI-shape bank on disk, shared by the tests of this file.
class ReplayDrivers : public ReplayDeviceTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir("replay-drivers-test");
    bank_ = new testing::GeneratedBank(testing::generate_bank(kCiShape, 4242));
    bank_->write_file(path("bank.bin"));
  }
  static void TearDownTestSuite() {
    delete bank_;
    delete dir_;
  }
  static std::string path(const std::string& name) { return (*dir_ / name).string(); }
  static std::string write_coefficients(const std::string& name, const std::vector<uint32_t>& values) {
    std::vector<uint8_t> bytes(values.begin(), values.end());
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path(name);
  }
  static inline test_support::TempDir* dir_ = nullptr;
  static inline testing::GeneratedBank* bank_ = nullptr;
};

TEST(ReplayDriversHost, FinalSampleChecksum) {
  uint32_t values[16] = {1};
  EXPECT_EQ(final_sample_checksum(values), 6'397'295'411'589'846'571ull);
  uint32_t zeros[16] = {};
  EXPECT_EQ(final_sample_checksum(zeros), 0u);
}

// A full replay writes the final activation and three trace files equal to the host reference
// (traces in Montgomery form), with the real-bank check and the report lines.
TEST_F(ReplayDrivers, FullReplayTracesEqualReference) {
  const std::vector<uint32_t> coefficients = testing::generate_coefficients(kCiShape, 1, 31);
  const std::string coefficient_file = write_coefficients("full.bin", coefficients);
  ProductionModel model(path("bank.bin"), kCiShape);
  ::testing::internal::CaptureStdout();
  run_production_replay(model, coefficient_file, path("full"), true);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const testing::BankReplay ref = testing::bank_reference_replay(*bank_, coefficients, 1, /*traces=*/true);

  EXPECT_EQ(read_file(path("full-final-activation.bin")), le_bytes(ref.final_activations[0]));
  const uint64_t per = kCiShape.values_per_item();
  for (uint32_t bank = 0; bank < 3; ++bank) {
    const std::vector<uint8_t> trace = read_file(path("full-bank" + std::to_string(bank) + "-dynamic.bin"));
    ASSERT_EQ(trace.size(), kCiShape.trace_bank_bytes());
    std::vector<uint32_t> want_pre;
    std::vector<uint32_t> want_act;
    for (uint32_t j = 0; j < 128; ++j) {
      const auto& p = ref.preactivations[0][128 * bank + j];
      const auto& a = ref.activations[0][128 * bank + j];
      want_pre.insert(want_pre.end(), p.begin(), p.end());
      want_act.insert(want_act.end(), a.begin(), a.end());
    }
    std::vector<uint8_t> want = le_bytes(want_pre, true);
    const std::vector<uint8_t> act_bytes = le_bytes(want_act, true);
    want.insert(want.end(), act_bytes.begin(), act_bytes.end());
    EXPECT_TRUE(trace == want) << "bank " << bank;
    EXPECT_EQ(trace.size(), 2 * 128 * per * 4);
  }
  const uint64_t checksum = final_sample_checksum(ref.final_activations[0].data());
  const std::string prefix = path("full");
  const std::vector<std::string> lines = split_lines(out);
  ASSERT_EQ(lines.size(), 11u) << out;
  EXPECT_EQ(lines[0], "real_bank_first_layer_samples=EXACT");
  EXPECT_EQ(lines[1], "production_shape rows=32 width=128 layers=384");
  EXPECT_EQ(lines[2], "weight_gib=0.005859 trace_gib=0.011734");
  EXPECT_TRUE(is_six_decimal_value(lines[3], "device_allocation_gib=")) << lines[3];
  EXPECT_TRUE(is_six_decimal_value(lines[4], "replay_seconds=")) << lines[4];
  EXPECT_EQ(lines[5], "replay_mode=full");
  EXPECT_EQ(lines[6], "final_sample_checksum=" + std::to_string(checksum));
  EXPECT_EQ(lines[7], "final_activation_path=" + prefix + "-final-activation.bin bytes=16384 encoding=canonical_u32");
  for (int bank = 0; bank < 3; ++bank) {
    EXPECT_EQ(lines[8 + bank], "dynamic_trace_path=" + prefix + "-bank" + std::to_string(bank) +
                                   "-dynamic.bin bytes=4194304 encoding=montgomery_u32");
  }
}

// The same coefficients through the batch path (one item) and the single search replay give the
// same final activation bytes; the digest mode's digest is the library hash of those bytes.
TEST_F(ReplayDrivers, BatchOfOneEqualsSingleSearchAndDigests) {
  const std::vector<uint32_t> coefficients = testing::generate_coefficients(kCiShape, 1, 32);
  const std::string coefficient_file = write_coefficients("one.bin", coefficients);
  ProductionModel model(path("bank.bin"), kCiShape);
  ::testing::internal::CaptureStdout();
  run_production_replay(model, coefficient_file, path("single"), false);
  run_production_search_batch(model, 1, coefficient_file, path("batch"), std::nullopt);
  std::vector<uint8_t> challenge(32);
  for (int i = 0; i < 32; ++i) challenge[i] = static_cast<uint8_t>(200 + i);
  std::ofstream(path("challenge.bin"), std::ios::binary).write(reinterpret_cast<const char*>(challenge.data()), 32);
  run_production_search_batch(model, 1, coefficient_file, path("digest"), path("challenge.bin"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::vector<uint8_t> single = read_file(path("single-final-activation.bin"));
  EXPECT_EQ(single.size(), 16'384u);
  EXPECT_EQ(read_file(path("batch-final-activation.bin")), single);
  EXPECT_FALSE(fs::exists(path("single-bank0-dynamic.bin")));

  Blake3 h = Blake3::derive_key("LanternHollow/Brightweave/V4/FinalActivation/v1");
  h.update(ByteSpan(challenge.data(), 32)).update_le<uint64_t>(4'096).update(ByteSpan(single.data(), single.size()));
  const Hash32 want = h.finalize();
  EXPECT_EQ(read_file(path("digest-final-digest.bin")), std::vector<uint8_t>(want.begin(), want.end()));
  EXPECT_NE(out.find("final_digest_path=" + path("digest-final-digest.bin") + " bytes=32\n"), std::string::npos);
  EXPECT_NE(out.find("replay_mode=search_batch\nbatch_size=1\n"), std::string::npos);
}

double allocation_of(const std::string& out) {
  double last = -1;
  for (const std::string& line : split_lines(out)) {
    if (line.rfind("device_allocation_gib=", 0) == 0) last = std::stod(line.substr(22));
  }
  return last;
}

// The batch cache grows to the largest batch, is reused by smaller ones and rebuilt for larger
// ones; device memory after a request shows it.
TEST_F(ReplayDrivers, BatchCacheGrowsAndIsReused) {
  const std::string one = write_coefficients("one-b.bin", testing::generate_coefficients(kCiShape, 1, 6));
  const std::string two = write_coefficients("two.bin", testing::generate_coefficients(kCiShape, 2, 5));
  ProductionModel model(path("bank.bin"), kCiShape);
  size_t free_bytes = 0;
  size_t total = 0;
  ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total), cudaSuccess);
  model.initial_free_memory = free_bytes;
  auto run = [&](uint32_t n, const std::string& file) {
    ::testing::internal::CaptureStdout();
    run_production_search_batch(model, n, file, path("cache"), std::nullopt);
    return allocation_of(::testing::internal::GetCapturedStdout());
  };
  const double first = run(1, one);
  const double again = run(1, one);
  const double after_two = run(2, two);
  EXPECT_EQ(again, first);
  EXPECT_GT(after_two, first);
  // Growing from 1 to 2 items adds one item's limb, accumulator, activation and coefficient buffers.
  const double per_item =
      static_cast<double>(kCiShape.limb_bytes_per_item() + kCiShape.accumulator_bytes_per_item() +
                          kCiShape.activation_bytes_per_item() + 4 * kCiShape.coefficients_per_item()) /
      (1024.0 * 1024 * 1024);
  EXPECT_NEAR(after_two - first, per_item, 2e-6);
}

// The batch cache lives for the process, and a test that changes the emulated device resets it
// under the cache: the fixture frees the cache first, so a later batch in the same process builds
// it again instead of using freed device memory.
TEST_F(ReplayDrivers, BatchAfterADeviceResetRebuildsItsCache) {
  const std::string file = write_coefficients("reset.bin", testing::generate_coefficients(kCiShape, 1, 9));
  auto batch = [&](const std::string& prefix) {
    ProductionModel model(path("bank.bin"), kCiShape);
    ::testing::internal::CaptureStdout();
    const std::string error =
        error_of<ReplayError>([&] { run_production_search_batch(model, 1, file, path(prefix), std::nullopt); });
    ::testing::internal::GetCapturedStdout();
    return error;
  };
  ASSERT_EQ(batch("before-reset"), "no error");
  emulate_device("8.6");
  ASSERT_EQ(batch("after-reset"), "no error");
  EXPECT_EQ(read_file(path("after-reset-final-activation.bin")), read_file(path("before-reset-final-activation.bin")));
}

TEST_F(ReplayDrivers, ArgumentRefusals) {
  ProductionModel model(path("bank.bin"), kCiShape);
  const std::string one = write_coefficients("r.bin", testing::generate_coefficients(kCiShape, 1, 8));
  EXPECT_EQ(error_of<ReplayError>([&] { run_production_replay(model, std::nullopt, path("x"), false); }),
            "V4 replay output requires exact coefficients");
  for (uint32_t n : {0u, 65u}) {
    EXPECT_EQ(error_of<ReplayError>([&] { run_production_search_batch(model, n, one, path("x"), std::nullopt); }),
              "invalid ProductionV4 search batch");
  }
  EXPECT_EQ(
      error_of<ReplayError>([&] { run_production_search_batch(model, 1, std::nullopt, path("x"), std::nullopt); }),
      "invalid ProductionV4 search batch");
  EXPECT_EQ(error_of<ReplayError>([&] { run_production_search_batch(model, 1, one, std::nullopt, std::nullopt); }),
            "invalid ProductionV4 search batch");
  // The synthetic model has no base input or weight sums: the batch refuses it before any launch.
  ProductionModel synthetic("", kCiShape);
  EXPECT_EQ(error_of<ReplayError>([&] { run_production_search_batch(synthetic, 1, one, path("x"), std::nullopt); }),
            "invalid ProductionV4 search batch");
  EXPECT_FALSE(synthetic.on_device());
  // A challenge file one byte too long fails before anything is written.
  std::ofstream(path("long.bin"), std::ios::binary).write(std::string(33, 'c').data(), 33);
  EXPECT_EQ(
      error_of<ReplayError>([&] { run_production_search_batch(model, 1, one, path("nothing"), path("long.bin")); }),
      "search-batch challenges have the wrong byte length");
  EXPECT_FALSE(fs::exists(path("nothing-final-digest.bin")));
  EXPECT_FALSE(fs::exists(path("nothing-final-activation.bin")));
  EXPECT_EQ(error_of<ReplayError>([&] { run_production_benchmark(std::nullopt, one, path("x"), kCiShape); }),
            "writing V4 traces requires a real model and exact replay coefficients");
  EXPECT_EQ(
      error_of<ReplayError>([&] { run_production_benchmark(path("bank.bin"), std::nullopt, path("x"), kCiShape); }),
      "writing V4 traces requires a real model and exact replay coefficients");
}

std::string launch_refusal() {
  return std::string("launch ProductionV4 layer kernels: ") + cudaGetErrorString(cudaErrorLaunchOutOfResources);
}

// A refused launch of the last layer has no later product to notice it: single replays and the
// benchmark check it themselves and write nothing. A replay launches the initial activation, then
// a product and a reduction per layer; the benchmark's synthetic load launches one kernel first.
TEST_F(ReplayDrivers, SingleReplaysCheckTheLastLayerLaunch) {
  const std::string coefficients = write_coefficients("launch.bin", testing::generate_coefficients(kCiShape, 1, 9));
  ProductionModel model(path("bank.bin"), kCiShape);
  model.load();
  const uint32_t last_reduction = 1 + 2 * kCiShape.layers;
  ::vask::hostemu::inject_fault("cudaLaunchKernel", last_reduction, cudaErrorLaunchOutOfResources);
  EXPECT_EQ(error_of<ReplayError>([&] { run_production_replay(model, coefficients, path("launch"), false); }),
            launch_refusal());
  EXPECT_FALSE(fs::exists(path("launch-final-activation.bin")));

  ::vask::hostemu::inject_fault("cudaLaunchKernel", 1 + last_reduction, cudaErrorLaunchOutOfResources);
  ::testing::internal::CaptureStdout();
  const std::string refused =
      error_of<ReplayError>([&] { run_production_benchmark(std::nullopt, std::nullopt, std::nullopt, kCiShape); });
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused, launch_refusal());
  EXPECT_EQ(out.find("final_sample_checksum"), std::string::npos) << out;
}

// The batch checks its layer launches once after the loop: a refused last reduction (unfused) or
// a refused fused layer (fused launches are not checked one by one) fails the request before
// anything is written.
TEST_F(ReplayDrivers, BatchChecksItsLayerLaunches) {
  const std::string coefficients = write_coefficients("launch-b.bin", testing::generate_coefficients(kCiShape, 1, 10));
  ProductionModel model(path("bank.bin"), kCiShape);
  model.load();
  struct Case {
    int32_t fused;
    unsigned launch;  // the first is the initial activation
  };
  for (const Case c : {Case{-1, 1 + 2 * kCiShape.layers}, Case{5, 2}}) {
    backend.fused_config = c.fused;
    ::vask::hostemu::inject_fault("cudaLaunchKernel", c.launch, cudaErrorLaunchOutOfResources);
    const std::string prefix = path("launch-b" + std::to_string(c.fused));
    EXPECT_EQ(error_of<ReplayError>([&] { run_production_search_batch(model, 1, coefficients, prefix, std::nullopt); }),
              launch_refusal())
        << "fused_config " << c.fused;
    EXPECT_FALSE(fs::exists(prefix + "-final-activation.bin"));
  }
}

// A self-check whose batch output differs in one byte reports MISMATCH and switches the fused path
// off; the next batch rebuilds the cache for the unfused path at the self-check's capacity of two
// items (accumulators instead of second limbs) and replays correctly.
TEST_F(ReplayDrivers, FusedSelfCheckMismatchRebuildsTheCacheUnfused) {
  ProductionModel model(path("bank.bin"), kCiShape);
  size_t free_bytes = 0;
  size_t total = 0;
  ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total), cudaSuccess);
  model.initial_free_memory = free_bytes;
  model.load();
  backend.fused_config = 5;
  // The check's copies: per lane the coefficient upload, the 16-value sample and the final
  // activation, then the batch's coefficient upload and its final activation (the eighth).
  ::vask::hostemu::inject_corruption("cudaMemcpy", 8);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  run_fused_self_check(model);
  const std::string check = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(check.find("replay_mode=search_batch\nbatch_size=2\nfused_self_check=MISMATCH fused_config=-1\n"),
            std::string::npos)
      << check;
  EXPECT_EQ(backend.fused_config, -1);

  const std::vector<uint32_t> coefficients = testing::generate_coefficients(kCiShape, 1, 14);
  const std::string file = write_coefficients("after.bin", coefficients);
  ::testing::internal::CaptureStdout();
  run_production_search_batch(model, 1, file, path("after"), std::nullopt);
  const double after = allocation_of(::testing::internal::GetCapturedStdout());
  const testing::BankReplay ref = testing::bank_reference_replay(*bank_, coefficients, 1);
  EXPECT_EQ(read_file(path("after-final-activation.bin")), le_bytes(ref.final_activations[0]));
  const double accumulators_for_limbs =
      2.0 * static_cast<double>(kCiShape.accumulator_bytes_per_item() - kCiShape.limb_bytes_per_item()) /
      (1024.0 * 1024 * 1024);
  EXPECT_NEAR(after - allocation_of(check), accumulators_for_limbs, 2e-6);
}

// The benchmark without arguments replays the synthetic model in full mode and writes nothing.
TEST_F(ReplayDrivers, SyntheticBenchmarkReports) {
  ::testing::internal::CaptureStdout();
  run_production_benchmark(std::nullopt, std::nullopt, std::nullopt, kCiShape);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("real_bank_first_layer_samples"), std::string::npos);
  EXPECT_EQ(out.rfind("production_shape rows=32 width=128 layers=384\n", 0), 0u) << out;
  EXPECT_NE(out.find("replay_mode=full\nfinal_sample_checksum="), std::string::npos);
  EXPECT_EQ(out.find("final_activation_path"), std::string::npos);
}

}  // namespace
}  // namespace vask::vask_v4_replay
