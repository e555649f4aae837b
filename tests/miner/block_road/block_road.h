// The block road at the tiny shape, as the test and the README's rehearsal run it: a fake node
// that serves one template and verifies the blocks submitted to it, and the road's stages, each a
// program of its own started as a child process on files in one directory: the tiny-shape miner
// freezes the node's template, the tiny-shape replay worker's one-shot mode replays it, the miner
// inspects the work, the prove step writes the transparent proof, the miner submits the block.
// Test code only.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_node.h"
#include "node/peer_message.h"
#include "prover_world.h"
#include "support/process.h"

namespace vask::miner::testing {

// One stage: the program's file name, its arguments and how it ended.
struct Stage {
  std::string program;
  std::vector<std::string> args;
  test_support::ProcessResult result;
  // The stage's report line: the last non-empty line of standard output, else of standard error.
  std::string report_line() const;
  bool ok() const { return result.status == 0; }
};

// The node of the road: introduces itself as the road world's node at its tip, serves `served` to
// every template request and, for every submitted block, answers Busy while `busy_answers` last,
// then decodes and checks the block (its parent, transaction root, proof-system, manifest,
// challenge, final-activation and work digests) and runs the complete verifier on its proof at the
// road's shape: Accepted with its tip at the block, or Rejected.
class VerifyingNode {
 public:
  VerifyingNode(const prover::testing::ProverWorld& world, node::MiningTemplate served, int busy_answers);

  node::SocketAddress address() const { return node_.address(); }
  // Why each verified block was refused ("" for an accepted one), in the order they came.
  std::vector<std::string> verdicts() const;
  int busy_answers_sent() const;
  // The identifier of the last block accepted.
  std::optional<Hash32> accepted_block() const;

 private:
  void serve(node::testing::FakeNodeConnection& connection);
  std::string check(const consensus::Block& block) const;

  const prover::testing::ProverWorld* world_;
  node::MiningTemplate served_;
  mutable std::mutex mu_;
  int busy_left_;
  int busy_sent_ = 0;
  std::vector<std::string> verdicts_;
  std::optional<Hash32> accepted_;
  node::testing::FakeNode node_;  // last: its thread runs serve()
};

// The road's node template: the road world's network on top of its tip, with a target every work
// meets (the road then always qualifies).
node::MiningTemplate road_template();

// The stages on the files of one directory. The prover world (model bank, fixed artifacts and
// record) is written into <directory>/world with the seed the road's programs are pinned to.
class BlockRoad {
 public:
  explicit BlockRoad(const std::filesystem::path& directory);

  const prover::testing::ProverWorld& world() const { return world_; }
  std::filesystem::path template_path() const { return dir_ / "template.json"; }
  std::filesystem::path coefficients_path() const { return dir_ / "template.coefficients"; }
  std::filesystem::path replay_prefix() const { return dir_ / "replay"; }
  std::filesystem::path final_activation_path() const { return dir_ / "replay-final-activation.bin"; }
  std::filesystem::path dynamic_record_path() const { return dir_ / "dynamic-commitments.json"; }
  std::filesystem::path proof_path() const { return dir_ / "proof.bin"; }

  Stage snapshot(const node::SocketAddress& node, std::uint64_t nonce) const;
  Stage replay() const;
  Stage inspect() const;
  // The dynamic commitment record of the replay's traces, written by the prover world's generator.
  Stage commit_traces() const;
  // The prove step: frozen template, final activation, traces, model bank, fixed artifacts and
  // record, and the dynamic commitment record in; the transparent proof out.
  Stage prove() const;
  Stage submit(const node::SocketAddress& node, const std::filesystem::path& proof) const;

 private:
  Stage run(const std::string& program, std::vector<std::string> args) const;

  std::filesystem::path dir_;
  prover::testing::ProverWorld world_;
};

}  // namespace vask::miner::testing
