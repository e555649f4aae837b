#include "launch/signal_cancel.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace vask::launch {
namespace {

sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

Result<std::unique_ptr<SignalCancel>, IoError> SignalCancel::install(std::atomic<bool>& cancel) {
  const sigset_t set = termination_signals();
  sigset_t previous;
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, &previous); rc != 0) {
    return Err{IoError(rc, "block the termination signals")};
  }
  std::unique_ptr<SignalCancel> handler(new SignalCancel(cancel, previous));
  try {
    SignalCancel* self = handler.get();
    handler->thread_ = std::thread([self, set] {
      pthread_setname_np(pthread_self(), "vask-launch-sig");
      // Waits in short slices so the thread can be stopped when fetch ends.
      const timespec slice{0, 100'000'000};
      while (!self->stop_.load(std::memory_order_acquire)) {
        if (sigtimedwait(&set, nullptr, &slice) > 0) self->cancel_.store(true, std::memory_order_release);
      }
    });
  } catch (const std::system_error& e) {
    return Err{IoError(e.code().value(), "start the signal thread")};
  }
  return handler;
}

SignalCancel::~SignalCancel() {
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  // A signal that arrived after the last wait is consumed here rather than ending the process
  // with its default action once the mask is restored.
  const sigset_t set = termination_signals();
  const timespec zero{0, 0};
  while (sigtimedwait(&set, nullptr, &zero) > 0) {}
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace vask::launch
