// The stop flag of the pool command and of block submission: SIGINT, SIGTERM and SIGHUP set it
// through the common signal thread, and the command's waits poll it. Every other thread the
// miner starts has the three signals blocked from its creation
// (start_thread_without_termination_signals), so once the handler is installed no signal can end
// the process; before that they end it as usual.
#pragma once

#include <atomic>
#include <memory>

#include "common/signal_thread.h"
#include "miner/command_error.h"

namespace vask::miner {

// The installed handler: holds the signal thread for the life of the command that installed it.
struct StopSignal {
  std::shared_ptr<std::atomic<bool>> flag;
  std::unique_ptr<SignalThread> thread;
};

// Installs the handler with a fresh stop flag (false). The failure is the signal service's error.
CommandResult<StopSignal> install_stop_signal_handler();

}  // namespace vask::miner
