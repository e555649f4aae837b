// The pool command's statistics: counters kept across reconnections, the periodic "MINER STATS"
// line with the GPU's telemetry, the optional rehearsal telemetry lines, and the stop-aware sleep
// of the pool road.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/clock.h"
#include "common/result.h"
#include "miner/telemetry.h"

namespace vask::miner {

// The GPU a pool command mines on.
struct SelectedGpu {
  std::string uuid;  // exactly as nvidia-smi printed it
  std::int32_t index = 0;
  bool explicit_selection = false;  // chosen by --gpu or CUDA_VISIBLE_DEVICES
};

// One nvidia-smi query, run for each statistics line that is due.
using TelemetryQuery = std::function<Result<GpuTelemetryMap, TelemetryError>()>;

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
  // since the last one (or since creation); a telemetry failure degrades the line and prints at
  // most one warning per record. A query ended by the stop flag prints nothing: the command is
  // stopping, and the next line (if any) is due as before.
  void report_if_due(std::uint64_t height, std::uint64_t interval_seconds, const SelectedGpu& gpu,
                     const TelemetryQuery& telemetry, std::ostream& out);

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
