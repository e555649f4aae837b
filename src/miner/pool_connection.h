// The pool command's connection loop: connect, run a session until the connection is lost,
// reconnect with a back-off, until the stop flag ends it with "Pool miner stopped.".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string_view>

#include "common/clock.h"
#include "miner/command_error.h"
#include "node/pool_error.h"

namespace vask::miner {

// The command's last line whenever a stop ends it, during start-up or later.
inline constexpr std::string_view kPoolMinerStoppedLine = "Pool miner stopped.";

inline constexpr Nanos kFirstBackOff = Millis{250};
inline constexpr Nanos kLongestBackOff = Millis{4000};
inline constexpr Nanos kLostSessionPause = Millis{250};

// The steps the loop drives; the pool command binds them to a pool client.
struct PoolConnectionSteps {
  // Opens a session; its value is the height of the pool's first job. A connect that gives up
  // for the stop flag fails with an error is_pool_connect_stopped accepts.
  std::function<node::PoolResult<std::uint64_t>()> connect;
  // Runs the session of the last successful connect.
  std::function<node::PoolResult<void>()> run_session;
  // Closes that session's connection.
  std::function<void()> close;
  // Ends and waits for what runs beside the sessions (the statistics query), once the stop ended
  // the loop and before the stopped line; may be empty.
  std::function<void()> stopping;
};

// Pool errors that only mean the pool is unreachable or the connection ended.
bool retryable_pool_error(const node::PoolError& error);

CommandResult<void> run_pool_connection_loop(const PoolConnectionSteps& steps, const std::atomic<bool>& stop,
                                             Clock& clock, std::ostream& out);

}  // namespace vask::miner
