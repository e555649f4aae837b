// The pool command's statistics: counters kept across reconnections, the periodic "MINER STATS"
// line with the GPU's telemetry (gathered on a thread of its own), the optional rehearsal
// telemetry lines, and the stop-aware sleep of the pool road.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/bytes.h"
#include "common/clock.h"
#include "common/io_error.h"
#include "common/result.h"
#include "miner/telemetry.h"

namespace vask::miner {

// The GPU a pool command mines on.
struct SelectedGpu {
  std::string uuid;  // exactly as nvidia-smi printed it
  std::int32_t index = 0;
  bool explicit_selection = false;  // chosen by --gpu or CUDA_VISIBLE_DEVICES
};

using TelemetryResult = Result<GpuTelemetryMap, TelemetryError>;

// Where the statistics lines take the GPU's telemetry from: each line uses the result of a query
// that finished since the line before (none: the line shows N/A) and starts the query for the
// next line.
class TelemetrySource {
 public:
  virtual ~TelemetrySource() = default;
  // The result of a query that finished since the last call, if one did.
  virtual std::optional<TelemetryResult> take_result() = 0;
  // Starts a query unless one still runs, or the utility of an earlier one still lives: true
  // when it started one.
  virtual bool start_query() = 0;
};

// One nvidia-smi query; it ends early, as stopped, once `cancel` is set.
using TelemetryQuery = std::function<TelemetryResult(const std::atomic<bool>& cancel)>;

// Runs the statistics queries on a thread of its own, off the mining thread, so that a slow or
// hung nvidia-smi holds up neither a batch nor a share. The thread lives as long as the poller
// (a child dies with the thread that started it), runs one query at a time and keeps the last
// result until it is taken. A query whose utility did not end when killed (one stuck in the
// driver) leaves it to a reaper; no query starts until the reaper has reaped it (where no reaper
// could start, until a wait that does not block finds it gone), so that at most one utility of
// the command lives, and the query's message says so. A query held back is no failure: it gives
// no result.
class TelemetryPoller final : public TelemetrySource {
 public:
  static Result<std::unique_ptr<TelemetryPoller>, IoError> start(TelemetryQuery query);
  // Shuts down.
  ~TelemetryPoller() override;
  TelemetryPoller(const TelemetryPoller&) = delete;
  TelemetryPoller& operator=(const TelemetryPoller&) = delete;

  std::optional<TelemetryResult> take_result() override;
  bool start_query() override;
  // Ends a running query, waits for it and for the thread; no query starts after.
  void shut_down();

 private:
  explicit TelemetryPoller(TelemetryQuery query) : query_(std::move(query)) {}
  void run();

  TelemetryQuery query_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool running_ = false;
  bool closing_ = false;
  std::optional<TelemetryResult> result_;
  // The utility of the last query that did not end when killed, until it is gone.
  std::optional<ChildLeftToReaper> left_behind_;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

inline constexpr Nanos kPoolSleepSlice = Millis{25};

// Adds without overflowing: the counters stop at their largest value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
Nanos saturating_add(Nanos a, Nanos b);
// Whole microseconds of a non-negative duration.
std::uint64_t whole_micros(Nanos d);
// Seconds with fraction.
double seconds_of(Nanos d);

class PoolMinerStatistics {
 public:
  explicit PoolMinerStatistics(Clock& clock = system_clock());

  // Prints the statistics line to `out` when at least `interval_seconds` whole seconds passed
  // since the last one (or since creation), with the telemetry of a query that finished since
  // the last line, then starts the query for the next line. A failed query degrades the line and
  // prints at most one warning per record; a query not back yet, held back, or ended by a stop,
  // only degrades it.
  void report_if_due(std::uint64_t height, std::uint64_t interval_seconds, const SelectedGpu& gpu,
                     TelemetrySource& telemetry, std::ostream& out);

  void add_work(std::uint64_t units) { work_units = saturating_add(work_units, units); }
  void add_search_time(Nanos d) { search_time = saturating_add(search_time, d); }

  Clock& clock() const { return *clock_; }

  Nanos started_at;
  Nanos last_report_at;
  Nanos search_time{0};
  Nanos search_time_at_last_report{0};
  std::uint64_t work_units = 0;
  std::uint64_t work_units_at_last_report = 0;
  std::uint64_t accepted = 0;
  std::uint64_t rejected = 0;
  std::uint64_t stale = 0;
  std::uint64_t blocks = 0;
  std::uint64_t credit_atoms = 0;
  bool telemetry_warned = false;

 private:
  Clock* clock_;
};

// The statistics line itself, from its parts (row absent: no telemetry for this line).
std::string miner_stats_line(const SelectedGpu& gpu, std::uint64_t height, double hash_rate,
                             const PoolMinerStatistics& stats, const GpuTelemetry* row, Nanos uptime);

// Sleeps `duration` in slices of at most 25 ms: true when the whole time passed, false as soon
// as the stop flag is seen.
bool pool_interruptible_sleep(const std::atomic<bool>& stop, Nanos duration, Clock& clock = system_clock());

// ---- rehearsal telemetry (standard error, only when the variable is exactly "1") ----

inline constexpr const char* kRehearsalTelemetryVariable = "VASK_DROPOUT_REHEARSAL_TELEMETRY";

// Reads one environment variable (nullopt when unset).
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
EnvironmentLookup process_environment();
bool rehearsal_telemetry_enabled(const EnvironmentLookup& environment);

struct JobSwitchTelemetry {
  Hash32 network_id{};
  std::uint64_t new_height = 0;
  Hash32 new_job_id{};
  Nanos previous_job_elapsed{0};
  Hash32 previous_job_id{};
  std::uint64_t previous_job_reported_work_units = 0;
  Nanos previous_job_search{0};
  std::string worker;
};
struct WinnerTelemetry {
  std::uint64_t height = 0;
  Hash32 job_id{};
  Hash32 network_id{};
  std::uint64_t nonce = 0;
  std::string worker;
  Nanos worker_job_elapsed{0};
  std::uint64_t worker_job_reported_work_units = 0;
  Nanos worker_job_search{0};
};
// The whole line, prefix and compact JSON with sorted keys, without the line feed.
std::string job_switch_line(const JobSwitchTelemetry& t);
std::string winner_line(const WinnerTelemetry& t);

}  // namespace vask::miner
