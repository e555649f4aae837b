/*
 * Pins the V4 digest inputs and outputs: the proof-system, block-challenge, final-activation and
 * work digests, the mask and replay coefficients, and the target comparison. Most tests rebuild an
 * input stream by hand with Stream and compare it with what an absorb_* function writes into a
 * RecordingSink. They then compare the derived digest with a fixed hex value. Other tests check
 * that every input changes a digest, and that the byte-form final-activation parser reports a
 * wrong length before any noncanonical word. They also check that results agree with the external
 * b3sum tool when it is installed.
 */
#include "consensus/v4_digests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/sha256.h"
#include "consensus/block.h"
#include "support/final_activation_words.h"

namespace vask::consensus {
namespace {

using field::kb31_t;
using test_support::random_canonical_words;
using test_support::word_counts_around_chunk_boundaries;

// Yields bytes first, first+1, ..., first+31, wrapping modulo 256 through the uint8 cast, so
// seq32(10) and seq32(50) give distinct, recognisable hashes.
Hash32 seq32(std::uint8_t first) {
  Hash32 h;
  for (int i = 0; i < 32; ++i) h[i] = static_cast<std::uint8_t>(first + i);
  return h;
}

// Assembles a digest input by hand, entry by entry, as the layout tables list it.
struct Stream {
  Bytes b;
  Stream& u32(std::uint32_t v) {
    put_le<std::uint32_t>(b, v);
    return *this;
  }
  Stream& u64(std::uint64_t v) {
    put_le<std::uint64_t>(b, v);
    return *this;
  }
  // A text is a u64 byte-length prefix followed by its bytes, with no terminator.
  Stream& text(std::string_view t) {
    u64(t.size());
    put_bytes(b, as_bytes(t));
    return *this;
  }
  // A hash goes in as 32 raw bytes with no length prefix.
  Stream& hash(const Hash32& h) {
    put_bytes(b, ByteSpan(h.data(), h.size()));
    return *this;
  }
};

Bytes proof_system_stream_by_hand() {
  Stream s;
  // The numbers come first: 11 u32 (44 bytes), 2 u64 (16), 4 u32 (16) and 10 u64 (80), 156 bytes
  // in all.
  for (std::uint32_t v : {1u, 4u, 1u, 0x7f000001u, 4u, 128u, 4096u, 384u, 3u, 128u, 23u}) s.u32(v);
  s.u64(256).u64(16);
  for (std::uint32_t v : {1u, 270u, 16u, 2u}) s.u32(v);
  for (std::uint64_t v : {16u, 12u, 16u, 19u, 3u, 7u, 2u, 26u, 4u, 2097152u}) s.u64(v);
  // Each text costs 8 + length bytes. The lengths sum to 1037, so the twelve texts add 1133 and
  // the whole stream is 156 + 1133 = 1289, the size the test checks.
  const std::pair<std::size_t, std::string_view> texts[] = {
      {74, "[column,common,layer-within-bank] least-significant/fastest-changing first"},
      {88, "[column,batch-row,layer-within-bank,trace-kind] least-significant/fastest-changing first"},
      {90, "preactivation=matrix-accumulator+challenge-coordinate-mask;next-activation=preactivation^3"},
      {210,
       "model-byte x maps to x-125;initial-activation=(base-input+VASK/BRIGHTWEAVE/MASKCOEFF/V2(challenge,u32::MAX))^3;"
       "layer-mask=VASK/BRIGHTWEAVE/MASKCOEFF/V2(challenge,global-layer);all arithmetic canonical KoalaBear"},
      {47, "LanternHollow/Brightweave/V4/FinalActivation/v1"},
      {41, "LanternHollow/Brightweave/V4/Challenge/v1"},
      {36, "LanternHollow/Brightweave/V4/Work/v1"},
      {119,
       "commitments-v1;bank0-relations;bank1-relations;bank0-opening;bank2-relations;bank1-opening;final-point-v1;"
       "bank2-opening"},
      {59, "LanternHollow/Brightweave/V4/KoalaBearBaseFoldTranscript/v1"},
      {64, "koalabear-ext4/duplex-challenger/poseidon2-width16-rate8/digest8"},
      {169,
       "vask-v4-transparent-v1/final-fields;three-banks(dynamic-commitment,two-relations,direct-row-rlc-basefold-"
       "opening);fixed-shape;canonical-u32;little-endian;reject-trailing"},
      {40, "95748d32cc37502e6e15e58657b51c21b7c94e79"},
  };
  for (auto [len, t] : texts) {
    // Checks the listed length against the literal, so a mistyped copy of a text shows up here and
    // not only as a stream mismatch.
    EXPECT_EQ(t.size(), len);
    s.text(t);
  }
  return s.b;
}

TEST(V4ProofSystemDigest, InputStreamMatchesTheLayoutAndDigestIsFrozen) {
  RecordingSink rec;
  absorb_v4_proof_system_input(rec);
  const Bytes expected = proof_system_stream_by_hand();
  EXPECT_EQ(rec.recorded().size(), 1289u);
  EXPECT_EQ(rec.recorded(), expected);
  // b3sum --derive-key "LanternHollow/Brightweave/V4/ProofSystemDigest/v1" over the hand-made stream.
  EXPECT_EQ(to_hex(brightweave_v4_proof_system_digest()),
            "427b83caf9e0400f458995904bc64ac56a8c76ff4029cbad8a97a7bc5ded6797");
}

TEST(V4ProofSystemDigest, DependsOnBothPinnedTexts) {
  const Hash32 base = brightweave_v4_proof_system_digest();
  pins::Pins p = pins::production();
  // Writing '1' if the byte is '0' and '0' otherwise guarantees the byte changes, whatever the
  // production value is.
  p.proving_revision.bytes[39] = p.proving_revision.bytes[39] == '0' ? '1' : '0';
  EXPECT_NE(brightweave_v4_proof_system_digest(p), base);
  p = pins::production();
  p.challenger_identifier.bytes[0] ^= 1;
  EXPECT_NE(brightweave_v4_proof_system_digest(p), base);
  // Pins outside the digest do not change it.
  p = pins::production();
  p.v4_model_manifest_digest.fill(9);
  EXPECT_EQ(brightweave_v4_proof_system_digest(p), base);
}

BlockChallenge test_challenge() {
  BlockChallenge c;
  c.network_id = seq32(10);
  c.previous_block = seq32(50);
  c.transaction_root = seq32(90);
  c.height = 123456;
  c.timestamp = 1700000000;
  c.target = seq32(130);
  return c;
}

// The challenge header is built from test_challenge and followed by a fixed manifest of 0xaa bytes
// and a nonce whose bytes are all distinct.
TEST(V4ChallengeDigest, InputStreamAndFrozenValue) {
  Hash32 man;
  man.fill(0xaa);
  const std::uint64_t nonce = 0x0102030405060708u;
  RecordingSink rec;
  absorb_v4_challenge_input(rec, test_challenge(), nonce, man);
  Stream s;
  s.u32(1).hash(seq32(10)).hash(seq32(50)).hash(seq32(90)).u64(123456).u64(1700000000).hash(seq32(130));
  s.u32(4).u32(1).hash(brightweave_v4_proof_system_digest()).hash(man).u64(nonce);
  // 228 bytes: a u32 (4), three hashes (96), height and timestamp (16), the target (32), two u32
  // (8), the proof-system digest and manifest (64), and the nonce (8).
  EXPECT_EQ(rec.recorded().size(), 228u);
  EXPECT_EQ(rec.recorded(), s.b);
  // b3sum --derive-key "LanternHollow/Brightweave/V4/Challenge/v1" over the hand-made stream.
  EXPECT_EQ(to_hex(brightweave_v4_challenge_digest(test_challenge(), nonce, man)),
            "1c65c63fd22cd05cc4893abedd33cc09ec65cc215dcfb26c598c8ac87bd20a32");
}

TEST(V4ChallengeDigest, ChangesWithEveryInput) {
  Hash32 man;
  man.fill(0xaa);
  const Hash32 base = brightweave_v4_challenge_digest(test_challenge(), 7, man);
  // Captureless lambdas convert to plain function pointers. Each mutation changes one field of a
  // fresh copy of the challenge.
  void (*mutations[])(BlockChallenge&) = {
      [](BlockChallenge& c) { c.network_id[0] ^= 1; },       [](BlockChallenge& c) { c.previous_block[31] ^= 1; },
      [](BlockChallenge& c) { c.transaction_root[3] ^= 1; }, [](BlockChallenge& c) { c.height += 1; },
      [](BlockChallenge& c) { c.timestamp += 1; },           [](BlockChallenge& c) { c.target[0] ^= 0x80; },
  };
  for (auto mutate : mutations) {
    BlockChallenge c = test_challenge();
    mutate(c);
    EXPECT_NE(brightweave_v4_challenge_digest(c, 7, man), base);
  }
  EXPECT_NE(brightweave_v4_challenge_digest(test_challenge(), 8, man), base);
  Hash32 other = man;
  other[9] ^= 1;
  EXPECT_NE(brightweave_v4_challenge_digest(test_challenge(), 7, other), base);
}

TEST(MaskCoefficients, CountFollowsTheGeometry) {
  const Hash32 seed = seq32(1);
  EXPECT_EQ(mask_coefficients(seed, 0, 1, 1).size(), 1u);
  EXPECT_EQ(mask_coefficients(seed, 0, 128, 4096).size(), 20u);
  // The count is 1 + floor(log2 rows) + floor(log2 cols). 128 x 4096 gives 1 + 7 + 12 = 20, 1 x 1
  // gives 1, and 200 x 5000 floors to the same 20.
  EXPECT_EQ(mask_coefficients(seed, 0, 200, 5000).size(), 1u + 7u + 12u);  // floors of the logs
  // Shorter requests are prefixes of longer ones: one stream per (seed, index).
  const auto c20 = mask_coefficients(seed, 5, 128, 4096);
  // 2 x 2 asks for 1 + 1 + 1 = 3 coefficients, which must equal the first 3 of the 20 drawn for
  // the same seed and index.
  const auto c3 = mask_coefficients(seed, 5, 2, 2);
  EXPECT_TRUE(std::equal(c3.begin(), c3.end(), c20.begin()));
}

TEST(MaskCoefficientsDeathTest, ZeroRowsOrColumnsStopTheProgram) {
  // Zero rows or columns hit a fatal check with this message instead of returning a list.
  EXPECT_DEATH(mask_coefficients(seq32(1), 0, 0, 4096), "nonzero rows and columns");
  EXPECT_DEATH(mask_coefficients(seq32(1), 0, 128, 0), "nonzero rows and columns");
}

TEST(MaskCoefficients, SkipsBytesAbove250AcrossABlockBoundary) {
  // 63 coefficients from a stream in which at least two of the first 64 output bytes are above
  // 250: the tail comes from the second 64-byte block. Reference assembled from b3sum output.
  const Hash32 ch = seq32(100);
  // 2^31 by 2^31 asks for 1 + 31 + 31 = 63 coefficients. With skipped bytes in the first 64-byte
  // block, the draw must read into the next block.
  const auto c = mask_coefficients(ch, 0, 1u << 31, 1u << 31);
  EXPECT_EQ(to_hex(ByteSpan(c.data(), c.size())),
            "d2d75ad8165d9407245ac3c1a582a9caa535e70fb0777fa58d9f1ee6493e30113f5bf316a091cd5deff7ec8d1f475b33e96665"
            "99a8752061b7ed376d830098");
}

TEST(ReplayCoefficients, RecordsUseTheShiftedMaskIndices) {
  const Hash32 ch = seq32(100);
  const Bytes rc = brightweave_v4_replay_coefficients(ch);
  // 7,700 bytes are 385 records of 20. Record 0 uses index 0xFFFFFFFF for the input, and record k
  // for k >= 1 uses layer index k - 1, so record 384 is layer 383.
  ASSERT_EQ(rc.size(), 7'700u);
  auto record = [&](std::size_t k) { return Bytes(rc.begin() + 20 * k, rc.begin() + 20 * k + 20); };
  auto as_bytes_of = [](const V4MaskRecord& r) { return Bytes(r.begin(), r.end()); };
  EXPECT_EQ(record(0), as_bytes_of(brightweave_v4_mask_coefficients(ch, 0xFFFFFFFFu)));
  EXPECT_EQ(record(1), as_bytes_of(brightweave_v4_mask_coefficients(ch, 0)));
  EXPECT_EQ(record(384), as_bytes_of(brightweave_v4_mask_coefficients(ch, 383)));
  EXPECT_EQ(to_hex(record(0)), "83635d7702dd0d21301f7fa595ea2250db6e8790");
  EXPECT_EQ(to_hex(record(1)), "d2d75ad8165d9407245ac3c1a582a9caa535e70f");
  EXPECT_EQ(to_hex(record(384)), "a105600f3b0b38ede233b0450fe3449ce882897c");
  // All 7,700 bytes, assembled record by record from b3sum output (which contains a 250).
  EXPECT_EQ(to_hex(sha256(rc)), "a3ec372f4598ae250b94868a37102873d1f153ece2f817c0ae8ff6ecc786fc53");
  // Only bytes above 250 are skipped, so the maximum is at most 250 and 250 itself does occur.
  EXPECT_LE(*std::max_element(rc.begin(), rc.end()), 250);
  EXPECT_NE(std::find(rc.begin(), rc.end(), 250), rc.end());
}

TEST(ReplayCoefficients, NoByteAbove250ForManyChallenges) {
  for (std::uint8_t i = 0; i < 8; ++i) {
    // Challenges seq32(0), seq32(31), ... up to seq32(217), each drawing a full production replay
    // stream.
    const Bytes rc = brightweave_v4_replay_coefficients(seq32(static_cast<std::uint8_t>(i * 31)));
    EXPECT_LE(*std::max_element(rc.begin(), rc.end()), 250);
  }
}

// Four rows of eight columns in two banks of two layers: six coefficients per record.
constexpr V4Shape kTinyReplay{.rows = 4,
                             .dimension = 8,
                             .banks = 2,
                             .layers_per_bank = 2,
                             .column_log_height = 3,
                             .log_blowup = 1,
                             .queries = 3,
                             .pow_bits = 1,
                             .batching_grind_bits = 1};

TEST(ReplayCoefficients, TinyShapeHasOneRecordPerLayerPlusTheInput) {
  const V4Shape& tiny = kTinyReplay;
  const Hash32 ch = seq32(100);
  const Bytes rc = replay_coefficients(ch, tiny);
  // Rows 4 and columns 8 give 1 + 2 + 3 = 6 coefficients per record. Two banks of two layers plus
  // the input make 5 records, packed back to back.
  ASSERT_EQ(rc.size(), tiny.replay_coefficient_bytes());
  // The input record (index 0xFFFFFFFF) leads the stream, and the record for layer index 3, the
  // last of the four layers, ends it.
  const auto input = mask_coefficients(ch, 0xFFFFFFFFu, 4, 8);
  const auto last = mask_coefficients(ch, 3, 4, 8);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), rc.begin()));
  EXPECT_TRUE(std::equal(last.begin(), last.end(), rc.end() - 6));
}

TEST(ReplayCoefficients, WorkerRecordsAreTwentyBytesWithZeroPaddingAtEveryShape) {
  const Hash32 ch = seq32(77);
  // At production shape each record is already 20 bytes, so the padded worker form equals the
  // production replay stream.
  EXPECT_EQ(worker_replay_coefficients(ch, kProductionV4Shape), brightweave_v4_replay_coefficients(ch));
  const V4Shape& tiny = kTinyReplay;
  const Bytes worker = worker_replay_coefficients(ch, tiny);
  const Bytes packed = replay_coefficients(ch, tiny);
  ASSERT_EQ(worker.size(), 5u * 20u);
  // Each 20-byte worker record starts with the matching 6-byte packed record and ends in 14 zero
  // bytes.
  for (std::size_t k = 0; k < 5; ++k) {
    const auto record = worker.begin() + static_cast<std::ptrdiff_t>(20 * k);
    EXPECT_TRUE(std::equal(record, record + 6, packed.begin() + static_cast<std::ptrdiff_t>(6 * k))) << k;
    EXPECT_TRUE(std::all_of(record + 6, record + 20, [](std::uint8_t b) { return b == 0; })) << k;
  }
}

std::vector<kb31_t> test_activation() {
  // 524,288 values from a multiplicative hash reduced mod p, so every value is canonical. As bytes
  // they are 4 x 524,288 = 2,097,152, the length the byte-form tests accept.
  std::vector<kb31_t> v(524'288);
  for (std::uint64_t i = 0; i < v.size(); ++i)
    v[i] = kb31_t::from_canonical(static_cast<std::uint32_t>((i * 2654435761u + 12345u) % 0x7f000001u));
  return v;
}

Bytes le_bytes(const std::vector<kb31_t>& v) {
  Bytes b;
  b.reserve(4 * v.size());
  // Each value is written as its canonical u32 in little-endian order, the byte form the parser
  // reads back.
  for (kb31_t x : v) put_le<std::uint32_t>(b, x.to_canonical());
  return b;
}

TEST(FinalActivationDigest, FromValuesAndFromBytesAgreeAndAreFrozen) {
  const Hash32 ch = seq32(100);
  const auto values = test_activation();
  const Hash32 from_values = brightweave_v4_final_activation_digest(ch, values);
  // b3sum --derive-key "LanternHollow/Brightweave/V4/FinalActivation/v1" over ch || u64 n || values.
  EXPECT_EQ(to_hex(from_values), "7ea973ab6103994cde588d4f57d1a92627cad82a392f7eff77f8b5999ff25eb1");
  const Bytes bytes = le_bytes(values);
  // Parsing the byte form must give the same digest as the value form, so both paths absorb the
  // same stream.
  auto from_bytes = brightweave_v4_final_activation_digest_from_le_bytes(ch, bytes);
  ASSERT_TRUE(from_bytes.ok());
  EXPECT_EQ(*from_bytes, from_values);
  // An empty list still yields a defined digest, taken over the challenge and a zero count.
  EXPECT_EQ(to_hex(brightweave_v4_final_activation_digest(ch, {})),
            "1f66a049c1217a52fa31209d2e84c6ae2933d4faa9fde0d063a3b104b79e3c28");
}

TEST(FinalActivationDigest, InputStreamLayout) {
  RecordingSink rec;
  const std::vector<kb31_t> v{kb31_t::from_canonical(0), kb31_t::from_canonical(0x7f000000u),
                              kb31_t::from_canonical(7)};
  absorb_v4_final_activation_input(rec, seq32(100), v);
  Stream s;
  // The layout is the challenge, a u64 count of 3, then each word as a u32. 0x7f000000 is p - 1,
  // the largest canonical value.
  s.hash(seq32(100)).u64(3).u32(0).u32(0x7f000000u).u32(7);
  EXPECT_EQ(rec.recorded(), s.b);
}

TEST(FinalActivationDigest, ByteFormErrorsInPrecedenceOrder) {
  using K = BrightweaveV4ExecutionErrorKind;
  const Hash32 ch = seq32(100);
  // 2,097,152 zero bytes make 524,288 zero words, the length this byte form accepts.
  Bytes good(2'097'152, 0);
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<K> expected;
  };
  // Copies good and overwrites one 4-byte word at byte offset `at`. Offset 2,097,148 is the last
  // word.
  auto with_word = [&](std::size_t at, std::uint32_t w) {
    Bytes b = good;
    store_le<std::uint32_t>(b.data() + at, w);
    return b;
  };
  // These inputs are both the wrong length and full of noncanonical 0xFF words. Expecting
  // FinalActivationLength shows that the length is checked first.
  Bytes short_noncanonical(2'097'148, 0xFF);
  Bytes long_noncanonical(2'097'156, 0xFF);
  const Case cases[] = {
      {"largest canonical word accepted", with_word(2'097'148, 0x7f000000u), std::nullopt},
      {"p refused", with_word(0, 0x7f000001u), K::FinalActivationNonCanonical},
      {"all ones in the last word", with_word(2'097'148, 0xFFFFFFFFu), K::FinalActivationNonCanonical},
      {"4 bytes short, noncanonical", short_noncanonical, K::FinalActivationLength},
      {"4 bytes long, noncanonical", long_noncanonical, K::FinalActivationLength},
      {"empty", Bytes{}, K::FinalActivationLength},
  };
  // Cases without an expected kind must succeed, and every other case must fail with exactly that
  // kind.
  for (const Case& c : cases) {
    auto r = brightweave_v4_final_activation_digest_from_le_bytes(ch, c.bytes);
    if (!c.expected) {
      EXPECT_TRUE(r.ok()) << c.name;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), *c.expected) << c.name;
  }
  const BrightweaveV4ExecutionError len(K::FinalActivationLength), nc(K::FinalActivationNonCanonical);
  EXPECT_EQ(len.message(), "ProductionV4 final activation has the wrong byte length");
  EXPECT_EQ(len.debug(), "FinalActivationLength");
  EXPECT_EQ(nc.message(), "ProductionV4 final activation contains a noncanonical field value");
  EXPECT_EQ(nc.debug(), "FinalActivationNonCanonical");
  EXPECT_EQ(nc.source(), nullptr);
}

// A shape whose final activation is `words` values (one row); only the length matters here.
V4Shape activation_of(std::uint32_t words) {
  V4Shape shape = kProductionV4Shape;
  // Only the value count matters here: one row of `words` columns makes the accepted length 4 *
  // words bytes.
  shape.rows = 1;
  shape.dimension = words;
  return shape;
}

TEST(FinalActivationDigest, FromBytesIsDeriveKeyOverTheLayoutAtLengthsAroundChunkBoundaries) {
  const Hash32 ch = seq32(7);
  for (std::uint32_t words : word_counts_around_chunk_boundaries()) {
    const Bytes bytes = random_canonical_words(words, words);
    Stream message;
    message.hash(ch).u64(words);
    put_bytes(message.b, bytes);
    // The result must equal derive-key over challenge || u64 word count || the raw bytes, at each
    // count near a chunk boundary.
    auto r = final_activation_digest_from_le_bytes(ch, bytes, activation_of(words));
    ASSERT_TRUE(r.ok()) << words << " words";
    EXPECT_EQ(*r, blake3_derive_key(kV4FinalActivationContext, message.b)) << words << " words";
  }
}

// The same messages through the outside BLAKE3 implementation, when it is installed.
TEST(FinalActivationDigest, FromBytesAgreesWithB3sumAroundChunkBoundaries) {
  const Hash32 ch = seq32(9);
  std::vector<Bytes> messages;
  std::vector<Hash32> ours;
  // All messages are collected first, so b3sum runs once over the whole batch.
  for (std::uint32_t words : word_counts_around_chunk_boundaries()) {
    const Bytes bytes = random_canonical_words(words, 3 * words);
    Stream message;
    message.hash(ch).u64(words);
    put_bytes(message.b, bytes);
    messages.push_back(message.b);
    auto r = final_activation_digest_from_le_bytes(ch, bytes, activation_of(words));
    ASSERT_TRUE(r.ok()) << words << " words";
    ours.push_back(*r);
  }
  const auto run = test_support::b3sum_derive_key(kV4FinalActivationContext, messages);
  // A missing tool skips the test instead of failing it. Our own digests are already computed by
  // then.
  if (!run.installed) GTEST_SKIP() << "b3sum is not installed";
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.digests.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(run.digests[i], to_hex(ours[i]));
}

// Every word position and the values on both sides of p and of the check's internal wrap-around
// (w + 2^31 - p passes 2^32 from 0xFF000001 on): refused exactly when some word is p or more.
TEST(FinalActivationDigest, FromBytesRefusesExactlyTheNoncanonicalWords) {
  using K = BrightweaveV4ExecutionErrorKind;
  const Hash32 ch = seq32(1);
  const std::uint32_t words = 300;  // long enough for the vectorised loop's body and its tail
  const Bytes good = random_canonical_words(words, 5);
  const std::uint32_t values[] = {0,           1,           0x7effffffu, 0x7f000000u, 0x7f000001u, 0x7f000002u,
                                  0x7fffffffu, 0x80000000u, 0xfeffffffu, 0xff000000u, 0xff000001u, 0xff000002u,
                                  0xfffffffeu, 0xffffffffu};
  // 300 positions x 14 values. A value below p must pass, and anything from p up must fail with
  // the noncanonical kind.
  for (std::uint32_t at = 0; at < words; ++at)
    for (std::uint32_t v : values) {
      Bytes b = good;
      store_le<std::uint32_t>(b.data() + 4 * at, v);
      auto r = final_activation_digest_from_le_bytes(ch, b, activation_of(words));
      if (v < field::KB31_MODULUS) {
        ASSERT_TRUE(r.ok()) << "word " << at << " = " << v;
      } else {
        ASSERT_FALSE(r.ok()) << "word " << at << " = " << v;
        EXPECT_EQ(r.error().kind(), K::FinalActivationNonCanonical);
      }
    }
  // The length is checked before any word: a noncanonical input of the wrong length is a length error.
  Bytes bad(4 * (words + 1), 0xff);
  // One word too many, all 0xFF: the length error is reported even though every word is also
  // noncanonical.
  auto r = final_activation_digest_from_le_bytes(ch, bad, activation_of(words));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), K::FinalActivationLength);
}

TEST(WorkDigest, InputStreamAndFrozenValue) {
  const Hash32 man = [] {
    Hash32 h;
    h.fill(0xaa);
    return h;
  }();
  const Hash32 ch = seq32(100);
  const Hash32 fad = brightweave_v4_final_activation_digest(ch, test_activation());
  RecordingSink rec;
  absorb_v4_work_input(rec, man, ch, fad);
  Stream s;
  // 140 bytes: three u32 then four hashes, in the order proof-system digest, manifest, challenge
  // and final-activation digest.
  s.u32(1).u32(4).u32(1).hash(brightweave_v4_proof_system_digest()).hash(man).hash(ch).hash(fad);
  EXPECT_EQ(rec.recorded(), s.b);
  EXPECT_EQ(to_hex(brightweave_v4_work_digest(man, ch, fad)),
            "0bcd4f00c3ccb9606e56b5e1307db891bf80586168dd7a5bbfbddfc9d43a3a21");
  // Each input matters, in its place.
  EXPECT_NE(brightweave_v4_work_digest(ch, man, fad), brightweave_v4_work_digest(man, ch, fad));
  // Swapping manifest and challenge above changed the digest, so position counts and not only
  // content. Here a one-bit change in the final-activation digest must change it too.
  Hash32 other = fad;
  other[0] ^= 1;
  EXPECT_NE(brightweave_v4_work_digest(man, ch, other), brightweave_v4_work_digest(man, ch, fad));
}

TEST(Target, DigestAtOrBelowTargetMeetsIt) {
  Hash32 target;
  // The comparison is unsigned and byte-wise, with byte 0 most significant, and equality meets the
  // target. With the target all 0x80: 0x81 at byte 5 fails despite the zeros after it, 0x7f at
  // byte 31 passes, 0xff at byte 0 fails, and 0x00 at byte 0 passes even with 0xff at byte 1.
  target.fill(0x80);
  Hash32 d = target;
  EXPECT_TRUE(meets_target(d, target));  // equal
  d[5] = 0x81;                           // first differing byte larger, later bytes smaller
  for (std::size_t i = 6; i < 32; ++i) d[i] = 0;
  EXPECT_FALSE(meets_target(d, target));
  d = target;
  d[31] = 0x7f;
  EXPECT_TRUE(meets_target(d, target));
  d = target;
  d[0] = 0xff;  // unsigned comparison, first byte most significant
  EXPECT_FALSE(meets_target(d, target));
  d[0] = 0x00;
  d[1] = 0xff;
  EXPECT_TRUE(meets_target(d, target));
}

}  // namespace
}  // namespace vask::consensus
