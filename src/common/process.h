// Child processes and the signal state every program starts from.
//
// Every program calls reset_inherited_signals() first: a parent may leave SIGCHLD ignored (then
// the kernel reaps children by itself and every wait for a helper fails with ECHILD), and a
// write to a closed pipe or socket must come back as EPIPE rather than end the program.
//
// Every child process starts through spawn_process(): only the descriptors it is given as 0-2
// reach it, it runs in a process group of its own with an empty signal mask and default signal
// dispositions, and end_process_group() ends it together with every descendant still in that
// group (a time-out or a cancel must not leave a grandchild running).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "common/io_error.h"
#include "common/result.h"

namespace vask {

// SIGCHLD back to its default action; SIGPIPE ignored.
void reset_inherited_signals();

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
};

// Starts `command` in the caller's environment (with command.env set) and working directory, as the leader of a new
// process group (its process group id is its pid). Returns the pid, or the failure with what was
// attempted ("start <program>").
Result<pid_t, IoError> spawn_process(const ChildCommand& command, const ChildStdio& stdio);

// Kills the process group of a child started by spawn_process and, unless `reaped`, waits for
// the child itself. The group's other members are reaped by whoever inherits them.
void end_process_group(pid_t pid, bool reaped);

}  // namespace vask
