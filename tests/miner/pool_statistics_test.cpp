// The pool command's statistics line with injected telemetry and clock, its two warnings, the
// telemetry thread, the stop-aware sleep, the rehearsal telemetry lines and the saturating
// counters.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

#include "miner/pool_session.h"
#include "miner/pool_statistics.h"
#include "support/observe.h"

namespace vask::miner {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const SelectedGpu kGpu{"GPU-0123abcd-0123-4567-89ab-cdef01234567", 1, true};

GpuTelemetryMap rows_with(std::optional<double> power, std::optional<double> temperature,
                          std::string uuid = "GPU-0123ABCD-0123-4567-89AB-CDEF01234567") {
  GpuTelemetry row;
  row.uuid = std::move(uuid);
  row.power_draw = power;
  row.temperature = temperature;
  return {{1, row}};
}

// Telemetry whose finished queries the test hands in; it counts the queries started.
struct ScriptedTelemetry final : TelemetrySource {
  std::optional<TelemetryResult> finished;
  int started = 0;
  std::optional<TelemetryResult> take_result() override { return std::exchange(finished, std::nullopt); }
  bool start_query() override {
    ++started;
    return true;
  }
};

TEST(PoolStatistics, LineTable) {
  struct Case {
    const char* name;
    std::uint64_t work;
    Nanos search;
    std::optional<double> power;
    std::optional<double> temperature;
    std::string rate, power_text, efficiency, temp;
  };
  const Case cases[] = {
      {"no search time", 500, 0ns, 50.0, 60.0, "0.00", "50.00 W", "0.00 BW/kWh", "60.00 C"},
      {"no power", 64, 2s, std::nullopt, 61.456, "32.00", "N/A", "N/A", "61.46 C"},
      {"zero power", 64, 2s, 0.0, std::nullopt, "32.00", "0.00 W", "N/A", "N/A"},
      {"rate over search time", 64, 2s, 100.0, 55.0, "32.00", "100.00 W", "1152000.00 BW/kWh", "55.00 C"},
      {"fractional", 10, 3s, 250.5, 70.0, "3.33", "250.50 W", "47904.19 BW/kWh", "70.00 C"},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    PoolMinerStatistics stats(clock);
    stats.accepted = 3;
    stats.rejected = 2;
    stats.stale = 1;
    stats.blocks = 4;
    stats.credit_atoms = 900;
    stats.add_work(c.work);
    stats.add_search_time(c.search);
    clock.advance(100h + 5s);
    std::ostringstream out;
    ScriptedTelemetry telemetry;
    telemetry.finished = rows_with(c.power, c.temperature);
    stats.report_if_due(41, 5, kGpu, telemetry, out);
    EXPECT_EQ(out.str(), "MINER STATS | GPU 1 (GPU-0123abcd-0123-4567-89ab-cdef01234567) | height 41 | hashrate " +
                             c.rate + " BW/s | accepted 3 | rejected 2 | stale 1 | blocks 4 | credit 900 atoms | power " +
                             c.power_text + " | efficiency " + c.efficiency + " | temp " + c.temp +
                             " | uptime 100:00:05\n")
        << c.name;
  }
}

TEST(PoolStatistics, DueOnlyAfterTheIntervalAndRateOfTheWindow) {
  FakeClock clock;
  PoolMinerStatistics stats(clock);
  ScriptedTelemetry telemetry;
  std::ostringstream out;
  stats.add_work(100);
  stats.add_search_time(1s);
  clock.advance(4999ms);
  telemetry.finished = rows_with(10.0, 50.0);
  stats.report_if_due(7, 5, kGpu, telemetry, out);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(telemetry.started, 0);  // a query is started only when a line is printed
  EXPECT_TRUE(telemetry.finished);  // and a result taken only for a line

  clock.advance(1ms);
  stats.report_if_due(7, 5, kGpu, telemetry, out);
  EXPECT_NE(out.str().find("hashrate 100.00 BW/s"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("power 10.00 W"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("uptime 00:00:05\n"), std::string::npos) << out.str();
  EXPECT_EQ(telemetry.started, 1);

  // The next window counts only what came after the last line; no query finished since.
  out.str("");
  stats.add_work(30);
  stats.add_search_time(2s);
  clock.advance(5s);
  stats.report_if_due(8, 5, kGpu, telemetry, out);
  EXPECT_EQ(out.str().rfind("MINER STATS |", 0), 0u) << out.str();
  EXPECT_NE(out.str().find("height 8 | hashrate 15.00 BW/s"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("power N/A | efficiency N/A | temp N/A"), std::string::npos) << out.str();
  EXPECT_EQ(telemetry.started, 2);
}

TEST(PoolStatistics, OneWarningForBothTelemetryFailures) {
  FakeClock clock;
  PoolMinerStatistics stats(clock);
  std::ostringstream out;
  ScriptedTelemetry telemetry;
  const TelemetryResult failing = Err{TelemetryError{"no utility"}};
  const TelemetryResult other_gpu = rows_with(10.0, 50.0, "GPU-ffffffff-0123-4567-89ab-cdef01234567");
  const std::string degraded = "power N/A | efficiency N/A | temp N/A";

  telemetry.finished = failing;
  stats.report_if_due(1, 1, kGpu, telemetry, out);  // interval not yet passed
  EXPECT_EQ(out.str(), "");
  clock.advance(1s);
  stats.report_if_due(1, 1, kGpu, telemetry, out);
  EXPECT_EQ(out.str().rfind("NVIDIA telemetry unavailable (no utility); mining will continue.\nMINER STATS |", 0), 0u)
      << out.str();
  EXPECT_NE(out.str().find(degraded), std::string::npos);
  EXPECT_TRUE(stats.telemetry_warned);

  out.str("");
  clock.advance(1s);
  telemetry.finished = other_gpu;
  stats.report_if_due(1, 1, kGpu, telemetry, out);
  EXPECT_EQ(out.str().rfind("MINER STATS |", 0), 0u) << out.str();  // no second warning
  EXPECT_NE(out.str().find(degraded), std::string::npos);

  PoolMinerStatistics fresh(clock);
  out.str("");
  clock.advance(1s);
  telemetry.finished = other_gpu;
  fresh.report_if_due(1, 1, kGpu, telemetry, out);
  EXPECT_EQ(out.str().rfind("Selected GPU GPU-0123abcd-0123-4567-89ab-cdef01234567 is absent from NVIDIA telemetry; "
                            "mining will continue.\nMINER STATS |",
                            0),
            0u)
      << out.str();
  out.str("");
  clock.advance(1s);
  telemetry.finished = failing;
  fresh.report_if_due(1, 1, kGpu, telemetry, out);
  EXPECT_EQ(out.str().rfind("MINER STATS |", 0), 0u) << out.str();
}

// A query not back yet, or one the stop ended, is no telemetry failure: the line shows N/A and
// no warning comes; a later result still warns once if it failed.
TEST(PoolStatistics, QueryNotBackOrStoppedOnlyDegradesTheLine) {
  const std::pair<const char*, std::optional<TelemetryResult>> cases[] = {
      {"not back yet", std::nullopt},
      {"stopped", TelemetryResult(Err{TelemetryError{"nvidia-smi was stopped before it finished", true}})},
  };
  for (const auto& [name, finished] : cases) {
    SCOPED_TRACE(name);
    FakeClock clock;
    PoolMinerStatistics stats(clock);
    ScriptedTelemetry telemetry;
    std::ostringstream out;
    clock.advance(1s);
    telemetry.finished = finished;
    stats.report_if_due(1, 1, kGpu, telemetry, out);
    EXPECT_EQ(out.str().rfind("MINER STATS |", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("power N/A | efficiency N/A | temp N/A"), std::string::npos) << out.str();
    EXPECT_FALSE(stats.telemetry_warned);
    out.str("");
    clock.advance(1s);
    telemetry.finished = TelemetryResult(Err{TelemetryError{"nvidia-smi did not finish within 60 s"}});
    stats.report_if_due(1, 1, kGpu, telemetry, out);
    EXPECT_EQ(out.str().rfind("NVIDIA telemetry unavailable (nvidia-smi did not finish within 60 s); mining will "
                              "continue.\nMINER STATS |",
                              0),
              0u)
        << out.str();
  }
}

// Waits until the poller hands out a result; none within the tests' bound for an event fails.
std::optional<TelemetryResult> wait_for_result(TelemetryPoller& poller) {
  std::optional<TelemetryResult> result;
  test_support::within(test_support::kEventWait, [&] { return (result = poller.take_result()).has_value(); });
  return result;
}

// One query at a time, on the poller's thread with the stop signals blocked; each result is
// handed out once.
TEST(TelemetryPoller, RunsOneQueryAtATimeOffTheCallingThread) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> queries{0};
  std::atomic<bool> other_thread{false};
  std::atomic<bool> signals_blocked{false};
  const std::thread::id caller = std::this_thread::get_id();
  auto poller = TelemetryPoller::start([&](const std::atomic<bool>&) -> TelemetryResult {
    const int n = ++queries;
    other_thread = std::this_thread::get_id() != caller;
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    signals_blocked =
        sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGHUP) == 1;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return rows_with(static_cast<double>(n), 50.0);
  });
  ASSERT_TRUE(poller.ok()) << poller.error().message();
  TelemetryPoller& p = **poller;
  EXPECT_TRUE(p.start_query());
  EXPECT_FALSE(p.start_query());  // one runs already
  EXPECT_FALSE(p.take_result());
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  const auto first = wait_for_result(p);
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ(first->value().at(1).power_draw, 1.0);
  EXPECT_FALSE(p.take_result());
  EXPECT_EQ(queries.load(), 1);
  EXPECT_TRUE(other_thread);
  EXPECT_TRUE(signals_blocked);

  EXPECT_TRUE(p.start_query());
  const auto second = wait_for_result(p);
  ASSERT_TRUE(second && second->ok());
  EXPECT_EQ(second->value().at(1).power_draw, 2.0);
}

// Shutting down ends the running query through its cancel flag and waits for it; nothing runs
// after.
TEST(TelemetryPoller, ShutDownEndsTheRunningQueryAndWaitsForIt) {
  std::atomic<int> queries{0};
  std::atomic<bool> running{false};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> returned{false};
  auto poller = TelemetryPoller::start([&](const std::atomic<bool>& cancel) -> TelemetryResult {
    ++queries;
    running = true;
    cancelled = test_support::within(test_support::kGoneWait, [&] { return cancel.load(); });
    std::this_thread::sleep_for(50ms);  // a query still ending after it saw the flag
    returned = true;
    return Err{TelemetryError{"nvidia-smi was stopped before it finished", true}};
  });
  ASSERT_TRUE(poller.ok());
  (*poller)->start_query();
  ASSERT_TRUE(test_support::within(test_support::kGoneWait, [&] { return running.load(); }));
  (*poller)->shut_down();
  EXPECT_TRUE(cancelled) << "the query ran on without its cancel flag";
  EXPECT_TRUE(returned);
  EXPECT_FALSE((*poller)->start_query());
  (*poller)->shut_down();
  EXPECT_EQ(queries.load(), 1);
}

// A poller whose first query's utility did not end when killed and is left behind as `utility`
// says; each later query counts itself in `queries`, runs `later`, and answers.
std::unique_ptr<TelemetryPoller> poller_leaving_behind(
    ChildLeftToReaper utility, std::atomic<int>& queries, std::function<void()> later = [] {}) {
  auto poller = TelemetryPoller::start([utility, &queries, later](const std::atomic<bool>&) -> TelemetryResult {
    if (++queries == 1) {
      return Err{TelemetryError{"nvidia-smi did not finish within 60 s and did not end when killed", false, utility}};
    }
    later();
    return rows_with(1.0, 50.0);
  });
  if (!poller.ok()) {
    ADD_FAILURE() << poller.error().message();
    return nullptr;
  }
  return std::move(*poller);
}

// Runs the first query, which leaves its utility behind: it says that no query starts until that
// utility ends, and the next lines' queries are held back and give no result.
void expect_queries_held_back_after_the_first(TelemetryPoller& p) {
  ASSERT_TRUE(p.start_query());
  const auto first = wait_for_result(p);
  ASSERT_TRUE(first && !first->ok());
  EXPECT_EQ(first->error().message,
            "nvidia-smi did not finish within 60 s and did not end when killed; no query starts until it ends");
  for (int line = 0; line < 3; ++line) {
    EXPECT_FALSE(p.start_query()) << "line " << line;
    EXPECT_FALSE(p.take_result());
  }
}

// A query whose utility did not end when killed says that no query starts until that utility
// ends, and none does while the reaper has not reaped it: the lines' queries are held back and
// give no result. Once it is reaped, queries run again. A held-back query is seen where it is
// asked for, so no race with the flag can hide one that started.
TEST(TelemetryPoller, NoQueryStartsWhileAUtilityLeftBehindLives) {
  const auto reaped = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> queries{0};
  std::atomic<bool> ran_while_it_lived{false};
  const auto poller = poller_leaving_behind(ChildLeftToReaper{4242, reaped}, queries, [&] {
    if (!reaped->load()) ran_while_it_lived = true;
  });
  ASSERT_TRUE(poller);
  TelemetryPoller& p = *poller;
  ASSERT_NO_FATAL_FAILURE(expect_queries_held_back_after_the_first(p));
  reaped->store(true);
  EXPECT_TRUE(p.start_query());
  const auto second = wait_for_result(p);
  ASSERT_TRUE(second && second->ok());
  EXPECT_EQ(second->value().at(1).power_draw, 1.0);
  EXPECT_FALSE(ran_while_it_lived);
  EXPECT_EQ(queries.load(), 2);
}

// A child of the test that lives until it is killed; a failed test kills it and reaps it, and a
// test that crashed takes it along.
struct LingeringChild {
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  bool died = false;  // it has died (it may be left unreaped, for another wait to reap)
  LingeringChild() {
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);  // the test ended before the line above
      for (;;) ::pause();
    }
  }
  ~LingeringChild() {
    if (pid <= 0) return;
    if (!died) ::kill(pid, SIGKILL);
    // Without blocking once it died: another wait may have reaped it.
    ::waitpid(pid, nullptr, died ? WNOHANG : 0);
  }
  LingeringChild(const LingeringChild&) = delete;
  LingeringChild& operator=(const LingeringChild&) = delete;
};

// Where no reaper could start for a utility left behind, the poller waits for it itself, without
// blocking: no query starts while it lives, and one does once it is gone, whether that wait
// reaped it or another wait had.
TEST(TelemetryPoller, WithoutAReaperQueriesStartAgainOnceTheUtilityLeftBehindIsGone) {
  for (const bool reaped_elsewhere : {false, true}) {
    SCOPED_TRACE(reaped_elsewhere ? "reaped by another wait" : "reaped by the poller");
    LingeringChild utility;
    ASSERT_GT(utility.pid, 0);
    std::atomic<int> queries{0};
    const auto poller = poller_leaving_behind(ChildLeftToReaper{utility.pid, nullptr}, queries);
    ASSERT_TRUE(poller);
    TelemetryPoller& p = *poller;
    ASSERT_NO_FATAL_FAILURE(expect_queries_held_back_after_the_first(p));
    ASSERT_EQ(::kill(utility.pid, SIGKILL), 0);
    // Until it has died; reaped here, or left for the poller to reap.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(utility.pid), &info, WEXITED | (reaped_elsewhere ? 0 : WNOWAIT)), 0);
    utility.died = true;
    EXPECT_TRUE(p.start_query());
    const auto second = wait_for_result(p);
    ASSERT_TRUE(second && second->ok());
    EXPECT_EQ(queries.load(), 2);
    // No zombie is left.
    errno = 0;
    EXPECT_EQ(::waitpid(utility.pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

// A clock that records each sleep and sets the stop flag at a chosen one.
class RecordingClock final : public Clock {
 public:
  RecordingClock(std::atomic<bool>& stop, std::size_t stop_at) : stop_(stop), stop_at_(stop_at) {}
  std::int64_t unix_seconds() const override { return 0; }
  Nanos monotonic() const override { return now_; }
  void sleep(Nanos d) override {
    sleeps.push_back(d);
    now_ += d;
    if (sleeps.size() == stop_at_) stop_.store(true);
  }
  std::vector<Nanos> sleeps;

 private:
  std::atomic<bool>& stop_;
  std::size_t stop_at_;
  Nanos now_{0};
};

TEST(PoolStatistics, InterruptibleSleep) {
  std::atomic<bool> stop{false};
  RecordingClock whole(stop, 0);
  EXPECT_TRUE(pool_interruptible_sleep(stop, 260ms, whole));
  ASSERT_EQ(whole.sleeps.size(), 11u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(whole.sleeps[i], 25ms);
  EXPECT_EQ(whole.sleeps[10], 10ms);

  EXPECT_TRUE(pool_interruptible_sleep(stop, 0ms, whole));

  RecordingClock stopped(stop, 3);
  EXPECT_FALSE(pool_interruptible_sleep(stop, 4s, stopped));
  EXPECT_EQ(stopped.sleeps.size(), 3u);
  // Already stopped: no sleep at all, even for a zero duration.
  RecordingClock idle(stop, 0);
  EXPECT_FALSE(pool_interruptible_sleep(stop, 0ms, idle));
  EXPECT_FALSE(pool_interruptible_sleep(stop, 1s, idle));
  EXPECT_TRUE(idle.sleeps.empty());
}

TEST(PoolStatistics, RehearsalTelemetryOnlyForExactlyOne) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true}, {std::nullopt, false}, {"", false}, {"01", false}, {"1 ", false}, {" 1", false}, {"yes", false},
  };
  for (const auto& [value, enabled] : cases) {
    const EnvironmentLookup lookup = [&](const char* name) -> std::optional<std::string> {
      return std::string_view(name) == kRehearsalTelemetryVariable ? value : std::nullopt;
    };
    EXPECT_EQ(rehearsal_telemetry_enabled(lookup), enabled) << value.value_or("(unset)");
  }
}

TEST(PoolStatistics, RehearsalLinesAreSortedCompactJson) {
  Hash32 network;
  network.fill(0xab);
  Hash32 previous;
  previous.fill(0x01);
  Hash32 next;
  next.fill(0xfe);
  JobSwitchTelemetry s{network, 12, next, 2500ms, previous, 96, 1s + 1ns, "rig.gpu1"};
  std::string ab;
  for (int i = 0; i < 32; ++i) ab += "ab";
  std::string h01, hfe;
  for (int i = 0; i < 32; ++i) h01 += "01", hfe += "fe";
  EXPECT_EQ(job_switch_line(s), "VASK_DROPOUT_MINER_JOB_SWITCH {\"network_id\":\"" + ab +
                                    "\",\"new_height\":12,\"new_job_id\":\"" + hfe +
                                    "\",\"previous_job_elapsed_seconds\":2.5,\"previous_job_id\":\"" + h01 +
                                    "\",\"previous_job_reported_work_units\":96,\"previous_job_search_seconds\":"
                                    "1.000000001,\"worker\":\"rig.gpu1\"}");
  WinnerTelemetry w{13, next, network, kMax, "w\"1", 0ns, 0, 1500ms};
  EXPECT_EQ(winner_line(w), "VASK_DROPOUT_MINER_WINNER {\"height\":13,\"job_id\":\"" + hfe + "\",\"network_id\":\"" +
                                ab + "\",\"nonce\":18446744073709551615,\"worker\":\"w\\\"1\","
                                "\"worker_job_elapsed_seconds\":0.0,\"worker_job_reported_work_units\":0,"
                                "\"worker_job_search_seconds\":1.5}");
}

TEST(PoolStatistics, SaturatingCountersAndBatchWork) {
  EXPECT_EQ(saturating_add(kMax - 1, 1), kMax);
  EXPECT_EQ(saturating_add(kMax - 1, 5), kMax);
  EXPECT_EQ(saturating_add(2, 3), 5u);
  EXPECT_EQ(saturating_add(Nanos::max() - 1ns, 5ns), Nanos::max());
  EXPECT_EQ(whole_micros(Nanos::max()), static_cast<std::uint64_t>(Nanos::max().count()) / 1000);
  EXPECT_EQ(whole_micros(2s + 1999ns), 2'000'001u);

  FakeClock clock;
  PoolMinerStatistics stats(clock);
  stats.add_work(kMax - 3);
  stats.add_work(32);
  EXPECT_EQ(stats.work_units, kMax);
  stats.add_search_time(Nanos::max());
  stats.add_search_time(1s);
  EXPECT_EQ(stats.search_time, Nanos::max());

  const std::array<std::array<std::uint64_t, 3>, 7> cases{{
      {32, 0, 32},
      {32, 1000, 32},
      {32, kMax - 31, 32},  // exactly 32 nonces left
      {32, kMax - 30, 31},
      {32, kMax - 2, 3},
      {32, kMax, 1},
      {4, kMax - 1, 2},
  }};
  for (const auto& [batch, start, units] : cases) EXPECT_EQ(batch_work_units(batch, start), units) << start;
}

}  // namespace
}  // namespace vask::miner
