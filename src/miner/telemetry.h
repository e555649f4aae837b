// GPU identity and telemetry from the NVIDIA utility nvidia-smi, read as CSV: one query per
// call, nothing cached.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/process.h"
#include "common/result.h"

namespace vask::miner {

struct GpuTelemetry {
  std::string uuid;  // "GPU-" and a UUID in the 8-4-4-4-12 form, as the utility printed it
  // Absent when the utility reports no value; finite and not negative when present. Units are
  // the utility's own.
  std::optional<double> power_draw;
  std::optional<double> power_limit;
  std::optional<double> temperature;
  std::optional<double> fan_speed;
  std::optional<double> utilization;
  std::optional<double> graphics_clock;
  std::optional<double> memory_clock;
  std::optional<double> memory_used;
  std::optional<double> memory_total;
};

// By GPU index, ascending; at least one row, indexes and UUIDs (ignoring ASCII case) unique.
using GpuTelemetryMap = std::map<std::int32_t, GpuTelemetry>;

inline constexpr std::string_view kNvidiaSmi = "nvidia-smi";
inline constexpr std::string_view kQueryArgument =
    "--query-gpu=index,uuid,power.draw,power.limit,temperature.gpu,fan.speed,utilization.gpu,"
    "clocks.current.graphics,clocks.current.memory,memory.used,memory.total";
inline constexpr std::string_view kFormatArgument = "--format=csv,noheader,nounits";

// The longest a query may take in the shipped program. The utility can take seconds on hosts with
// many GPUs or without persistence mode, and no query holds up the mining (the pool command's
// statistics queries run on a thread of their own), so the limit only catches a hung utility.
inline constexpr std::chrono::seconds kNvidiaSmiTimeLimit{60};
// The most of the utility's own text (its standard error, a field it printed) that a message
// quotes; a longer text is cut there.
inline constexpr std::size_t kNvidiaSmiQuoteLimit = 256;
// After the utility exited, the longest its pipes are still read: a process it left behind may
// hold them open for ever.
inline constexpr std::chrono::milliseconds kNvidiaSmiDrainTime{200};
// The most either output stream may carry: the rows of a few GPUs fit many times over.
inline constexpr std::size_t kNvidiaSmiOutputLimit = std::size_t{1} << 20;

// Why a query returned no rows: the utility failed (the message says how), or the stop flag
// ended it, which is no failure of the utility and is reported as nothing. A utility that did
// not end when killed (stuck in the driver) is left to a reaper and carried here, whatever ended
// the query, so that the caller can tell when it is gone.
struct TelemetryError {
  std::string message;
  bool stopped = false;
  std::optional<ChildLeftToReaper> left_behind = std::nullopt;
};

// Runs nvidia-smi, found on `search_path` (a PATH value; absent: "/bin:/usr/bin"), with the
// query and format arguments, through the common spawn helper: empty standard input, only its
// standard descriptors, its own process group. Standard output and standard error are read
// together, so neither pipe can fill up and stall the child, until both end or, once the utility
// itself exited, for kNvidiaSmiDrainTime more; then its process group is ended (whatever it left
// behind goes with it) and what was read is parsed. When `time_limit` passes before the utility
// exited, when either stream carries more than kNvidiaSmiOutputLimit bytes, or once `stop` is set,
// the process group is ended at once and the query fails; a utility that then does not end
// within kChildEndWait is left behind (the message adds "and did not end when killed"). Text of
// the utility's that a message quotes has its control characters escaped and is cut to
// kNvidiaSmiQuoteLimit bytes.
Result<GpuTelemetryMap, TelemetryError> query_nvidia_smi(const std::optional<std::string>& search_path,
                                                         const std::atomic<bool>* stop = nullptr,
                                                         std::chrono::seconds time_limit = kNvidiaSmiTimeLimit);

// The checks of the utility's output, after it exited successfully (for tests of the grammar).
Result<GpuTelemetryMap, std::string> parse_nvidia_smi_output(std::string_view output);

// One numeric field (`line_index` counts lines from 0): absent for an empty field, a lone minus
// sign or a field that contains "N/A" or "NOT SUPPORTED" in any case; otherwise a decimal
// number (sign, digits, fraction, exponent; the words for infinity and not-a-number parse and
// are then out of range) that is finite and not negative.
Result<std::optional<double>, std::string> parse_optional_number(std::string_view field, std::size_t line_index);

// Exactly 40 bytes: "GPU-", then hexadecimal digits of either case with hyphens at positions 12,
// 17, 22 and 27.
bool valid_gpu_uuid(std::string_view text);

}  // namespace vask::miner
