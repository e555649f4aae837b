// The test-flavour miner's pool command end to end: the in-process test pool (or a hostile
// listener), the fake replay worker, a fake nvidia-smi and a private HOME; a termination signal
// stops it cleanly wherever it waits, in a session and during start-up; a slow nvidia-smi is
// waited for at start-up, and a hung one holds up no batch and no share.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/hex.h"
#include "common/json.h"
#include "common/process.h"
#include "fake_node.h"
#include "miner/pool_lock.h"
#include "miner/pool_output.h"
#include "node/network_params.h"
#include "pool_server.h"
#include "support/observe.h"
#include "support/pipe.h"
#include "support/process.h"
#include "test_world.h"

namespace vask::miner {
namespace {

using namespace std::chrono_literals;
using node::testing::FakeNode;
using node::testing::FakeNodeConnection;
using node::testing::PoolServerConnection;
using node::testing::TestPoolServer;
using test_support::group_gone;
using test_support::read_text;
using test_support::running;
using test_support::within;

using test_support::kStopBound;

constexpr const char* kPayout = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

using test_support::kEventWait;

// Whether the miner's output comes to satisfy `done` before the miner ends (at most kEventWait).
bool wait_for_output(const test_support::Child& child, const std::function<bool(const std::string&)>& done) {
  bool seen = false;
  within(kEventWait, [&] {
    // Ended first: what it wrote is all there is.
    const bool ended = child.ended_within(0ms);
    seen = done(child.out());
    return seen || ended;
  });
  return seen;
}

// Whether `text` appears in the miner's output before it ends (at most kEventWait).
bool wait_for(const test_support::Child& child, const std::string& text) {
  return wait_for_output(child, [&](const std::string& out) { return out.find(text) != std::string::npos; });
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

constexpr std::string_view kGpuRow = "0, GPU-00000000-1111-2222-3333-444444444444, 1, 2, 3, 4, 5, 6, 7, 8, 9";

// Written beside and renamed into place: opening the old script for writing fails (ETXTBSY) while
// a process still starts it (a query of a miner just killed), and the old script would then stay.
void write_script(const std::filesystem::path& path, const std::string& body) {
  const std::filesystem::path next = path.string() + ".next";
  {
    std::ofstream out(next);
    out << "#!/bin/sh\n" << body;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + next.string());
  }
  std::filesystem::permissions(next, std::filesystem::perms(0755));
  std::filesystem::rename(next, path);
}

// The process id a fixture wrote to `path`, once it is there (0 if it never came).
pid_t wait_for_pid(const std::filesystem::path& path) {
  std::string text;
  if (!within(kEventWait, [&] { return (text = read_text(path)).ends_with("\n"); })) return 0;
  return static_cast<pid_t>(std::stol(text));
}

// Stops the miner once `child`, a process it started as the leader of a group, runs: SIGTERM,
// then the miner's result; no process of the child's group may be left behind.
const test_support::ProcessResult& stop_while_child_runs(test_support::Child& miner, pid_t child) {
  ::kill(miner.pid(), SIGTERM);
  const auto& result = miner.wait();
  const bool gone = group_gone(child);
  if (!gone) ::kill(-child, SIGKILL);
  EXPECT_TRUE(gone);
  return result;
}

// The miner's end, waited for at most `bound` after `what` (a signal sent, a reader lost): its
// result. One still running then is killed, and the test fails saying so.
const test_support::ProcessResult& end_within(test_support::Child& miner, std::chrono::milliseconds bound,
                                              const std::string& what) {
  const bool ended = miner.ended_within(bound);
  if (!ended) ::kill(miner.pid(), SIGKILL);
  const auto& result = miner.wait();
  EXPECT_TRUE(ended) << "still running " << bound.count() << " ms after " << what << "\n" << result.out;
  return result;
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

  // The test pool: the handshake and a first job no nonce meets, so the miner searches on.
  std::unique_ptr<TestPoolServer> searching_pool() const {
    return std::make_unique<TestPoolServer>([this](PoolServerConnection& c) {
      if (handshake(c)) c.finish();
    });
  }

  static std::string url(const node::SocketAddress& address, const Hash32& pin) {
    return "vask+tls://" + address.to_string() + "?pin=" + to_hex(pin);
  }

  // The command line of `vask-miner pool` against `url`, the program first.
  std::vector<std::string> miner_args(const std::string& url, const std::string& worker = VASK_FAKE_POOL_WORKER,
                                      const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args{VASK_MINER_TEST_FLAVOUR, "pool", "--pool", url, "--miner", kPayout, "--worker", "rig",
                                  "--production-v4-bank", (dir / "bank.bin").string(), "--production-v4-replay-worker",
                                  worker, "--production-v4-scratch", (dir / "scratch").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // The miner's environment: the world's nvidia-smi first on PATH, its private HOME.
  void miner_environment(test_support::ChildOptions& options) const {
    options.env.emplace("PATH", dir.path().string() + ":/usr/bin:/bin");
    options.env.emplace("HOME", (dir / "home").string());
  }

  // `vask-miner pool` against `url`; setsid execs the miner in place as the leader of a group of
  // its own, as a shell would.
  std::unique_ptr<test_support::Child> miner(const std::string& url, const std::string& worker = VASK_FAKE_POOL_WORKER,
                                              const std::vector<std::string>& extra = {},
                                              test_support::ChildOptions options = {}) const {
    miner_environment(options);
    return std::make_unique<test_support::Child>("setsid", miner_args(url, worker, extra), options);
  }
};

// A worker script of the world: the fake worker with `arguments`, writing its pid and requests.
std::filesystem::path worker_script(const World& world, const std::string& name, const std::string& arguments) {
  const auto script = world.dir / name;
  write_script(script, std::string("exec '") + VASK_FAKE_POOL_WORKER + "' " + arguments + "pid_file='" +
                           (world.dir / (name + ".pid")).string() + "' log='" + (world.dir / (name + ".log")).string() +
                           "' \"$@\"\n");
  return script;
}

std::filesystem::path hung_worker(const World& world, const std::string& name) {
  return worker_script(world, name, "hang=1 ");
}

// Waits until the worker named `name` has taken a batch request (at most kEventWait).
bool batch_taken(const World& world, const std::string& name) {
  return within(kEventWait,
                [&] { return read_text(world.dir / (name + ".log")).find("RUNBATCH") != std::string::npos; });
}

TEST(PoolEndToEnd, TerminationSignalStopsTheMinerCleanly) {
  const World world;
  const auto server = world.searching_pool();
  const std::string url = World::url(server->address(), server->pin());

  for (const bool to_group : {false, true}) {
    std::filesystem::remove(world.dir / "worker.log");
    const auto miner = world.miner(url, worker_script(world, "worker", "").string());
    ASSERT_TRUE(wait_for(*miner, "Connected to pool at height 11.")) << miner->out() << miner->err();
    // Into a batch: the worker has its request.
    ASSERT_TRUE(batch_taken(world, "worker")) << miner->out() << miner->err();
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

// A batch the worker never answers (a GPU hung mid-kernel) does not hold off a stop: the worker
// is ended and the miner stops as a stop does, long before the request limit (20 s here).
TEST(PoolEndToEnd, StopDuringABatchThatNeverEndsEndsTheWorker) {
  const World world;
  const auto server = world.searching_pool();
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove(world.dir / "hung.log");
    const auto miner = world.miner(World::url(server->address(), server->pin()), hung_worker(world, "hung").string());
    ASSERT_TRUE(batch_taken(world, "hung")) << miner->out() << miner->err();
    const pid_t worker = wait_for_pid(world.dir / "hung.pid");
    ASSERT_GT(worker, 0);
    ::kill(miner->pid(), signal);
    const auto& result = end_within(*miner, kStopBound, "the signal");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(result.out.ends_with("Pool miner stopped.\n")) << result.out << result.err;
    EXPECT_EQ(result.out.find("Pool unavailable"), std::string::npos) << result.out;
    EXPECT_TRUE(group_gone(worker));
  }
}

// A miner killed outright (a supervisor's SIGKILL) takes its children with it: the worker of a
// batch that never ends, and an nvidia-smi still running at start-up. A second miner on the
// same GPU never holds the GPU while a worker of the first lives.
TEST(PoolEndToEnd, KilledMinerLeavesNoChildBehind) {
  const World world;
  const auto server = world.searching_pool();
  const std::string url = World::url(server->address(), server->pin());
  const auto first = world.miner(url, hung_worker(world, "first").string());
  ASSERT_TRUE(batch_taken(world, "first")) << first->out() << first->err();
  const pid_t first_worker = wait_for_pid(world.dir / "first.pid");
  ASSERT_GT(first_worker, 0);
  ::kill(first->pid(), SIGKILL);
  first->wait();

  // Miners started one after another from the moment of the kill: each either finds the GPU
  // taken, or takes it (its worker starts only after the lock), and then the first's is dead.
  // All of them share one bound for the event, the GPU taken again, so that a run where it never
  // comes ends with its message well before the test program's time-out.
  const auto deadline = std::chrono::steady_clock::now() + kEventWait;
  const auto time_left = [&] {
    return std::max(0ms,
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  };
  bool second_mined = false;
  // One miner more: true once one took the GPU (or one neither started its worker nor ended).
  const auto second_takes_the_gpu = [&] {
    const auto second = world.miner(url, hung_worker(world, "second").string());
    const auto started = [&] { return read_text(world.dir / "second.pid").ends_with("\n"); };
    const bool settled = within(time_left(), [&] { return second->ended_within(0ms) || started(); });
    if (started()) {
      EXPECT_TRUE(test_support::process_gone(first_worker, 0ms))
          << "the second miner holds the GPU while the first's worker lives";
      second_mined = true;
    } else if (settled) {
      const auto& refused = second->wait();
      EXPECT_NE(refused.err.find("already assigned"), std::string::npos) << refused.out << refused.err;
    } else {
      ADD_FAILURE() << "a second miner neither started its worker nor ended\n" << second->out() << second->err();
    }
    return second_mined || !settled;
  };
  EXPECT_TRUE(within(time_left(), second_takes_the_gpu)) << "the GPU stayed taken";
  EXPECT_TRUE(second_mined);
  EXPECT_TRUE(test_support::process_gone(first_worker));

  // Killed during the start-up query: the utility (here the direct child itself) dies with it.
  const auto pid_file = world.dir / "smi.pid";
  write_script(world.dir / "nvidia-smi", "echo $$ > '" + pid_file.string() + "'\nexec sleep 300\n");
  const auto starting = world.miner("vask+tls://127.0.0.1:9?pin=" + std::string(64, 'a'));
  const pid_t smi = wait_for_pid(pid_file);
  ASSERT_GT(smi, 0) << starting->out() << starting->err();
  ::kill(starting->pid(), SIGKILL);
  starting->wait();
  const bool gone = group_gone(smi);
  if (!gone) ::kill(-smi, SIGKILL);
  EXPECT_TRUE(gone);
}

// A pool that holds the miner by trickling bytes, before the TLS handshake ends, inside the
// handshake messages or inside a frame of the session, does not keep it from stopping: SIGTERM
// ends it promptly as a stop, with no "Pool unavailable" line.
TEST(PoolEndToEnd, TricklingPoolDoesNotHoldOffTheStop) {
  const World world;
  // The writes the pool has made of what it trickles (a TLS record's header counts as one).
  std::atomic<int> trickled{0};
  const auto trickle = [&trickled](PoolServerConnection& c, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (!c.write(bytes.substr(i, 1))) return;
      ++trickled;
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
         raw = std::make_unique<FakeNode>(world.network, [&trickled](FakeNodeConnection& c) {
           const std::uint8_t header[] = {0x16, 0x03, 0x03, 0x40, 0x00};
           const std::uint8_t one = 0x02;
           if (!c.write(ByteSpan(header, sizeof header))) return;
           ++trickled;
           for (int i = 0; i < 60; ++i) {
             std::this_thread::sleep_for(2s);
             if (!c.write(ByteSpan(&one, 1))) return;
             ++trickled;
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
    trickled = 0;
    const auto miner = world.miner(c.start());
    ASSERT_TRUE(wait_for(*miner, c.held_at)) << c.name << "\n" << miner->out() << miner->err();
    // The pool's trickle has the miner: it has begun what it never completes, and gone on.
    ASSERT_TRUE(within(kEventWait, [&] { return trickled.load() >= 2; })) << c.name << ": the pool trickled nothing\n"
                                                                          << miner->out() << miner->err();
    ::kill(miner->pid(), SIGTERM);
    const auto& result = end_within(*miner, kStopBound, std::string(c.name) + ": SIGTERM");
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
  const bool retried = wait_for_output(*miner, [&](const std::string& out) { return count_of(out, unavailable) >= 2; });
  ::kill(miner->pid(), SIGTERM);
  const auto& result = miner->wait();
  EXPECT_TRUE(retried) << result.out << result.err;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(result.out.ends_with("Pool miner stopped.\n")) << result.out << result.err;
  EXPECT_GE(pool.accepted(), 2);
}

// A stop during start-up ends the child that runs (the GPU query, or a worker still loading),
// waits for it and stops as usual; both locks are free only once the child is gone.
TEST(PoolEndToEnd, StopDuringStartUpLeavesNoChild) {
  struct Case {
    const char* name;
    bool slow_query;  // else a slow worker start
  };
  for (const Case c : {Case{"GPU query", true}, Case{"worker start", false}}) {
    SCOPED_TRACE(c.name);
    const World world;
    const auto& dir = world.dir;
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
    const auto miner = world.miner("vask+tls://127.0.0.1:9?pin=" + std::string(64, 'a'), worker.string());
    const pid_t child = wait_for_pid(pid_file);
    ASSERT_GT(child, 0) << miner->out() << miner->err();
    const auto& result = stop_while_child_runs(*miner, child);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Pool miner stopped.\n") << result.err;
    const SelectedGpu gpu{"GPU-00000000-1111-2222-3333-444444444444", 0, false};
    EXPECT_TRUE(lock_pool_gpu(gpu, (dir / "home").string()).ok());
    EXPECT_TRUE(lock_pool_scratch((dir / "scratch").string()).ok());
  }
}

// An nvidia-smi that takes longer than a few seconds at start-up (many GPUs, no persistence
// mode) is waited for: the miner goes on to mine.
TEST(PoolEndToEnd, SlowStartUpQueryIsWaitedFor) {
  const World world;
  write_script(world.dir / "nvidia-smi", "sleep 4\necho '" + std::string(kGpuRow) + "'\n");
  const auto server = world.searching_pool();
  const auto miner = world.miner(World::url(server->address(), server->pin()));
  const bool connected = wait_for(*miner, "Connected to pool at height 11.");
  ::kill(miner->pid(), SIGTERM);
  const auto& result = miner->wait();
  EXPECT_TRUE(connected) << result.out << result.err;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
}

// A pool whose job makes every nonce a share; it accepts each share and counts them.
struct SharePool {
  std::atomic<int> shares{0};
  std::unique_ptr<TestPoolServer> server;

  explicit SharePool(World& world) {
    world.job.share_target.fill(0xff);
    server = std::make_unique<TestPoolServer>([this, &world](PoolServerConnection& c) {
      if (!world.handshake(c)) return;
      while (auto frame = c.read_frame()) {
        const json::Value v = node::testing::parsed(*frame);
        if (v.find("type")->as_string() != "submit_share") continue;
        node::PoolShareResult r;
        r.job_id = json::from_value<Hash32>(*v.find("job_id")).value();
        r.nonce = v.find("nonce")->as_number().as_u64();
        r.accepted = true;
        r.code = "accepted";
        r.session.session_id = 5;
        ++shares;
        if (!c.send(node::testing::share_result_json(r))) return;
      }
    });
  }
  std::string url() const { return World::url(server->address(), server->pin()); }
};

// An nvidia-smi that answered at start-up and then hangs holds up neither the batches nor the
// shares: they go on while the hung query's process still runs, the lines show N/A without a
// warning (the query is not back yet), and a stop ends the query with the miner.
TEST(PoolEndToEnd, HungNvidiaSmiDoesNotStopMining) {
  World world;
  const auto& dir = world.dir;
  const SharePool pool(world);
  const auto answered = dir / "answered";
  const auto pid_file = dir / "query.pid";
  write_script(dir / "nvidia-smi", "[ -e '" + answered.string() + "' ] && { [ -e '" + pid_file.string() +
                                       "' ] || echo $$ > '" + pid_file.string() + "'; exec sleep 300; }\n: > '" +
                                       answered.string() + "'\necho '" + std::string(kGpuRow) + "'\n");
  const auto requests = dir / "requests";
  const auto worker = dir / "worker";
  write_script(worker, std::string("exec '") + VASK_FAKE_POOL_WORKER + "' log='" + requests.string() + "' \"$@\"\n");
  const auto miner = world.miner(pool.url(), worker.string(), {"--stats-seconds", "1"});
  const pid_t query = wait_for_pid(pid_file);
  ASSERT_GT(query, 0) << miner->out() << miner->err();
  const std::size_t batches_then = count_of(read_text(requests), "RUNBATCH");
  const int shares_then = pool.shares.load();
  bool went_on = false;
  within(kEventWait, [&] {
    went_on = count_of(read_text(requests), "RUNBATCH") >= batches_then + 3 && pool.shares.load() >= shares_then + 1;
    return went_on || !running(query);
  });
  const bool still_hung = running(query);
  EXPECT_TRUE(went_on) << miner->out() << miner->err();
  EXPECT_TRUE(still_hung) << "the hung query ended before the mining went on\n" << miner->out();
  const auto& result = stop_while_child_runs(*miner, query);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("NVIDIA telemetry unavailable"), std::string::npos) << result.out;
  for (std::size_t at = result.out.find("MINER STATS"); at != std::string::npos;
       at = result.out.find("MINER STATS", at + 1)) {
    const std::string line = result.out.substr(at, result.out.find('\n', at) - at);
    EXPECT_NE(line.find("| power N/A |"), std::string::npos) << line;
  }
  EXPECT_TRUE(result.out.ends_with("Pool miner stopped.\n")) << result.out;
}

// A stop while a statistics query runs ends it before the miner stops: no warning, and no
// process of the query is left.
TEST(PoolEndToEnd, StopDuringAStatisticsQueryEndsItWithoutAWarning) {
  const World world;
  const auto& dir = world.dir;
  const auto server = world.searching_pool();
  const std::string url = World::url(server->address(), server->pin());
  const auto answered = dir / "answered";
  const auto pid_file = dir / "query.pid";
  write_script(dir / "nvidia-smi", "[ -e '" + answered.string() + "' ] && { echo $$ > '" + pid_file.string() +
                                       "'; exec sleep 300; }\n: > '" + answered.string() + "'\necho '" +
                                       std::string(kGpuRow) + "'\n");
  const auto miner = world.miner(url, VASK_FAKE_POOL_WORKER, {"--stats-seconds", "3"});
  const pid_t query = wait_for_pid(pid_file);
  ASSERT_GT(query, 0) << miner->out() << miner->err();
  ASSERT_TRUE(wait_for(*miner, "Connected to pool at height 11.")) << miner->out() << miner->err();
  const auto& result = stop_while_child_runs(*miner, query);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("NVIDIA telemetry unavailable"), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with("Pool miner stopped.\n")) << result.out;
}

// A miner started with standard output closed (or all three standard descriptors) mines as
// usual, and none of its lines lands in the lock files it opens: they stay empty.
TEST(PoolEndToEnd, ClosedStandardDescriptorsLeaveTheLockFilesEmpty) {
  for (const std::string closing : {">&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    World world;
    const SharePool pool(world);
    // Each run of nvidia-smi leaves a line in `runs`.
    const auto runs = world.dir / "runs";
    write_script(world.dir / "nvidia-smi",
                 "echo run >> '" + runs.string() + "'\necho '" + std::string(kGpuRow) + "'\n");
    test_support::ChildOptions options;
    world.miner_environment(options);
    std::vector<std::string> args{"sh", "-c", "exec \"$0\" \"$@\" " + closing};
    const auto own = world.miner_args(pool.url(), VASK_FAKE_POOL_WORKER, {"--stats-seconds", "1"});
    args.insert(args.end(), own.begin(), own.end());
    test_support::Child miner("setsid", args, options);
    within(kEventWait, [&] { return pool.shares.load() >= 1 || miner.ended_within(0ms); });
    ASSERT_GE(pool.shares.load(), 1) << miner.err();
    // Two statistics lines at least: besides the start-up query and the first statistics query,
    // a query starts only once a statistics line was written, so the fourth run comes after the
    // second line.
    within(kEventWait, [&] { return count_of(read_text(runs), "\n") >= 4 || miner.ended_within(0ms); });
    ASSERT_GE(count_of(read_text(runs), "\n"), 4u) << "fewer than two statistics lines\n" << miner.err();
    ::kill(miner.pid(), SIGTERM);
    const bool ended = miner.ended_within(kStopBound);
    if (!ended) ::kill(miner.pid(), SIGKILL);
    EXPECT_TRUE(ended);
    EXPECT_EQ(miner.wait().status, 0) << miner.err();
    const std::filesystem::path locks[] = {
        world.dir / "home/.local/state/LanternHollow/gpu-locks/.pool-miner-gpu-00000000-1111-2222-3333-444444444444.lock",
        world.dir / "scratch/.vask-pool-miner.lock"};
    for (const auto& lock : locks) {
      ASSERT_TRUE(std::filesystem::exists(lock)) << lock;
      EXPECT_EQ(read_text(lock), "") << lock;
    }
  }
}

// ---- children under a small descriptor limit, and a child that does not die ----

// The smallest descriptor limit the miner runs in. It holds 8 while it mines (0-2, the two
// locks, the pool's socket, the worker's two pipes) and a statistics query 6 more (its two
// pipes and the start's report pipe): 14. This build's sanitizers take a pipe of their own now
// and then, which makes it 16 here. Its children need none beyond those.
constexpr rlim_t kMinerDescriptorLimit = 16;

// Under that limit every child the miner starts starts: the start-up query (the GPU line), the
// worker (the pool is reached only once it is ready) and a statistics query (its figures on the
// statistics line).
TEST(PoolEndToEnd, ChildrenStartUnderTheMinersOwnDescriptorLimit) {
  const World world;
  const auto server = world.searching_pool();
  test_support::ChildOptions options;
  options.descriptor_limit = kMinerDescriptorLimit;
  const auto miner =
      world.miner(World::url(server->address(), server->pin()), VASK_FAKE_POOL_WORKER, {"--stats-seconds", "1"}, options);
  const bool reported = wait_for(*miner, "| power 1.00 W |");
  ::kill(miner->pid(), SIGTERM);
  const auto& result = miner->wait();
  EXPECT_TRUE(reported) << result.out << result.err;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("GPU 0: GPU-00000000-1111-2222-3333-444444444444\nConnected to pool at height 11.\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("NVIDIA telemetry unavailable"), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with("Pool miner stopped.\n")) << result.out << result.err;
}

// A statistics query whose utility a kill does not end (stuck in the driver; here it has left
// the process group the kill reaches) does not hold off a stop: the miner waits for it at most
// kChildEndWait and stops as a stop does. The utility dies with the thread that started it.
TEST(PoolEndToEnd, StopDuringAStatisticsQueryThatDoesNotDieEndsInTime) {
  const World world;
  const auto& dir = world.dir;
  const auto server = world.searching_pool();
  const auto answered = dir / "answered";
  const auto pid_file = dir / "query.pid";
  write_script(dir / "nvidia-smi", "[ -e '" + answered.string() + "' ] && { echo $$ > '" + pid_file.string() +
                                       "'; exec '" + VASK_LEAVE_GROUP + "' /bin/sleep 300; }\n: > '" +
                                       answered.string() + "'\necho '" + std::string(kGpuRow) + "'\n");
  const auto miner = world.miner(World::url(server->address(), server->pin()), VASK_FAKE_POOL_WORKER,
                                 {"--stats-seconds", "1"});
  const pid_t query = wait_for_pid(pid_file);
  ASSERT_GT(query, 0) << miner->out() << miner->err();
  // Out of its own group, into the miner's.
  within(kEventWait, [&] { return ::getpgid(query) == miner->pid(); });
  ASSERT_EQ(::getpgid(query), miner->pid());
  ::kill(miner->pid(), SIGTERM);
  const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kChildEndWait + kStopBound);
  const auto& result = end_within(*miner, bound, "SIGTERM");
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out.find("NVIDIA telemetry unavailable"), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with("Pool miner stopped.\n")) << result.out << result.err;
  EXPECT_TRUE(test_support::process_gone(query));
}

// The whole lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, feed; (feed = text.find('\n', at)) != std::string::npos; at = feed + 1) {
    lines.push_back(text.substr(at, feed - at));
  }
  return lines;
}

// A statistics utility that a kill does not end (stuck in the driver; here it has left the
// killed group) is left behind by its query, and no query starts while it lives: over several
// statistics lines exactly one such utility lives, the lines have no telemetry, and the
// once-only warning says why. Once it has ended (the test ends it), a later line has figures
// again. A stop ends the miner within its bound while the utility lives, and after.
TEST(PoolEndToEnd, StuckStatisticsUtilityHoldsBackTheQueriesUntilItEnds) {
  const std::string warning =
      "NVIDIA telemetry unavailable (nvidia-smi did not finish within 3 s and did not end when killed; no query "
      "starts until it ends); mining will continue.";
  for (const bool stop_while_stuck : {true, false}) {
    SCOPED_TRACE(stop_while_stuck ? "stopped while the utility lives" : "stopped after it ended");
    const World world;
    const auto& dir = world.dir;
    const auto server = world.searching_pool();
    const auto answered = dir / "answered";
    const auto released = dir / "released";
    // One pid file for each utility that stays.
    const auto stuck = dir / "stuck";
    std::filesystem::create_directory(stuck);
    const auto stuck_ones = [&] {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(stuck)) files.push_back(entry.path());
      return files;
    };
    // The start-up query answers, and so does every one once the test has released the utility;
    // the ones between stay.
    write_script(dir / "nvidia-smi", "if [ -e '" + answered.string() + "' ] && [ ! -e '" + released.string() +
                                         "' ]; then\n  echo $$ > '" + stuck.string() + "/'$$\n  exec '" +
                                         VASK_LEAVE_GROUP + "' /bin/sleep 300\nfi\n: > '" + answered.string() +
                                         "'\necho '" + std::string(kGpuRow) + "'\n");
    test_support::ChildOptions options;
    options.env = {{"VASK_TEST_NVIDIA_SMI_TIME_LIMIT", "3"}};
    const auto miner = world.miner(World::url(server->address(), server->pin()), VASK_FAKE_POOL_WORKER,
                                   {"--stats-seconds", "1"}, options);
    ASSERT_TRUE(wait_for(*miner, warning + "\n")) << miner->out() << miner->err();
    // Several query periods: four statistics lines after the warning.
    ASSERT_TRUE(wait_for_output(
        *miner, [&](const std::string& out) { return count_of(out.substr(out.find(warning)), "MINER STATS |") >= 4; }))
        << miner->out() << miner->err();
    const auto left = stuck_ones();
    ASSERT_EQ(left.size(), 1u) << "utilities started while one stayed: " << left.size() << "\n" << miner->out();
    const pid_t utility = wait_for_pid(left.front());
    ASSERT_GT(utility, 0);
    EXPECT_TRUE(running(utility));
    // Only the lines and the one warning: a query held back is no failure.
    const std::string held = miner->out();
    for (const std::string& line : lines_of(held.substr(held.find("Connected to pool at height 11.\n")))) {
      if (line.starts_with("MINER STATS |")) {
        EXPECT_NE(line.find("| power N/A | efficiency N/A | temp N/A |"), std::string::npos) << line;
      } else if (line != "Connected to pool at height 11." && line != warning) {
        ADD_FAILURE() << "unexpected line: " << line;
      }
    }
    EXPECT_EQ(count_of(held, "NVIDIA telemetry unavailable"), 1u) << held;

    if (!stop_while_stuck) {
      std::ofstream{released};
      ::kill(utility, SIGKILL);
      const std::size_t released_at = miner->out().size();
      EXPECT_TRUE(wait_for_output(
          *miner,
          [&](const std::string& out) { return out.find("| power 1.00 W |", released_at) != std::string::npos; }))
          << miner->out() << miner->err();
    }
    ::kill(miner->pid(), SIGTERM);
    const auto& result = end_within(*miner, kStopBound, "SIGTERM");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(result.out.ends_with("Pool miner stopped.\n")) << result.out << result.err;
    EXPECT_EQ(stuck_ones().size(), 1u);
    // One still there dies with the thread that started it.
    EXPECT_TRUE(test_support::process_gone(utility));
  }
}

// ---- the miner's own standard output: blocked or gone ----

// Both locks can be taken: the miner holds neither any more.
void expect_locks_free(const World& world) {
  const SelectedGpu gpu{"GPU-00000000-1111-2222-3333-444444444444", 0, false};
  EXPECT_TRUE(lock_pool_gpu(gpu, (world.dir / "home").string()).ok());
  EXPECT_TRUE(lock_pool_scratch((world.dir / "scratch").string()).ok());
}

// The whole lines that came out of the pipe after its filler, up to `enough` of them (at most
// kEventWait).
std::vector<std::string> lines_after_filler(test_support::TestPipe& pipe, std::string& text,
                                            const std::function<bool(const std::vector<std::string>&)>& enough) {
  std::vector<std::string> lines;
  within(kEventWait, [&] {
    text += pipe.read_available();
    const std::string_view own = std::string_view(text).substr(
        std::min(text.size(), text.find_first_not_of(test_support::kPipeFiller)));
    lines.clear();
    for (std::size_t at = 0, feed; (feed = own.find('\n', at)) != std::string_view::npos; at = feed + 1) {
      lines.emplace_back(own.substr(at, feed - at));
    }
    return enough(lines);
  });
  return lines;
}

// The whole seconds of a statistics line's uptime.
int uptime_seconds(const std::string& line) {
  const std::string clock = line.substr(line.rfind(' ') + 1);
  return std::stoi(clock.substr(0, clock.size() - 6)) * 3600 + std::stoi(clock.substr(clock.size() - 5, 2)) * 60 +
         std::stoi(clock.substr(clock.size() - 2));
}

// The RUNBATCH requests the worker of the world named `name` has taken.
std::size_t batches_taken(const World& world, const std::string& name) {
  return count_of(read_text(world.dir / (name + ".log")), "RUNBATCH");
}

// Waits until the miner has looked whether a statistics line is due at some time after `after`
// (at most kEventWait): it looks after each batch, before it asks for the next. The second request
// taken after `after` comes after the first one's batch, and so after such a look. False when
// the requests stopped coming first.
bool statistics_looked_at_after(const World& world, const std::string& name,
                                std::chrono::steady_clock::time_point after) {
  std::this_thread::sleep_until(after);
  const std::size_t then = batches_taken(world, name);
  return within(kEventWait, [&] { return batches_taken(world, name) >= then + 2; });
}

// A standard output that takes nothing (a paused pager, a stuck log reader) halts neither the
// mining nor a stop: the miner's lines wait in its queue (a short one here), the statistics lines
// among them are dropped once it is full, and the notice stands where they are missing once the
// pipe is read. Standard error, another file, is held up by none of it: every share is a block
// here, and its rehearsal telemetry's winner lines go on coming while standard output takes nothing.
TEST(PoolEndToEnd, StandardOutputThatTakesNothingHaltsNeitherMiningNorAStop) {
  World world;
  world.job.challenge.target.fill(0xff);
  const SharePool pool(world);
  const auto worker = worker_script(world, "worker", "");
  test_support::TestPipe pipe;
  ASSERT_TRUE(pipe.fill());
  // The queue holds the header's lines but its first (Payout, Worker, GPU, Connected) and one more.
  constexpr int kQueueLines = 5;
  constexpr int kStatsSeconds = 1;
  test_support::ChildOptions options;
  options.env = {{"VASK_DROPOUT_REHEARSAL_TELEMETRY", "1"},
                 {"VASK_TEST_POOL_OUTPUT_QUEUE_LINES", std::to_string(kQueueLines)}};
  options.out_fd = pipe.write_end();
  const auto miner =
      world.miner(pool.url(), worker.string(), {"--stats-seconds", std::to_string(kStatsSeconds)}, options);
  pipe.close_write();
  const auto winner_lines = [&] { return count_of(miner->err(), "VASK_DROPOUT_MINER_WINNER"); };

  // Never read. Once the worker took a request, the header's five lines were written, and the
  // statistics began before them: the writer holds the first line, the queue the four others.
  // Each statistics line after them either takes the queue's last place or pushes out the one
  // that did: the second one certainly drops a line. It is written at the first look after its
  // interval has passed since the first one, which was written at the first look after its
  // interval had passed since the start (a second more for the clocks' whole seconds).
  ASSERT_TRUE(batch_taken(world, "worker")) << miner->err();
  auto since = std::chrono::steady_clock::now();
  for (int line = 0; line < 2; ++line) {
    ASSERT_TRUE(statistics_looked_at_after(world, "worker", since + std::chrono::seconds(kStatsSeconds) + 1s))
        << miner->err();
    since = std::chrono::steady_clock::now();
  }
  // Mining went on past the drop, and standard error, not held up, has its winner lines.
  within(kEventWait, [&] { return winner_lines() >= 3; });
  ASSERT_GE(winner_lines(), 3u) << miner->err();
  const pid_t worker_pid = wait_for_pid(world.dir / "worker.pid");
  ASSERT_GT(worker_pid, 0);

  // Read now: the lines the miner queued, and the notice of the dropped statistics lines before
  // the first one written after them.
  const std::string notice_end = " lines of output were dropped: standard output was not taking them.";
  std::string text;
  const auto lines = lines_after_filler(pipe, text, [&](const std::vector<std::string>& l) {
    for (std::size_t i = 0; i + 1 < l.size(); ++i) {
      if (l[i].ends_with(notice_end)) return true;
    }
    return false;
  });
  ASSERT_GE(lines.size(), 6u) << text;
  const std::vector<std::string> header{"Pool: " + pool.url(), std::string("Payout: ") + kPayout, "Worker: rig",
                                        "GPU 0: GPU-00000000-1111-2222-3333-444444444444",
                                        "Connected to pool at height 11."};
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), header) << text;
  int last_uptime = 0;
  std::size_t at = 5;
  for (; at < lines.size() && !lines[at].ends_with(notice_end); ++at) {
    ASSERT_TRUE(lines[at].starts_with("MINER STATS |")) << text;
    last_uptime = uptime_seconds(lines[at]);
  }
  ASSERT_LT(at + 1, lines.size()) << text;
  const int dropped = std::stoi(lines[at]);
  EXPECT_EQ(lines[at], std::to_string(dropped) + notice_end);
  EXPECT_GE(dropped, 1);
  // A statistics line comes at most once a second: after `dropped` missing ones, the next is at
  // least that many seconds and one more later.
  ASSERT_TRUE(lines[at + 1].starts_with("MINER STATS |")) << text;
  EXPECT_GE(uptime_seconds(lines[at + 1]) - last_uptime, dropped + 1) << text;

  // Full again: standard output holds its writer once more (the next statistics line leaves it
  // waiting in a write of standard output), and standard error goes on meanwhile.
  ASSERT_TRUE(pipe.fill());
  const auto out_held = [&] { return test_support::waits_in_write(miner->pid(), STDOUT_FILENO); };
  ASSERT_TRUE(within(kEventWait, out_held)) << miner->err();
  const std::size_t winners_then = winner_lines();
  within(kEventWait, [&] { return winner_lines() >= winners_then + 3; });
  ASSERT_GE(winner_lines(), winners_then + 3) << miner->err();
  EXPECT_TRUE(out_held()) << miner->err();

  ::kill(miner->pid(), SIGTERM);
  const auto& result = end_within(*miner, kPoolOutputDrainLimit + kStopBound, "SIGTERM");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(group_gone(worker_pid));
  expect_locks_free(world);
  // Standard error took every line: it has nothing dropped, and no notice of standard output's.
  EXPECT_EQ(result.err.find("lines of output were dropped"), std::string::npos) << result.err;
}

// A standard output whose reader went away (`| head -n 5`, a killed log reader) ends the miner
// as a failure with the system's text, its worker ended and both locks free. A stop signal that
// came before the broken pipe ends it as a stop.
TEST(PoolEndToEnd, LostReaderOfStandardOutputFailsTheMinerUnlessAStopCameFirst) {
  const World world;
  const auto server = world.searching_pool();
  for (const bool stop_first : {false, true}) {
    SCOPED_TRACE(stop_first ? "stop first" : "reader lost");
    std::filesystem::remove(world.dir / "worker.pid");
    const auto worker = worker_script(world, "worker", "");
    test_support::TestPipe pipe;
    test_support::ChildOptions options;
    options.out_fd = pipe.write_end();
    const auto miner =
        world.miner(World::url(server->address(), server->pin()), worker.string(), {"--stats-seconds", "1"}, options);
    pipe.close_write();
    std::string text;
    const auto lines = lines_after_filler(pipe, text, [](const std::vector<std::string>& l) {
      return std::find(l.begin(), l.end(), "Connected to pool at height 11.") != l.end();
    });
    ASSERT_NE(std::find(lines.begin(), lines.end(), "Connected to pool at height 11."), lines.end())
        << text << miner->err();
    const pid_t worker_pid = wait_for_pid(world.dir / "worker.pid");
    ASSERT_GT(worker_pid, 0);

    if (stop_first) {
      // The writer waits on a full pipe; the stop ends the worker, and only then is the pipe gone.
      ASSERT_TRUE(pipe.fill());
      ::kill(miner->pid(), SIGTERM);
      EXPECT_TRUE(test_support::process_gone(worker_pid));
    }
    pipe.close_read();
    const auto& result = end_within(*miner, 1s + kStopBound, "the reader went");
    if (stop_first) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.status, 1) << result.err;
      EXPECT_EQ(result.err, "Error: failed to write to standard output: Broken pipe (os error 32)\n");
    }
    EXPECT_TRUE(group_gone(worker_pid));
    expect_locks_free(world);
  }
}

// Standard error, another file than a standard output that takes nothing, still gets the
// command's failure: the worker killed mid-run ends the command with status 1 and its "Error: "
// line, which no line of standard output holds up, within the end's limit.
TEST(PoolEndToEnd, FailureReachesStandardErrorWhileStandardOutputTakesNothing) {
  const World world;
  const auto server = world.searching_pool();
  const auto worker = worker_script(world, "worker", "");
  test_support::TestPipe pipe;
  ASSERT_TRUE(pipe.fill());
  test_support::ChildOptions options;
  options.out_fd = pipe.write_end();
  const auto miner =
      world.miner(World::url(server->address(), server->pin()), worker.string(), {"--stats-seconds", "1"}, options);
  pipe.close_write();
  ASSERT_TRUE(batch_taken(world, "worker")) << miner->err();
  const pid_t worker_pid = wait_for_pid(world.dir / "worker.pid");
  ASSERT_GT(worker_pid, 0);
  ::kill(worker_pid, SIGKILL);
  const auto& result = end_within(*miner, kPoolOutputDrainLimit + kStopBound, "the worker's end");
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
  EXPECT_EQ(count_of(result.err, "\n"), 1u) << result.err;
  EXPECT_TRUE(result.err.ends_with("\n")) << result.err;
  expect_locks_free(world);
}

// A standard output whose open file another program left non-blocking (the flag belongs to the
// open file, so a program sharing the terminal or pipe may set it) is waited for as a blocking
// one: while it takes nothing the mining goes on, its lines come out once it is read, and a stop
// ends the miner as a stop.
TEST(PoolEndToEnd, StandardOutputLeftNonBlockingHaltsNeitherMiningNorAStop) {
  World world;
  const SharePool pool(world);
  const auto worker = worker_script(world, "worker", "");
  test_support::TestPipe pipe;
  ASSERT_TRUE(pipe.fill());
  ASSERT_EQ(::fcntl(pipe.write_end(), F_SETFL, ::fcntl(pipe.write_end(), F_GETFL) | O_NONBLOCK), 0);
  test_support::ChildOptions options;
  options.out_fd = pipe.write_end();
  const auto miner = world.miner(pool.url(), worker.string(), {"--stats-seconds", "1"}, options);
  pipe.close_write();

  // Not read yet: the batches and shares go on while the first line waits.
  const auto batches = [&] { return batches_taken(world, "worker"); };
  test_support::within(std::chrono::minutes(1), [&] {
    return (batches() >= 3 && pool.shares.load() >= 1) || miner->ended_within(0ms);
  });
  ASSERT_FALSE(miner->ended_within(0ms)) << miner->err();
  ASSERT_GE(batches(), 3u) << miner->err();
  const pid_t worker_pid = wait_for_pid(world.dir / "worker.pid");
  ASSERT_GT(worker_pid, 0);

  // Read now: the lines come out in order, and a statistics line follows.
  std::string text;
  const auto lines = lines_after_filler(pipe, text, [](const std::vector<std::string>& l) {
    return std::any_of(l.begin(), l.end(), [](const std::string& line) { return line.starts_with("MINER STATS |"); });
  });
  ASSERT_GE(lines.size(), 6u) << text << miner->err();
  EXPECT_EQ(lines[4], "Connected to pool at height 11.") << text;
  EXPECT_TRUE(lines[5].starts_with("MINER STATS |")) << text;

  ::kill(miner->pid(), SIGTERM);
  const auto& result = end_within(*miner, kPoolOutputDrainLimit + kStopBound, "SIGTERM");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  text += pipe.read_available();
  EXPECT_TRUE(text.ends_with("Pool miner stopped.\n")) << text;
  EXPECT_TRUE(group_gone(worker_pid));
  expect_locks_free(world);
}

}  // namespace
}  // namespace vask::miner
