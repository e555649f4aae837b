// The launcher program: command line, the schedule and verify documents, and fetch with its
// signal thread. The shipped main and the test-flavour launcher are thin shells over run().
#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include "common/json.h"
#include "launch/acquire.h"
#include "launch/verification.h"
#include "pins/launcher.h"

namespace vask::launch {

inline constexpr std::string_view kProgramName = "vask-launch";
inline constexpr std::string_view kProgramVersion = pins::kLauncherVersion;

// The source release: one day before the mining start.
inline constexpr std::uint64_t kSourceRelease = pins::kSourceRelease;
inline constexpr std::uint64_t kPreparationSeconds = 86400;
static_assert(kMiningStart - kSourceRelease == kPreparationSeconds);

// The schedule document of `schedule` (members sorted when written).
json::Value schedule_document(const LaunchConfig& config);
// The verify document of `verify`.
json::Value verify_document(const VerifiedLaunchBeacon& verified);
// Pretty JSON, members sorted by name, one final line feed.
std::string write_document(const json::Value& document);

// Runs the program on its arguments (without the program name). Returns the exit status:
// 0 success (or help), 1 a failed command ("Error: " and the failure's name form on `err`; a
// document or help that standard output did not take included), 2 a usage error.
int run(std::span<const std::string> args, const LaunchConfig& config, std::ostream& out, std::ostream& err);

}  // namespace vask::launch
