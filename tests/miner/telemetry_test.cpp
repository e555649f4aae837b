// The nvidia-smi query with fake scripts first on the search path, and the grammar of its
// output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "miner/telemetry.h"
#include "support/observe.h"
#include "support/temp_dir.h"

namespace vask::miner {
namespace {

using test_support::process_gone;
using test_support::TempDir;

constexpr std::string_view kUuid0 = "GPU-0a1b2c3d-4e5f-6789-abcd-ef0123456789";
constexpr std::string_view kUuid1 = "GPU-AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

std::string row(std::string_view index, std::string_view uuid, std::string_view numbers) {
  return std::string(index) + ", " + std::string(uuid) + ", " + std::string(numbers);
}
const std::string kNumbers = "250.5, 350.00, 61, [N/A], 97, 2520, 10501, 20000, 24564";

std::string error_of(std::string_view output) {
  auto parsed = parse_nvidia_smi_output(output);
  return parsed.ok() ? "parsed" : parsed.error();
}

// A directory holding an nvidia-smi script with the given body.
struct FakeSmi {
  TempDir dir{"vask-fake-smi"};
  explicit FakeSmi(const std::string& body, bool executable = true) {
    const auto path = dir / "nvidia-smi";
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), executable ? 0755 : 0644);
  }
  std::string search_path() const { return dir.path().string() + ":/usr/bin:/bin"; }
};

TEST(TelemetryOutput, ParsesRows) {
  const std::string output = row("1", kUuid1, "-, 0, -0, 12.5e1, .5, 1., N/A, [Not Supported], 3") + "\r\n" +
                             row("+0", kUuid0, kNumbers) + "\n\n";
  auto rows = parse_nvidia_smi_output(output);
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->begin()->first, 0);
  const GpuTelemetry& first = rows->at(0);
  EXPECT_EQ(first.uuid, kUuid0);
  EXPECT_EQ(first.power_draw, 250.5);
  EXPECT_EQ(first.temperature, 61.0);
  EXPECT_FALSE(first.fan_speed);
  EXPECT_EQ(first.memory_total, 24564.0);
  const GpuTelemetry& second = rows->at(1);
  EXPECT_FALSE(second.power_draw);
  EXPECT_EQ(second.power_limit, 0.0);
  EXPECT_EQ(second.temperature, 0.0);
  EXPECT_EQ(second.fan_speed, 125.0);
  EXPECT_EQ(second.utilization, 0.5);
  EXPECT_EQ(second.graphics_clock, 1.0);
  EXPECT_FALSE(second.memory_clock);
  EXPECT_FALSE(second.memory_used);
}

TEST(TelemetryOutput, RefusedOutputs) {
  const std::string good = row("0", kUuid0, kNumbers);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {good + "\n\n" + row("x", kUuid1, kNumbers), "nvidia-smi row 3 has an invalid GPU index"},
      {row("3.0", kUuid0, kNumbers), "nvidia-smi row 1 has an invalid GPU index"},
      {row("", kUuid0, kNumbers), "nvidia-smi row 1 has an invalid GPU index"},
      {row("+", kUuid0, kNumbers), "nvidia-smi row 1 has an invalid GPU index"},
      {row("2147483648", kUuid0, kNumbers), "nvidia-smi row 1 has an invalid GPU index"},
      {row("-1", kUuid0, kNumbers), "nvidia-smi row 1 has an invalid GPU identity"},
      {row("0", "GPU-0a1b2c3d4-e5f-6789-abcd-ef0123456789", kNumbers), "nvidia-smi row 1 has an invalid GPU identity"},
      {row("0", std::string(kUuid0.substr(0, 39)), kNumbers), "nvidia-smi row 1 has an invalid GPU identity"},
      {row("0", std::string(kUuid0) + "0", kNumbers), "nvidia-smi row 1 has an invalid GPU identity"},
      {row("0", "GPX-0a1b2c3d-4e5f-6789-abcd-ef0123456789", kNumbers), "nvidia-smi row 1 has an invalid GPU identity"},
      {good + ",", "nvidia-smi row 1 has 12 columns instead of 11"},
      {"0, " + std::string(kUuid0), "nvidia-smi row 1 has 2 columns instead of 11"},
      {row("0", kUuid0, "12 W, 1, 1, 1, 1, 1, 1, 1, 1"), "nvidia-smi row 1 contains an invalid number: 12 W"},
      {row("0", kUuid0, "0x10, 1, 1, 1, 1, 1, 1, 1, 1"), "nvidia-smi row 1 contains an invalid number: 0x10"},
      {row("0", kUuid0, "1e, 1, 1, 1, 1, 1, 1, 1, 1"), "nvidia-smi row 1 contains an invalid number: 1e"},
      {row("0", kUuid0, "., 1, 1, 1, 1, 1, 1, 1, 1"), "nvidia-smi row 1 contains an invalid number: ."},
      {row("0", kUuid0, "-1, 1, 1, 1, 1, 1, 1, 1, 1"), "nvidia-smi row 1 contains an out-of-range number: -1"},
      {row("0", kUuid0, "nan, 1, 1, 1, 1, 1, 1, 1, 1"), "nvidia-smi row 1 contains an out-of-range number: nan"},
      {row("0", kUuid0, "1, inf, 1, 1, 1, 1, 1, 1, 1"), "nvidia-smi row 1 contains an out-of-range number: inf"},
      {row("0", kUuid0, "1e400, 1, 1, 1, 1, 1, 1, 1, 1"), "nvidia-smi row 1 contains an out-of-range number: 1e400"},
      {good + "\n" + row("0", kUuid1, kNumbers), "nvidia-smi returned duplicate GPU index 0"},
      {good + "\n" + row("1", "GPU-0A1B2C3D-4E5F-6789-ABCD-EF0123456789", kNumbers),
       "nvidia-smi returned duplicate GPU UUIDs"},
      {"\n  \n\r\n", "nvidia-smi returned no GPU telemetry rows"},
      {"", "nvidia-smi returned no GPU telemetry rows"},
      {good + "\xff", "nvidia-smi returned output that is not UTF-8"},
  };
  for (const auto& [output, expected] : cases) {
    SCOPED_TRACE(output);
    EXPECT_EQ(error_of(output), expected);
  }
}

TEST(TelemetryOutput, GpuUuids) {
  EXPECT_TRUE(valid_gpu_uuid(kUuid0));
  EXPECT_TRUE(valid_gpu_uuid(kUuid1));
  EXPECT_FALSE(valid_gpu_uuid("gpu-0a1b2c3d-4e5f-6789-abcd-ef0123456789"));
  EXPECT_FALSE(valid_gpu_uuid("GPU-0a1b2c3d-4e5f-6789-abcd-ef012345678g"));
  EXPECT_FALSE(valid_gpu_uuid("GPU-0a1b2c3d-4e5f-6789-abcd_ef0123456789"));
}

TEST(TelemetryQuery, RunsTheFakeUtility) {
  // The script checks its arguments and that its standard input is empty.
  FakeSmi smi(std::string("[ \"$1\" = \"") + std::string(kQueryArgument) + "\" ] || exit 9\n[ \"$2\" = \"" +
              std::string(kFormatArgument) + "\" ] || exit 9\n[ $# -eq 2 ] || exit 9\n" +
              "[ -z \"$(cat)\" ] || exit 8\n" + "echo '" + row("0", kUuid0, kNumbers) + "'\n");
  auto rows = query_nvidia_smi(smi.search_path());
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  EXPECT_EQ(rows->at(0).power_draw, 250.5);
}

TEST(TelemetryQuery, Failures) {
  {
    FakeSmi smi("echo 'driver not loaded' >&2\necho ignored\nexit 3\n");
    EXPECT_EQ(query_nvidia_smi(smi.search_path()).error().message, "nvidia-smi exited with exit status: 3: driver not loaded");
  }
  {
    FakeSmi smi("exit 4\n");
    EXPECT_EQ(query_nvidia_smi(smi.search_path()).error().message, "nvidia-smi exited with exit status: 4");
  }
  {
    FakeSmi smi("kill -KILL $$\n");
    EXPECT_EQ(query_nvidia_smi(smi.search_path()).error().message, "nvidia-smi exited with signal: 9 (SIGKILL)");
  }
  {
    FakeSmi smi("echo hi\n", /*executable=*/false);
    TempDir empty("vask-no-smi");
    EXPECT_EQ(query_nvidia_smi(empty.path().string()).error().message,
              "could not start nvidia-smi: No such file or directory (os error 2)");
    EXPECT_EQ(query_nvidia_smi(smi.dir.path().string()).error().message,
              "could not start nvidia-smi: Permission denied (os error 13)");
  }
}

// Standard error is read beside standard output: a full stderr pipe cannot stall the utility.
TEST(TelemetryQuery, MegabyteOnStandardErrorBeforeTheRows) {
  FakeSmi smi("head -c 1048576 /dev/zero | tr '\\0' 'e' >&2\necho '" + row("0", kUuid0, kNumbers) + "'\n");
  auto rows = query_nvidia_smi(smi.search_path());
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  EXPECT_EQ(rows->size(), 1u);
}

// More than the cap on either stream fails the query and ends the utility.
TEST(TelemetryQuery, OutputBeyondTheCapFails) {
  const std::string flood = "head -c 1048577 /dev/zero | tr '\\0' 'x'";
  const std::pair<std::string, std::string> cases[] = {
      {flood + "\necho '" + row("0", kUuid0, kNumbers) + "'\n", "nvidia-smi wrote more than 1048576 bytes to its standard output"},
      {flood + " >&2\necho '" + row("0", kUuid0, kNumbers) + "'\n", "nvidia-smi wrote more than 1048576 bytes to its standard error"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(expected);
    FakeSmi smi(body);
    auto result = query_nvidia_smi(smi.search_path());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, expected);
    EXPECT_FALSE(result.error().stopped);
  }
}

// Text of the utility's reaches a message with its control characters escaped, and cut after
// 256 bytes: from its standard error and from a field it printed.
TEST(TelemetryQuery, QuotedTextIsEscapedAndCut) {
  const std::string megabyte = "head -c 1000000 /dev/zero | tr '\\0' 'e'";
  const std::string cut_errors = std::string(256, 'e') + " … (cut, 1000000 bytes in all)";
  const std::pair<std::string, std::string> cases[] = {
      {"printf 'bad \\033[31mred\\007\\n' >&2\nexit 1\n",
       "nvidia-smi exited with exit status: 1: bad \\u001b[31mred\\u0007"},
      {megabyte + " >&2\nexit 1\n", "nvidia-smi exited with exit status: 1: " + cut_errors},
      {"printf '0, " + std::string(kUuid0) + ", 1\\0332, 1, 1, 1, 1, 1, 1, 1, 1\\n'\n",
       "nvidia-smi row 1 contains an invalid number: 1\\u001b2"},
      {"printf '0, " + std::string(kUuid0) + ", 1'\n" + megabyte + "\nprintf ', 1, 1, 1, 1, 1, 1, 1, 1\\n'\n",
       "nvidia-smi row 1 contains an invalid number: 1" + std::string(255, 'e') + " … (cut, 1000001 bytes in all)"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    FakeSmi smi(body);
    auto result = query_nvidia_smi(smi.search_path());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, expected);
  }
  // A cut never splits a character: "é" is two bytes, and the 256th byte would be the first of one.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\u00e9";
  EXPECT_EQ(error_of(row("0", kUuid0, "x" + accents + ", 1, 1, 1, 1, 1, 1, 1, 1")),
            "nvidia-smi row 1 contains an invalid number: x" + accents.substr(0, 254) + " … (cut, 401 bytes in all)");
}

// How a query of a utility that does not finish ends: by its time limit (a failed query) or by
// the stop flag (a stopped one), with this message before what ending the utility adds to it.
struct QueryEnd {
  const char* name;
  bool stop;
  std::string message;
};
const QueryEnd kQueryEnds[] = {
    {"time limit", false, "nvidia-smi did not finish within 2 s"},
    {"stop flag", true, "nvidia-smi was stopped before it finished"},
};

// Runs the query of `smi`, ended as `end` says: by a time limit of 2 s, or by the stop flag once
// `ready()` holds (past the tests' bound for an event the test fails, and the flag ends the query
// all the same), under a limit far beyond the test's own.
Result<GpuTelemetryMap, TelemetryError> query_ended(const FakeSmi& smi, const QueryEnd& end,
                                                    const std::function<bool()>& ready) {
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    if (!end.stop) return;
    EXPECT_TRUE(test_support::within(test_support::kEventWait, ready)) << "the utility never got to the stop";
    stop.store(true);
  });
  auto result = query_nvidia_smi(smi.search_path(), &stop, std::chrono::seconds(end.stop ? 3600 : 2));
  stopper.join();
  return result;
}

// A utility that answered and then hangs is ended, with everything it started, by the time limit
// or by the stop flag.
TEST(TelemetryQuery, HungUtilityEndsAtTheTimeLimitOrTheStop) {
  for (const QueryEnd& c : kQueryEnds) {
    SCOPED_TRACE(c.name);
    TempDir marks("vask-smi-marks");
    const std::string pid_file = (marks / "grandchild").string();
    FakeSmi smi("echo '" + row("0", kUuid0, kNumbers) + "'\nsleep 300 &\necho $! > '" + pid_file + "'\nwait\n");
    auto result = query_ended(
        smi, c, [&] { return std::filesystem::exists(pid_file) && std::filesystem::file_size(pid_file) > 0; });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().stopped, c.stop);
    int grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(process_gone(grandchild));
  }
}

// A utility that a kill does not end (stuck in the driver; here it has left the process group
// the kill reaches) is left behind once the time limit or the stop ended the query: the message
// says so, and the failure carries it, with the flag the reaper sets once it has reaped it.
TEST(TelemetryQuery, UtilityThatDoesNotEndWhenKilledIsLeftBehind) {
  for (const QueryEnd& c : kQueryEnds) {
    SCOPED_TRACE(c.name);
    TempDir marks("vask-smi-marks");
    const auto pid_file = marks / "utility";
    FakeSmi smi("echo $$ > '" + pid_file.string() + "'\nexec '" + VASK_LEAVE_GROUP + "' /bin/sleep 300\n");
    // Stopped once it is out of the group the kill reaches.
    auto result = query_ended(smi, c, [&] {
      int pid = 0;
      std::ifstream(pid_file) >> pid;
      return pid > 0 && ::getpgid(pid) != pid;
    });
    int utility = 0;
    std::ifstream(pid_file) >> utility;
    ASSERT_GT(utility, 0);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.message + " and did not end when killed");
    EXPECT_EQ(result.error().stopped, c.stop);
    ASSERT_TRUE(result.error().left_behind.has_value());
    const ChildLeftToReaper& left = *result.error().left_behind;
    EXPECT_EQ(left.pid, utility);
    EXPECT_TRUE(test_support::running(utility));
    EXPECT_FALSE(left.reaped->load());

    ::kill(utility, SIGKILL);
    EXPECT_TRUE(test_support::within(test_support::kGoneWait, [&] { return left.reaped->load(); }));
    EXPECT_EQ(test_support::process_state(utility), 0);
  }
}

// A utility that printed its rows and exited is done, although a process it left behind still
// holds its output open: the rows come before the time limit, and what it left is ended.
TEST(TelemetryQuery, ExitedUtilityIsDoneWhileItsLeftoverHoldsTheOutput) {
  TempDir marks("vask-smi-marks");
  const std::string pid_file = (marks / "leftover").string();
  FakeSmi smi("echo '" + row("0", kUuid0, kNumbers) + "'\nsleep 300 &\necho $! > '" + pid_file + "'\n");
  auto rows = query_nvidia_smi(smi.search_path(), nullptr, std::chrono::seconds(1));
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  EXPECT_EQ(rows->at(0).power_draw, 250.5);
  int leftover = 0;
  std::ifstream(pid_file) >> leftover;
  ASSERT_GT(leftover, 0);
  EXPECT_TRUE(process_gone(leftover));
}

}  // namespace
}  // namespace vask::miner
