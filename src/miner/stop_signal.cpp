/*
 * Installs the stop handler: a fresh false flag is shared with the signal thread, and the thread's
 * install failure becomes a command error.
 */
#include "miner/stop_signal.h"

namespace vask::miner {

CommandResult<StopSignal> install_stop_signal_handler() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto thread = SignalThread::install(flag);
  if (!thread.ok()) return Err{CommandError::wrap(std::move(thread).error())};
  return StopSignal{std::move(flag), std::move(thread).value()};
}

}  // namespace vask::miner
