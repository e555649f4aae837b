// One connected pool session of the pool command: searches the pool's current job batch after
// batch, reports the work done, prints the statistics when due, follows job updates, submits the
// shares found and counts the pool's verdicts. It ends with success once the stop flag is set
// and with the pool error otherwise; the command decides whether to reconnect.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "miner/config.h"
#include "node/pool_client.h"
#include "node/pool_error.h"
#include "node/pool_search.h"
#include "miner/pool_statistics.h"

namespace vask::miner {

inline constexpr Nanos kShareRetryWait = Millis{250};

// Printed when a share kept from a lost connection is not sent because the new session's job is
// another: the operator learns which share went unanswered and why.
inline constexpr std::string_view kDroppedShareLine =
    "Pool share {} of job {} dropped: its verdict was lost with the connection and its job is no longer current.";

// A found share whose verdict never came because the connection was lost (at its submission, in
// its verdict wait, or already at the batch's progress report). The next session submits it
// first when its first job is still the share's job, and drops it otherwise with
// kDroppedShareLine.
struct PendingShare {
  Hash32 job_id{};
  std::uint64_t nonce = 0;
  bool operator==(const PendingShare&) const = default;
};

// What the session needs besides the client and the searcher.
struct PoolSessionContext {
  Hash32 network_id{};  // the compiled network's identifier, for the rehearsal lines
  std::uint64_t report_interval_seconds = 5;
  std::string worker;
  SelectedGpu gpu;
  std::uint32_t batch_size = kPoolBatchSize;
  TelemetrySource* telemetry = nullptr;  // none: no statistics lines
  EnvironmentLookup environment = process_environment();
  std::ostream* out = nullptr;  // statistics lines and warnings
  std::ostream* err = nullptr;  // rehearsal telemetry lines
};

// The batch's nonce count as work: min(batch, 2^64 - start).
std::uint64_t batch_work_units(std::uint64_t batch_size, std::uint64_t start);

// `pending` carries a share across sessions: read (and cleared) at the start, set when this
// session loses its connection while a share waits for its verdict.
node::PoolResult<void> mine_production_v4_pool_session(node::PoolClient& client,
                                                       node::ProductionV4PersistentPoolSearcher& searcher,
                                                       const std::atomic<bool>& stop, PoolMinerStatistics& statistics,
                                                       const PoolSessionContext& context,
                                                       std::optional<PendingShare>& pending);

}  // namespace vask::miner
