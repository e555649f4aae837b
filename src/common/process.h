// Child processes and the signal state every program starts from.
//
// Every program calls reset_inherited_signals() first: a parent may leave SIGCHLD ignored (then
// the kernel reaps children by itself and every wait for a helper fails with ECHILD), and a
// write to a closed pipe or socket must come back as EPIPE rather than end the program.
//
// Every child process starts through spawn_process(): only the descriptors it is given as 0-2
// (and, when asked, one more as 3) reach it, it runs in a process group of its own with an empty
// signal mask and default signal dispositions, and end_process_group() ends it together with
// every descendant still in that group (a time-out or a cancel must not leave a grandchild
// running). A child also ends, by SIGKILL, when the thread that started it ends, however that
// happens (the program killed included): so children are started from threads that live as
// long as the child is wanted. Its own children are not followed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/io_error.h"
#include "common/result.h"

namespace vask {

// SIGCHLD back to its default action; SIGPIPE ignored.
void reset_inherited_signals();

// Opens /dev/null on each of descriptors 0, 1 and 2 that the program was started without, so
// that no file it opens later (a lock file, a proof) takes one of their numbers and receives
// what is written to standard output or error. Called first thing in main. A program that
// cannot open /dev/null for them ends with status 127.
void open_missing_standard_descriptors();

struct ChildCommand {
  std::string program;  // a path; the search path is not used
  std::vector<std::string> args;
  // Variables set in the child on top of the caller's environment (replacing equal names).
  std::vector<std::pair<std::string, std::string>> env = {};
};

// The child's standard descriptors: a descriptor of the caller, or kNullDevice.
struct ChildStdio {
  static constexpr int kNullDevice = -1;
  int in = kNullDevice;
  int out = kNullDevice;
  int err = kNullDevice;
  // A descriptor of the caller the child holds as its descriptor 3 (kNullDevice: none), such as
  // a locked file that must stay locked while the child lives.
  int held = kNullDevice;
};

// Starts `command` in the caller's environment (with command.env set) and working directory, as the leader of a new
// process group (its process group id is its pid). Returns the pid, or the failure with what was
// attempted ("start <program>").
Result<pid_t, IoError> spawn_process(const ChildCommand& command, const ChildStdio& stdio);

// Kills the process group of a child started by spawn_process and, unless `reaped`, waits for
// the child itself: without end, or for at most `wait_limit` (a child stuck in the kernel may
// not die at once). True when the child is reaped. The group's other members are reaped by
// whoever inherits them.
bool end_process_group(pid_t pid, bool reaped,
                       std::optional<std::chrono::milliseconds> wait_limit = std::nullopt);

}  // namespace vask
