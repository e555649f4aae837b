// The miner's two conversations with a node, each over a fresh peer connection that is closed
// before the call returns: fetching a mining template and submitting a mined block. Both
// introduce themselves with the Hello of the authenticated mainnet, so before the launch they
// fail with the launch gate's error and open no connection.
//
// Like the launch authority's entry points they take the pins, the clock and the package
// directory (compiled ones by default).
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "common/clock.h"
#include "common/result.h"
#include "consensus/block.h"
#include "node/node_pins.h"
#include "node/p2p_error.h"
#include "node/peer_connection.h"
#include "node/peer_message.h"

namespace vask::node {

template <class T>
using P2pResult = Result<T, P2pError>;

// The Hello this miner introduces itself with: the mainnet's identifier and parameter
// fingerprint, the process node nonce, the genesis hash as tip at height 0, a zero trailer.
P2pResult<Hello> miner_local_hello(const NodePins& pins = {}, const Clock& clock = system_clock(),
                                   const std::optional<std::string>& package_directory = std::nullopt);

// A template paying `payout_key` on top of the node's advertised tip, with the node's Hello.
P2pResult<std::pair<MiningTemplate, Hello>> request_mining_template_once_with_policy(
    const SocketAddress& node, const Hash32& payout_key, const PeerLimits& limits, bool allow_public_peers,
    const NodePins& pins = {}, const Clock& clock = system_clock(),
    const std::optional<std::string>& package_directory = std::nullopt);

// Submits `block` and returns the node's answer for it, whatever its status. The deadline caps
// the whole conversation; the stop flag (accepted only with a deadline) cancels it within about
// 100 ms.
P2pResult<BlockSubmissionResult> submit_mined_block_once_with_policy_deadline(
    const SocketAddress& node, consensus::Block block, const Hello& local_hello, const PeerLimits& limits,
    bool allow_public_peers, std::optional<MonotonicInstant> deadline, const std::atomic<bool>* stop,
    const pins::Pins& consensus_pins = pins::production());

// The miner's Hello, then the submission under `deadline` and `stop`.
P2pResult<BlockSubmissionResult> submit_mined_block_once_with_policy_before_cancellable(
    const SocketAddress& node, consensus::Block block, const PeerLimits& limits, bool allow_public_peers,
    MonotonicInstant deadline, const std::atomic<bool>& stop, const NodePins& pins = {},
    const Clock& clock = system_clock(), const std::optional<std::string>& package_directory = std::nullopt);

P2pResult<MiningTemplate> expect_mining_template(PeerMessage message);
P2pResult<BlockSubmissionResult> expect_block_submission_result(PeerMessage message);

}  // namespace vask::node
