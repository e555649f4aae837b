// The persistent replay worker client against the fake worker: the ready line and its limits,
// requests, time-outs, restarts and their back-off, stopping, and what the child inherits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/process.h"
#include "common/sha256.h"
#include "node/pool_worker.h"
#include "support/observe.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vask::node {
namespace {

using namespace std::chrono_literals;
using test_support::process_state;
using test_support::lock_state;
using test_support::read_text;
using test_support::within;

using test_support::kEventWait;

constexpr std::string_view kName = "ProductionV4 pool search worker";
constexpr std::string_view kReady = "VASK_V4_REPLAY_READY";
constexpr std::string_view kDone = "VASK_V4_REPLAY_DONE";

class IgnoreSigpipe : public ::testing::Environment {
  void SetUp() override { reset_inherited_signals(); }
};
const auto* const kSignals = ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

ProductionV4PoolWorkerCommand fake(std::vector<std::string> args,
                                   std::vector<std::pair<std::string, std::string>> env = {}) {
  ProductionV4PoolWorkerCommand c;
  c.program = VASK_FAKE_POOL_WORKER;
  c.args = std::move(args);
  c.env = std::move(env);
  return c;
}

PoolResult<PersistentWorker> start(std::vector<std::string> args, Clock& clock = system_clock()) {
  return PersistentWorker::start_pinned(fake(std::move(args)), std::string(kReady), std::string(kName),
                                        std::nullopt, clock);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

std::vector<std::string> batch(const test_support::TempDir& dir) {
  return {"RUNBATCH", "1", (dir / "c.bin").string(), (dir / "out").string()};
}

TEST(PoolWorker, ReadyLineAndOutputLimits) {
  const std::string name(kName);
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: ready
  };
  const Case cases[] = {
      {{}, ""},
      {{"ready=crlf"}, ""},
      {{"ready=space", "exit_after_ready=1"},
       name + " closed stdout before VASK_V4_REPLAY_READY; status=exit status: 0"},
      {{"diagnostics=4095"}, ""},
      {{"diagnostics=4096"}, name + " did not emit VASK_V4_REPLAY_READY within its line limit"},
      {{"long_line=1048000"}, ""},
      {{"long_line=1048577"}, name + " exceeded its output limit"},
      {{"exit_before_ready=3"}, name + " closed stdout before VASK_V4_REPLAY_READY; status=exit status: 3"},
      // The fake refuses an option it does not know (here one since removed).
      {{"delay_ms=300"}, name + " closed stdout before VASK_V4_REPLAY_READY; status=exit status: 2"},
  };
  for (const Case& c : cases) {
    auto w = start(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(w.ok()) << c.args.back() << ": " << w.error().message();
    } else {
      ASSERT_FALSE(w.ok()) << c.args.back();
      EXPECT_EQ(w.error().kind(), PoolErrorKind::ProductionV4Replay);
      EXPECT_EQ(w.error().message(), "Production V4 share replay failed: " + c.error);
    }
  }
}

// The fake worker ends at once on an argument it does not know (an option since removed, a
// misspelt one, a bare word), naming it, so that a test that passes one fails rather than
// silently testing less. The miner's own "--server BANK" is taken, whatever the bank's name.
TEST(FakeWorker, RefusesAnArgumentItDoesNotKnow) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"delay_ms=300"}, 2, "fake worker: unknown option 'delay_ms'\n"},
      {{"fill=3", "hang_onc=/tmp/x"}, 2, "fake worker: unknown option 'hang_onc'\n"},
      {{"hang"}, 2, "fake worker: unknown option 'hang'\n"},
      {{"--server", "/banks/a=b.bin", "exit_before_ready=5"}, 5, ""},
  };
  for (const auto& c : cases) {
    const auto r = test_support::run_process(VASK_FAKE_POOL_WORKER, c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
  }
}

TEST(PoolWorker, ProgramMustBeAnExistingAbsoluteFile) {
  test_support::TempDir dir("pool-worker");
  for (const std::string& program : {std::string("vask_fake_pool_worker"), dir.path().string(),
                                    (dir / "missing").string()}) {
    ProductionV4PoolWorkerCommand c = fake({});
    c.program = program;
    auto w = PersistentWorker::start_pinned(c, std::string(kReady), std::string(kName), std::nullopt);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().message(), "Production V4 share replay failed: ProductionV4 pool search worker program must "
                                   "be an existing absolute file: " +
                                       program);
  }
}

TEST(PoolWorker, RequestsAndInvalidFields) {
  test_support::TempDir dir("pool-worker");
  const std::string log = (dir / "log").string();
  auto w = start({"lane_bytes=16", "log=" + log});
  ASSERT_TRUE(w.ok()) << w.error().message();
  const pid_t pid = *w->pid();
  ASSERT_TRUE(w->invoke_with_timeout(batch(dir), kDone, 10s).ok());
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"RUNBATCH", "", "a", "b"}, {"RUNBATCH", "1\t2", "a", "b"}, {"RUNBATCH", "1", "a\n", "b"},
           {"RUNBATCH", "1", "a", "b\r"}}) {
    auto r = w->invoke_with_timeout(bad, kDone, 10s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "Production V4 share replay failed: ProductionV4 pool search worker command contains an invalid field");
  }
  // Nothing was written and the same process serves the next request.
  EXPECT_EQ(*w->pid(), pid);
  ASSERT_TRUE(w->invoke_with_timeout(batch(dir), kDone, 10s).ok());
  EXPECT_EQ(w->restarts(), 0u);
  const std::string request = "RUNBATCH\t1\t" + (dir / "c.bin").string() + "\t" + (dir / "out").string() + "\n";
  EXPECT_EQ(read_text(log), request + request);
}

TEST(PoolWorker, TimeOutKillsAndReapsThenRestartsAtOnce) {
  test_support::TempDir dir("pool-worker");
  FakeClock clock;
  auto w = start({"hang=1"}, clock);
  ASSERT_TRUE(w.ok()) << w.error().message();
  const pid_t first = *w->pid();
  auto r = w->invoke_with_timeout(batch(dir), kDone, 300ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Production V4 share replay failed: ProductionV4 pool search worker did not emit "
                                 "VASK_V4_REPLAY_DONE within 0 s and was stopped");
  EXPECT_FALSE(w->pid().has_value());
  EXPECT_FALSE(alive(first));  // killed and reaped: no zombie answers
  // The next request starts a new process without waiting.
  auto again = w->invoke_with_timeout(batch(dir), kDone, 300ms);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(w->restarts(), 1u);
}

// A stop during the wait for the ready line (a worker still loading) stops the start, and the
// worker with it; a stop already set starts nothing.
TEST(PoolWorker, StopEndsTheWaitForTheReadyLine) {
  test_support::TempDir dir("pool-worker");
  const auto pid_file = dir / "pid";
  std::atomic<bool> stop{false};
  std::atomic<bool> worker_started{false};
  std::thread stopper([&] {
    // Once the worker has written its pid, the start waits for its ready line.
    worker_started = within(kEventWait, [&] { return read_text(pid_file).ends_with('\n'); });
    stop.store(true);
  });
  auto w = PersistentWorker::start_pinned(fake({"ready_delay_ms=600000", "pid_file=" + pid_file.string()}),
                                          std::string(kReady), std::string(kName), std::nullopt, system_clock(), &stop);
  stopper.join();
  ASSERT_TRUE(worker_started) << "the worker never wrote its pid";
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), "Production V4 share replay failed: ProductionV4 pool search worker was stopped "
                                 "before it emitted VASK_V4_REPLAY_READY");
  const pid_t pid = static_cast<pid_t>(std::stol(read_text(pid_file)));
  EXPECT_FALSE(alive(pid));  // killed and reaped

  std::filesystem::remove(pid_file);
  auto never = PersistentWorker::start_pinned(fake({"pid_file=" + pid_file.string()}), std::string(kReady),
                                              std::string(kName), std::nullopt, system_clock(), &stop);
  ASSERT_FALSE(never.ok());
  EXPECT_EQ(never.error().message(),
            "Production V4 share replay failed: ProductionV4 pool search worker was stopped before it started");
  EXPECT_FALSE(std::filesystem::exists(pid_file));
}

TEST(PoolWorker, FailedRestartBacksOffTenSeconds) {
  test_support::TempDir dir("pool-worker");
  FakeClock clock;
  auto w = start({"hang=1", "start_once=" + (dir / "started").string()}, clock);
  ASSERT_TRUE(w.ok()) << w.error().message();
  ASSERT_FALSE(w->invoke_with_timeout(batch(dir), kDone, 200ms).ok());
  auto failed_start = w->invoke_with_timeout(batch(dir), kDone, 200ms);
  ASSERT_FALSE(failed_start.ok());
  EXPECT_EQ(failed_start.error().message(), "Production V4 share replay failed: ProductionV4 pool search worker "
                                            "closed stdout before VASK_V4_REPLAY_READY; status=exit status: 4");
  const std::string backing_off =
      "Production V4 share replay failed: ProductionV4 pool search worker is restarting after a failure";
  auto r = w->invoke_with_timeout(batch(dir), kDone, 200ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), backing_off);
  clock.advance(9'999ms);
  r = w->invoke_with_timeout(batch(dir), kDone, 200ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), backing_off);
  // Once the instant has passed, a new start is tried (and fails again here).
  clock.advance(1ms);
  r = w->invoke_with_timeout(batch(dir), kDone, 200ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), failed_start.error().message());
  EXPECT_EQ(w->restarts(), 0u);
}

TEST(PoolWorker, ReleaseWritesQuitAndKills) {
  test_support::TempDir dir("pool-worker");
  const auto relay = dir / "relay";
  pid_t pid = 0;
  {
    auto w = start({"relay=" + relay.string()});
    ASSERT_TRUE(w.ok()) << w.error().message();
    pid = *w->pid();
  }
  EXPECT_FALSE(alive(pid));
  // The relay sits outside the worker's group, so it reads what was written before the kill.
  EXPECT_TRUE(within(kEventWait, [&] { return read_text(relay) == "QUIT\n"; })) << read_text(relay);
}

TEST(PoolWorker, ChildInheritsOnlyTheStandardDescriptorsAndAClearSignalState) {
  test_support::TempDir dir("pool-worker");
  // A locked file held open without close-on-exec, and signals blocked in the starting thread.
  const int lock_fd = ::open((dir / "gpu.lock").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
  sigset_t blocked;
  sigset_t before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &before);

  const auto report = dir / "report";
  {
    auto w = start({"report=" + report.string()});
    ASSERT_TRUE(w.ok()) << w.error().message();
  }
  EXPECT_EQ(read_text(report), "own_group=yes\nempty_mask=yes\nsigpipe_default=yes\nfds=0,1,2\ncuda=(unset)\n");

  const auto selected = dir / "selected";
  {
    auto w = PersistentWorker::start_pinned(fake({"report=" + selected.string()}, {{"CUDA_VISIBLE_DEVICES", "3"}}),
                                            std::string(kReady), std::string(kName), std::nullopt);
    ASSERT_TRUE(w.ok()) << w.error().message();
  }
  EXPECT_EQ(read_text(selected), "own_group=yes\nempty_mask=yes\nsigpipe_default=yes\nfds=0,1,2\ncuda=3\n");

  // The one descriptor given on purpose (the pool command's GPU lock) arrives as 3, and only it.
  const auto holding = dir / "holding";
  {
    auto command = fake({"report=" + holding.string()});
    command.held_descriptor = lock_fd;
    auto w = PersistentWorker::start_pinned(command, std::string(kReady), std::string(kName), std::nullopt);
    ASSERT_TRUE(w.ok()) << w.error().message();
  }
  EXPECT_EQ(read_text(holding), "own_group=yes\nempty_mask=yes\nsigpipe_default=yes\nfds=0,1,2,3\ncuda=(unset)\n");
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(lock_fd);
}

// A worker holds the lock it was given, restarts included: the lock stays taken after the
// starter closed its own descriptor, for as long as a worker lives, and is free once none does.
TEST(PoolWorker, EveryWorkerProcessHoldsTheGivenLock) {
  test_support::TempDir dir("pool-worker");
  const auto lock = dir / "gpu.lock";
  const int fd = ::open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const auto report = dir / "report";
  auto command = fake({"hang=1", "report=" + report.string()});
  command.held_descriptor = fd;
  FakeClock clock;
  {
    auto w = PersistentWorker::start_pinned(command, std::string(kReady), std::string(kName), std::nullopt, clock);
    ASSERT_TRUE(w.ok()) << w.error().message();
    std::filesystem::remove(report);
    ASSERT_FALSE(w->invoke_with_timeout(batch(dir), kDone, 100ms).ok());  // the time-out ends the first process
    ASSERT_FALSE(w->invoke_with_timeout(batch(dir), kDone, 100ms).ok());  // a restart, which hangs too
    EXPECT_EQ(w->restarts(), 1u);
    EXPECT_NE(read_text(report).find("fds=0,1,2,3\n"), std::string::npos) << read_text(report);
  }
  {
    auto w = PersistentWorker::start_pinned(command, std::string(kReady), std::string(kName), std::nullopt, clock);
    ASSERT_TRUE(w.ok()) << w.error().message();
    ::close(fd);
    EXPECT_EQ(lock_state(lock), "held");
  }
  EXPECT_EQ(lock_state(lock), "free");
}

// A worker's end returns only once no process of its group is left that could hold what the
// worker was given: here a member (a wrapper's background job, say) that keeps the lock and,
// having touched much memory, takes far longer to die than the worker itself; a member whose
// first thread has exited shows as a zombie while its other thread still holds the lock. However
// the worker ends, its lock is free once the end returns, the worker that exited by itself (and
// whose exit was seen first) included.
TEST(PoolWorker, EndWaitsForTheWorkersWholeGroup) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // of the request that ends the worker; empty: the worker is dropped
  };
  const std::string name(kName);
  const Case cases[] = {
      {"dropped", {}, ""},
      {"dropped, a member whose first thread has exited", {"member_leader_exits=1"}, ""},
      {"timed out", {"hang=1"}, name + " did not emit VASK_V4_REPLAY_DONE within 0 s and was stopped"},
      {"exited by itself",
       {"exit_on_batch=3"},
       name + " closed stdout before VASK_V4_REPLAY_DONE; status=exit status: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir("pool-worker-group");
    const auto lock = dir / "gpu.lock";
    const int fd = ::open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto args = c.args;
    args.push_back("member_mb=512");
    auto command = fake(args);
    command.held_descriptor = fd;
    pid_t group = 0;
    {
      auto w = PersistentWorker::start_pinned(command, std::string(kReady), std::string(kName), std::nullopt);
      ::close(fd);
      ASSERT_TRUE(w.ok()) << w.error().message();
      group = *w->pid();
      EXPECT_EQ(lock_state(lock), "held");
      if (!c.error.empty()) {
        auto r = w->invoke_with_timeout(batch(dir), kDone, 100ms);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "Production V4 share replay failed: " + c.error);
        // The failed request ended the worker.
        EXPECT_EQ(lock_state(lock), "free");
      }
    }
    EXPECT_EQ(lock_state(lock), "free");
    // What a failure above left running goes with the test.
    ::kill(-group, SIGKILL);
  }
}

// A stop ends the wait for an answer that never comes (a hung GPU): the process is ended at once
// rather than when the request's time limit runs out, and the next request starts a new one.
TEST(PoolWorker, StopEndsTheWaitForAnAnswer) {
  test_support::TempDir dir("pool-worker");
  auto w = start({"hang=1", "log=" + (dir / "log").string()});
  ASSERT_TRUE(w.ok()) << w.error().message();
  const pid_t first = *w->pid();
  std::atomic<bool> stop{false};
  std::atomic<bool> request_read{false};
  std::thread stopper([&] {
    request_read = within(kEventWait, [&] { return !read_text(dir / "log").empty(); });
    stop.store(true);
  });
  // Far beyond the test's patience: only the stop can end this wait in time.
  auto r = w->invoke_with_timeout(batch(dir), kDone, 30s, &stop);
  stopper.join();
  ASSERT_TRUE(request_read) << "the worker never logged the request";
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Production V4 share replay failed: ProductionV4 pool search worker was stopped "
                                 "before it emitted VASK_V4_REPLAY_DONE");
  EXPECT_FALSE(w->pid().has_value());
  EXPECT_FALSE(alive(first));  // killed and reaped
}

// A worker that a kill does not end (stuck in the driver; here it has left the process group
// the kill reaches) holds up a time-out at most kChildEndWait, and is reaped once it does die:
// no zombie is left for the rest of the command.
TEST(PoolWorker, WorkerThatOutlivesItsEndWaitIsReapedWhenItDies) {
  test_support::TempDir dir("pool-worker");
  const auto pid_file = dir / "pid";
  const auto script = dir / "worker";
  std::ofstream(script) << "#!/bin/sh\nexec '" << VASK_LEAVE_GROUP << "' '" << VASK_FAKE_POOL_WORKER
                        << "' hang=1 pid_file='" << pid_file.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto command = fake({});
  command.program = script.string();
  auto w = PersistentWorker::start_pinned(command, std::string(kReady), std::string(kName), std::nullopt);
  ASSERT_TRUE(w.ok()) << w.error().message();
  const pid_t pid = *w->pid();
  ASSERT_EQ(::getpgid(pid), ::getpgrp());  // out of its own group, into the test's

  const auto started = std::chrono::steady_clock::now();
  auto r = w->invoke_with_timeout(batch(dir), kDone, 100ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Production V4 share replay failed: ProductionV4 pool search worker did not emit "
                                 "VASK_V4_REPLAY_DONE within 0 s and was stopped");
  EXPECT_LT(took, 100ms + kChildEndWait + test_support::kStopBound);
  EXPECT_FALSE(w->pid().has_value());
  EXPECT_NE(process_state(pid), 0) << "the kill reached the worker: nothing was left to reap";

  const char state = test_support::kill_and_await_reaping(pid);
  EXPECT_EQ(state, 0) << "the worker is still there after it died (state " << state << ")";
}

// A worker that exits is reported by its exit whichever side meets the death first: the request
// write (the worker already gone) or the wait for the answer (the worker dies on the request).
TEST(PoolWorker, AWorkerThatExitedSaysSoOnBothSides) {
  test_support::TempDir dir("pool-worker");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool dead_before_the_write;
  };
  const Case cases[] = {
      {"dead before the write", {"exit_after_ready=1"}, true},
      {"dies during the wait", {"exit_on_batch=0"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = start(c.args);
    ASSERT_TRUE(w.ok()) << w.error().message();
    if (c.dead_before_the_write) {
      const pid_t pid = *w->pid();
      ASSERT_TRUE(within(kEventWait, [&] { return process_state(pid) == 'Z'; })) << "state " << process_state(pid);
    }
    auto r = w->invoke_with_timeout(batch(dir), kDone, 10s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Production V4 share replay failed: ProductionV4 pool search worker closed stdout "
                                   "before VASK_V4_REPLAY_DONE; status=exit status: 0");
  }
}

// Every child ends with the thread that started it, here a thread that ends at once; the miner
// starts its children from threads that live as long as the command, so when the miner is
// killed, its children die with it.
TEST(PoolWorker, ChildEndsWithTheThreadThatStartedIt) {
  pid_t pid = 0;
  std::optional<PoolResult<PersistentWorker>> w;
  std::thread([&] {
    w.emplace(start({"hang=1"}));
    if (w->ok()) pid = *(*w)->pid();
  }).join();
  ASSERT_TRUE(w->ok()) << w->error().message();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(test_support::process_gone(pid));
}

TEST(PoolWorker, ReaderThreadIsNamedAndPinIsChecked) {
  test_support::TempDir dir("pool-worker");
  const std::filesystem::path program = VASK_FAKE_POOL_WORKER;
  const Hash32 digest = file_sha256(program.string()).value();
  std::ifstream in(program, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(digest, sha256(bytes));
  auto missing = file_sha256((dir / "missing").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), PoolErrorKind::ProductionV4Replay);

  auto w = PersistentWorker::start_pinned(fake({}), std::string(kReady), std::string(kName),
                                          WorkerPin{program.string(), digest});
  ASSERT_TRUE(w.ok());
  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    named = named || read_text(task.path() / "comm") == std::string(kWorkerReaderThreadName) + "\n";
  }
  EXPECT_TRUE(named);
}

TEST(PoolWorker, BlockedSenderWakesWhenTheReceiverGoes) {
  auto channel = std::make_shared<WorkerLineChannel>(2);
  ASSERT_TRUE(channel->send(std::string("a\n")));
  ASSERT_TRUE(channel->send(std::string("b\n")));
  std::atomic<int> result{-1};
  std::atomic<pid_t> sender_id{0};
  std::thread sender([&] {
    sender_id = ::gettid();
    result = channel->send(std::string("c\n")) ? 1 : 0;
  });
  // The sender is seen waiting for room on the full channel (or has wrongly returned).
  EXPECT_TRUE(within(kEventWait, [&] {
    return result.load() != -1 || (sender_id.load() != 0 && test_support::waits_in_futex(sender_id.load()));
  }));
  EXPECT_EQ(result.load(), -1);  // still blocked on the full channel
  channel->close_receiver();
  sender.join();
  EXPECT_EQ(result.load(), 0);

  auto fresh = std::make_shared<WorkerLineChannel>(2);
  std::optional<WorkerLineChannel::Item> item;
  EXPECT_EQ(fresh->receive_until(std::chrono::steady_clock::now() + 10ms, item),
            WorkerLineChannel::Received::TimedOut);
  fresh->close_sender();
  EXPECT_EQ(fresh->receive_until(std::chrono::steady_clock::now() + 10s, item),
            WorkerLineChannel::Received::Disconnected);
}

}  // namespace
}  // namespace vask::node
