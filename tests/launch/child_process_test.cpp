#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "launch/child_process.h"
#include "launch_test_support.h"
#include "support/observe.h"

namespace vask::launch {
namespace {

using testing::TempDir;

ChildCommand shell(std::string script) { return ChildCommand{"/bin/sh", {"-c", std::move(script)}}; }

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

using test_support::kEventWait;

// Whether `file` holds a pid yet (a shell writes it with one write).
bool written(const std::filesystem::path& file) { return !testing::read_file(file).empty(); }

// Waits until the thread `tid` has given up the processor three more times than when called, or
// has ended. The supervisor sleeps once a turn of its loop, so it has then begun a whole turn
// after the call even if one of the three was a stray wait of its own.
bool supervisor_went_round(pid_t tid) {
  const std::uint64_t before = test_support::voluntary_switches(tid);
  return test_support::within(kEventWait, [&] {
    const std::uint64_t now = test_support::voluntary_switches(tid);
    return now == 0 || now >= before + 3;
  });
}

// The child wrote its pid to `pid_file`; it must be gone (reaped) once bounded_output returned.
void expect_reaped(const std::filesystem::path& pid_file) {
  const std::string pid_text = testing::read_file(pid_file);
  ASSERT_FALSE(pid_text.empty());
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(BoundedOutput, OutcomeTable) {
  std::atomic<bool> cancel{false};
  const struct {
    const char* name;
    std::string script;
    std::uint64_t limit;
    std::optional<AcquireErrorKind> error;  // nullopt: success with `output`
    std::string output;
  } cases[] = {
      {"exactly the limit", "printf abcd", 4, std::nullopt, "abcd"},
      {"empty output", "true", 0, std::nullopt, ""},
      {"one byte over the limit", "printf abcde", 4, AcquireErrorKind::Oversized, ""},
      {"far over the limit, exit 0 anyway", "head -c 1000000 /dev/zero; exit 0", 10, AcquireErrorKind::Oversized, ""},
      {"far over the limit, killed by the broken pipe", "exec head -c 1000000 /dev/zero", 10,
       AcquireErrorKind::ProcessFailed, ""},
      {"valid output but exit 3", "printf '{\"round\":1}'; exit 3", 4096, AcquireErrorKind::ProcessFailed, ""},
      {"killed by a signal", "kill -9 $$", 4096, AcquireErrorKind::ProcessFailed, ""},
      {"standard error only", "echo diagnostics >&2", 4096, std::nullopt, ""},
      {"standard input is empty", "cat", 4096, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = bounded_output(shell(c.script), c.limit, cancel);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << r.error().name_form();
      EXPECT_EQ(text(*r), c.output);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), *c.error) << r.error().name_form();
    }
  }
}

TEST(BoundedOutput, MissingProgramIsAProcessErrorWithItsCause) {
  std::atomic<bool> cancel{false};
  const auto r = bounded_output(ChildCommand{"/nonexistent/vask-helper", {}}, 10, cancel);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), AcquireErrorKind::Process);
  ASSERT_NE(r.error().system_cause(), nullptr);
  EXPECT_EQ(r.error().system_cause()->code(), ENOENT);
  EXPECT_EQ(r.error().source(), r.error().system_cause());
  EXPECT_EQ(r.error().message(), "launch helper process could not start or finish");
  EXPECT_EQ(r.error().name_form(), "Process(" + r.error().system_cause()->message() + ")");
}

TEST(BoundedOutput, SleepingChildTimesOutAndIsKilled) {
  TempDir dir;
  const auto pid_file = dir.path() / "pid";
  std::atomic<bool> cancel{false};
  // A limit of 0 whole seconds: the run times out once a full second has passed.
  const auto r = bounded_output(shell("echo $$ > '" + pid_file.string() + "'; printf early; exec sleep 60"), 4096,
                                cancel, /*time_limit_seconds=*/0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), AcquireErrorKind::Timeout);
  expect_reaped(pid_file);
}

TEST(BoundedOutput, CancelBeforeTheCallStartsNoChild) {
  TempDir dir;
  const auto marker = dir.path() / "started";
  std::atomic<bool> cancel{true};
  const auto r = bounded_output(shell("touch '" + marker.string() + "'"), 10, cancel);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), AcquireErrorKind::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(BoundedOutput, CancelFromAnotherThreadKillsTheChild) {
  TempDir dir;
  const auto pid_file = dir.path() / "pid";
  std::atomic<bool> cancel{false};
  std::atomic<bool> started{false};
  std::thread canceller([&] {
    started = test_support::within(kEventWait, [&] { return written(pid_file); });
    cancel.store(true);
  });
  const auto r = bounded_output(shell("echo $$ > '" + pid_file.string() + "'; exec sleep 60"), 4096, cancel);
  canceller.join();
  ASSERT_TRUE(started) << "the child never wrote its pid";
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), AcquireErrorKind::Cancelled);
  expect_reaped(pid_file);
}

// The child exits at once but leaves a descendant that holds the pipe open: the reader must not
// wait for it beyond the deadline, and a cancel must still end the run.
TEST(BoundedOutput, DescendantHoldingThePipeDoesNotHang) {
  std::atomic<bool> cancel{false};
  const auto timed = bounded_output(shell("printf partial; sleep 20 & exit 0"), 4096, cancel, 0);
  ASSERT_FALSE(timed.ok());
  EXPECT_EQ(timed.error().kind(), AcquireErrorKind::Timeout);

  // The cancel comes once the child has exited (left unreaped) and the supervisor has gone on to
  // wait for the end of the output, which the descendant holds back.
  TempDir dir;
  const auto pid_file = dir.path() / "pid";
  const pid_t supervisor = ::gettid();
  std::atomic<bool> exited{false};
  std::thread canceller([&] {
    const bool seen = test_support::within(kEventWait, [&] {
      return written(pid_file) && !test_support::running(std::stoi(testing::read_file(pid_file)));
    });
    exited = seen && supervisor_went_round(supervisor);
    cancel.store(true);
  });
  const auto cancelled =
      bounded_output(shell("echo $$ > '" + pid_file.string() + "'; sleep 20 & exit 0"), 4096, cancel);
  canceller.join();
  ASSERT_TRUE(exited) << "the child was never seen to exit, or the supervisor to go on";
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().kind(), AcquireErrorKind::Cancelled);
}

// The launcher blocks its termination signals for its signal thread (and a caller may ignore
// some); none of that reaches the child.
TEST(BoundedOutput, ChildStartsWithEmptySignalMaskAndDefaultDispositions) {
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &previous), 0);
  struct sigaction ignore {
  }, old_hup{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &old_hup), 0);

  std::atomic<bool> cancel{false};
  const auto r = bounded_output(ChildCommand{"/bin/cat", {"/proc/self/status"}}, 65536, cancel);

  ::sigaction(SIGHUP, &old_hup, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(r.ok()) << r.error().name_form();
  const std::string status = text(*r);
  const auto mask = [&](std::string_view field) {
    const auto at = status.find(std::string(field) + ":\t");
    EXPECT_NE(at, std::string::npos) << status;
    return std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
  };
  EXPECT_EQ(mask("SigBlk"), 0u);
  // The C library keeps its two internal real-time signals (32, 33) to itself; every standard
  // signal must be at its default.
  EXPECT_EQ(mask("SigIgn") & 0x7fffffffu, 0u);
}

TEST(TimeLimit, WholeSecondsRuleAtItsBoundary) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const struct {
    Nanos elapsed;
    std::uint64_t limit;
    bool passed;
  } cases[] = {
      {seconds(11), 11, false},      {seconds(12) - nanoseconds(1), 11, false},
      {seconds(12), 11, true},       {seconds(0), 0, false},
      {milliseconds(999), 0, false}, {seconds(1), 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.elapsed.count()) + " ns, limit " + std::to_string(c.limit));
    EXPECT_EQ(time_limit_passed(c.elapsed, c.limit), c.passed);
  }
}

// The supervisor measures the run on the injected clock: 11.999 s in, the child still runs; one
// millisecond later the run has timed out.
TEST(BoundedOutput, TimesOutOnTheInjectedClockOnlyAfterTwelveWholeSeconds) {
  TempDir dir;
  const auto pid_file = dir.path() / "pid";
  FakeClock clock;
  std::atomic<bool> cancel{false};
  std::atomic<pid_t> supervisor{0};
  auto run = std::async(std::launch::async, [&] {
    supervisor = ::gettid();
    return bounded_output(shell("echo $$ > '" + pid_file.string() + "'; exec sleep 60"), 4096, cancel,
                          kChildTimeLimitSeconds, clock);
  });
  ASSERT_TRUE(test_support::within(kEventWait, [&] { return written(pid_file); })) << "the child never wrote its pid";
  clock.advance(std::chrono::seconds(12) - std::chrono::milliseconds(1));
  // Only once the supervisor has looked at the clock since does a run still going say something.
  EXPECT_TRUE(supervisor_went_round(supervisor)) << "the supervisor never went round its loop";
  EXPECT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock.advance(std::chrono::milliseconds(1));
  const auto r = run.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), AcquireErrorKind::Timeout);
  expect_reaped(pid_file);
}

// A child that a kill does not end (stuck in the kernel; here it has left the process group the
// kill reaches) holds a time-out up at most kChildEndWait past the limit, and is reaped once it
// does die.
TEST(BoundedOutput, TimeOutWithAChildThatDoesNotDieEndsWithinTheEndWait) {
  TempDir dir;
  const auto pid_file = dir.path() / "pid";
  std::atomic<bool> cancel{false};
  const auto started = std::chrono::steady_clock::now();
  // A limit of 0 whole seconds: the run times out once a full second has passed.
  const auto r = bounded_output(
      shell("echo $$ > '" + pid_file.string() + "'; exec '" + VASK_LEAVE_GROUP + "' /bin/sleep 60"), 4096, cancel, 0);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), AcquireErrorKind::Timeout);
  EXPECT_LT(took, std::chrono::seconds(1) + kChildEndWait + test_support::kStopBound);
  const pid_t pid = static_cast<pid_t>(std::stol(testing::read_file(pid_file)));
  ASSERT_NE(test_support::process_state(pid), 0) << "the kill reached the child: nothing was left to reap";
  EXPECT_EQ(::getpgid(pid), ::getpgrp());

  const char state = test_support::kill_and_await_reaping(pid);
  EXPECT_EQ(state, 0) << "the child is still there after it died (state " << state << ")";
}

// A descriptor the launcher holds without close-on-exec (inherited from its own parent) must not
// reach the helper.
TEST(BoundedOutput, OnlyTheStandardDescriptorsReachTheChild) {
  constexpr int kLeaked = 57;
  const int fd = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, kLeaked), kLeaked);
  ::close(fd);
  std::atomic<bool> cancel{false};
  const auto r = bounded_output(
      shell("for n in 0 1 2 " + std::to_string(kLeaked) + "; do [ -e /proc/$$/fd/$n ] && printf \"$n \"; done; true"),
      4096, cancel);
  ::close(kLeaked);
  ASSERT_TRUE(r.ok()) << r.error().name_form();
  EXPECT_EQ(text(*r), "0 1 2 ");
}

// A grandchild of the launcher (curl's own helper, say) ends with the run on a time-out or a
// cancel. The test process adopts orphans, so it can see how the grandchild ended.
TEST(BoundedOutput, DescendantsDoNotSurviveATimeOutOrACancel) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const bool by_cancel : {false, true}) {
    SCOPED_TRACE(by_cancel ? "cancel" : "time-out");
    TempDir dir;
    const auto pid_file = dir.path() / "grandchild";
    std::atomic<bool> cancel{false};
    std::atomic<bool> started{!by_cancel};
    std::thread canceller;
    if (by_cancel) {
      canceller = std::thread([&] {
        started = test_support::within(kEventWait, [&] { return written(pid_file); });
        cancel.store(true);
      });
    }
    // The grandchild does not hold the output pipe: only its process group ties it to the run.
    const auto r = bounded_output(shell("sleep 60 >/dev/null 2>&1 & echo $! > '" + pid_file.string() + "'; wait"), 4096,
                                  cancel, by_cancel ? kChildTimeLimitSeconds : 0);
    if (canceller.joinable()) canceller.join();
    ASSERT_TRUE(started) << "the grandchild never wrote its pid";
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), by_cancel ? AcquireErrorKind::Cancelled : AcquireErrorKind::Timeout);
    const pid_t grandchild = static_cast<pid_t>(std::stol(testing::read_file(pid_file)));
    int status = 0;
    pid_t waited = 0;
    test_support::within(kEventWait, [&] { return (waited = ::waitpid(grandchild, &status, WNOHANG)) != 0; });
    if (waited == 0) ::kill(grandchild, SIGKILL), ::waitpid(grandchild, &status, 0);
    EXPECT_EQ(waited, grandchild) << "the grandchild survived the run";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace vask::launch
