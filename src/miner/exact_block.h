// Exact-block submission: the last stage of the block road. The frozen template, the prover's
// transparent proof and the fixed-artifact record become exactly one block, which is offered to
// the node in passes until an answer ends the loop, the retry budget is spent or the operator
// interrupts. The block is never changed or rebuilt.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "consensus/block.h"
#include "miner/command.h"
#include "miner/command_error.h"
#include "miner/config.h"
#include "node/p2p_client.h"

namespace vask::miner {

inline constexpr std::uint64_t kTransparentProofFileLimit = 13'631'488;
inline constexpr Nanos kExactBlockRetryBudget = std::chrono::seconds(1200);
inline constexpr Nanos kExactBlockPause = std::chrono::seconds(2);
inline constexpr Nanos kExactBlockPauseStep = std::chrono::milliseconds(100);

struct ExactBlockOutcome {
  struct Accepted {
    node::SocketAddress node;
    bool operator==(const Accepted&) const = default;
  };
  struct Stale {
    Hash32 tip{};
    bool operator==(const Stale&) const = default;
  };
  struct Rejected {
    bool operator==(const Rejected&) const = default;
  };
  struct Incompatible {
    std::string message;
    node::SocketAddress node;
    bool operator==(const Incompatible&) const = default;
  };
  struct RetryBudgetExceeded {
    bool operator==(const RetryBudgetExceeded&) const = default;
  };
  struct Interrupted {
    bool operator==(const Interrupted&) const = default;
  };

  std::variant<Accepted, Stale, Rejected, Incompatible, RetryBudgetExceeded, Interrupted> value;
  bool operator==(const ExactBlockOutcome&) const = default;
};

// One submission of a copy of the block to one node, ending by `deadline` (on the loop clock's
// monotonic scale) or soon after the stop flag is set.
using ExactBlockSubmit = std::function<node::P2pResult<node::BlockSubmissionResult>(
    const node::SocketAddress& node, consensus::Block block, bool allow_public_peers, Nanos deadline,
    const std::atomic<bool>& stop)>;

// The retry loop. Nodes are tried in the order: `primary`, then each of `nodes` that differs
// from it. The deadline is on `clock`'s monotonic scale.
ExactBlockOutcome retry_exact_block_with(const std::vector<node::SocketAddress>& nodes,
                                         const node::SocketAddress& primary, const consensus::Block& block,
                                         Nanos deadline, const std::atomic<bool>& stop, bool allow_public_peers,
                                         Clock& clock, const ExactBlockSubmit& submit);

// The peer road's cancellable submission with the template tool limits and the config's pins.
ExactBlockSubmit node_exact_block_submit(const MinerConfig& config);

// The submit-v4-template subcommand, with the clock and the submission function it passes to
// the loop (the shipped program: the real clock and node_exact_block_submit).
CommandResult<void> run_submit_v4_template(const SubmitV4Template& command, const MinerConfig& config,
                                           std::ostream& out, Clock& clock, const ExactBlockSubmit& submit);

}  // namespace vask::miner
