// The fetch command's signal thread: while it lives, SIGINT, SIGTERM and SIGHUP do not end the
// process but set a cancel flag.
#pragma once

#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/result.h"
#include "launch/acquire_error.h"

namespace vask::launch {

class SignalCancel {
 public:
  // Blocks the three signals in the calling thread (threads started later inherit the mask)
  // and starts the thread that waits for them. Call before any other thread is started.
  static Result<std::unique_ptr<SignalCancel>, IoError> install(std::atomic<bool>& cancel);
  // Stops the thread and restores the calling thread's signal mask.
  ~SignalCancel();
  SignalCancel(const SignalCancel&) = delete;
  SignalCancel& operator=(const SignalCancel&) = delete;

 private:
  SignalCancel(std::atomic<bool>& cancel, sigset_t previous) : cancel_(cancel), previous_(previous) {}
  std::atomic<bool>& cancel_;
  sigset_t previous_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vask::launch
