#include "replay/program.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <streambuf>

#include "bank_fixture.h"
#include "common/blake3.h"
#include "device_test_util.h"
#include "replay/errors.h"
#include "support/error_of.h"
#include "support/pipe.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vask::vask_v4_replay {
namespace {

namespace fs = std::filesystem;
using test_support::error_of;

TEST(ReplayProtocol, SplitCommand) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_command("RUN\tsearch\ta\tb"), (V{"RUN", "search", "a", "b"}));
  EXPECT_EQ(split_command("RUN\tsearch\t\tb"), (V{"RUN", "search", "", "b"}));
  EXPECT_EQ(split_command("RUN\tsearch\ta\tb\t"), (V{"RUN", "search", "a", "b"}));
  EXPECT_EQ(split_command("\tQUIT"), (V{"", "QUIT"}));
  EXPECT_EQ(split_command(""), V{});
}

TEST(ReplayProtocol, ValidRequests) {
  Request r = parse_request("RUNBATCH\t032\tcoefficients\tout\r");
  EXPECT_EQ(r.kind, Request::Kind::RunBatch);
  EXPECT_EQ(r.batch, 32u);
  EXPECT_EQ(r.coefficients, "coefficients");
  EXPECT_EQ(r.output, "out");
  r = parse_request("RUN\tfull\tc\to\t");
  EXPECT_EQ(r.kind, Request::Kind::Run);
  EXPECT_TRUE(r.full);
  r = parse_request("RUNBATCHDIGEST\t 64\tc\to\tch");
  EXPECT_EQ(r.kind, Request::Kind::RunBatchDigest);
  EXPECT_EQ(r.batch, 64u);
  EXPECT_EQ(r.challenges, "ch");
  EXPECT_EQ(parse_request("QUIT").kind, Request::Kind::Quit);
  EXPECT_EQ(parse_request("EVICT\r").kind, Request::Kind::Evict);
  EXPECT_EQ(parse_request("RUNBATCH\t+7\tc\to").batch, 7u);
}

TEST(ReplayProtocol, InvalidRequests) {
  using namespace std::string_literals;
  struct Case {
    std::string line;
    const char* error;
  };
  const Case cases[] = {
      // A byte below 0x20 other than the separator, in any field.
      {"RUNBATCH\t1\tc\tvictim\0x"s, "invalid persistent replay command"},
      {"RUN\tsearch\tc\x01\to"s, "invalid persistent replay command"},
      {"RUNBATCH\t1\x1f\tc\to"s, "invalid persistent replay command"},
      {"RUN\tfull\tc\r\to"s, "invalid persistent replay command"},
      {"RUNBATCHDIGEST\t2\tc\to\t\x1b[0m"s, "invalid persistent replay command"},
      {"QUIT\0"s, "invalid persistent replay command"},
      {"", "invalid persistent replay command"},
      {"\r", "invalid persistent replay command"},
      {"RUN\tfast\tc\to", "invalid persistent replay command"},
      {"RUN\tsearch\tc", "invalid persistent replay command"},
      {"RUN\tsearch\t\to", "invalid persistent replay command"},
      {"RUNBATCH\t1\t\to", "invalid persistent replay command"},
      {"RUNBATCH\t\tc\to", "invalid persistent replay command"},
      {"RUNBATCHDIGEST\t1\tc\to", "invalid persistent replay command"},
      {"QUIT\tnow", "invalid persistent replay command"},
      {"quit", "invalid persistent replay command"},
      {"RUNBATCH\t0\tc\to", "invalid persistent replay batch size"},
      {"RUNBATCH\t65\tc\to", "invalid persistent replay batch size"},
      {"RUNBATCH\t3x\tc\to", "invalid persistent replay batch size"},
      {"RUNBATCH\t-1\tc\to", "invalid persistent replay batch size"},
      {"RUNBATCH\tx\tc\to", "stoul"},
      {"RUNBATCH\t99999999999999999999999\tc\to", "stoul"},
      {"RUNBATCHDIGEST\t65\tc\to\tch", "invalid persistent replay batch size"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of<ReplayError>([&] { parse_request(c.line); }), c.error) << ::testing::PrintToString(c.line);
}

TEST(ReplayProtocol, EnvironmentIntegers) {
  EXPECT_EQ(parse_environment_integer("9"), 9);
  EXPECT_EQ(parse_environment_integer("-1"), -1);
  EXPECT_EQ(parse_environment_integer("  +3x"), 3);
  EXPECT_EQ(parse_environment_integer("abc"), 0);
  EXPECT_EQ(parse_environment_integer(""), 0);
}

using test_support::ProcessResult;

// Runs the CI-shape worker (or `binary`) with the arguments, extra environment and standard input.
ProcessResult run_worker(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::string& input, const char* binary = VASK_REPLAY_CI_BINARY) {
  return test_support::run_process(binary, args, env, input);
}

TEST(ReplayProgram, SelfTestPrintsTheExactLines) {
  const ProcessResult r = run_worker({"--self-test"}, {}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "device=vask host emulation compute=8.6\n"
            "fused_config=5\n"
            "gemm_backend=sm80_m16n8k32_128x256_sw8\n"
            "small_differential=EXACT\n"
            "dp4a_differential=EXACT tails_and_signed_extremes production_k=4096\n"
            "replay_self_test=EXACT\n");
  EXPECT_EQ(r.err, "");
}

// Start-up lines under the environment, then the usage refusals.
TEST(ReplayProgram, StartUpLinesAndUsage) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const std::string device = "device=vask host emulation compute=";
  const Case cases[] = {
      {{},
       {"--server"},
       device + "8.6\nfused_config=5\ngemm_backend=sm80_m16n8k32_128x256_sw8\nsmall_differential=EXACT\n",
       "error: usage: --server MODEL\n"},
      {{{"VASK_GEMM", "9"}},
       {"--server", "a", "b"},
       device + "8.6\nfork_gemm_variant=0\nfused_config=5\ngemm_backend=sm80_m16n8k32_128x256_sw8\nsmall_differential="
                "EXACT\n",
       "error: usage: --server MODEL\n"},
      {{{"VASK_GEMM", "3"}, {"VASK_FUSED", "9"}},
       {"--server", ""},
       device + "8.6\nfork_gemm_variant=3\nfused_config=-1\ngemm_backend=sm80_m16n8k32_128x256_sw8\nsmall_differential="
                "EXACT\n",
       "error: server requires a model bank\n"},
      {{{"VASK_GEMM", "3"}, {"VASK_FUSED", "3"}},
       {"--server"},
       device + "8.6\nfork_gemm_variant=3\nfused_config=3\ngemm_backend=sm80_m16n8k32_128x256_sw8\nsmall_differential="
                "EXACT\n",
       "error: usage: --server MODEL\n"},
      {{{"VASK_GEMM", "-1"}, {"VASK_FUSED", "-1"}},
       {"--server"},
       device + "8.6\nfork_gemm_variant=0\nfused_config=-1\ngemm_backend=sm80_m16n8k32_128x256_sw8\nsmall_differential="
                "EXACT\n",
       "error: usage: --server MODEL\n"},
      {{{"VASK_HOSTEMU_COMPUTE_CAPABILITY", "7.0"}, {"VASK_GEMM", "3"}, {"VASK_FUSED", "2"}},
       {"--server"},
       device + "7.0\nfork_gemm_variant=0\nfused_config=-1\ngemm_backend=sm70_dp4a_int8\nsmall_differential=EXACT\n",
       "error: usage: --server MODEL\n"},
      {{{"VASK_HOSTEMU_COMPUTE_CAPABILITY", "6.1"}},
       {"--self-test"},
       device + "6.1\n",
       "error: ProductionV4 replay requires compute capability 7.0 or newer\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run_worker(c.args, c.env, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// A standard output or error whose open file another program left non-blocking (in the pool the
// worker's standard error is the miner's own) is waited for as a blocking one: the stream, full
// when the worker first writes to it and read only once the worker waits for it, takes the whole
// text, and the worker ends as it does where the stream blocks.
TEST(ReplayProgram, StandardStreamsLeftNonBlockingAreWaitedFor) {
  using test_support::StandardStream;
  const struct {
    const char* name;
    std::vector<std::string> args;
    StandardStream stalled;
    int status;
  } cases[] = {
      {"the self-test's lines", {"--self-test"}, StandardStream::Out, 0},
      {"the start-up lines before a usage error", {"--server"}, StandardStream::Out, 1},
      {"the error line", {"--server"}, StandardStream::Err, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult expected = run_worker(c.args, {}, "");
    ASSERT_EQ(expected.status, c.status) << expected.err;
    ASSERT_NE(c.stalled == StandardStream::Out ? expected.out : expected.err, "");
    const ProcessResult r =
        test_support::run_process_writing_to_a_stalled_pipe(VASK_REPLAY_CI_BINARY, c.args, c.stalled);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, expected.err);
  }
}

// Runs the CI-shape worker with its standard output a pipe whose reader has gone.
ProcessResult run_worker_into_a_closed_pipe(const std::vector<std::string>& args, test_support::ChildOptions options) {
  test_support::TestPipe pipe;
  pipe.close_read();
  options.out_fd = pipe.write_end();
  test_support::Child child(VASK_REPLAY_CI_BINARY, args, options);
  pipe.close_write();
  return child.wait();
}

// A one-shot run whose report cannot be written (standard output on a full disk, or a pipe whose
// reader has gone) fails with status 1 and the worker's error line, so that a check of its status
// does not take a lost report for success. In server mode the worker goes on past its lost
// start-up lines to what it does next, here its usage error.
TEST(ReplayProgram, AOneShotRunWhoseReportCannotBeWrittenFails) {
  const std::string full = "error: failed to write to standard output: No space left on device (os error 28)\n";
  const std::string gone = "error: failed to write to standard output: Broken pipe (os error 32)\n";
  const std::string usage = "error: usage: --server MODEL\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool reader_gone;  // else a full disk
    std::string err;
  } cases[] = {
      {"the self-test on a full disk", {"--self-test"}, false, full},
      {"the self-test into a pipe whose reader has gone", {"--self-test"}, true, gone},
      {"server mode on a full disk", {"--server"}, false, usage},
      {"server mode into a pipe whose reader has gone", {"--server"}, true, usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = c.reader_gone
                                ? run_worker_into_a_closed_pipe(c.args, {})
                                : test_support::run_process_writing_to("/dev/full", VASK_REPLAY_CI_BINARY, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

// VASK_FUSED values that do not turn the fused path off: above 7 keeps the default, 0 to 7 select,
// and text is read as far as it is a number (none at all reads as 0, configuration 0).
TEST(ReplayProgram, FusedEnvironmentValuesThatKeepTheFusedPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"9", "fused_config=5\n"}, {"2147483647", "fused_config=5\n"}, {"7", "fused_config=7\n"},
      {"0", "fused_config=0\n"}, {" +2x", "fused_config=2\n"},       {"fast", "fused_config=0\n"},
  };
  for (const auto& [value, line] : cases) {
    const ProcessResult r = run_worker({"--server"}, {{"VASK_FUSED", value}}, "");
    EXPECT_EQ(r.err, "error: usage: --server MODEL\n");
    EXPECT_NE(r.out.find(fmt::format("\n{}gemm_backend=", line)), std::string::npos) << value << "\n" << r.out;
  }
}

// The shipped worker has the production shape: it reserves the 6 GiB of weights, then refuses a
// sparse bank one byte short of 6,442,975,416 bytes before reading it.
TEST(ReplayProgram, ShippedWorkerRefusesAWrongLengthBank) {
  const test_support::TempDir dir("replay-sparse-bank");
  const fs::path bank = dir / "bank.bin";
  { std::ofstream(bank, std::ios::binary); }
  fs::resize_file(bank, 6'442'975'416ull - 1);
  const ProcessResult r = run_worker({bank.string()}, {{"VASK_FUSED", "-1"}}, "", VASK_REPLAY_BINARY);
  if (r.err.rfind("error: allocate production weights: ", 0) == 0) {
    GTEST_SKIP() << "the device could not reserve the production weights here: " << r.err;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: production model bank has the wrong byte length\n");
  EXPECT_NE(r.out.find("small_differential=EXACT\n"), std::string::npos);
}

class ReplayServer : public testing::ReplayDeviceTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir("replay-server-test");
    bank_ = new testing::GeneratedBank(testing::generate_bank(kCiShape, 515));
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
  static std::vector<uint8_t> final_bytes(const std::vector<uint32_t>& coefficients, uint32_t items) {
    const testing::BankReplay ref = testing::bank_reference_replay(*bank_, coefficients, items);
    std::vector<uint8_t> out;
    for (const auto& item : ref.final_activations) {
      for (uint32_t v : item) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
      }
    }
    return out;
  }
  static std::vector<uint8_t> read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<std::string> protocol_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
      const size_t end = out.find('\n', start);
      const std::string line = out.substr(start, end - start);
      if (line.rfind("VASK_V4_REPLAY_", 0) == 0) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }
  // Serves `input` in this process on the bank; returns what it printed and its error, if any.
  struct Served {
    std::string out;
    std::string error;
  };
  static Served serve(std::istream& input) {
    Served served;
    ::testing::internal::CaptureStdout();
    served.error = error_of<ReplayError>([&] { run_persistent_server(path("bank.bin"), input, kCiShape); });
    served.out = ::testing::internal::GetCapturedStdout();
    return served;
  }
  static inline test_support::TempDir* dir_ = nullptr;
  static inline testing::GeneratedBank* bank_ = nullptr;
};

// One line of `prefix` followed by filler bytes up to `total` bytes, with no line feed, made as it
// is read; counts what the reader took.
class EndlessLine : public std::streambuf {
 public:
  EndlessLine(std::string prefix, uint64_t total) : prefix_(std::move(prefix)), total_(total), chunk_(65'536, '0') {}
  uint64_t consumed() const { return produced_ - static_cast<uint64_t>(egptr() - gptr()); }

 protected:
  int_type underflow() override {
    if (produced_ == total_) return traits_type::eof();
    std::string& source = produced_ == 0 ? prefix_ : chunk_;
    const uint64_t n = std::min<uint64_t>(source.size(), total_ - produced_);
    setg(source.data(), source.data(), source.data() + n);
    produced_ += n;
    return traits_type::to_int_type(source[0]);
  }

 private:
  std::string prefix_;
  uint64_t total_;
  std::string chunk_;
  uint64_t produced_ = 0;
};

// Hands out one request line at a time and notes the device's free memory whenever the server
// asks for the next line, that is after the previous reply.
class ScriptedInput : public std::streambuf {
 public:
  explicit ScriptedInput(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  std::vector<size_t> free_before_line;

 protected:
  int_type underflow() override {
    if (next_ == lines_.size()) return traits_type::eof();
    size_t free_bytes = 0;
    size_t total = 0;
    EXPECT_EQ(cudaMemGetInfo(&free_bytes, &total), cudaSuccess);
    free_before_line.push_back(free_bytes);
    std::string& line = lines_[next_++];
    setg(line.data(), line.data(), line.data() + line.size());
    return traits_type::to_int_type(line[0]);
  }

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

// Ready, a batch, two evictions and a batch that reloads the bank, then end of input: exit 0.
TEST_F(ReplayServer, ServesBatchesAndReloadsAfterEviction) {
  const std::vector<uint32_t> coefficients = testing::generate_coefficients(kCiShape, 1, 12);
  const std::string file = write_coefficients("c1.bin", coefficients);
  const std::string input = "RUNBATCH\t1\t" + file + "\t" + path("first") + "\r\nEVICT\nEVICT\nRUNBATCH\t1\t" + file +
                            "\t" + path("second") + "\n";
  const ProcessResult r = run_worker({"--server", path("bank.bin")}, {{"VASK_FUSED", "-1"}}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(protocol_lines(r.out),
            (std::vector<std::string>{"VASK_V4_REPLAY_READY", "VASK_V4_REPLAY_DONE", "VASK_V4_REPLAY_EVICTED",
                                      "VASK_V4_REPLAY_EVICTED", "VASK_V4_REPLAY_DONE"}));
  const std::vector<uint8_t> want = final_bytes(coefficients, 1);
  EXPECT_EQ(read_file(path("first-final-activation.bin")), want);
  EXPECT_EQ(read_file(path("second-final-activation.bin")), want);
}

// A server whose replies cannot be written goes on serving: the miner sees the replies missing
// and reports the worker's end, which is the worker's to choose no more than before. The batch
// is computed and the end of input ends the server with status 0.
TEST_F(ReplayServer, GoesOnWhenItsRepliesCannotBeWritten) {
  const std::vector<uint32_t> coefficients = testing::generate_coefficients(kCiShape, 1, 12);
  const std::string file = write_coefficients("c-unread.bin", coefficients);
  test_support::ChildOptions options;
  options.env = {{"VASK_FUSED", "-1"}};
  options.input = "RUNBATCH\t1\t" + file + "\t" + path("unread") + "\n";
  const ProcessResult r = run_worker_into_a_closed_pipe({"--server", path("bank.bin")}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(path("unread-final-activation.bin")), final_bytes(coefficients, 1));
}

// A bad request ends the server with status 1 and no reply; QUIT ends it with status 0.
TEST_F(ReplayServer, RefusesBadRequestsAndQuits) {
  struct Case {
    std::string input;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"RUNBATCH\tx\ta\tb\nQUIT\n", 1, "error: stoul\n"},
      {"\nQUIT\n", 1, "error: invalid persistent replay command\n"},
      {"QUIT\nNOT A REQUEST\n", 0, ""},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run_worker({"--server", path("bank.bin")}, {{"VASK_FUSED", "-1"}}, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(protocol_lines(r.out), std::vector<std::string>{"VASK_V4_REPLAY_READY"});
  }
}

// With the default fused configuration the server checks the fused batch path against unfused
// single replays before it is ready (a fused batch of two at the CI shape), and cleans up.
TEST_F(ReplayServer, FusedSelfCheckPassesBeforeReady) {
  const std::string temporary = path("tmp");
  fs::create_directories(temporary);
  const ProcessResult r = run_worker({"--server", path("bank.bin")}, {{"TMPDIR", temporary}}, "QUIT\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("fused_config=5\n"), std::string::npos);
  EXPECT_NE(r.out.find("fused_self_check=EXACT fused_config=5\nVASK_V4_REPLAY_READY\n"), std::string::npos) << r.out;
  // The check removed its working directory and everything in it.
  EXPECT_TRUE(fs::is_empty(temporary));
}

// A self-check that cannot create its directory fails, reports why, and the server runs unfused.
TEST_F(ReplayServer, FusedSelfCheckFailureFallsBack) {
  const ProcessResult r = run_worker({"--server", path("bank.bin")}, {{"TMPDIR", "/proc"}}, "QUIT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("fused self-check failed: ", 0), 0u) << r.err;
  EXPECT_NE(r.out.find("fused_self_check=FAILED fused_config=-1\nVASK_V4_REPLAY_READY\n"), std::string::npos) << r.out;
}

// A request line is at most 64 KiB before its line feed. Up to that it is parsed (a batch field of
// zeros reads as batch 0); one byte more is refused, and a longer line is refused as soon as the
// limit is passed, without reading the rest.
TEST_F(ReplayServer, LongLinesAreRefusedUnread) {
  const std::string head = "RUNBATCH\t";
  const std::string tail = "\tc\to";
  const auto line_of = [&](size_t bytes) { return head + std::string(bytes - head.size() - tail.size(), '0') + tail; };
  ASSERT_EQ(line_of(kMaxRequestLineBytes).size(), 65'536u);
  std::istringstream longest(line_of(kMaxRequestLineBytes) + "\n");
  EXPECT_EQ(serve(longest).error, "invalid persistent replay batch size");
  std::istringstream too_long(line_of(kMaxRequestLineBytes + 1) + "\n");
  EXPECT_EQ(serve(too_long).error, "invalid persistent replay command");

  EndlessLine endless(head, uint64_t{16} << 20);
  std::istream input(&endless);
  EXPECT_EQ(serve(input).error, "invalid persistent replay command");
  EXPECT_EQ(endless.consumed(), kMaxRequestLineBytes + 1);
}

// Input that ends inside a line ends the server as end of input does: the unterminated request is
// not run, and the server returns normally.
TEST_F(ReplayServer, UnterminatedFinalLineIsNotServed) {
  const std::string file = write_coefficients("u.bin", testing::generate_coefficients(kCiShape, 1, 3));
  std::istringstream input("EVICT\nRUNBATCH\t1\t" + file + "\t" + path("unterminated"));
  const Served served = serve(input);
  EXPECT_EQ(served.error, "no error");
  EXPECT_EQ(protocol_lines(served.out), (std::vector<std::string>{"VASK_V4_REPLAY_READY", "VASK_V4_REPLAY_EVICTED"}));
  EXPECT_FALSE(fs::exists(path("unterminated-final-activation.bin")));
}

// A NUL in the output prefix would cut the path short at the system call and overwrite the file
// named by the part before it; the request is refused before anything is written.
TEST_F(ReplayServer, ControlBytesInAFieldAreRefused) {
  const std::string file = write_coefficients("v.bin", testing::generate_coefficients(kCiShape, 1, 4));
  const std::string victim = path("victim");
  std::ofstream(victim) << "precious";
  const std::string input = "RUNBATCH\t1\t" + file + "\t" + victim + std::string(1, '\0') + "x\nQUIT\n";
  const ProcessResult r = run_worker({"--server", path("bank.bin")}, {{"VASK_FUSED", "-1"}}, input);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: invalid persistent replay command\n");
  EXPECT_EQ(protocol_lines(r.out), std::vector<std::string>{"VASK_V4_REPLAY_READY"});
  const std::vector<uint8_t> kept = read_file(victim);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
}

// EVICT frees the model's device memory (weights, base input, weight sums) and nothing else: the
// batch cache stays, a second EVICT frees nothing, and the next batch reloads the model into the
// same memory and replays correctly.
TEST_F(ReplayServer, EvictReleasesTheModelButNotTheBatchCache) {
  const std::vector<uint32_t> coefficients = testing::generate_coefficients(kCiShape, 1, 21);
  const std::string file = write_coefficients("e.bin", coefficients);
  ScriptedInput script({"RUNBATCH\t1\t" + file + "\t" + path("e1") + "\n", "EVICT\n", "EVICT\n",
                        "RUNBATCH\t1\t" + file + "\t" + path("e2") + "\n", "QUIT\n"});
  std::istream input(&script);
  const Served served = serve(input);
  EXPECT_EQ(served.error, "no error");
  ASSERT_EQ(script.free_before_line.size(), 5u);
  const std::vector<size_t>& free_bytes = script.free_before_line;
  const size_t model_bytes = kCiShape.weight_bytes() + kCiShape.base_input_bytes() + 4 * kCiShape.weight_sum_count();
  EXPECT_EQ(free_bytes[2] - free_bytes[1], model_bytes);  // the first EVICT
  EXPECT_EQ(free_bytes[3], free_bytes[2]);                // the second finds nothing to free
  EXPECT_EQ(free_bytes[4], free_bytes[1]);                // reloaded; the cache was kept
  EXPECT_EQ(protocol_lines(served.out),
            (std::vector<std::string>{"VASK_V4_REPLAY_READY", "VASK_V4_REPLAY_DONE", "VASK_V4_REPLAY_EVICTED",
                                      "VASK_V4_REPLAY_EVICTED", "VASK_V4_REPLAY_DONE"}));
  const std::vector<uint8_t> want = final_bytes(coefficients, 1);
  EXPECT_EQ(read_file(path("e1-final-activation.bin")), want);
  EXPECT_EQ(read_file(path("e2-final-activation.bin")), want);
}

// RUN replays in the mode it names: search writes only the final activation, full also the three
// trace banks after the real-bank check.
TEST_F(ReplayServer, RunServesTheRequestedMode) {
  const std::vector<uint32_t> coefficients = testing::generate_coefficients(kCiShape, 1, 22);
  const std::string file = write_coefficients("r.bin", coefficients);
  std::istringstream input("RUN\tsearch\t" + file + "\t" + path("s") + "\nRUN\tfull\t" + file + "\t" + path("f") +
                           "\n");
  const Served served = serve(input);
  EXPECT_EQ(served.error, "no error");
  const size_t search = served.out.find("replay_mode=search\n");
  const size_t full = served.out.find("replay_mode=full\n");
  ASSERT_NE(search, std::string::npos) << served.out;
  ASSERT_NE(full, std::string::npos) << served.out;
  EXPECT_LT(search, full);
  const size_t check = served.out.find("real_bank_first_layer_samples=EXACT\n");
  EXPECT_GT(check, search);
  EXPECT_NE(check, std::string::npos);
  const std::vector<uint8_t> want = final_bytes(coefficients, 1);
  EXPECT_EQ(read_file(path("s-final-activation.bin")), want);
  EXPECT_EQ(read_file(path("f-final-activation.bin")), want);
  for (int bank = 0; bank < 3; ++bank) {
    const std::string name = "-bank" + std::to_string(bank) + "-dynamic.bin";
    EXPECT_FALSE(fs::exists(path("s" + name))) << name;
    EXPECT_EQ(fs::file_size(path("f" + name)), kCiShape.trace_bank_bytes()) << name;
  }
}

// RUNBATCHDIGEST reads its challenge file and writes each item's final-activation digest under its
// own challenge, and no final activation file.
TEST_F(ReplayServer, RunBatchDigestWritesTheDigestsOfItsChallenges) {
  const std::vector<uint32_t> coefficients = testing::generate_coefficients(kCiShape, 2, 23);
  const std::string file = write_coefficients("d.bin", coefficients);
  std::vector<uint8_t> challenges(64);
  for (size_t i = 0; i < challenges.size(); ++i) challenges[i] = static_cast<uint8_t>(7 * i + 3);
  std::ofstream(path("challenges.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(challenges.data()), static_cast<std::streamsize>(challenges.size()));
  std::istringstream input("RUNBATCHDIGEST\t2\t" + file + "\t" + path("d") + "\t" + path("challenges.bin") + "\n");
  const Served served = serve(input);
  EXPECT_EQ(served.error, "no error");
  EXPECT_NE(served.out.find("final_digest_path=" + path("d-final-digest.bin") + " bytes=64\n"), std::string::npos)
      << served.out;
  EXPECT_FALSE(fs::exists(path("d-final-activation.bin")));

  const std::vector<uint8_t> values = final_bytes(coefficients, 2);
  const size_t item_bytes = values.size() / 2;
  std::vector<uint8_t> want;
  for (size_t item = 0; item < 2; ++item) {
    Blake3 h = Blake3::derive_key("LanternHollow/Brightweave/V4/FinalActivation/v1");
    h.update(ByteSpan(challenges.data() + 32 * item, 32))
        .update_le<uint64_t>(kCiShape.values_per_item())
        .update(ByteSpan(values.data() + item * item_bytes, item_bytes));
    const Hash32 digest = h.finalize();
    want.insert(want.end(), digest.begin(), digest.end());
  }
  EXPECT_EQ(read_file(path("d-final-digest.bin")), want);
}

// The tiny proof shape keeps 13 coefficient records per item, not the 385 the batch kernels step
// by, so its worker refuses every batch request as a failed request (status 1, the error, no
// reply, nothing written) rather than reading past the coefficients. With the default fused path
// the start-up self-check's batch of two is refused the same way and the server comes up unfused;
// a single replay is still served.
TEST_F(ReplayServer, TinyShapeWorkerRefusesBatches) {
  testing::generate_bank(kTinyProofShape, 77).write_file(path("tiny-bank.bin"));
  const std::string one = write_coefficients("tiny-1.bin", testing::generate_coefficients(kTinyProofShape, 1, 5));
  const std::string two = write_coefficients("tiny-2.bin", testing::generate_coefficients(kTinyProofShape, 2, 6));
  const std::string many = write_coefficients("tiny-64.bin", testing::generate_coefficients(kTinyProofShape, 64, 7));
  const std::string challenges = write_coefficients("tiny-challenges.bin", std::vector<uint32_t>(64, 9));
  const std::string refused = "error: invalid ProductionV4 search batch\n";
  struct Case {
    std::map<std::string, std::string> env;
    std::string input;
    std::vector<std::string> replies;
    std::string err;
    std::string unwritten;
  };
  const std::vector<std::string> ready{"VASK_V4_REPLAY_READY"};
  const Case cases[] = {
      {{{"VASK_FUSED", "-1"}}, "RUNBATCH\t1\t" + one + "\t" + path("t1") + "\nQUIT\n", ready, refused,
       "t1-final-activation.bin"},
      {{{"VASK_FUSED", "-1"}}, "RUNBATCH\t64\t" + many + "\t" + path("t64") + "\nQUIT\n", ready, refused,
       "t64-final-activation.bin"},
      {{{"VASK_FUSED", "-1"}}, "RUNBATCHDIGEST\t2\t" + two + "\t" + path("td") + "\t" + challenges + "\nQUIT\n",
       ready, refused, "td-final-digest.bin"},
      {{},
       "RUN\tsearch\t" + one + "\t" + path("ts") + "\nRUNBATCH\t2\t" + two + "\t" + path("tf") + "\nQUIT\n",
       {"VASK_V4_REPLAY_READY", "VASK_V4_REPLAY_DONE"},
       "fused self-check failed: invalid ProductionV4 search batch\n" + refused, "tf-final-activation.bin"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run_worker({"--server", path("tiny-bank.bin")}, c.env, c.input, VASK_REPLAY_TINY_BINARY);
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.err, c.err) << c.input;
    EXPECT_EQ(protocol_lines(r.out), c.replies) << c.input;
    EXPECT_FALSE(fs::exists(path(c.unwritten))) << c.input;
  }
  // The refused self-check leaves the server unfused and able to end normally; the single replay
  // before the refused batch wrote its file.
  const ProcessResult r = run_worker({"--server", path("tiny-bank.bin")}, {}, "QUIT\n", VASK_REPLAY_TINY_BINARY);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("fused_self_check=FAILED fused_config=-1\n"), std::string::npos) << r.out;
  EXPECT_EQ(fs::file_size(path("ts-final-activation.bin")), kTinyProofShape.activation_bytes_per_item());
}

}  // namespace
}  // namespace vask::vask_v4_replay
