#include "common/signal_thread.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace vask {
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

TerminationSignalsBlocked::TerminationSignalsBlocked() {
  const sigset_t set = termination_signals();
  blocked_ = pthread_sigmask(SIG_BLOCK, &set, &previous_) == 0;
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() {
  if (blocked_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

Result<std::unique_ptr<SignalThread>, IoError> SignalThread::install(std::shared_ptr<std::atomic<bool>> flag) {
  const sigset_t set = termination_signals();
  sigset_t previous;
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, &previous); rc != 0) {
    return Err{IoError(rc, "block the termination signals")};
  }
  std::unique_ptr<SignalThread> handler(new SignalThread(std::move(flag), previous));
  try {
    SignalThread* self = handler.get();
    handler->thread_ = std::thread([self, set, flag = self->flag_] {
      pthread_setname_np(pthread_self(), "vask-signals");
      // Waits in short slices so the thread can be stopped when its owner ends.
      const timespec slice{0, 100'000'000};
      while (!self->stop_.load(std::memory_order_acquire)) {
        if (sigtimedwait(&set, nullptr, &slice) > 0) flag->store(true, std::memory_order_release);
      }
    });
  } catch (const std::system_error& e) {
    return Err{IoError(e.code().value(), "start the signal thread")};
  }
  return handler;
}

SignalThread::~SignalThread() {
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  // A signal that arrived after the last wait is consumed here rather than ending the process
  // with its default action once the mask is restored.
  const sigset_t set = termination_signals();
  const timespec zero{0, 0};
  while (sigtimedwait(&set, nullptr, &zero) > 0) {}
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace vask
