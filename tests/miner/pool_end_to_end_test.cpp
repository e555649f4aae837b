// The test-flavour miner's pool command end to end: the in-process test pool, the fake replay
// worker, a fake nvidia-smi and a private HOME; a termination signal stops it cleanly, in a
// session and during start-up, and a hung nvidia-smi does not stop the mining.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/hex.h"
#include "common/process.h"
#include "miner/pool_lock.h"
#include "node/network_params.h"
#include "pool_server.h"
#include "support/process.h"
#include "test_world.h"

namespace vask::miner {
namespace {

using namespace std::chrono_literals;
using node::testing::PoolServerConnection;
using node::testing::TestPoolServer;

bool wait_for(const test_support::Child& child, const std::string& text) {
  for (int i = 0; i < 600; ++i) {
    if (child.out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

constexpr std::string_view kGpuRow = "0, GPU-00000000-1111-2222-3333-444444444444, 1, 2, 3, 4, 5, 6, 7, 8, 9";
constexpr std::string_view kPayout = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

void write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

// The test-flavour miner's pool command in a group of its own (setsid execs it in place, as a
// shell would), with nvidia-smi and HOME from `dir`, the bank dir/bank.bin and dir/scratch.
std::unique_ptr<test_support::Child> start_pool_miner(const test_support::TempDir& dir, const std::string& url,
                                                      const std::string& worker,
                                                      std::vector<std::string> extra = {}) {
  test_support::ChildOptions options;
  options.env = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}, {"HOME", (dir / "home").string()}};
  std::ofstream(dir / "bank.bin") << "bank";
  std::vector<std::string> args = {VASK_MINER_TEST_FLAVOUR, "pool", "--pool", url, "--miner", std::string(kPayout),
                                   "--worker", "rig", "--production-v4-bank", (dir / "bank.bin").string(),
                                   "--production-v4-replay-worker", worker, "--production-v4-scratch",
                                   (dir / "scratch").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<test_support::Child>("setsid", args, options);
}

// The process id a fixture wrote to `path`, once it is there (0 if it never came).
pid_t wait_for_pid(const std::filesystem::path& path) {
  for (int i = 0; i < 600; ++i) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

// True when no process of the group is left (zombies reaped by init count as gone).
bool group_gone(pid_t group) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(-group, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The test pool's side of a connection: the handshake and one job no nonce can meet, so the
// miner searches on.
std::unique_ptr<TestPoolServer> searching_pool() {
  using node::testing::test_world;
  static FakeClock clock(node::testing::kAfterMiningStart);
  const auto params = node::thin_miner_network_params(test_world().pins(), clock, VASK_MINER_FIXTURE_DIR).value();
  const Hash32 network = params.network_id;
  const Hash32 fingerprint = params.fingerprint(test_world().consensus).value();
  return std::make_unique<TestPoolServer>([network, fingerprint](PoolServerConnection& c) {
    node::PoolJob job;
    job.job_id.fill(0x44);
    job.challenge.network_id = network;
    job.challenge.height = 12;
    Hash32 nonce;
    nonce.fill(0x33);
    if (c.send(node::testing::auth_challenge_json(2, network, fingerprint, nonce)) && c.read_frame() &&
        c.send(node::testing::hello_ack_json(2, network, fingerprint, 5)) && c.send(node::testing::job_json(job))) {
      c.finish();
    }
  });
}

std::string url_of(const TestPoolServer& server) {
  return "vask+tls://" + server.address().to_string() + "?pin=" + to_hex(server.pin());
}

TEST(PoolEndToEnd, TerminationSignalStopsTheMinerCleanly) {
  reset_inherited_signals();
  const auto server = searching_pool();
  test_support::TempDir dir("pool-e2e");
  write_script(dir / "nvidia-smi", "echo '" + std::string(kGpuRow) + "'\n");
  const std::string url = url_of(*server);

  for (const bool to_group : {false, true}) {
    auto started = start_pool_miner(dir, url, VASK_FAKE_POOL_WORKER);
    test_support::Child& miner = *started;
    ASSERT_TRUE(wait_for(miner, "Connected to pool at height 11.")) << miner.out() << miner.err();
    std::this_thread::sleep_for(200ms);  // into a batch
    if (to_group) {
      ASSERT_EQ(::getpgid(miner.pid()), miner.pid());
      ::kill(-miner.pid(), SIGINT);
    } else {
      ::kill(miner.pid(), SIGTERM);
    }
    const auto& result = miner.wait();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.rfind("Pool: " + url + "\nPayout: 79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
                               "\nWorker: rig\nGPU 0: GPU-00000000-1111-2222-3333-444444444444\n",
                               0),
              0u)
        << result.out;
    EXPECT_NE(result.out.find("Pool miner stopped.\n"), std::string::npos) << result.out << result.err;
  }
}

}  // namespace
}  // namespace vask::miner

namespace vask::miner {
namespace {

// A stop during start-up ends the child that runs (the GPU query, or a worker still loading),
// waits for it and stops as usual; both locks are free only once the child is gone.
TEST(PoolEndToEnd, StopDuringStartUpLeavesNoChild) {
  reset_inherited_signals();
  struct Case {
    const char* name;
    bool slow_query;  // else a slow worker start
  };
  for (const Case c : {Case{"GPU query", true}, Case{"worker start", false}}) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir("pool-e2e");
    const auto pid_file = dir / "child.pid";
    if (c.slow_query) {
      write_script(dir / "nvidia-smi", "echo $$ > '" + pid_file.string() + "'\nsleep 300 &\nwait\n");
    } else {
      write_script(dir / "nvidia-smi", "echo '" + std::string(kGpuRow) + "'\n");
    }
    const auto worker = dir / "worker";
    write_script(worker, std::string("exec '") + VASK_FAKE_POOL_WORKER + "' ready_delay_ms=600000 pid_file='" +
                             pid_file.string() + "' \"$@\"\n");
    // No pool is reached: the stop comes first.
    auto miner = start_pool_miner(dir, "vask+tls://127.0.0.1:9?pin=" + std::string(64, 'a'), worker.string());
    const pid_t child = wait_for_pid(pid_file);
    ASSERT_GT(child, 0) << miner->out() << miner->err();
    ::kill(miner->pid(), SIGTERM);
    const auto& result = miner->wait();
    const bool gone = group_gone(child);
    if (!gone) ::kill(-child, SIGKILL);
    EXPECT_TRUE(gone);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Pool miner stopped.\n") << result.err;
    const SelectedGpu gpu{"GPU-00000000-1111-2222-3333-444444444444", 0, false};
    EXPECT_TRUE(lock_pool_gpu(gpu, (dir / "home").string()).ok());
    EXPECT_TRUE(lock_pool_scratch((dir / "scratch").string()).ok());
  }
}

// An nvidia-smi that answered at start-up and then hangs costs each statistics line its time
// limit (one warning, N/A figures) while the batches go on.
TEST(PoolEndToEnd, HungNvidiaSmiDoesNotStopMining) {
  reset_inherited_signals();
  const auto server = searching_pool();
  test_support::TempDir dir("pool-e2e");
  const auto answered = dir / "answered";
  write_script(dir / "nvidia-smi", "echo '" + std::string(kGpuRow) + "'\n[ -e '" + answered.string() +
                                       "' ] && exec sleep 300\n: > '" + answered.string() + "'\n");
  const auto requests = dir / "requests";
  const auto worker = dir / "worker";
  write_script(worker, std::string("exec '") + VASK_FAKE_POOL_WORKER + "' log='" + requests.string() + "' \"$@\"\n");
  auto miner = start_pool_miner(dir, url_of(*server), worker.string(), {"--stats-seconds", "1"});
  const std::string warning = "NVIDIA telemetry unavailable (nvidia-smi did not finish within 1 s); mining will continue.\n";
  ASSERT_TRUE(wait_for(*miner, warning)) << miner->out() << miner->err();
  const std::size_t batches_then = count_of(read_text(requests), "RUNBATCH");
  // Two more degraded lines, each after its own time-out, with batches between them.
  bool went_on = false;
  for (int i = 0; i < 1200 && !went_on; ++i) {
    const std::string out = miner->out();
    went_on = count_of(out.substr(out.find(warning)), "| power N/A |") >= 3 &&
              count_of(read_text(requests), "RUNBATCH") >= batches_then + 2;
    if (!went_on) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(went_on) << miner->out() << miner->err();
  ::kill(miner->pid(), SIGTERM);
  const auto& result = miner->wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(count_of(result.out, "NVIDIA telemetry unavailable"), 1u) << result.out;
  EXPECT_NE(result.out.find("Pool miner stopped.\n"), std::string::npos) << result.out;
}

// A stop that ends a statistics query is no telemetry failure: no warning, no degraded line,
// and the command stops as usual.
TEST(PoolEndToEnd, StopDuringAStatisticsQueryPrintsNothing) {
  reset_inherited_signals();
  const auto server = searching_pool();
  test_support::TempDir dir("pool-e2e");
  const auto answered = dir / "answered";
  const auto pid_file = dir / "query.pid";
  write_script(dir / "nvidia-smi", "[ -e '" + answered.string() + "' ] && { echo $$ > '" + pid_file.string() +
                                       "'; exec sleep 300; }\n: > '" + answered.string() + "'\necho '" +
                                       std::string(kGpuRow) + "'\n");
  auto miner = start_pool_miner(dir, url_of(*server), VASK_FAKE_POOL_WORKER, {"--stats-seconds", "3"});
  const pid_t query = wait_for_pid(pid_file);
  ASSERT_GT(query, 0) << miner->out() << miner->err();
  ::kill(miner->pid(), SIGTERM);
  const auto& result = miner->wait();
  const bool gone = group_gone(query);
  if (!gone) ::kill(-query, SIGKILL);
  EXPECT_TRUE(gone);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("NVIDIA telemetry unavailable"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("MINER STATS"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Connected to pool at height 11.\nPool miner stopped.\n"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace vask::miner
