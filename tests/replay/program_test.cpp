#include "replay/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "bank_fixture.h"
#include "replay/errors.h"

extern char** environ;

namespace vask::vask_v4_replay {
namespace {

namespace fs = std::filesystem;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ReplayError& e) {
    return e.what();
  }
  return "no error";
}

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
  struct Case {
    const char* line;
    const char* error;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) EXPECT_EQ(error_of([&] { parse_request(c.line); }), c.error) << c.line;
}

TEST(ReplayProtocol, EnvironmentIntegers) {
  EXPECT_EQ(parse_environment_integer("9"), 9);
  EXPECT_EQ(parse_environment_integer("-1"), -1);
  EXPECT_EQ(parse_environment_integer("  +3x"), 3);
  EXPECT_EQ(parse_environment_integer("abc"), 0);
  EXPECT_EQ(parse_environment_integer(""), 0);
}

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the CI-shape worker (or `binary`) with the arguments, extra environment and standard input.
ProcessResult run_worker(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::string& input, const char* binary = VASK_REPLAY_CI_BINARY) {
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (env.count(entry.substr(0, entry.find('='))) == 0) environment.push_back(entry);
  }
  for (const auto& [key, value] : env) environment.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {binary};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  std::thread writer([fd = in_pipe[1], input] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_pipes = 2;
  char buffer[65536];
  while (open_pipes > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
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
      {{}, {"--server"}, device + "8.6\nfused_config=5\ngemm_backend=sm80_m16n8k32_128x256_sw8\nsmall_differential=EXACT\n",
       "error: usage: --server MODEL\n"},
      {{{"VASK_GEMM", "9"}}, {"--server", "a", "b"},
       device + "8.6\nfork_gemm_variant=0\nfused_config=5\ngemm_backend=sm80_m16n8k32_128x256_sw8\nsmall_differential=EXACT\n",
       "error: usage: --server MODEL\n"},
      {{{"VASK_GEMM", "3"}, {"VASK_FUSED", "9"}}, {"--server", ""},
       device + "8.6\nfork_gemm_variant=3\nfused_config=-1\ngemm_backend=sm80_m16n8k32_128x256_sw8\nsmall_differential=EXACT\n",
       "error: server requires a model bank\n"},
      {{{"VASK_GEMM", "3"}, {"VASK_FUSED", "3"}}, {"--server"},
       device + "8.6\nfork_gemm_variant=3\nfused_config=3\ngemm_backend=sm80_m16n8k32_128x256_sw8\nsmall_differential=EXACT\n",
       "error: usage: --server MODEL\n"},
      {{{"VASK_GEMM", "-1"}, {"VASK_FUSED", "-1"}}, {"--server"},
       device + "8.6\nfork_gemm_variant=0\nfused_config=-1\ngemm_backend=sm80_m16n8k32_128x256_sw8\nsmall_differential=EXACT\n",
       "error: usage: --server MODEL\n"},
      {{{"VASK_HOSTEMU_COMPUTE_CAPABILITY", "7.0"}, {"VASK_GEMM", "3"}, {"VASK_FUSED", "2"}}, {"--server"},
       device + "7.0\nfork_gemm_variant=0\nfused_config=-1\ngemm_backend=sm70_dp4a_int8\nsmall_differential=EXACT\n",
       "error: usage: --server MODEL\n"},
      {{{"VASK_HOSTEMU_COMPUTE_CAPABILITY", "6.1"}}, {"--self-test"}, device + "6.1\n",
       "error: ProductionV4 replay requires compute capability 7.0 or newer\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run_worker(c.args, c.env, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// The shipped worker has the production shape: it reserves the 6 GiB of weights, then refuses a
// sparse bank one byte short of 6,442,975,416 bytes before reading it.
TEST(ReplayProgram, ShippedWorkerRefusesAWrongLengthBank) {
  const fs::path bank = fs::temp_directory_path() / ("replay-sparse-bank-" + std::to_string(::getpid()));
  { std::ofstream(bank, std::ios::binary); }
  fs::resize_file(bank, 6'442'975'416ull - 1);
  const ProcessResult r = run_worker({bank.string()}, {{"VASK_FUSED", "-1"}}, "", VASK_REPLAY_BINARY);
  fs::remove(bank);
  if (r.err.rfind("error: allocate production weights: ", 0) == 0) {
    GTEST_SKIP() << "the device could not reserve the production weights here: " << r.err;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: production model bank has the wrong byte length\n");
  EXPECT_NE(r.out.find("small_differential=EXACT\n"), std::string::npos);
}

class ReplayServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("replay-server-test-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    bank_ = new testing::GeneratedBank(testing::generate_bank(kCiShape, 515));
    bank_->write_file(path("bank.bin"));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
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
  static inline fs::path* dir_ = nullptr;
  static inline testing::GeneratedBank* bank_ = nullptr;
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
  EXPECT_EQ(protocol_lines(r.out), (std::vector<std::string>{"VASK_V4_REPLAY_READY", "VASK_V4_REPLAY_DONE",
                                                             "VASK_V4_REPLAY_EVICTED", "VASK_V4_REPLAY_EVICTED",
                                                             "VASK_V4_REPLAY_DONE"}));
  const std::vector<uint8_t> want = final_bytes(coefficients, 1);
  EXPECT_EQ(read_file(path("first-final-activation.bin")), want);
  EXPECT_EQ(read_file(path("second-final-activation.bin")), want);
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

}  // namespace
}  // namespace vask::vask_v4_replay
