/*
 * Runs the block road: a fake node that serves one template and verifies what is submitted, and
 * stage runners that start the miner, worker, world generator and prover as child processes on
 * files in one directory. VerifyingNode::serve runs on the FakeNode's thread, not the test's. It
 * answers the miner's Hello with road_hello, then handles one request: a template request or a
 * block submission. Submissions take up the Busy answers first, then go through check(); the
 * verdicts and the accepted id are shared with the test thread under mu_. The stages must run in
 * order (snapshot, replay, inspect, commit_traces, prove, submit), because each reads files the
 * one before it wrote.
 */
#include "block_road.h"

#include <fmt/format.h>

#include <sstream>

#include "common/clock.h"
#include "common/hex.h"
#include "consensus/merkle.h"
#include "consensus/v4_digests.h"
#include "consensus/v4_proof_codec.h"
#include "node/network_params.h"
#include "peer_fixtures.h"
#include "tiny_world.h"
#include "verify/v4_verifier.h"

namespace vask::miner::testing {
namespace {

namespace fs = std::filesystem;
using node::BlockSubmissionResult;
using node::BlockSubmissionStatus;

// The tip the node claims. road_template builds at height 42, one above it, and check refuses any
// block whose previous_block is not this id.
const Hash32 kRoadTip = node::testing::filled(0x7e);
constexpr std::uint64_t kRoadTipHeight = 41;
// The payout goes into the template and is passed to snapshot as the hex --miner value.
const Hash32 kRoadPayout = node::testing::filled(0x9a);

const pins::Pins& road_pins() { return road_world().consensus; }

// Takes the network id and consensus fingerprint from the thin-miner parameters, computed with a
// clock after the mining start. A failure stops the whole test program, since no stage could reach
// the node without them.
node::Hello road_hello() {
  FakeClock clock(node::testing::kAfterMiningStart);
  auto params = node::thin_miner_network_params(road_world().pins(), clock, road_package_directory().string());
  if (!params.ok()) fatal("block road: the road world's network parameters: " + params.error().message());
  node::Hello h;
  h.network_id = params->network_id;
  h.consensus_fingerprint = params->fingerprint(road_pins()).value();
  h.node_nonce = node::testing::filled(0x4e);
  h.tip_id = kRoadTip;
  h.tip_height = kRoadTipHeight;
  return h;
}

}  // namespace

// Reads standard output first and falls back to standard error only when output has no non-empty
// line. For example, out "a\n\nb\n" gives "b"; out "" with err "Error: x\n" gives "Error: x"; both
// empty gives "".
std::string Stage::report_line() const {
  for (const std::string* text : {&result.out, &result.err}) {
    std::istringstream lines(*text);
    std::string line, last;
    while (std::getline(lines, line))
      if (!line.empty()) last = line;
    if (!last.empty()) return last;
  }
  return {};
}

node::MiningTemplate road_template() {
  node::MiningTemplate t =
      node::testing::sample_template(road_pins().mainnet_network_id, kRoadTip, kRoadTipHeight + 1, kRoadPayout, 1);
  t.challenge.target.fill(0xff);
  return t;
}

// Members initialise in declaration order, so world_, served_ and busy_left_ are set before node_
// is built and its thread can call serve.
VerifyingNode::VerifyingNode(const prover::testing::ProverWorld& world, node::MiningTemplate served, int busy_answers)
    : world_(&world),
      served_(std::move(served)),
      busy_left_(busy_answers),
      node_(road_pins().mainnet_network_id, [this](node::testing::FakeNodeConnection& c) { serve(c); }, road_pins()) {}

std::vector<std::string> VerifyingNode::verdicts() const {
  std::lock_guard lock(mu_);
  return verdicts_;
}
int VerifyingNode::busy_answers_sent() const {
  std::lock_guard lock(mu_);
  return busy_sent_;
}
std::optional<Hash32> VerifyingNode::accepted_block() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

// One exchange per connection: Hello, one request, then finish. A failed read or send returns
// early and skips finish.
void VerifyingNode::serve(node::testing::FakeNodeConnection& c) {
  if (!c.read_message()) return;  // the miner's Hello
  if (!c.send(node::PeerMessage{road_hello()})) return;
  auto request = c.read_message();
  if (!request) return;
  if (std::holds_alternative<node::PeerMessage::GetMiningTemplate>(request->message.value)) {
    c.send(node::PeerMessage{served_});
  } else if (const auto* submit = std::get_if<node::PeerMessage::SubmitBlock>(&request->message.value)) {
    const Hash32 id = submit->block.block_id();
    // Decided under the lock, so two connections cannot both spend the last Busy answer. With
    // busy_answers 2, the first two submissions get Busy and the third is checked.
    bool busy = false;
    {
      std::lock_guard lock(mu_);
      if (busy_left_ > 0) {
        --busy_left_;
        ++busy_sent_;
        busy = true;
      }
    }
    if (busy) {
      // A Busy block is not checked and is not added to verdicts, so verdicts counts only blocks
      // that were verified.
      c.send(node::PeerMessage{BlockSubmissionResult{id, BlockSubmissionStatus::Busy, kRoadTipHeight, kRoadTip}});
    } else {
      // The long verification runs outside the lock; only recording the verdict holds it.
      const std::string refusal = check(submit->block);
      {
        std::lock_guard lock(mu_);
        verdicts_.push_back(refusal);
        if (refusal.empty()) accepted_ = id;
      }
      // Accepted moves the reported tip to the block at height 42. Rejected keeps height 41 and
      // the old tip.
      c.send(node::PeerMessage{refusal.empty()
                                   ? BlockSubmissionResult{id, BlockSubmissionStatus::Accepted, kRoadTipHeight + 1, id}
                                   : BlockSubmissionResult{id, BlockSubmissionStatus::Rejected, kRoadTipHeight,
                                                           kRoadTip}});
    }
  }
  c.finish();
}

// Returns "" when the block is accepted, otherwise the name of the first rule that fails. The
// order matters: the challenge digest feeds the final-activation digest, and both feed the work
// digest.
std::string VerifyingNode::check(const consensus::Block& block) const {
  const pins::Pins& pins = road_pins();
  const consensus::V4Shape& shape = kRoadShape;
  const Hash32 manifest = world_->record.manifest_digest;
  if (block.version != 1) return "block version";
  if (block.challenge.previous_block != kRoadTip) return "block does not extend the tip";
  // Leaf order is the coinbase commitment, then each transaction id as listed. Any other order
  // gives a different root.
  std::vector<Hash32> leaves{block.coinbase.commitment(block.challenge.network_id)};
  for (const auto& tx : block.transactions) leaves.push_back(tx.txid());
  if (consensus::merkle_root(leaves) != block.challenge.transaction_root) return "transaction root";
  const auto* proof = std::get_if<consensus::BlockProofV4>(&block.proof.value);
  if (proof == nullptr) return "not a V4 block proof";
  if (proof->proof_system_digest != consensus::brightweave_v4_proof_system_digest(pins)) return "proof-system digest";
  if (proof->model_manifest_digest != manifest) return "model-manifest digest";
  const Hash32 challenge = consensus::brightweave_v4_challenge_digest(block.challenge, proof->nonce, manifest, pins);
  if (proof->challenge_digest != challenge) return "challenge digest";
  // Decoded at the road's shape; a malformed proof is refused with the decoder's own message.
  auto decoded = consensus::decode_brightweave_v4_transparent_proof(proof->transparent_proof, shape);
  if (!decoded.ok()) return "proof decoding: " + decoded.error().message();
  const Hash32 final_activation = consensus::brightweave_v4_final_activation_digest(challenge, decoded->final_activation);
  if (proof->final_activation_digest != final_activation) return "final-activation digest";
  const Hash32 work = consensus::brightweave_v4_work_digest(manifest, challenge, final_activation, pins);
  if (proof->work_digest != work) return "work digest";
  if (!consensus::meets_target(work, block.challenge.target)) return "work above the target";

  verify::BrightweaveV4TranscriptStatement statement;
  statement.challenge = block.challenge;
  statement.nonce = proof->nonce;
  statement.algorithm_version = consensus::kV4AlgorithmVersion;
  statement.proof_version = consensus::kV4ProofVersion;
  statement.proof_system_digest = proof->proof_system_digest;
  statement.model_manifest_digest = manifest;
  statement.challenge_digest = challenge;
  statement.final_activation_digest = final_activation;
  statement.work_digest = work;
  // The fixed commitments: 8 canonical words per bank from the world's record, turned into field
  // elements for the verifier.
  std::vector<consensus::KbDigest> fixed(shape.banks);
  for (std::uint32_t b = 0; b < shape.banks; ++b)
    for (std::size_t k = 0; k < 8; ++k)
      fixed[b][k] = field::kb31_t::from_canonical(world_->record.banks[b].commitment[k]);
  auto verified = verify::verify_brightweave_v4_transparent_proof(statement, fixed, world_->model.base_input,
                                                                  *decoded, shape, pins);
  if (!verified.ok()) return "verifier: " + verified.error().message();
  return {};
}

// Writes the prover world, then stops the test program if its record text or pins differ from the
// ones the road's built programs are pinned to. Without this check, later stages would fail far
// from the cause.
BlockRoad::BlockRoad(const fs::path& directory) : dir_(directory) {
  fs::create_directories(dir_ / "world");
  world_ = prover::testing::write_prover_world(dir_ / "world", kRoadShape, kRoadWorldSeed);
  // The programs are pinned to the record the build wrote; this world must be that one.
  const auto record = prover::testing::read_file(world_.paths.record());
  if (std::string(record.begin(), record.end()) != road_world().fixed_record_text)
    fatal("block road: the generated world's record is not the one the road's programs are pinned to");
  // The prover's test flavour carries this world's pins, the miner and the node the road world's.
  if (world_.pins != road_pins()) fatal("block road: the prover world's pins are not the road world's");
}

// Only the file name is kept as the stage's program, for describe messages. The arguments are
// moved into the stage before the process runs, so they are recorded as given.
Stage BlockRoad::run(const std::string& program, std::vector<std::string> args) const {
  Stage stage{fs::path(program).filename().string(), std::move(args), {}};
  stage.result = test_support::run_process(program, stage.args);
  return stage;
}

// Writes the template and coefficients files that replay and inspect read.
Stage BlockRoad::snapshot(const node::SocketAddress& node, std::uint64_t nonce) const {
  return run(VASK_BLOCK_ROAD_MINER,
             {"snapshot-v4-template", "--peer", node.to_string(), "--miner", to_hex(kRoadPayout), "--nonce",
              std::to_string(nonce), "--fixed-record", world_.paths.record().string(), "--coefficients-output",
              coefficients_path().string(), "--output", template_path().string()});
}

Stage BlockRoad::replay() const {
  return run(VASK_BLOCK_ROAD_WORKER,
             {world_.paths.model.string(), coefficients_path().string(), replay_prefix().string()});
}

Stage BlockRoad::inspect() const {
  return run(VASK_BLOCK_ROAD_MINER, {"inspect-v4-work", "--template", template_path().string(), "--final-activation",
                                     final_activation_path().string(), "--fixed-record",
                                     world_.paths.record().string()});
}

// Must follow replay: it commits to the trace files at replay_prefix as they are on disk,
// including any edits a test has made.
Stage BlockRoad::commit_traces() const {
  return run(VASK_BLOCK_ROAD_WORLD_GENERATOR,
             {"--commit-traces", replay_prefix().string(), dynamic_record_path().string()});
}

// Needs the outputs of snapshot, replay and commit_traces; it writes proof_path.
Stage BlockRoad::prove() const {
  return run(VASK_BLOCK_ROAD_PROVER,
             {"--network-id", to_hex(road_pins().mainnet_network_id), world_.paths.model.string(),
              world_.paths.artifact_directory.string(), template_path().string(), replay_prefix().string(),
              dynamic_record_path().string(), final_activation_path().string(), proof_path().string()});
}

// Takes the proof path as an argument, so a test can submit a changed copy instead of proof_path.
Stage BlockRoad::submit(const node::SocketAddress& node, const fs::path& proof) const {
  return run(VASK_BLOCK_ROAD_MINER, {"submit-v4-template", "--peer", node.to_string(), "--template",
                                     template_path().string(), "--transparent-proof", proof.string(), "--fixed-record",
                                     world_.paths.record().string()});
}

}  // namespace vask::miner::testing
