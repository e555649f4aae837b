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

// The longest a query may take: it runs between batches, so a hung utility must not hold the
// mining loop for more than a few seconds.
inline constexpr std::chrono::seconds kNvidiaSmiTimeLimit{3};
// The most either output stream may carry: the rows of a few GPUs fit many times over.
inline constexpr std::size_t kNvidiaSmiOutputLimit = std::size_t{1} << 20;

// Why a query returned no rows: the utility failed (the message says how), or the stop flag
// ended it, which is no failure of the utility and is reported as nothing.
struct TelemetryError {
  std::string message;
  bool stopped = false;
};

// Runs nvidia-smi, found on `search_path` (a PATH value; absent: "/bin:/usr/bin"), with the
// query and format arguments, through the common spawn helper: empty standard input, only its
// standard descriptors, its own process group. Standard output and standard error are read
// together until both end, so neither pipe can fill up and stall the child. When `time_limit`
// passes, when either stream carries more than kNvidiaSmiOutputLimit bytes, or once `stop` is
// set, the child's process group is ended (a hung utility and whatever it started go together)
// and the query fails.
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
