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

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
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
// attempted ("start <program>"), a failure in the child before the program runs included. The
// child needs few descriptors of its own for placing what it is given (the null device, and a
// copy of a given descriptor that sits where another goes), so it starts under a small
// descriptor limit.
Result<pid_t, IoError> spawn_process(const ChildCommand& command, const ChildStdio& stdio);

// How long ending a child waits for it after the kill of its group. A process stuck in the
// kernel (a hung driver call, the usual form of a hung GPU utility) does not die from SIGKILL
// until the call returns, and a stop or a failure must still end in time.
inline constexpr std::chrono::milliseconds kChildEndWait{2000};

// How end_process_group left the child.
// This call reaped it: its wait status.
struct ChildReaped {
  int status = 0;
};
// It did not die within kChildEndWait of the kill: a reaper thread reaps it whenever it dies
// (no zombie for the program's life). `reaped` is set once it has; copies share it. Where no
// thread could be started for it, `reaped` is null and nothing reaps it: the caller may wait for
// it without blocking (waitpid with WNOHANG), and must not take its number for a live child's
// once that wait has reaped it.
struct ChildLeftToReaper {
  pid_t pid = 0;
  std::shared_ptr<const std::atomic<bool>> reaped;
};
// The caller had reaped it already: nothing was done.
struct ChildAlreadyReaped {};
// The wait for it failed (the child is not this program's to wait for, say): why.
struct ChildWaitFailed {
  IoError error;
};
using ChildEnd = std::variant<ChildReaped, ChildLeftToReaper, ChildAlreadyReaped, ChildWaitFailed>;

// Starts a detached thread running `body`; throws std::system_error when no thread can be had.
using ThreadStart = std::function<void(std::function<void()> body)>;
// The usual one: a std::thread started with the termination signals blocked, then detached.
void start_detached_thread(std::function<void()> body);

// Ends a child started by spawn_process: kills the process group spawn_process made for it (the
// one numbered by its pid, whichever group it is in now), once, and waits at most kChildEndWait
// for the child and for every live process of that group: a process the kill reaches may hold
// what the child was given (a lock among them) until it is gone. A zombie holds nothing and is
// not waited for, nor reaped: whoever inherited it reaps it. A process that left the group is
// out of reach. A child reaped within the wait is ChildReaped even when a member of its group
// still lives at its end. A child not reaped by then is left to a reaper, started with
// `start_reaper`; it is neither waited for nor killed again. A child already `reaped` is left
// alone: its process group id may by then belong to another program.
ChildEnd end_process_group(pid_t pid, bool reaped, const ThreadStart& start_reaper = start_detached_thread);

}  // namespace vask
