/*
 * Implements the miner's two one-shot conversations with a node. Each call first builds the
 * miner's Hello from the compiled mainnet runtime, so any runtime or parameter failure returns
 * before a socket exists. It then opens a fresh PeerConnection, trades Hellos, sends one request
 * and checks the single reply. Peer-layer failures are wrapped as P2pError::peer and node-layer
 * failures as P2pError::node. A template must extend the node's advertised tip and pay the
 * requested key, and a submission result must name the submitted block.
 */
#include "node/p2p_client.h"

#include <limits>

#include "node/mainnet_runtime.h"
#include "node/network_params.h"
#include "node/peer_session.h"

namespace vask::node {
namespace {

// Reported as the expected name in UnexpectedMessage errors, beside the name of whatever did
// arrive.
constexpr std::string_view kHelloName = "Hello";
constexpr std::string_view kMiningTemplateName = "MiningTemplate";
constexpr std::string_view kBlockSubmissionResultName = "BlockSubmissionResult";

// Adapter that lets VASK_TRY_MAP lift any PeerError into the Peer variant.
P2pError peer(PeerError e) { return P2pError::peer(std::move(e)); }

// The session refuses any first inbound frame but a Hello; the node's Hello is what comes back.
P2pResult<Hello> exchange_hellos(PeerConnection& connection) {
  // Our Hello goes out before anything is read, and the receive that follows is given no deadline
  // of its own (std::nullopt).
  VASK_TRY_MAP(connection.send_hello(), peer);
  PeerMessage first = VASK_TRY_MAP(connection.receive_before(std::nullopt), peer);
  // The Hello is copied out of the message; any other variant becomes UnexpectedMessage naming
  // what was received.
  if (auto* hello = std::get_if<Hello>(&first.value)) return *hello;
  return Err{P2pError::unexpected_message(kHelloName, first.name())};
}

}  // namespace

// Builds the compiled runtime, derives the Brightweave V4 candidate PoW parameters for its network
// from the consensus pins, turns them into launch-aware network parameters and fingerprints those
// under the same pins. Each failure becomes P2pError::node, with PoW and fingerprint errors first
// converted through NodeError::pow and NodeError::network.
P2pResult<Hello> miner_local_hello(const NodePins& pins, const Clock& clock,
                                   const std::optional<std::string>& package_directory) {
  auto runtime = VASK_TRY_MAP(compiled_mainnet_runtime(pins, clock, package_directory), P2pError::node);
  auto v4 = consensus::BrightweaveV4CandidateParameters::for_network(runtime->profile.network_id, *pins.consensus);
  // for_network yields a result rather than going through VASK_TRY, so its error is moved out and
  // wrapped by hand.
  if (!v4) return Err{P2pError::node(NodeError::pow(std::move(v4).error()))};
  auto params =
      VASK_TRY_MAP(network_params_from_pow_with_launch(
                       runtime->profile, consensus::PowParameters{std::move(v4).value()}, runtime.get(), pins),
                   P2pError::node);
  auto fingerprint = params.fingerprint(*pins.consensus);
  if (!fingerprint) return Err{P2pError::node(NodeError::network(std::move(fingerprint).error()))};
  Hello hello;
  hello.network_id = params.network_id;
  hello.consensus_fingerprint = *fingerprint;
  hello.node_nonce = process_node_nonce();
  // The advertised tip is always genesis at height 0; the node's own Hello supplies the real tip
  // the template is checked against.
  hello.tip_id = params.genesis_hash;
  hello.tip_height = 0;
  return hello;
}

P2pResult<std::pair<MiningTemplate, Hello>> request_mining_template_once_with_policy(
    const SocketAddress& node, const Hash32& payout_key, const PeerLimits& limits, bool allow_public_peers,
    const NodePins& pins, const Clock& clock, const std::optional<std::string>& package_directory) {
  const Hello local = VASK_TRY(miner_local_hello(pins, clock, package_directory));
  PeerSession session = VASK_TRY_MAP(PeerSession::create(local, limits, *pins.consensus), peer);
  // No deadline and no stop flag are given, so nothing outside this call can cut the template
  // fetch short.
  PeerConnection connection = VASK_TRY_MAP(
      PeerConnection::connect_with_policy_deadline(node, std::move(session), allow_public_peers, std::nullopt, nullptr),
      peer);
  const Hello remote = VASK_TRY(exchange_hellos(connection));
  VASK_TRY_MAP(connection.send(PeerMessage{PeerMessage::GetMiningTemplate{payout_key}}), peer);
  PeerMessage answer = VASK_TRY_MAP(connection.receive_before(std::nullopt), peer);
  MiningTemplate mining_template = VASK_TRY(expect_mining_template(std::move(answer)));

  // The template must sit one above the advertised tip, e.g. tip 41 requires height 42. At the
  // maximum tip height the +1 would wrap to 0, so the required height stays at the maximum
  // instead.
  const std::uint64_t next_height =
      remote.tip_height == std::numeric_limits<std::uint64_t>::max() ? remote.tip_height : remote.tip_height + 1;
  if (mining_template.challenge.previous_block != remote.tip_id || mining_template.challenge.height != next_height)
    return Err{P2pError(P2pErrorKind::UnexpectedMiningTemplate)};
  const auto& outputs = mining_template.coinbase.outputs;
  // Only the first coinbase output is checked. An empty output list, or a first output locked by
  // anything but Key, fails as UnexpectedMiningPayout.
  const auto* key = outputs.empty() ? nullptr : std::get_if<consensus::OutputLock::Key>(&outputs.front().lock.value);
  if (key == nullptr || key->public_key != payout_key) return Err{P2pError(P2pErrorKind::UnexpectedMiningPayout)};
  // The node's Hello is returned as well, so the caller learns the tip the template was built on.
  return std::pair{std::move(mining_template), remote};
}

P2pResult<BlockSubmissionResult> submit_mined_block_once_with_policy_deadline(
    const SocketAddress& node, consensus::Block block, const Hello& local_hello, const PeerLimits& limits,
    bool allow_public_peers, std::optional<MonotonicInstant> deadline, const std::atomic<bool>* stop,
    const pins::Pins& consensus_pins) {
  // A stop flag without a deadline is a caller error and goes to fatal rather than to an error
  // result.
  if (stop != nullptr && !deadline) fatal("a block submission's stop flag needs a deadline");
  // The identifier is taken before the block is moved into the message, so the answer can still be
  // compared with it.
  const Hash32 submitted = block.block_id();
  PeerSession session = VASK_TRY_MAP(PeerSession::create(local_hello, limits, consensus_pins), peer);
  PeerConnection connection = VASK_TRY_MAP(
      PeerConnection::connect_with_policy_deadline(node, std::move(session), allow_public_peers, deadline, stop), peer);
  VASK_TRY(exchange_hellos(connection));
  VASK_TRY_MAP(connection.send(PeerMessage{PeerMessage::SubmitBlock{std::move(block)}}), peer);
  PeerMessage answer = VASK_TRY_MAP(connection.receive_submit_block_response(), peer);
  BlockSubmissionResult result = VASK_TRY(expect_block_submission_result(std::move(answer)));
  // Any status is passed back to the caller, but a result for a different block becomes
  // WrongBlockSubmission carrying both identifiers.
  if (result.block_id != submitted)
    return Err{P2pError::mismatch(P2pErrorKind::WrongBlockSubmission, submitted, result.block_id)};
  return result;
}

P2pResult<BlockSubmissionResult> submit_mined_block_once_with_policy_before_cancellable(
    const SocketAddress& node, consensus::Block block, const PeerLimits& limits, bool allow_public_peers,
    MonotonicInstant deadline, const std::atomic<bool>& stop, const NodePins& pins, const Clock& clock,
    const std::optional<std::string>& package_directory) {
  // This signature always supplies a deadline, so forwarding &stop never trips the
  // stop-without-deadline check.
  const Hello local = VASK_TRY(miner_local_hello(pins, clock, package_directory));
  return submit_mined_block_once_with_policy_deadline(node, std::move(block), local, limits, allow_public_peers,
                                                      deadline, &stop, *pins.consensus);
}

P2pResult<MiningTemplate> expect_mining_template(PeerMessage message) {
  // The template is moved out of the message; every other variant is reported by its name.
  if (auto* t = std::get_if<MiningTemplate>(&message.value)) return std::move(*t);
  return Err{P2pError::unexpected_message(kMiningTemplateName, message.name())};
}

P2pResult<BlockSubmissionResult> expect_block_submission_result(PeerMessage message) {
  if (auto* r = std::get_if<BlockSubmissionResult>(&message.value)) return *r;
  return Err{P2pError::unexpected_message(kBlockSubmissionResultName, message.name())};
}

}  // namespace vask::node
