// Bounded child processes: run one helper program, collect its standard output up to a byte
// limit, and stop it on a time limit or when the operator cancels.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "common/process.h"
#include "common/result.h"
#include "launch/acquire_error.h"

namespace vask::launch {

// The time limit: a run times out once more than this many whole seconds have passed since the
// child started (12 s or more).
inline constexpr std::uint64_t kChildTimeLimitSeconds = 11;
// The largest accepted launch-info document and relay response.
inline constexpr std::uint64_t kLaunchInfoLimit = 131072;
inline constexpr std::uint64_t kRelayResponseLimit = 4096;

// The time-limit rule: true once more than `time_limit_seconds` whole seconds have passed.
bool time_limit_passed(Nanos elapsed, std::uint64_t time_limit_seconds);

// Runs `command` through the common spawn helper (only its own standard descriptors, its own
// process group, an empty signal mask and default dispositions), with standard input and
// standard error on the null device, in the launcher's environment and working directory.
// Returns its standard output when it exits with status 0 having written at most `limit` bytes.
//
// Outcomes: Cancelled (the flag was set before the start, or while the child or its pipe was
// still open: the child is killed), Process (it could not be started, or waiting for it or
// reading its output failed), ProcessFailed (non-zero exit or killed by a signal; the output is
// dropped), Timeout (more than `time_limit_seconds` whole seconds passed, also when the child
// exited but a descendant still holds its output open; a time-out or a cancel kills the
// child's whole process group), Oversized (exit 0 with more than
// `limit` bytes). The child is reaped before the call returns, except one that a kill does not
// end within kChildEndWait (a process stuck in the kernel): the call returns then, and the child
// is reaped whenever it dies.
Result<Bytes, AcquireError> bounded_output(const ChildCommand& command, std::uint64_t limit,
                                           const std::atomic<bool>& cancel,
                                           std::uint64_t time_limit_seconds = kChildTimeLimitSeconds,
                                           Clock& clock = system_clock());

}  // namespace vask::launch
