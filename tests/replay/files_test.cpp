/*
 * Exercises the replay's file layer. It reads one-byte coefficient files, coefficient batches and
 * 32-byte search challenges with exact length checks. It writes the canonical final activation and
 * the Montgomery-form per-bank traces from device buffers, and it refuses outputs that fail or are
 * not regular files. Each test gets a fresh temporary directory from the fixture, and device
 * buffers come from to_device. Failures are injected through a file-size limit and the emulated
 * device's launch faults, and errors are compared as ReplayError message text through error_of.
 */
#include "replay/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <tuple>

#include "consensus/v4_digests.h"
#include "consensus/v4_shape.h"
#include "device_test_util.h"
#include "replay/errors.h"
#include "replay/field.h"
#include "replay/model.h"
#include "replay/reference.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace vask::vask_v4_replay {
namespace {

namespace fs = std::filesystem;
using test_support::error_of;
using testing::ReplayDeviceTest;
using testing::to_device;

// Fixture that gives each test its own temporary directory, with helpers that write and read whole
// files as bytes.
class ReplayFiles : public ReplayDeviceTest {
 protected:
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  std::vector<uint8_t> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  test_support::TempDir tmp_{"replay-files-test"};
  // Members initialize in declaration order, so tmp_ exists before dir_ binds to its path.
  // Swapping the two declarations would bind the reference to an object not yet constructed.
  const fs::path& dir_ = tmp_.path();
};

TEST_F(ReplayFiles, CoefficientFileLengths) {
  std::vector<uint8_t> bytes(7'700);
  // The bytes cycle through 0..250, so neighbouring coefficients differ and a misplaced byte shows
  // up.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  const std::vector<uint32_t> loaded = load_coefficients(write("ok.bin", bytes), 384);
  // Each byte becomes one coefficient widened to uint32_t, so 7,700 bytes are 385 records of 20
  // for 384 layers.
  EXPECT_EQ(loaded, std::vector<uint32_t>(bytes.begin(), bytes.end()));
  // A file one byte short, one byte too long or empty is refused by its length.
  for (size_t size : {7'699u, 7'701u, 0u}) {
    EXPECT_EQ(error_of<ReplayError>([&] { load_coefficients(write("bad.bin", std::vector<uint8_t>(size)), 384); }),
              "V4 replay coefficients have the wrong byte length")
        << size;
  }
  EXPECT_EQ(error_of<ReplayError>([&] { load_coefficients((dir_ / "missing").string(), 384); }),
            "open V4 replay coefficients");
  // A directory path is refused with the same open error as a missing file.
  EXPECT_EQ(error_of<ReplayError>([&] { load_coefficients(dir_.string(), 384); }), "open V4 replay coefficients");
  // Without a path, the deterministic list for the layer count is used.
  EXPECT_EQ(load_coefficients(std::nullopt, 384), make_coefficients(384));
}

TEST_F(ReplayFiles, CoefficientBatchAndChallengeLengths) {
  const std::string batch = write("batch.bin", std::vector<uint8_t>(32 * 7'700, 9));
  // A batch file is item count times 7,700 bytes, so the same 32-item file read as 31 items fails
  // the length check.
  EXPECT_EQ(load_coefficient_batch(batch, 384, 32).size(), 32u * 7'700);
  EXPECT_EQ(error_of<ReplayError>([&] { load_coefficient_batch(batch, 384, 31); }),
            "V4 replay coefficient batch has the wrong byte length");
  // Counts 0 and 65 give the count error instead of the length error, so the count is checked
  // before the file length is compared.
  for (uint32_t n : {0u, 65u}) {
    EXPECT_EQ(error_of<ReplayError>([&] { load_coefficient_batch(batch, 384, n); }),
              "invalid V4 replay coefficient batch");
  }
  // Unlike a single coefficient file, a batch has no default when the path is absent.
  EXPECT_EQ(error_of<ReplayError>([&] { load_coefficient_batch(std::nullopt, 384, 1); }),
            "invalid V4 replay coefficient batch");
  EXPECT_EQ(error_of<ReplayError>([&] { load_coefficient_batch((dir_ / "none").string(), 384, 1); }),
            "open V4 replay coefficient batch");
  // Challenges are 32 bytes per item: 97 bytes for 3 items is refused, and 96 is accepted.
  const std::string challenges = write("c.bin", std::vector<uint8_t>(3 * 32 + 1));
  EXPECT_EQ(error_of<ReplayError>([&] { read_search_challenges(challenges, 3); }),
            "search-batch challenges have the wrong byte length");
  EXPECT_EQ(read_search_challenges(write("c3.bin", std::vector<uint8_t>(96, 4)), 3).size(), 96u);
  EXPECT_EQ(error_of<ReplayError>([&] { read_search_challenges((dir_ / "none").string(), 3); }),
            "open search-batch challenges");
}

// The worker keeps its own record size (it may include only `common` and `gpu/runtime`); it is
// the consensus mask record's, and one item's coefficient file is the consensus coefficient list.
static_assert(kRecordCoefficients == std::tuple_size_v<consensus::V4MaskRecord>);
static_assert(kProductionShape.coefficient_file_bytes_per_item() ==
              consensus::kProductionV4Shape.replay_coefficient_bytes());

// The consensus replay coefficients of a nonce load as the 385 records the kernels read, and the
// replay's mask over a record is the consensus mask (c[0], row bits c[1..7], column bits c[8..19]).
TEST_F(ReplayFiles, ConsensusCoefficientsLoadAsRecords) {
  Hash32 challenge{};
  for (int i = 0; i < 32; ++i) challenge[i] = static_cast<uint8_t>(i * 9 + 1);
  const Bytes bytes = consensus::brightweave_v4_replay_coefficients(challenge);
  const std::vector<uint32_t> loaded =
      load_coefficients(write("n.bin", std::vector<uint8_t>(bytes.begin(), bytes.end())), 384);
  ASSERT_EQ(loaded.size(), 7'700u);
  // Record 0 of the file holds the input record (layer index 0xFFFFFFFF), and record l + 1 holds
  // layer l's, so layer 383 starts at 384 * 20.
  const consensus::V4MaskRecord input = consensus::brightweave_v4_mask_coefficients(challenge, 0xFFFFFFFFu);
  const consensus::V4MaskRecord layer383 = consensus::brightweave_v4_mask_coefficients(challenge, 383);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(loaded[i], input[i]);
    EXPECT_EQ(loaded[384 * 20 + i], layer383[i]);
  }
  for (uint32_t row : {0u, 5u, 127u}) {
    for (uint32_t column : {0u, 1'234u, 4'095u}) {
      // want is summed in 32 bits without reduction. The loaded values are single bytes, so 20 of
      // them reach at most 20 * 255 = 5,100 and need no reduction to match the mask.
      uint32_t want = input[0];
      for (int i = 0; i < 7; ++i) want += ((row >> i) & 1) ? input[1 + i] : 0;
      for (int j = 0; j < 12; ++j) want += ((column >> j) & 1) ? input[8 + j] : 0;
      EXPECT_EQ(coordinate_mask(loaded.data(), row, column, 7, 12), want);
    }
  }
}

TEST_F(ReplayFiles, FinalActivationAndTraceFiles) {
  // A small shape: 3 layers in three banks of one layer each, 2 x 16 values per slot.
  const ReplayShape shape{2, 16, 3, 1};
  // per is the 2 * 16 = 32 values of one layer slot, that is 128 bytes.
  const uint64_t per = shape.values_per_item();
  std::vector<uint32_t> pre(3 * per);
  // act holds four slots: slot 0 is the activation entering layer 0 and slot l + 1 is the output
  // of layer l, so slot 3 is the final activation.
  std::vector<uint32_t> act(4 * per);
  for (uint64_t i = 0; i < pre.size(); ++i) pre[i] = static_cast<uint32_t>(i * 1'000'003 % kModulus);
  for (uint64_t i = 0; i < act.size(); ++i) act[i] = static_cast<uint32_t>((i + 7) * 999'983 % kModulus);
  act[3 * per] = 1;  // the first final value
  DeviceBuffer<uint32_t> device_pre = to_device(pre);
  DeviceBuffer<uint32_t> device_act = to_device(act);
  fs::create_directories(dir_ / "out");
  const std::string prefix = (dir_ / "out" / "run").string();
  // A stale, shorter file at an output path is replaced. The size check below shows it was
  // truncated rather than appended to.
  write("out/run-bank1-dynamic.bin", std::vector<uint8_t>(5, 0xEE));  // overwritten
  ::testing::internal::CaptureStdout();
  write_replay_outputs(prefix, device_pre.get(), device_act.get(), shape);
  const std::string lines = ::testing::internal::GetCapturedStdout();
  // Each output prints one line: 32 * 4 = 128 bytes for the final file and 2 * 32 * 4 = 256 bytes
  // for each bank's trace.
  EXPECT_EQ(lines, "final_activation_path=" + prefix + "-final-activation.bin bytes=128 encoding=canonical_u32\n" +
                       "dynamic_trace_path=" + prefix + "-bank0-dynamic.bin bytes=256 encoding=montgomery_u32\n" +
                       "dynamic_trace_path=" + prefix + "-bank1-dynamic.bin bytes=256 encoding=montgomery_u32\n" +
                       "dynamic_trace_path=" + prefix + "-bank2-dynamic.bin bytes=256 encoding=montgomery_u32\n");
  const std::vector<uint8_t> final_bytes = read(prefix + "-final-activation.bin");
  ASSERT_EQ(final_bytes.size(), 4 * per);
  EXPECT_EQ(std::vector<uint8_t>(final_bytes.begin(), final_bytes.begin() + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
  for (uint32_t bank = 0; bank < 3; ++bank) {
    const std::vector<uint8_t> trace = read(prefix + "-bank" + std::to_string(bank) + "-dynamic.bin");
    ASSERT_EQ(trace.size(), shape.trace_bank_bytes());
    for (uint64_t i = 0; i < per; ++i) {
      // Bank b holds layer b's preactivations and then its output, act slot b + 1, both converted
      // to Montgomery form.
      ASSERT_EQ(load_le<uint32_t>(trace.data() + 4 * i), to_montgomery(pre[bank * per + i]));
      ASSERT_EQ(load_le<uint32_t>(trace.data() + 4 * (per + i)), to_montgomery(act[(bank + 1) * per + i]));
    }
  }
  const std::vector<uint8_t> bank2 = read(prefix + "-bank2-dynamic.bin");
  // Read little-endian, FE FF FF 01 is 0x01FFFFFE = 33,554,430, the value to_montgomery(1) gives.
  EXPECT_EQ(std::vector<uint8_t>(bank2.begin() + 4 * per, bank2.begin() + 4 * per + 4),
            (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0x01}));  // 1 in Montgomery form
  for (uint64_t i = 0; i < per; ++i) {
    // The canonical final file is the last trace block converted back.
    ASSERT_EQ(to_montgomery(load_le<uint32_t>(final_bytes.data() + 4 * i)),
              load_le<uint32_t>(bank2.data() + 4 * (per + i)));
  }
}

// A file size limit makes writes past it fail (SIGXFSZ ignored), as a full disk would; both are
// restored when it goes out of scope.
class FileSizeLimit {
 public:
  // Only the soft limit changes, so the saved limit can be restored without privileges.
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // A write past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignoring
    // the signal makes the write fail with EFBIG instead.
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
  }

 private:
  rlimit saved_{};
  void (*saved_handler_)(int) = SIG_DFL;
};

TEST_F(ReplayFiles, OutputFailuresAreErrors) {
  DeviceBuffer<uint32_t> values = to_device(std::vector<uint32_t>(64, 3));
  // A missing parent directory fails at creation.
  EXPECT_EQ(error_of<ReplayError>([&] { write_final_activation((dir_ / "no" / "dir").string(), values.get(), 64); }),
            "create V4 final activation");
  {
    // With a 100-byte limit, the 256-byte chunk of 64 values and the 128-byte digest both open but
    // fail at write.
    const FileSizeLimit limit(100);
    OutputFile limited((dir_ / "limited").string(), "create");
    EXPECT_EQ(error_of<ReplayError>([&] { append_device_u32(limited, values.get(), 64); }),
              "write V4 replay trace chunk");
    EXPECT_EQ(
        error_of<ReplayError>([&] { write_final_digest_file((dir_ / "small").string(), std::vector<uint8_t>(128)); }),
        "write final digest file");
  }
  // Outside the limit's scope, a missing directory again fails at creation.
  EXPECT_EQ(
      error_of<ReplayError>([&] { write_final_digest_file((dir_ / "no" / "x").string(), std::vector<uint8_t>(32)); }),
      "create final digest file");
  // A refused conversion launch would leave canonical values in the trace files: nothing is written.
  const ReplayShape shape{2, 16, 3, 1};
  DeviceBuffer<uint32_t> pre = to_device(std::vector<uint32_t>(3 * shape.values_per_item(), 5));
  DeviceBuffer<uint32_t> act = to_device(std::vector<uint32_t>(4 * shape.values_per_item(), 6));
  ::vask::hostemu::inject_fault("cudaLaunchKernel", 2, cudaErrorLaunchOutOfResources);
  ::testing::internal::CaptureStdout();
  // The second kernel launch is refused. The error carries the CUDA error text after the
  // conversion context, and no bank file exists afterwards.
  const std::string refused =
      error_of<ReplayError>([&] { write_replay_outputs((dir_ / "convert").string(), pre.get(), act.get(), shape); });
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused, std::string("convert V4 dynamic traces to Montgomery form: ") +
                         cudaGetErrorString(cudaErrorLaunchOutOfResources));
  EXPECT_FALSE(fs::exists(dir_ / "convert-bank0-dynamic.bin"));
  // A digest file takes any length: 64 bytes are written back unchanged and the written path is
  // returned.
  const std::string path = write_final_digest_file((dir_ / "d").string(), std::vector<uint8_t>(64, 7));
  EXPECT_EQ(read(path), std::vector<uint8_t>(64, 7));
  EXPECT_EQ(error_of<ReplayError>([&] { read_whole_file((dir_ / "none").string()); }), "open fused self-check output");
  ::testing::internal::CaptureStdout();
  write_final_activation(std::nullopt, values.get(), 64);  // no prefix: nothing
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Outputs are regular files: a FIFO (with or without a reader), a final symbolic link or a device
// at an output path is refused with that output's creation text, at once and without writing.
TEST_F(ReplayFiles, OutputsAreRegularFilesOnly) {
  const ReplayShape shape{2, 16, 3, 1};
  const uint64_t per = shape.values_per_item();
  DeviceBuffer<uint32_t> pre = to_device(std::vector<uint32_t>(3 * per, 5));
  DeviceBuffer<uint32_t> act = to_device(std::vector<uint32_t>(4 * per, 6));
  const std::vector<uint8_t> precious = {'k', 'e', 'e', 'p'};
  const std::string target = write("target", precious);

  // A FIFO that has a reader opens; the regular-file check refuses it.
  ASSERT_EQ(::mkfifo((dir_ / "read-final-activation.bin").c_str(), 0600), 0);
  // The read end is opened non-blocking so that this open returns without a writer. That lets the
  // writer's own open succeed and reach the regular-file check.
  const int reader = ::open((dir_ / "read-final-activation.bin").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(error_of<ReplayError>([&] { write_final_activation((dir_ / "read").string(), act.get(), per); }),
            "create V4 final activation");
  char byte = 0;
  // A result of zero (end of file) or -1 (no data) both mean no bytes reached the FIFO.
  EXPECT_LE(::read(reader, &byte, 1), 0) << "bytes reached the FIFO";
  ::close(reader);

  // A final symbolic link to a regular file is not followed.
  fs::create_symlink(target, dir_ / "link-final-digest.bin");
  EXPECT_EQ(
      error_of<ReplayError>([&] { write_final_digest_file((dir_ / "link").string(), std::vector<uint8_t>(32, 1)); }),
      "create final digest file");
  // The link target keeps its content, so the link was neither followed nor replaced.
  EXPECT_EQ(read(target), precious);

  // A device is not a regular file.
  if (fs::exists("/dev/null")) {
    // /dev/null is a character device, and its refusal carries the context text given to
    // OutputFile.
    EXPECT_EQ(error_of<ReplayError>([] { OutputFile device("/dev/null", "create V4 bank dynamic trace"); }),
              "create V4 bank dynamic trace");
  }

  // A FIFO without a reader fails at once instead of waiting for one. If the open blocks, the
  // test opens the reading end itself after a while, so a regression fails instead of hanging.
  const fs::path fifo = dir_ / "wait-bank1-dynamic.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::testing::internal::CaptureStdout();
  // The write runs on another thread so a blocking open cannot hang the test thread. Stdout stays
  // captured across it.
  auto writing = std::async(std::launch::async, [&] {
    return error_of<ReplayError>([&] { write_replay_outputs((dir_ / "wait").string(), pre.get(), act.get(), shape); });
  });
  // A write still running after 30 seconds counts as blocked. Opening the read end then releases
  // it so the future can finish.
  const bool blocked = writing.wait_for(std::chrono::seconds(30)) != std::future_status::ready;
  if (blocked) {
    const int unblock = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    writing.wait();
    ::close(unblock);
  }
  const std::string lines = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(blocked) << "opening a FIFO without a reader blocked";
  EXPECT_EQ(writing.get(), "create V4 bank dynamic trace");
  // No trace line names bank 1, so that output was never reported.
  EXPECT_EQ(lines.find("-bank1-dynamic.bin"), std::string::npos) << lines;
}

TEST(ReplayBankBytes, DecodingTable) {
  const std::pair<uint8_t, int8_t> table[] = {{0, -125}, {125, 0}, {250, 125}, {252, 127}, {253, -128}, {255, -126}};
  for (const auto& [byte, value] : table) EXPECT_EQ(decode_bank_byte(byte), value) << int{byte};
}

}  // namespace
}  // namespace vask::vask_v4_replay
