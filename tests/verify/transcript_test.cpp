// The transcript: statement digest, seeding, commitment binding and the relation-index binding.
#include "verify/transcript.h"

#include <gtest/gtest.h>

#include "common/blake3.h"
#include "consensus/digest_sink.h"
#include "verify_fixtures.h"

namespace vask::verify {
namespace {

using testing::Random;

// Gives every hash a different repeated byte and every integer distinct byte values, so a field
// written in the wrong place or order shows up as a mismatch in the layout test.
BrightweaveV4TranscriptStatement sample_statement() {
  BrightweaveV4TranscriptStatement s;
  auto fill = [](Hash32& h, std::uint8_t v) { h.fill(v); };
  fill(s.challenge.network_id, 0x11);
  fill(s.challenge.previous_block, 0x22);
  fill(s.challenge.transaction_root, 0x33);
  s.challenge.height = 0x0102030405060708ull;
  s.challenge.timestamp = 0x1112131415161718ull;
  fill(s.challenge.target, 0x44);
  s.nonce = 0xa1a2a3a4a5a6a7a8ull;
  s.algorithm_version = 4;
  s.proof_version = 1;
  fill(s.proof_system_digest, 0x55);
  fill(s.model_manifest_digest, 0x66);
  fill(s.challenge_digest, 0x77);
  fill(s.final_activation_digest, 0x88);
  fill(s.work_digest, 0x99);
  return s;
}

TEST(V4Statement, DigestInputLayout) {
  const auto s = sample_statement();
  consensus::RecordingSink sink;
  s.absorb(sink);
  Bytes expected;
  // Appends little-endian: byte i holds bits 8i to 8i+7, so 0x0102030405060708 is appended as 08
  // 07 06 05 04 03 02 01.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto h = [&](std::uint8_t v) { expected.insert(expected.end(), 32, v); };
  // The layout opens with a 32-bit value of 1 ahead of the challenge fields; after the challenge
  // come the two versions as 32-bit values and then the 64-bit nonce.
  u32(1);
  h(0x11), h(0x22), h(0x33), u64(0x0102030405060708ull), u64(0x1112131415161718ull), h(0x44);
  u32(4), u32(1), u64(0xa1a2a3a4a5a6a7a8ull);
  h(0x55), h(0x66), h(0x77), h(0x88), h(0x99);
  ASSERT_EQ(sink.recorded(), expected);
  // 324 bytes is 4 for the leading value, 3×32 + 2×8 + 32 for the challenge, 4 + 4 + 8 for the
  // versions and nonce, and 5×32 for the trailing digests.
  EXPECT_EQ(expected.size(), 324u);

  // The digest is Blake3 in key-derivation mode over exactly the bytes absorbed into the sink, so
  // the recorded layout and the digest cannot drift apart.
  Blake3 hasher = Blake3::derive_key("LanternHollow/Brightweave/V4/TranscriptStatement/v1");
  hasher.update(expected);
  EXPECT_EQ(s.digest(), hasher.finalize());
}

// Swapping the two version values, swapping two challenge hashes, and flipping the low bit of the
// work digest's last byte must each alter the digest, so position matters and no byte is dropped.
TEST(V4Statement, VersionOrderAndFieldsChangeTheDigest) {
  auto a = sample_statement();
  auto b = a;
  b.algorithm_version = 1;
  b.proof_version = 4;
  EXPECT_NE(a.digest(), b.digest());
  auto c = a;
  std::swap(c.challenge.previous_block, c.challenge.transaction_root);
  EXPECT_NE(a.digest(), c.digest());
  auto d = a;
  d.work_digest[31] ^= 1;
  EXPECT_NE(a.digest(), d.digest());
}

TEST(V4Transcript, SeedingAbsorbsThirtyThreeElements) {
  const auto s = sample_statement();
  const Transcript t = brightweave_v4_transcript(s);
  // Four full blocks of 8 have been duplexed; the 33rd element is still buffered.
  EXPECT_EQ(t.input_len, 1u);
  Transcript manual = Transcript::fresh();
  // The manual transcript observes the element 32, equal to the digest's byte count, and then each
  // digest byte as one field element: 33 elements in all.
  manual.observe(kb31_t::from_canonical(32));
  for (std::uint8_t byte : s.digest()) manual.observe(kb31_t::from_canonical(byte));
  // Equality covers the whole transcript state including its input buffer, so this also pins the
  // buffered tail.
  EXPECT_TRUE(manual == t);
  EXPECT_EQ(t.input_buffer[0], kb31_t::from_canonical(s.digest()[31]));
}

TEST(V4Transcript, CommitmentBindingInterleavesFixedAndDynamic) {
  // Seed 1 makes the random base-field values repeatable across runs.
  Random rng(1);
  std::vector<KbDigest> fixed(3), dynamic(3);
  for (auto* list : {&fixed, &dynamic})
    for (auto& d : *list)
      for (auto& v : d) v = rng.base();
  const Transcript seeded = brightweave_v4_transcript(sample_statement());

  Transcript bound = seeded;
  bind_brightweave_v4_commitments(bound, fixed, dynamic);
  Transcript manual = seeded;
  // Expected binding: the commitments tag, then for each bank its fixed digest followed by its
  // dynamic digest.
  manual.observe_tagged_bytes(as_bytes("LanternHollow/Brightweave/V4/Commitments/v1"));
  for (int b = 0; b < 3; ++b) {
    manual.observe(std::span<const kb31_t>(fixed[b]));
    manual.observe(std::span<const kb31_t>(dynamic[b]));
  }
  EXPECT_TRUE(bound == manual);

  // Swapping the fixed and the dynamic commitment of one bank changes the next challenges.
  std::swap(fixed[1], dynamic[1]);
  Transcript swapped = seeded;
  bind_brightweave_v4_commitments(swapped, fixed, dynamic);
  // Sampling an extension element from both transcripts shows that the changed absorption order
  // reached the transcript state.
  EXPECT_NE(swapped.sample_extension(), bound.sample_extension());
}

TEST(V4Transcript, RelationIndexOutOfRangeAbsorbsNothing) {
  const Transcript seeded = brightweave_v4_transcript(sample_statement());
  const struct {
    std::uint32_t bank, repetition;
    bool ok;
  } cases[] = {{0, 0, true}, {2, 1, true}, {3, 0, false}, {0, 2, false}, {7, 9, false}};
  for (const auto& c : cases) {
    Transcript t = seeded;
    auto r = observe_relation_index(t, kV4MatrixPointTag, c.bank, c.repetition);
    ASSERT_EQ(r.ok(), c.ok) << c.bank << "," << c.repetition;
    if (!c.ok) {
      EXPECT_EQ(r.error().kind(), BrightweaveV4RelationError::Kind::Index);
      Transcript untouched = seeded;
      // A rejected call must leave the transcript as seeded, so sampling from it gives the same
      // value as sampling from an untouched copy.
      EXPECT_EQ(t.sample(), untouched.sample());
    } else {
      Transcript manual = seeded;
      // An accepted index absorbs the tag, then bank and repetition each widened to 64 bits.
      manual.observe_tagged_bytes(as_bytes(kV4MatrixPointTag));
      manual.observe_u64(c.bank);
      manual.observe_u64(c.repetition);
      EXPECT_TRUE(manual == t);
    }
  }
}

TEST(V4Transcript, DomainTagLengths) {
  // Pins each domain tag's byte length, so a tag edited to a different length fails here.
  EXPECT_EQ(kV4CommitmentsTag.size(), 43u);
  EXPECT_EQ(kV4MatrixPointTag.size(), 43u);
  EXPECT_EQ(kV4MatrixProofTag.size(), 43u);
  EXPECT_EQ(kV4ShiftProofTag.size(), 42u);
  EXPECT_EQ(kV4CubicPointTag.size(), 42u);
  EXPECT_EQ(kV4CubicProofTag.size(), 42u);
  EXPECT_EQ(kV4FinalPointTag.size(), 42u);
  EXPECT_EQ(kV4OpeningReductionTag.size(), 48u);
}

}  // namespace
}  // namespace vask::verify
