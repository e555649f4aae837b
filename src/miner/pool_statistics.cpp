/*
 * Provides the pool command's counters, their overflow-safe arithmetic and duration conversions,
 * and the periodic statistics line. The line's rate is measured over search time since the
 * previous line. GPU telemetry comes from a TelemetryPoller whose worker thread runs one query per
 * request. report_if_due takes the finished result, prints the line, then requests the next query,
 * so each line shows telemetry gathered during the interval before it. The poller refuses new
 * queries while a killed utility it left behind is still alive. Rehearsal telemetry is written as
 * prefixed compact JSON with sorted keys, gated on an environment variable being exactly "1".
 */
#include "miner/pool_statistics.h"

#include <fmt/format.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <system_error>
#include <utility>

#include "common/hex.h"
#include "common/json.h"
#include "common/signal_thread.h"
#include "common/utf8.h"

namespace vask::miner {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The comparison detects overflow without wrapping: a = max - 1 and b = 5 give max.
  return b > max - a ? max : a + b;
}

Nanos saturating_add(Nanos a, Nanos b) {
  const auto max = Nanos::max().count();
  // Only a positive b can overflow upward; negative sums pass through unclamped.
  if (b.count() > 0 && a.count() > max - b.count()) return Nanos::max();
  return a + b;
}

std::uint64_t whole_micros(Nanos d) {
  // Zero and negative durations give 0; 1,999 ns gives 1.
  if (d.count() <= 0) return 0;
  // seconds x 1,000,000 + nanoseconds / 1000: for a non-negative signed count this is the count
  // divided by 1000, which always fits.
  return static_cast<std::uint64_t>(d.count()) / 1000;
}

double seconds_of(Nanos d) {
  // Splitting keeps the nanoseconds exact even when the whole count is too large for a double:
  // 1,500,000,000 ns gives 1 + 0.5.
  const auto whole = d.count() / 1'000'000'000;
  const auto nanos = d.count() % 1'000'000'000;
  return static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
}

// Both instants start at creation, so the first line is due one interval after it.
PoolMinerStatistics::PoolMinerStatistics(Clock& clock)
    : started_at(clock.monotonic()), last_report_at(started_at), clock_(&clock) {}

namespace {

std::string optional_text(const std::optional<double>& value, std::string_view unit) {
  if (!value) return "N/A";
  return fmt::format("{:.2f} {}", *value, unit);
}

Nanos difference_or_zero(Nanos later, Nanos earlier) { return later > earlier ? later - earlier : Nanos{0}; }

}  // namespace

std::string miner_stats_line(const SelectedGpu& gpu, std::uint64_t height, double hash_rate,
                             const PoolMinerStatistics& stats, const GpuTelemetry* row, Nanos uptime) {
  const std::optional<double> power = row ? row->power_draw : std::nullopt;
  // Formatted here, not in the line below: there g++ 12 at -O3 takes the optional's value for
  // possibly uninitialised.
  const std::string temperature = optional_text(row ? row->temperature : std::nullopt, "C");
  std::string efficiency = "N/A";
  // BW/s × 3600 s/h ÷ (W / 1000) is BW per kWh: 100 BW/s at 250 W gives 1,440,000. A missing or
  // non-positive power shows N/A rather than dividing by it.
  if (power && *power > 0) efficiency = fmt::format("{:.2f} BW/kWh", hash_rate * 3'600'000.0 / *power);
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(uptime).count();
  // 3725 s prints 01:02:05; hours are not wrapped and may exceed two digits.
  const std::string uptime_text = fmt::format("{:02}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
  return fmt::format(
      "MINER STATS | GPU {} ({}) | height {} | hashrate {:.2f} BW/s | accepted {} | rejected {} | stale {} | "
      "blocks {} | credit {} atoms | power {} | efficiency {} | temp {} | uptime {}",
      gpu.index, gpu.uuid, height, hash_rate, stats.accepted, stats.rejected, stats.stale, stats.blocks,
      stats.credit_atoms, optional_text(power, "W"), efficiency, temperature, uptime_text);
}

void PoolMinerStatistics::report_if_due(std::uint64_t height, std::uint64_t interval_seconds, const SelectedGpu& gpu,
                                        TelemetrySource& telemetry, std::ostream& out) {
  const Nanos now = clock_->monotonic();
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(difference_or_zero(now, last_report_at));
  // Elapsed time is truncated to whole seconds: with interval 5, 4.9 s is still too early.
  if (static_cast<std::uint64_t>(elapsed.count()) < interval_seconds) return;

  const Nanos window = difference_or_zero(search_time, search_time_at_last_report);
  const std::uint64_t window_work = work_units > work_units_at_last_report ? work_units - work_units_at_last_report : 0;
  const double window_seconds = seconds_of(window);
  // The rate uses search time, not wall time: 5e9 units in 2.5 s of search give 2e9 per second.
  const double hash_rate = window_seconds > 0 ? static_cast<double>(window_work) / window_seconds : 0.0;

  std::optional<GpuTelemetry> row;
  auto rows = telemetry.take_result();
  // No result yet leaves the row empty without warning. A stopped query also gives no warning, and
  // one flag covers both warnings, so at most one is printed.
  if (rows && !*rows) {
    if (!rows->error().stopped && !telemetry_warned) {
      out << "NVIDIA telemetry unavailable (" << rows->error().message << "); mining will continue.\n";
      telemetry_warned = true;
    }
  } else if (rows) {
    // UUIDs are compared ignoring ASCII case.
    const std::string wanted = ascii_lowercase(gpu.uuid);
    for (const auto& [index, candidate] : rows->value()) {
      if (ascii_lowercase(candidate.uuid) == wanted) {
        row = candidate;
        break;
      }
    }
    if (!row && !telemetry_warned) {
      out << "Selected GPU " << gpu.uuid << " is absent from NVIDIA telemetry; mining will continue.\n";
      telemetry_warned = true;
    }
  }

  out << miner_stats_line(gpu, height, hash_rate, *this, row ? &*row : nullptr, difference_or_zero(now, started_at))
      << '\n'
      << std::flush;
  // The window baselines move only when a line is printed, so skipped calls add to the next
  // window.
  work_units_at_last_report = work_units;
  search_time_at_last_report = search_time;
  last_report_at = now;
  // The next query starts only after printing; a refused start just means the next line may lack
  // telemetry.
  telemetry.start_query();
}

Result<std::unique_ptr<TelemetryPoller>, IoError> TelemetryPoller::start(TelemetryQuery query) {
  // The poller is heap-allocated before the thread starts, so the raw pointer the thread holds
  // stays valid until the destructor joins it.
  std::unique_ptr<TelemetryPoller> poller(new TelemetryPoller(std::move(query)));
  try {
    // The stop signals belong to the signal thread: blocked from the thread's creation.
    poller->thread_ = start_thread_without_termination_signals([p = poller.get()] { p->run(); });
  } catch (const std::system_error& e) {
    return Err{IoError(e.code().value(), "start the telemetry thread")};
  }
  return poller;
}

TelemetryPoller::~TelemetryPoller() { shut_down(); }

std::optional<TelemetryResult> TelemetryPoller::take_result() {
  std::lock_guard lock(mutex_);
  // Exchanging empties the slot, so each result is handed out once.
  return std::exchange(result_, std::nullopt);
}

namespace {

// Whether a utility left behind is gone: its reaper has reaped it, or, where no reaper could
// start, a wait that does not block reaps it now or finds that another wait has.
bool left_behind_gone(const ChildLeftToReaper& utility) {
  if (utility.reaped) return utility.reaped->load(std::memory_order_acquire);
  int status = 0;
  // WNOHANG returns the pid once it has just been reaped, 0 while it still runs, and ECHILD when
  // it was already reaped elsewhere.
  const pid_t waited = ::waitpid(utility.pid, &status, WNOHANG);
  return waited == utility.pid || (waited < 0 && errno == ECHILD);
}

}  // namespace

bool TelemetryPoller::start_query() {
  std::lock_guard lock(mutex_);
  // Refused while closing, while a query runs, or when one is already requested.
  if (closing_ || running_ || requested_) return false;
  if (left_behind_) {
    if (!left_behind_gone(*left_behind_)) return false;
    // Reaped: its number may be another process's from now on.
    left_behind_.reset();
  }
  requested_ = true;
  wake_.notify_one();
  return true;
}

void TelemetryPoller::shut_down() {
  {
    std::lock_guard lock(mutex_);
    // closing_ is set under the lock so the waiting thread's predicate sees it. cancel_ ends a
    // query already running. A second call finds the thread no longer joinable.
    closing_ = true;
  }
  cancel_.store(true, std::memory_order_release);
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void TelemetryPoller::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Closing wins over a pending request, which is then dropped.
    wake_.wait(lock, [this] { return requested_ || closing_; });
    if (closing_) return;
    requested_ = false;
    running_ = true;
    // The query runs unlocked, so take_result and start_query never wait on the utility.
    lock.unlock();
    TelemetryResult result = query_(cancel_);
    lock.lock();
    running_ = false;
    if (!result && result.error().left_behind) {
      left_behind_ = result.error().left_behind;
      result.error().message += "; no query starts until it ends";
    }
    // A newer result replaces one that was never taken.
    result_ = std::move(result);
  }
}

bool pool_interruptible_sleep(const std::atomic<bool>& stop, Nanos duration, Clock& clock) {
  // The common helper answers "stopped?"; this one answers "did the whole time pass?".
  return !sleep_unless_stopped(clock, duration, kPoolSleepSlice, stop);
}

EnvironmentLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

bool rehearsal_telemetry_enabled(const EnvironmentLookup& environment) {
  const auto value = environment(kRehearsalTelemetryVariable);
  // Any other value, or no value, leaves the lines off.
  return value && *value == "1";
}

namespace {

json::Member member(std::string key, json::Value value) { return json::Member{std::move(key), std::move(value)}; }

std::string telemetry_line(std::string_view prefix, std::vector<json::Member> members) {
  // Keys are sorted on output, so the members' order in the vector does not matter.
  return fmt::format("{} {}", prefix, json::write_compact(json::Value::object(std::move(members)), json::Order::Sorted));
}

}  // namespace

// Identifiers are written as hex and durations as fractional seconds.
std::string job_switch_line(const JobSwitchTelemetry& t) {
  return telemetry_line(
      "VASK_DROPOUT_MINER_JOB_SWITCH",
      {member("network_id", json::Value::string(to_hex(t.network_id))),
       member("new_height", json::Value::u64(t.new_height)),
       member("new_job_id", json::Value::string(to_hex(t.new_job_id))),
       member("previous_job_elapsed_seconds", json::Value::f64(seconds_of(t.previous_job_elapsed))),
       member("previous_job_id", json::Value::string(to_hex(t.previous_job_id))),
       member("previous_job_reported_work_units", json::Value::u64(t.previous_job_reported_work_units)),
       member("previous_job_search_seconds", json::Value::f64(seconds_of(t.previous_job_search))),
       member("worker", json::Value::string(t.worker))});
}

std::string winner_line(const WinnerTelemetry& t) {
  return telemetry_line("VASK_DROPOUT_MINER_WINNER",
                        {member("height", json::Value::u64(t.height)),
                         member("job_id", json::Value::string(to_hex(t.job_id))),
                         member("network_id", json::Value::string(to_hex(t.network_id))),
                         member("nonce", json::Value::u64(t.nonce)), member("worker", json::Value::string(t.worker)),
                         member("worker_job_elapsed_seconds", json::Value::f64(seconds_of(t.worker_job_elapsed))),
                         member("worker_job_reported_work_units", json::Value::u64(t.worker_job_reported_work_units)),
                         member("worker_job_search_seconds", json::Value::f64(seconds_of(t.worker_job_search)))});
}

}  // namespace vask::miner
