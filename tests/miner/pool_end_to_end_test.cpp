// The test-flavour miner's pool command end to end: the in-process test pool, the fake replay
// worker, a fake nvidia-smi and a private HOME; a termination signal stops it cleanly.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "common/hex.h"
#include "common/process.h"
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

TEST(PoolEndToEnd, TerminationSignalStopsTheMinerCleanly) {
  reset_inherited_signals();
  using node::testing::test_world;
  FakeClock clock(node::testing::kAfterMiningStart);
  const auto params = node::thin_miner_network_params(test_world().pins(), clock, VASK_MINER_FIXTURE_DIR).value();
  const Hash32 network = params.network_id;
  const Hash32 fingerprint = params.fingerprint(test_world().consensus).value();
  node::PoolJob job;
  job.job_id.fill(0x44);
  job.challenge.network_id = network;
  job.challenge.height = 12;  // no nonce meets the zero targets: the miner searches on
  TestPoolServer server([&](PoolServerConnection& c) {
    Hash32 nonce;
    nonce.fill(0x33);
    if (c.send(node::testing::auth_challenge_json(2, network, fingerprint, nonce)) && c.read_frame() &&
        c.send(node::testing::hello_ack_json(2, network, fingerprint, 5)) && c.send(node::testing::job_json(job))) {
      c.finish();
    }
  });

  test_support::TempDir dir("pool-e2e");
  const auto smi = dir / "nvidia-smi";
  std::ofstream(smi) << "#!/bin/sh\necho '0, GPU-00000000-1111-2222-3333-444444444444, 1, 2, 3, 4, 5, 6, 7, 8, 9'\n";
  ::chmod(smi.c_str(), 0755);
  std::ofstream(dir / "bank.bin") << "bank";
  const std::string url = "vask+tls://" + server.address().to_string() + "?pin=" + to_hex(server.pin());

  for (const bool to_group : {false, true}) {
    test_support::ChildOptions options;
    options.env = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}, {"HOME", (dir / "home").string()}};
    // setsid execs the miner in place as the leader of a group of its own, as a shell would.
    test_support::Child miner("setsid",
                              {VASK_MINER_TEST_FLAVOUR, "pool", "--pool", url, "--miner",
                               "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798", "--worker", "rig",
                               "--production-v4-bank", (dir / "bank.bin").string(), "--production-v4-replay-worker",
                               VASK_FAKE_POOL_WORKER, "--production-v4-scratch", (dir / "scratch").string()},
                              options);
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
