// The signal thread: while it lives, SIGINT, SIGTERM and SIGHUP do not end the process but set a
// shared flag (the launcher's cancel flag, the miner's stop flag), which the program's waits poll.
// The flag is only ever set, never cleared.
//
// The contract with the program's other threads: install() blocks the three signals in the
// calling thread, and threads started later inherit that mask. A thread started before the
// signal thread is installed must be started with them already blocked
// (start_thread_without_termination_signals), or the kernel may deliver a signal to it and end
// the process with the default action.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "common/io_error.h"
#include "common/result.h"

namespace vask {

// The longest a wait that a stop flag can end goes without reading the flag: a stop is honoured
// within this time wherever the program waits (sockets, the worker, helper processes).
inline constexpr std::chrono::milliseconds kStopPollSlice{100};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread while it lives and restores the
// thread's previous mask after.
class TerminationSignalsBlocked {
 public:
  TerminationSignalsBlocked();
  ~TerminationSignalsBlocked();
  TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
  TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
  bool blocked_ = false;
};

// Starts a thread that has the three signals blocked from its creation, so that none reaches it
// before the signal thread takes them (which, if it came first, would end the process with the
// default action). Throws std::system_error as std::thread does.
template <typename Body>
std::thread start_thread_without_termination_signals(Body&& body) {
  const TerminationSignalsBlocked blocked;
  return std::thread(std::forward<Body>(body));
}

class SignalThread {
 public:
  // Blocks the three signals in the calling thread and starts the thread that waits for them
  // and sets `flag`; the thread holds its own share of the flag.
  static Result<std::unique_ptr<SignalThread>, IoError> install(std::shared_ptr<std::atomic<bool>> flag);
  // Stops the thread and restores the calling thread's signal mask.
  ~SignalThread();
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

  const std::shared_ptr<std::atomic<bool>>& flag() const { return flag_; }

 private:
  SignalThread(std::shared_ptr<std::atomic<bool>> flag, sigset_t previous)
      : flag_(std::move(flag)), previous_(previous) {}
  std::shared_ptr<std::atomic<bool>> flag_;
  sigset_t previous_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vask
