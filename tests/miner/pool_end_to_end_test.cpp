// The test-flavour miner's pool command end to end: the in-process test pool (or a hostile
// listener), the fake replay worker, a fake nvidia-smi and a private HOME; a termination signal
// stops it cleanly, wherever it waits.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "common/hex.h"
#include "common/process.h"
#include "fake_node.h"
#include "node/network_params.h"
#include "pool_server.h"
#include "support/process.h"
#include "test_world.h"

namespace vask::miner {
namespace {

using namespace std::chrono_literals;
using node::testing::FakeNode;
using node::testing::FakeNodeConnection;
using node::testing::PoolServerConnection;
using node::testing::TestPoolServer;

constexpr const char* kPayout = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// Far above the stop's own work (a poll slice, the worker's QUIT) on a loaded machine, and below
// every time-out a held miner could be waiting out instead.
constexpr auto kStopBound = 10s;

// Whether `text` appears in the miner's output before it ends (at most 30 s).
bool wait_for(const test_support::Child& child, const std::string& text) {
  for (int i = 0; i < 600; ++i) {
    if (child.out().find(text) != std::string::npos) return true;
    if (child.ended_within(0ms)) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The test world's network, its first job and the miner's files.
struct World {
  Hash32 network{};
  Hash32 fingerprint{};
  node::PoolJob job;
  test_support::TempDir dir{"pool-e2e"};

  World() {
    reset_inherited_signals();
    using node::testing::test_world;
    FakeClock clock(node::testing::kAfterMiningStart);
    const auto params = node::thin_miner_network_params(test_world().pins(), clock, VASK_MINER_FIXTURE_DIR).value();
    network = params.network_id;
    fingerprint = params.fingerprint(test_world().consensus).value();
    job.job_id.fill(0x44);
    job.challenge.network_id = network;
    job.challenge.height = 12;  // no nonce meets the zero targets: the miner searches on
    const auto smi = dir / "nvidia-smi";
    std::ofstream(smi) << "#!/bin/sh\necho '0, GPU-00000000-1111-2222-3333-444444444444, 1, 2, 3, 4, 5, 6, 7, 8, 9'\n";
    ::chmod(smi.c_str(), 0755);
    std::ofstream(dir / "bank.bin") << "bank";
  }

  // Challenge, hello, acknowledgement and the first job: true when the miner took part.
  bool handshake(PoolServerConnection& c) const {
    Hash32 nonce;
    nonce.fill(0x33);
    return c.send(node::testing::auth_challenge_json(2, network, fingerprint, nonce)) && c.read_frame() &&
           c.send(node::testing::hello_ack_json(2, network, fingerprint, 5)) && c.send(node::testing::job_json(job));
  }

  static std::string url(const node::SocketAddress& address, const Hash32& pin) {
    return "vask+tls://" + address.to_string() + "?pin=" + to_hex(pin);
  }

  // `vask-miner pool` against `url`; setsid execs the miner in place as the leader of a group of
  // its own, as a shell would.
  std::unique_ptr<test_support::Child> miner(const std::string& url) const {
    test_support::ChildOptions options;
    options.env = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}, {"HOME", (dir / "home").string()}};
    return std::make_unique<test_support::Child>(
        "setsid",
        std::vector<std::string>{VASK_MINER_TEST_FLAVOUR, "pool", "--pool", url, "--miner", kPayout, "--worker", "rig",
                                 "--production-v4-bank", (dir / "bank.bin").string(), "--production-v4-replay-worker",
                                 VASK_FAKE_POOL_WORKER, "--production-v4-scratch", (dir / "scratch").string()},
        options);
  }
};

TEST(PoolEndToEnd, TerminationSignalStopsTheMinerCleanly) {
  const World world;
  TestPoolServer server([&](PoolServerConnection& c) {
    if (world.handshake(c)) c.finish();
  });
  const std::string url = World::url(server.address(), server.pin());

  for (const bool to_group : {false, true}) {
    const auto miner = world.miner(url);
    ASSERT_TRUE(wait_for(*miner, "Connected to pool at height 11.")) << miner->out() << miner->err();
    std::this_thread::sleep_for(200ms);  // into a batch
    if (to_group) {
      ASSERT_EQ(::getpgid(miner->pid()), miner->pid());
      ::kill(-miner->pid(), SIGINT);
    } else {
      ::kill(miner->pid(), SIGTERM);
    }
    const auto& result = miner->wait();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.rfind("Pool: " + url + "\nPayout: " + kPayout +
                                   "\nWorker: rig\nGPU 0: GPU-00000000-1111-2222-3333-444444444444\n",
                               0),
              0u)
        << result.out;
    EXPECT_NE(result.out.find("Pool miner stopped.\n"), std::string::npos) << result.out << result.err;
  }
}

// A pool that holds the miner by trickling bytes, before the TLS handshake ends, inside the
// handshake messages or inside a frame of the session, does not keep it from stopping: SIGTERM
// ends it promptly as a stop, with no "Pool unavailable" line.
TEST(PoolEndToEnd, TricklingPoolDoesNotHoldOffTheStop) {
  const World world;
  const auto trickle = [](PoolServerConnection& c, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (!c.write(bytes.substr(i, 1))) return;
      std::this_thread::sleep_for(150ms);
    }
    c.finish();
  };
  // Longer than any bound here: the pool never completes what it trickles.
  const std::string long_frame = std::string("\x00\x00\x3f\xff", 4) + std::string(16383, ' ');

  struct Case {
    const char* name;
    std::function<std::string()> start;  // starts the pool, returns its URL
    std::string held_at;                 // the output line after which the miner is held
  };
  std::unique_ptr<FakeNode> raw;
  std::unique_ptr<TestPoolServer> tls;
  const Case cases[] = {
      {"TLS record trickled, a byte every 2 s",
       [&] {
         raw = std::make_unique<FakeNode>(world.network, [](FakeNodeConnection& c) {
           const std::uint8_t header[] = {0x16, 0x03, 0x03, 0x40, 0x00};
           const std::uint8_t one = 0x02;
           if (!c.write(ByteSpan(header, sizeof header))) return;
           for (int i = 0; i < 60; ++i) {
             std::this_thread::sleep_for(2s);
             if (!c.write(ByteSpan(&one, 1))) return;
           }
         });
         return World::url(raw->address(), Hash32{});
       },
       "GPU 0: "},
      {"challenge trickled",
       [&] {
         tls = std::make_unique<TestPoolServer>([&](PoolServerConnection& c) { trickle(c, long_frame); });
         return World::url(tls->address(), tls->pin());
       },
       "GPU 0: "},
      {"frame trickled after the first job",
       [&] {
         tls = std::make_unique<TestPoolServer>([&](PoolServerConnection& c) {
           if (world.handshake(c)) trickle(c, long_frame);
         });
         return World::url(tls->address(), tls->pin());
       },
       "Connected to pool at height 11."},
  };
  for (const Case& c : cases) {
    const auto miner = world.miner(c.start());
    ASSERT_TRUE(wait_for(*miner, c.held_at)) << c.name << "\n" << miner->out() << miner->err();
    std::this_thread::sleep_for(1s);  // the pool's trickle has the miner
    ::kill(miner->pid(), SIGTERM);
    const bool ended = miner->ended_within(kStopBound);
    if (!ended) ::kill(miner->pid(), SIGKILL);
    const auto& result = miner->wait();
    EXPECT_TRUE(ended) << c.name << ": still running " << kStopBound.count() << " s after SIGTERM\n" << result.out;
    EXPECT_EQ(result.status, 0) << c.name << "\n" << result.out << result.err;
    EXPECT_TRUE(result.out.ends_with("Pool miner stopped.\n")) << c.name << "\n" << result.out << result.err;
    EXPECT_EQ(result.out.find("Pool unavailable"), std::string::npos) << c.name << "\n" << result.out;
    raw.reset();
    tls.reset();
  }
}

// A pool that closes the TCP connection cleanly inside the TLS handshake is unavailable for now,
// like one that resets it: the miner retries with its back-off until stopped.
TEST(PoolEndToEnd, CleanCloseDuringTheTlsHandshakeIsRetried) {
  const World world;
  FakeNode pool(world.network, [](FakeNodeConnection& c) { c.finish(); });
  const auto miner = world.miner(World::url(pool.address(), Hash32{}));
  const std::string unavailable = "Pool unavailable (pool I/O failed: tls connection ended early); retrying...\n";
  bool retried = wait_for(*miner, unavailable);
  for (int i = 0; i < 200 && retried && count_of(miner->out(), unavailable) < 2; ++i) std::this_thread::sleep_for(50ms);
  retried = retried && count_of(miner->out(), unavailable) >= 2;
  ::kill(miner->pid(), SIGTERM);
  const auto& result = miner->wait();
  EXPECT_TRUE(retried) << result.out << result.err;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(result.out.ends_with("Pool miner stopped.\n")) << result.out << result.err;
  EXPECT_GE(pool.accepted(), 2);
}

}  // namespace
}  // namespace vask::miner
