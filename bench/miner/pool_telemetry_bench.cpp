// Mining speed of the pool command beside a healthy and beside a hung nvidia-smi: the road-flavour
// miner (CI shape, batches of two nonces) runs `pool --stats-seconds 5` against the in-process
// test pool with the fake replay worker answering each batch after 200 ms, and the batches it
// requests in a 20 s window are counted. The hung utility answers the start-up query and then
// never again, so each statistics query runs into its time limit. Counter batches_per_second;
// the two runs' ratio is the share of the mining a hung utility leaves.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "common/hex.h"
#include "common/process.h"
#include "node/network_params.h"
#include "pool_server.h"
#include "road_shape.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "test_world.h"

namespace {

using namespace vask;
using namespace std::chrono_literals;

constexpr const char* kPayout = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr const char* kGpuRow = "0, GPU-00000000-1111-2222-3333-444444444444, 1, 2, 3, 4, 5, 6, 7, 8, 9";
constexpr auto kWindow = 20s;

void write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

std::size_t batches_in(const std::filesystem::path& log) {
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t n = 0;
  for (std::size_t at = text.find("RUNBATCH"); at != std::string::npos; at = text.find("RUNBATCH", at + 1)) ++n;
  return n;
}

// Batches per second of a pool miner whose later nvidia-smi queries hang or answer.
double mining_rate(bool hung, std::string& failure) {
  reset_inherited_signals();
  test_support::TempDir dir("pool-telemetry-bench");
  using node::testing::test_world;
  FakeClock clock(node::testing::kAfterMiningStart);
  const auto params = node::thin_miner_network_params(test_world().pins(), clock, VASK_MINER_FIXTURE_DIR).value();
  const Hash32 network = params.network_id;
  const Hash32 fingerprint = params.fingerprint(test_world().consensus).value();
  node::PoolJob job;
  job.job_id.fill(0x44);
  job.challenge.network_id = network;
  job.challenge.height = 12;  // zero targets: no share, the miner searches on
  node::testing::TestPoolServer pool([&](node::testing::PoolServerConnection& c) {
    Hash32 nonce;
    nonce.fill(0x33);
    if (c.send(node::testing::auth_challenge_json(2, network, fingerprint, nonce)) && c.read_frame() &&
        c.send(node::testing::hello_ack_json(2, network, fingerprint, 5)) && c.send(node::testing::job_json(job))) {
      c.finish();
    }
  });

  const auto answered = dir / "answered";
  write_script(dir / "nvidia-smi", hung ? "[ -e '" + answered.string() + "' ] && exec sleep 300\n: > '" +
                                              answered.string() + "'\necho '" + kGpuRow + "'\n"
                                        : std::string("echo '") + kGpuRow + "'\n");
  const auto requests = dir / "requests";
  const auto worker = dir / "worker";
  write_script(worker, std::string("exec '") + VASK_FAKE_POOL_WORKER + "' batch_time_ms=200 lane_bytes=" +
                           std::to_string(miner::pool_road::road_shape().final_activation_bytes()) + " log='" +
                           requests.string() + "' \"$@\"\n");
  std::ofstream(dir / "bank.bin") << "bank";
  test_support::ChildOptions options;
  options.env = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}, {"HOME", (dir / "home").string()}};
  const std::string url = "vask+tls://" + pool.address().to_string() + "?pin=" + to_hex(pool.pin());
  test_support::Child miner(VASK_MINER_POOL_ROAD_FLAVOUR,
                            {"pool", "--pool", url, "--miner", kPayout, "--worker", "rig", "--production-v4-bank",
                             (dir / "bank.bin").string(), "--production-v4-replay-worker", worker.string(),
                             "--production-v4-scratch", (dir / "scratch").string(), "--stats-seconds", "5"},
                            options);
  for (int i = 0; i < 600 && batches_in(requests) == 0; ++i) std::this_thread::sleep_for(50ms);
  const std::size_t first = batches_in(requests);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWindow);
  const std::size_t last = batches_in(requests);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::kill(miner.pid(), SIGTERM);
  const auto& result = miner.wait();
  if (first == 0 || result.status != 0) failure = "the miner did not mine: " + result.out + result.err;
  return static_cast<double>(last - first) / seconds;
}

void BM_PoolMiningBesideNvidiaSmi(benchmark::State& state) {
  const bool hung = state.range(0) != 0;
  double rate = 0;
  for (auto _ : state) {
    std::string failure;
    rate = mining_rate(hung, failure);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
  }
  state.counters["batches_per_second"] = rate;
  state.SetLabel(hung ? "hung nvidia-smi" : "healthy nvidia-smi");
}
BENCHMARK(BM_PoolMiningBesideNvidiaSmi)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
