// The block road at the tiny shape, every stage a program of its own: the node's template frozen
// by the tiny-shape miner, replayed by the tiny-shape worker, inspected, proved, submitted, and
// verified by the node with the complete verifier. The faults reuse the road's proof: one changed
// byte is refused by the node's verifier, and a node that is busy twice takes the block after.
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "block_road.h"
#include "common/bytes.h"
#include "common/hex.h"
#include "consensus/v4_digests.h"
#include "field/koala_bear.h"
#include "reference/v4_proof.h"
#include "support/temp_dir.h"
#include "tiny_world.h"

namespace vask::miner::testing {
namespace {

namespace fs = std::filesystem;
using prover::testing::read_file;
using prover::testing::write_file;

constexpr std::uint64_t kNonce = 7;

std::string describe(const Stage& stage) {
  return fmt::format("{} exited {}\nstdout:\n{}\nstderr:\n{}", stage.program, stage.result.status, stage.result.out,
                     stage.result.err);
}

// The words of a file of little-endian u32 values.
std::vector<std::uint32_t> words_of(const fs::path& path) {
  const auto bytes = read_file(path);
  std::vector<std::uint32_t> words(bytes.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = load_le<std::uint32_t>(bytes.data() + 4 * i);
  return words;
}

// The worker's files against the verifier's host reference replay of the same challenge: a
// disagreement here is what the node's verifier would refuse later, named where it arises.
void expect_worker_matches_the_reference(const BlockRoad& road, const Hash32& challenge_digest) {
  const auto& shape = kRoadShape;
  std::vector<field::kb31_t> boundary =
      verify::reference::initial_activation(shape, road.world().model.base_input, challenge_digest);
  for (std::uint32_t b = 0; b < shape.banks; ++b) {
    const auto trace =
        verify::reference::replay_bank(shape, road.world().model.bank_weights[b], challenge_digest, b, boundary);
    const auto words = words_of(fmt::format("{}-bank{}-dynamic.bin", road.replay_prefix().string(), b));
    ASSERT_EQ(words.size(), trace.dynamic_table.size()) << "bank " << b;
    for (std::size_t i = 0; i < words.size(); ++i)
      ASSERT_EQ(words[i], trace.dynamic_table[i].mont) << "bank " << b << " word " << i;
    boundary = trace.out.back();
  }
  const auto final_words = words_of(road.final_activation_path());
  ASSERT_EQ(final_words.size(), boundary.size());
  for (std::size_t i = 0; i < final_words.size(); ++i) EXPECT_EQ(final_words[i], boundary[i].to_canonical()) << i;
}

// A copy of the proof with one byte changed inside bank 1's first relation proof, the word it
// lies in staying a canonical field value so that the proof still decodes.
fs::path changed_proof(const BlockRoad& road) {
  auto bytes = read_file(road.proof_path());
  const auto& shape = kRoadShape;
  std::size_t at = consensus::V4Shape::kProofHeaderBytes + shape.final_activation_bytes() + shape.bank_proof_bytes() +
                   consensus::V4Shape::kDigestBytes;
  while (load_le<std::uint32_t>(bytes.data() + at) == field::KB31_MODULUS - 1) at += 4;
  bytes[at] ^= 1;
  const fs::path path = road.proof_path().parent_path() / "changed-proof.bin";
  write_file(path, bytes);
  return path;
}

TEST(BlockRoad, FromTheNodesTemplateToAVerifiedAcceptedBlockAndItsFaults) {
  test_support::TempDir dir("block-road");
  const BlockRoad road(dir.path());
  VerifyingNode node(road.world(), road_template(), 0);

  const Stage snapshot = road.snapshot(node.address(), kNonce);
  ASSERT_TRUE(snapshot.ok()) << describe(snapshot);
  EXPECT_EQ(snapshot.report_line(),
            fmt::format("Frozen ProductionV4 height {} nonce {} from {}: {} (coefficients: {})",
                        road_template().challenge.height, kNonce, node.address().to_string(),
                        road.template_path().string(), road.coefficients_path().string()));
  // 13 records of 20 bytes, as the worker reads them at this shape.
  EXPECT_EQ(read_file(road.coefficients_path()).size(), 13u * 20u);

  const Stage replay = road.replay();
  ASSERT_TRUE(replay.ok()) << describe(replay);
  const Hash32 challenge = consensus::brightweave_v4_challenge_digest(
      road_template().challenge, kNonce, road.world().record.manifest_digest, road_world().consensus);
  expect_worker_matches_the_reference(road, challenge);
  if (HasFatalFailure()) return;

  const Stage inspect = road.inspect();
  ASSERT_TRUE(inspect.ok()) << describe(inspect);
  EXPECT_TRUE(inspect.report_line().starts_with(fmt::format("VASK_V4_WORK qualified=true nonce={} work=", kNonce)))
      << inspect.report_line();

  const Stage commit = road.commit_traces();
  ASSERT_TRUE(commit.ok()) << describe(commit);
  const Stage prove = road.prove();
  ASSERT_TRUE(prove.ok()) << describe(prove);
  EXPECT_EQ(prove.report_line().rfind("real_complete_proof=VERIFIED bytes=", 0), 0u) << prove.report_line();
  EXPECT_EQ(read_file(road.proof_path()).size(), kRoadShape.transparent_proof_bytes());

  const Stage submit = road.submit(node.address(), road.proof_path());
  ASSERT_TRUE(submit.ok()) << describe(submit);
  ASSERT_EQ(node.verdicts(), std::vector<std::string>{""});
  ASSERT_TRUE(node.accepted_block().has_value());
  EXPECT_EQ(submit.report_line(),
            fmt::format("PRODUCTION V4 BLOCK ACCEPTED | height {} | {} | node {}", road_template().challenge.height,
                        to_hex(*node.accepted_block()), node.address().to_string()));

  // One changed byte: the miner, which does not verify, submits it; the node's verifier refuses.
  const Stage changed = road.submit(node.address(), changed_proof(road));
  EXPECT_EQ(changed.result.status, 1);
  EXPECT_EQ(changed.result.err, "Error: ProductionV4 block was rejected by the node\n");
  ASSERT_EQ(node.verdicts().size(), 2u);
  EXPECT_TRUE(node.verdicts()[1].starts_with("verifier: ")) << node.verdicts()[1];

  // A node busy twice: the same block is offered again after each pause and then accepted.
  VerifyingNode busy(road.world(), road_template(), 2);
  const Stage patient = road.submit(busy.address(), road.proof_path());
  ASSERT_TRUE(patient.ok()) << describe(patient);
  EXPECT_EQ(busy.busy_answers_sent(), 2);
  EXPECT_EQ(busy.verdicts(), std::vector<std::string>{""});
  EXPECT_EQ(busy.accepted_block(), node.accepted_block());
  EXPECT_EQ(patient.report_line(), fmt::format("PRODUCTION V4 BLOCK ACCEPTED | height {} | {} | node {}",
                                               road_template().challenge.height, to_hex(*node.accepted_block()),
                                               busy.address().to_string()));
}

// The road is where the worker's replay meets the verifier's relations: a trace that breaks a
// relation (one activation word of bank 1 off by one, the record committing to it as written)
// is refused by the GPU prover's own relation check at that bank, and no proof is written.
TEST(BlockRoad, AReplayThatBreaksARelationIsNotProved) {
  test_support::TempDir dir("block-road-broken");
  const BlockRoad road(dir.path());
  VerifyingNode node(road.world(), road_template(), 0);
  ASSERT_TRUE(road.snapshot(node.address(), kNonce).ok());
  ASSERT_TRUE(road.replay().ok());
  const fs::path bank1 = road.replay_prefix().string() + "-bank1-dynamic.bin";
  auto bytes = read_file(bank1);
  const std::size_t at = bytes.size() / 2 + 4 * 5;  // an activation of bank 1's first layer
  const field::kb31_t word = field::kb31_t::from_montgomery(load_le<std::uint32_t>(bytes.data() + at));
  store_le<std::uint32_t>(bytes.data() + at, (word + field::kb31_t::one()).mont);
  write_file(bank1, bytes);
  ASSERT_TRUE(road.commit_traces().ok());

  const Stage prove = road.prove();
  EXPECT_EQ(prove.result.status, 1);
  // Bank 0's relations hold; bank 1's sumcheck does not close on the changed word.
  EXPECT_NE(prove.result.err.find("\nreal_bank_relations=VERIFIED bank=0 repetitions=2\n"), std::string::npos)
      << prove.result.err;
  EXPECT_EQ(prove.result.err.find("real_bank_relations=VERIFIED bank=1"), std::string::npos) << prove.result.err;
  EXPECT_EQ(prove.report_line(), "Error: V4 relation terminal identity failed") << prove.result.err;
  EXPECT_FALSE(fs::exists(road.proof_path()));
}

}  // namespace
}  // namespace vask::miner::testing
