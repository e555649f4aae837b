#include "miner/pool_connection.h"

#include <algorithm>
#include <ostream>

#include "miner/pool_statistics.h"
#include "node/pool_client.h"

namespace vask::miner {

using node::PoolErrorKind;

bool retryable_pool_error(const node::PoolError& error) {
  return error.kind() == PoolErrorKind::Io || error.kind() == PoolErrorKind::ConnectionClosed ||
         error.kind() == PoolErrorKind::MessageCountLimit;
}

CommandResult<void> run_pool_connection_loop(const PoolConnectionSteps& steps, const std::atomic<bool>& stop,
                                             Clock& clock, std::ostream& out) {
  Nanos back_off = kFirstBackOff;
  while (!stop.load()) {
    auto height = steps.connect();
    if (!height) {
      const node::PoolError& error = height.error();
      // A connect the stop flag cut short is the stop itself, not an unreachable pool.
      if (stop.load() && node::is_pool_connect_stopped(error)) break;
      if (error.kind() == PoolErrorKind::PayoutAuthentication) {
        return Err{CommandError::plain(
            "this pool does not allow address-only mining; the pool operator must enable address-only payouts")};
      }
      if (!retryable_pool_error(error)) return Err{CommandError::wrap(error)};
      out << "Pool unavailable (" << error.message() << "); retrying..." << std::endl;
      if (!pool_interruptible_sleep(stop, back_off, clock)) break;
      back_off = std::min(back_off * 2, kLongestBackOff);
      continue;
    }
    out << "Connected to pool at height " << *height << "." << std::endl;
    auto session = steps.run_session();
    if (session) break;
    // A failure seen after the operator asked to stop is the stop's doing (a batch or a share
    // wait cut short), not a fault of the pool.
    if (stop.load()) break;
    if (!retryable_pool_error(session.error())) return Err{CommandError::wrap(session.error())};
    out << "Pool connection lost (" << session.error().message() << "); reconnecting..." << std::endl;
    if (!pool_interruptible_sleep(stop, kLostSessionPause, clock)) break;
    steps.close();
    back_off = Millis{500};
  }
  if (steps.stopping) steps.stopping();
  out << kPoolMinerStoppedLine << std::endl;
  return ok_void;
}

}  // namespace vask::miner
