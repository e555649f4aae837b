/*
 * Turns a frozen template, a transparent proof file and a fixed record into one block, checks its
 * work digest against the template target, then offers it to nodes in passes.
 * run_submit_v4_template does the file checks, the digest chain and the block assembly. It then
 * installs the stop signal, sets a deadline one retry budget from now, and hands the block to
 * retry_exact_block_with. The loop calls the injected ExactBlockSubmit once per node per pass,
 * polls the stop flag between submissions and during pauses, and its outcome becomes a report line
 * or a CommandError.
 */
#include "miner/exact_block.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "common/hex.h"
#include "consensus/v4_digests.h"
#include "consensus/v4_proof_codec.h"
#include "miner/publication.h"
#include "miner/stop_signal.h"
#include "miner/template_tools.h"

namespace vask::miner {
namespace {

constexpr std::string_view kProofLabel = "ProductionV4 transparent proof";
constexpr std::string_view kMissesTarget = "ProductionV4 proof does not meet the frozen template target";
constexpr std::string_view kDeadlineOverflow = "ProductionV4 block retry deadline overflow";
constexpr std::uint32_t kBlockVersion = 1;

// Answers that say nothing about the block: the conversation ended before an answer.
bool transient(const node::P2pError& error) {
  if (error.kind() != node::P2pErrorKind::Peer) return false;
  const auto* peer = dynamic_cast<const node::PeerError*>(error.wrapped());
  if (peer == nullptr) return false;
  using K = node::PeerErrorKind;
  switch (peer->kind()) {
    case K::TotalTimeout:
    case K::IdleTimeout:
    case K::SubmitBlockResponseTimeout:
    case K::BlockValidationWaitTimeout:
    case K::Cancelled:
    case K::ConnectionClosed:
    case K::Io: return true;
    default: return false;
  }
}

// The flag is only polled, so a relaxed load is enough; it orders no other memory.
bool stopped(const std::atomic<bool>& stop) { return stop.load(std::memory_order_relaxed); }

}  // namespace

ExactBlockOutcome retry_exact_block_with(const std::vector<node::SocketAddress>& nodes,
                                         const node::SocketAddress& primary, const consensus::Block& block,
                                         Nanos deadline, const std::atomic<bool>& stop, bool allow_public_peers,
                                         Clock& clock, const ExactBlockSubmit& submit) {
  using O = ExactBlockOutcome;
  const Hash32 id = block.block_id();
  const Hash32& parent = block.challenge.previous_block;
  if (stopped(stop)) return O{O::Interrupted{}};
  // Copies of primary are dropped but other duplicates stay: nodes {A, B, B} with primary A give
  // the order A, B, B.
  std::vector<node::SocketAddress> order{primary};
  for (const node::SocketAddress& node : nodes) {
    if (!(node == primary)) order.push_back(node);
  }

  while (true) {
    // Checked only at the top of a pass; once a pass starts it asks every node, each submission
    // being bounded by the same deadline.
    if (clock.monotonic() >= deadline) return O{O::RetryBudgetExceeded{}};
    bool busy = false;
    bool rejected = false;
    std::optional<O::Incompatible> incompatible;
    // Only the first incompatible answer of a pass is kept, together with its node.
    const auto note_incompatible = [&](std::string message, const node::SocketAddress& node) {
      if (!incompatible) incompatible = O::Incompatible{std::move(message), node};
    };
    for (const node::SocketAddress& node : order) {
      if (stopped(stop)) return O{O::Interrupted{}};
      auto answer = submit(node, block, allow_public_peers, deadline, stop);
      if (!answer.ok()) {
        if (!transient(answer.error())) note_incompatible(answer.error().message(), node);
      } else {
        const node::BlockSubmissionResult& result = *answer;
        const bool taken = result.status == node::BlockSubmissionStatus::Accepted ||
                           result.status == node::BlockSubmissionStatus::AlreadyKnown;
        // Success needs a taken status and the node naming this block as both the submitted ID and
        // its new tip.
        if (taken && result.block_id == id && result.tip_id == id) return O{O::Accepted{node}};
        if (result.block_id != id) {
          note_incompatible(fmt::format("block-submission response ID {} does not match {}", to_hex(result.block_id),
                                        to_hex(id)),
                            node);
        } else if (result.tip_id != parent) {
          // Reached when the ID matches, the answer is not a full acceptance, and the tip is not
          // the parent. The loop returns Stale at once, without asking the remaining nodes.
          return O{O::Stale{result.tip_id}};
        } else if (result.status == node::BlockSubmissionStatus::Busy) {
          busy = true;
        } else if (result.status == node::BlockSubmissionStatus::Rejected) {
          rejected = true;
        } else {
          // An Accepted or AlreadyKnown answer whose tip is still the parent lands here, as does
          // any status not handled above.
          note_incompatible(fmt::format("incompatible {} response for exact block {} on parent {}",
                                        node::block_submission_status_name(result.status), to_hex(id), to_hex(parent)),
                            node);
        }
      }
      if (stopped(stop)) return O{O::Interrupted{}};
    }
    // One Busy answer in a pass outweighs rejections and incompatible answers. For example, A Busy
    // and B Rejected gives another pass, while A Rejected and B transient ends with Rejected.
    // Rejected takes precedence over Incompatible.
    if (!busy) {
      if (rejected) return O{O::Rejected{}};
      if (incompatible) return O{std::move(*incompatible)};
    }
    // Pause before the next pass, never past the deadline.
    const Nanos now = clock.monotonic();
    // Clamped at zero, so a deadline already passed ends the loop here instead of sleeping.
    const Nanos remaining = std::max(deadline - now, Nanos{0});
    if (remaining == Nanos{0}) return O{O::RetryBudgetExceeded{}};
    // With 500 ms left, wake is now plus 500 ms rather than 2 s. The next pass then finds the
    // deadline reached and returns RetryBudgetExceeded.
    const Nanos wake = now + std::min(remaining, kExactBlockPause);
    while (clock.monotonic() < wake) {
      if (stopped(stop)) return O{O::Interrupted{}};
      // Sleeps in steps of at most 100 ms, so a stop request is seen within about one step.
      clock.sleep(std::min(kExactBlockPauseStep, wake - clock.monotonic()));
    }
    if (stopped(stop)) return O{O::Interrupted{}};
  }
}

ExactBlockSubmit node_exact_block_submit(const MinerConfig& config) {
  // The config is captured by value, so the function does not need the caller's MinerConfig to
  // stay alive. config.clock is still a pointer, though, so that clock must outlive the function.
  return [config](const node::SocketAddress& node, consensus::Block block, bool allow_public_peers, Nanos deadline,
                  const std::atomic<bool>& stop) {
    const node::MonotonicInstant instant{std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)};
    return node::submit_mined_block_once_with_policy_before_cancellable(
        node, std::move(block), template_tool_peer_limits(), allow_public_peers, instant, stop, config.pins,
        *config.clock, config.package_directory);
  };
}

CommandResult<void> run_submit_v4_template(const SubmitV4Template& command, const MinerConfig& config,
                                           std::ostream& out, Clock& clock, const ExactBlockSubmit& submit) {
  // All three inputs are checked for existence, in the order template, proof, record, before the
  // peer policy and any parsing.
  VASK_TRY(ensure_existing_input(command.template_path, kTemplateLabel));
  VASK_TRY(ensure_existing_input(command.transparent_proof, kProofLabel));
  VASK_TRY(ensure_existing_input(command.fixed_record, kFixedRecordLabel));
  const bool allow = VASK_TRY(qualified_template_address_policy(command.peer, command.allow_public_peers));
  FrozenProductionV4Template frozen = VASK_TRY(load_frozen_template(command.template_path, kTemplateLabel));
  // The network is left to the node: a template of another network is its to refuse.
  auto [mining, nonce] = VASK_TRY(frozen.into_mining_template());
  // The record is validated as by the other tools: the compiled-digest comparison alone trusts
  // the record's claimed digest, and an edited manifest digest would only be refused by the node.
  const auto record = VASK_TRY(load_fixed_record(command.fixed_record, config));
  // The read is capped at kTransparentProofFileLimit bytes. The raw bytes go into the block
  // unchanged; the decoded proof supplies only its final activation.
  Bytes proof_bytes = VASK_TRY(read_bounded_file(command.transparent_proof, kTransparentProofFileLimit, kProofLabel));
  auto proof = consensus::decode_brightweave_v4_transparent_proof(proof_bytes, config.shape);
  if (!proof.ok()) return Err{CommandError::wrap(std::move(proof).error())};

  const pins::Pins& pins = *config.pins.consensus;
  // The challenge digest binds the challenge, the nonce and the manifest digest. The final
  // activation digest binds that to the proof's final activation, and the work digest binds all
  // three. Only the work digest is compared to the target, and that happens before any network
  // contact.
  const Hash32 challenge_digest =
      consensus::brightweave_v4_challenge_digest(mining.challenge, nonce, record.manifest_digest, pins);
  const Hash32 final_activation = consensus::brightweave_v4_final_activation_digest(challenge_digest,
                                                                                    proof->final_activation);
  const Hash32 work =
      consensus::brightweave_v4_work_digest(record.manifest_digest, challenge_digest, final_activation, pins);
  if (!consensus::meets_target(work, mining.challenge.target)) {
    return Err{CommandError::plain(std::string(kMissesTarget))};
  }

  consensus::BlockProofV4 block_proof;
  block_proof.nonce = nonce;
  block_proof.proof_system_digest = consensus::brightweave_v4_proof_system_digest(pins);
  block_proof.model_manifest_digest = record.manifest_digest;
  block_proof.challenge_digest = challenge_digest;
  block_proof.final_activation_digest = final_activation;
  block_proof.work_digest = work;
  block_proof.transparent_proof = std::move(proof_bytes);
  consensus::Block block{kBlockVersion, std::move(mining.challenge), consensus::BlockProof{std::move(block_proof)},
                         std::move(mining.coinbase), std::move(mining.transactions)};
  const Hash32 id = block.block_id();

  // The handler is installed before the deadline is set; its flag is the one the loop polls for
  // Interrupted.
  const StopSignal signal = VASK_TRY(install_stop_signal_handler());
  const Nanos now = clock.monotonic();
  // Guards now + budget against overflowing Nanos: any now within 1200 s of Nanos::max() is
  // refused.
  if (now > Nanos::max() - kExactBlockRetryBudget) return Err{CommandError::plain(std::string(kDeadlineOverflow))};
  const Nanos deadline = now + kExactBlockRetryBudget;

  using O = ExactBlockOutcome;
  // The one peer is both the primary and the whole node list, so each pass makes a single
  // submission.
  const O outcome =
      retry_exact_block_with({command.peer}, command.peer, block, deadline, *signal.flag, allow, clock, submit);
  // Only Accepted succeeds, writing one report line. Every other outcome becomes a plain
  // CommandError: Stale carries the node's tip, and Incompatible carries the first noted node and
  // its message.
  return std::visit(
      [&](const auto& v) -> CommandResult<void> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, O::Accepted>) {
          return write_report_line(out, fmt::format("PRODUCTION V4 BLOCK ACCEPTED | height {} | {} | node {}",
                                                    block.challenge.height, to_hex(id), v.node.to_string()));
        } else if constexpr (std::is_same_v<V, O::Stale>) {
          return Err{CommandError::plain(
              fmt::format("frozen ProductionV4 template is stale; node tip is {}", to_hex(v.tip)))};
        } else if constexpr (std::is_same_v<V, O::Rejected>) {
          return Err{CommandError::plain("ProductionV4 block was rejected by the node")};
        } else if constexpr (std::is_same_v<V, O::Incompatible>) {
          return Err{CommandError::plain(fmt::format("incompatible response from {}: {}", v.node.to_string(),
                                                     v.message))};
        } else if constexpr (std::is_same_v<V, O::RetryBudgetExceeded>) {
          return Err{CommandError::plain("ProductionV4 block submission exceeded its retry budget")};
        } else {
          return Err{CommandError::plain("ProductionV4 block submission was interrupted")};
        }
      },
      outcome.value);
}

}  // namespace vask::miner
