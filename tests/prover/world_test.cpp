// The generated prover world is consistent the way the prover reads it.
#include <gtest/gtest.h>

#include "common/blake3.h"
#include "consensus/v4_digests.h"
#include "prover/job_inputs.h"
#include "prover_world.h"
#include "support/temp_dir.h"

namespace vask::prover {
namespace {

using test_support::TempDir;
using testing::kTinyShape;

// A seed-5 world at the tiny shape has fixed file sizes; its record parses under the world's own
// pins and shape, and its digests and tree hash agree with what the world returned.
TEST(ProverTestWorld, IsConsistentAsTheProverReadsIt) {
  TempDir dir("prover-world");
  const auto w = testing::write_prover_world(dir.path(), kTinyShape, 5);
  const auto& p = w.paths;
  EXPECT_EQ(std::filesystem::file_size(p.model), 3'320u);
  EXPECT_EQ(std::filesystem::file_size(p.canonical_codeword(0)), 8'192u);
  EXPECT_EQ(std::filesystem::file_size(p.tree(2)), 4'064u);
  EXPECT_EQ(std::filesystem::file_size(p.trace(1)), 2'048u);

  const auto record_bytes = testing::read_file(p.record());
  // The record is parsed back from its JSON text, not taken from memory, so the test exercises the
  // file a prover reads.
  auto record = consensus::BrightweaveV4FixedArtifactRecordV1::from_json(
      std::string_view(reinterpret_cast<const char*>(record_bytes.data()), record_bytes.size()), w.pins, kTinyShape);
  ASSERT_TRUE(record.ok()) << record.error().message();
  EXPECT_EQ(record->record_digest, w.pins.v4_fixed_artifact_record_digest);
  EXPECT_EQ(record->manifest_digest, w.pins.v4_model_manifest_digest);
  EXPECT_EQ(record->banks[1].tree_blake3, blake3_hash(testing::read_file(p.tree(1))));

  // The traces follow the challenge digest the prover derives from the template and the record.
  auto t = read_job_template(p.template_file);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->challenge.network_id, w.pins.mainnet_network_id);
  // The digest is recomputed from the template as read_job_template parses it, so the test catches
  // a template that loses or alters a field.
  const Hash32 digest =
      consensus::brightweave_v4_challenge_digest(t->challenge, t->nonce, record->manifest_digest, w.pins);
  EXPECT_EQ(digest, w.challenge_digest);
  const auto boundary = verify::reference::initial_activation(kTinyShape, w.model.base_input, digest);
  const auto bank0 = verify::reference::replay_bank(kTinyShape, w.model.bank_weights[0], digest, 0, boundary);
  auto traces = open_dynamic_traces(p.trace_prefix, kTinyShape);
  ASSERT_TRUE(traces.ok());
  const auto words = *traces->words(0);
  ASSERT_EQ(words.size(), bank0.dynamic_table.size());
  // Trace words are compared with the replay's Montgomery forms, the form the trace files store.
  for (std::size_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], bank0.dynamic_table[i].mont) << i;

  auto final_activation = read_final_activation(p.final_activation, kTinyShape);
  ASSERT_TRUE(final_activation.ok());
  EXPECT_EQ(*final_activation, w.final_activation);
  auto dynamic = read_dynamic_commitment_record(p.dynamic_record);
  ASSERT_TRUE(dynamic.ok());
  EXPECT_EQ(*dynamic, w.dynamic_commitments);
}

// The pins include the network id derived from the record, so equal pins mean the whole chain from
// seed to network is deterministic. Seed 10 must change both the record digest and the challenge
// digest.
TEST(ProverTestWorld, TheSeedDecides) {
  TempDir a("prover-world-a"), b("prover-world-b"), c("prover-world-c");
  const auto first = testing::write_prover_world(a.path(), kTinyShape, 9);
  const auto again = testing::write_prover_world(b.path(), kTinyShape, 9);
  const auto other = testing::write_prover_world(c.path(), kTinyShape, 10);
  EXPECT_EQ(first.pins, again.pins);
  // Bank 2's trace depends on banks 0 and 1 through the boundary, so identical bytes cover the
  // whole replay.
  EXPECT_EQ(testing::read_file(first.paths.trace(2)), testing::read_file(again.paths.trace(2)));
  EXPECT_NE(first.pins.v4_fixed_artifact_record_digest, other.pins.v4_fixed_artifact_record_digest);
  EXPECT_NE(first.challenge_digest, other.challenge_digest);
}

}  // namespace
}  // namespace vask::prover
