/*
 * Tests how ProductionModel loads a weight bank file onto the emulated device. Each test writes
 * its inputs into a temporary directory owned by the fixture. A generated bank is loaded, and its
 * device buffers are copied back and compared with the bank's own transposed layers, weight sums
 * and base input. Other tests cover the synthetic model built from an empty path, release and
 * reload, and refusal of wrong lengths, missing files and directories.
 */
#include "replay/model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "bank_fixture.h"
#include "device_test_util.h"
#include "replay/errors.h"
#include "replay/field.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace vask::vask_v4_replay {
namespace {

namespace fs = std::filesystem;
using test_support::error_of;
using testing::ReplayDeviceTest;
using testing::to_host;

class ReplayModel : public ReplayDeviceTest {
 protected:
  test_support::TempDir tmp_{"replay-model-test"};
  // Binds to tmp_'s path, so tmp_ must stay declared above this member to be constructed first.
  const fs::path& dir_ = tmp_.path();
};

// Copies count elements from the device into a host vector. A failed copy is only a non-fatal
// expectation, so the caller still gets the zero-filled vector.
template <class T>
std::vector<T> download(const T* device, size_t count) {
  std::vector<T> out(count);
  EXPECT_EQ(cudaMemcpy(out.data(), device, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
  return out;
}

// A generated bank at the CI shape loads transposed, with its weight sums and host copies; a
// release frees only the device copies, and a reload restores them.
TEST_F(ReplayModel, LoadsABankTransposedWithSums) {
  const ReplayShape s = kCiShape;
  const testing::GeneratedBank bank = testing::generate_bank(s, 77, /*extremes=*/true);
  const std::string path = (dir_ / "bank.bin").string();
  bank.write_file(path);
  ProductionModel model(path, s);
  EXPECT_FALSE(model.on_device());
  model.load();
  ASSERT_TRUE(model.on_device());
  const std::vector<int8_t> weights = download(model.weights(), s.weight_bytes());
  // Layer l spans bytes [l*layer_weight_bytes(), (l+1)*layer_weight_bytes()) of the download, so
  // each sampled layer is compared on its own.
  for (uint32_t l : {0u, 1u, 200u, 383u}) {
    EXPECT_EQ(std::vector<int8_t>(weights.begin() + l * s.layer_weight_bytes(),
                                  weights.begin() + (l + 1) * s.layer_weight_bytes()),
              bank.transposed_layer(l))
        << "layer " << l;
  }
  EXPECT_EQ(download(model.weight_row_sums(), s.weight_sum_count()), bank.weight_sums());
  EXPECT_EQ(download(model.base_input(), s.base_input_bytes()), bank.base_input);
  EXPECT_EQ(model.host_base_input, bank.base_input);
  EXPECT_EQ(model.host_first_layer, std::vector<int8_t>(bank.file_layer(0).begin(), bank.file_layer(0).end()));
  model.release_device();
  EXPECT_FALSE(model.on_device());
  EXPECT_EQ(model.base_input(), nullptr);
  EXPECT_EQ(model.weight_row_sums(), nullptr);
  EXPECT_EQ(model.host_base_input, bank.base_input);
  model.release_device();  // nothing to free
  model.load();
  EXPECT_EQ(download(model.weight_row_sums(), s.weight_sum_count()), bank.weight_sums());
}

TEST_F(ReplayModel, SyntheticModelHasNoBaseOrSums) {
  ProductionModel model("", kSmallSelfTestShape);
  model.load();
  EXPECT_TRUE(model.synthetic());
  EXPECT_EQ(model.base_input(), nullptr);
  EXPECT_EQ(model.weight_row_sums(), nullptr);
  const std::vector<int8_t> weights = download(model.weights(), kSmallSelfTestShape.weight_bytes());
  // The offset 2*16,384 + 5*128 + 7 = 33,415 picks a single byte. The expected value lists its
  // arguments as 2, 7, 5, with 7 before 5, the reverse of the offset's last two terms.
  EXPECT_EQ(weights[2 * 16'384 + 5 * 128 + 7], synthetic_weight(2, 7, 5));
}

TEST_F(ReplayModel, RefusesWrongLengthsAndMissingFiles) {
  const ReplayShape s = kCiShape;
  const testing::GeneratedBank bank = testing::generate_bank(s, 1);
  std::vector<uint8_t> bytes = bank.file_bytes();
  // Both one byte short and one byte long must be refused with the same message.
  for (int delta : {-1, 1}) {
    const std::string path = (dir_ / ("bank" + std::to_string(delta))).string();
    std::vector<uint8_t> changed = bytes;
    // Resizing drops the last byte or appends one zero byte.
    changed.resize(bytes.size() + delta);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(changed.data()), changed.size());
    ProductionModel model(path, s);
    EXPECT_EQ(error_of<ReplayError>([&] { model.load(); }), "production model bank has the wrong byte length") << delta;
  }
  ProductionModel missing((dir_ / "missing").string(), s);
  EXPECT_EQ(error_of<ReplayError>([&] { missing.load(); }), "open production model bank");
  // Opening a directory as the bank fails the same way a missing file does.
  ProductionModel directory(dir_.string(), s);
  EXPECT_EQ(error_of<ReplayError>([&] { directory.load(); }), "open production model bank");
}

// The production model allocates its 6 GiB of weights before it looks at the file; sparse files
// one byte short and long of 6,442,975,416 bytes are refused before anything is read.
TEST_F(ReplayModel, ProductionLengthRefusalOnSparseFiles) {
  // Tries the full production allocation first and skips the test where the device cannot hold it.
  void* probe = nullptr;
  if (cudaMalloc(&probe, kProductionShape.weight_bytes()) != cudaSuccess) {
    // Clears the recorded failed allocation so it does not show up in a later error check.
    cudaGetLastError();
    GTEST_SKIP() << "the emulated device cannot reserve the production weights here";
  }
  cudaFree(probe);
  for (int64_t delta : {-1, 1}) {
    const std::string path = (dir_ / ("sparse" + std::to_string(delta))).string();
    { std::ofstream(path, std::ios::binary); }
    fs::resize_file(path, kProductionShape.bank_file_bytes() + delta);
    ProductionModel model(path);
    EXPECT_EQ(error_of<ReplayError>([&] { model.load(); }), "production model bank has the wrong byte length");
    EXPECT_TRUE(model.on_device());  // the weights stay allocated until released
    model.release_device();
  }
}

}  // namespace
}  // namespace vask::vask_v4_replay
