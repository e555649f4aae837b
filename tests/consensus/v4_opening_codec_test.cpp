/*
 * Tests the V4 opening-reduction codec: encode and decode round trips, the exact byte layout, and
 * which error kind each bad input gets. decode_error and encode_error each run one call that must
 * fail and return its error kind, so every case compares a single Kind. A suite fixture encodes
 * one production-shape record once and shares the record and its bytes with the layout tests. The
 * other tests build records in the tiny codec shape from seeded RandomRecords. Together the cases
 * pin parts of the check order: the claim-count argument before any byte is read, a bad magic
 * before the exact length, and the claim count before the record's shape on the encoder side.
 */
#include "consensus/v4_opening_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "v4_codec_fixtures.h"

namespace vask::consensus {
namespace {

using testing::kTinyCodecShape;
using testing::RandomRecords;
using Kind = BrightweaveV4ProofCodecError::Kind;
using Proof = BrightweaveV4OpeningReductionProof;

// Values at or above this modulus are noncanonical; p itself is the smallest word the decoder must
// refuse as Kind::Field, and p - 1 the largest it must accept.
constexpr std::uint32_t kP = field::KB31_MODULUS;

// Writes one little-endian 32-bit word at a byte offset; the caller keeps offset + 4 inside the
// buffer, since nothing here checks it.
void put_u32(Bytes& bytes, std::size_t offset, std::uint32_t v) { store_le<std::uint32_t>(bytes.data() + offset, v); }
std::uint32_t get_u32(const Bytes& bytes, std::size_t offset) { return load_le<std::uint32_t>(bytes.data() + offset); }

// Runs a decode that the test requires to fail and returns its error kind. On an unexpected
// success the EXPECT_FALSE has already recorded the failure, and Kind::Header is only a fallback
// so the caller still has a value to compare.
Kind decode_error(const Bytes& bytes, std::uint32_t claims, const V4Shape& shape = kTinyCodecShape) {
  auto r = decode_brightweave_v4_opening_reduction(bytes, claims, shape);
  EXPECT_FALSE(r.ok());
  return r.ok() ? Kind::Header : r.error().kind();
}

// Encoder counterpart of decode_error, with the same fallback to Kind::Header on an unexpected
// success.
Kind encode_error(const Proof& proof, std::uint32_t claims, const V4Shape& shape = kTinyCodecShape) {
  auto r = encode_brightweave_v4_opening_reduction(proof, claims, shape);
  EXPECT_FALSE(r.ok());
  return r.ok() ? Kind::Header : r.error().kind();
}

// Each kind must map to one fixed message and a debug name spelled like its enumerator, and no
// codec error carries a chained source.
TEST(V4OpeningCodecError, MessagesAndDebugForms) {
  const struct {
    Kind kind;
    const char* debug;
    const char* message;
  } cases[] = {
      {Kind::Header, "Header", "V4 opening proof has an invalid codec header"},
      {Kind::Version, "Version", "V4 opening proof uses an unsupported codec version"},
      {Kind::ClaimCount, "ClaimCount", "V4 opening proof has an invalid claim count"},
      {Kind::Length, "Length", "V4 opening proof has the wrong exact byte length"},
      {Kind::Field, "Field", "V4 opening proof contains a noncanonical field element"},
      {Kind::Shape, "Shape", "V4 opening proof does not have the pinned topology"},
  };
  for (const auto& c : cases) {
    BrightweaveV4ProofCodecError e(c.kind);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.debug(), c.debug);
    EXPECT_EQ(e.source(), nullptr);
  }
}

// The production record: encoded once, shared by the tests that need the real offsets.
class V4OpeningProduction : public ::testing::Test {
 protected:
  // Builds one production-shape record from seed 7 and encodes it with claim count 16 once for the
  // whole suite. The heap objects outlive every test and are freed only in TearDownTestSuite, so
  // tests copy *proof_ or *bytes_ before changing anything.
  static void SetUpTestSuite() {
    proof_ = new Proof(RandomRecords(7).opening_reduction(kProductionV4Shape));
    auto encoded = encode_brightweave_v4_opening_reduction(*proof_, 16);
    ASSERT_TRUE(encoded.ok()) << encoded.error().message();
    bytes_ = new Bytes(std::move(encoded).value());
  }
  static void TearDownTestSuite() {
    delete proof_;
    delete bytes_;
  }
  static Proof* proof_;
  static Bytes* bytes_;
};
Proof* V4OpeningProduction::proof_ = nullptr;
Bytes* V4OpeningProduction::bytes_ = nullptr;

TEST_F(V4OpeningProduction, EncodesToTheExactSizeAndRoundTrips) {
  // 3,300,008 bytes: a 16-byte header (8-byte magic, u32 version at 8, u32 claim count at 12),
  // then the body, which ends with the final value at 3,299,984 and the two u32 witnesses at
  // 3,300,000 and 3,300,004.
  ASSERT_EQ(bytes_->size(), 3'300'008u);
  EXPECT_EQ(0, std::memcmp(bytes_->data(), "VSV4BF01", 8));
  EXPECT_EQ(get_u32(*bytes_, 8), 1u);
  EXPECT_EQ(get_u32(*bytes_, 12), 16u);

  // Decoding must give back an equal record, and re-encoding that record the identical bytes, so
  // for this record the mapping holds in both directions.
  auto decoded = decode_brightweave_v4_opening_reduction(*bytes_, 16);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_TRUE(*decoded == *proof_);
  auto again = encode_brightweave_v4_opening_reduction(*decoded, 16);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(*again == *bytes_);
}

// Each row names a byte offset of the layout and the field that the u32 there belongs to.
struct Placement {
  // Byte position of the u32 word; what labels a mismatch, and field reads the matching kb31_t
  // from a record, so one table serves both the encoded record and a decoded one.
  std::size_t offset;
  const char* what;
  std::function<kb31_t(const Proof&)> field;
};

// Returns one of the four coordinates of an extension element; the layout stores c0..c3 as
// consecutive u32 words, 16 bytes per element.
kb31_t ext(const kb31_extension_t& e, int coordinate) { return e.c[coordinate]; }

// Offsets follow from the production layout: 23 sumcheck polynomials of 3 extension coefficients
// (48 bytes each) from 16 to 1,120, the claimed sum, 23 point coordinates ending at 1,504, the
// point evaluation, 256 fixed evaluations from 1,520, 16 dynamic evaluations from 5,616, 23 round
// messages of two extensions from 5,872, and 23 fold commitments of 8 words from 6,608 to 7,344,
// where component openings begin.
std::vector<Placement> production_placements() {
  // Component 0 holds 270 x 256 values (276,480 bytes), a 32-byte root and 270 x 24 path digests
  // (207,360 bytes), so component 1 starts at 491,216. Component 1 holds 270 x 16 values, a root
  // and paths of the same size, and ends at 715,888, where query openings begin.
  const std::size_t query0 = 715'888;
  // Query opening i holds 270 x 8 values (8,640 bytes), a root and 270 paths of 23 - i digests. So
  // opening 0 takes 8,672 + 8,640 x 23 bytes, and opening 22 takes 8,672 + 8,640 and ends at
  // 3,299,984.
  const std::size_t query1 = query0 + 8'672 + 8'640 * 23;
  return {
      {16, "sumcheck polynomial 0, coefficient 0, c0",
       [](const Proof& p) { return ext(p.sumcheck.round_polynomials[0][0], 0); }},
      {16 + 20, "sumcheck polynomial 0, coefficient 1, c1",
       [](const Proof& p) { return ext(p.sumcheck.round_polynomials[0][1], 1); }},
      {16 + 48, "sumcheck polynomial 1, coefficient 0, c0",
       [](const Proof& p) { return ext(p.sumcheck.round_polynomials[1][0], 0); }},
      {1'120, "claimed sum", [](const Proof& p) { return ext(p.sumcheck.claimed_sum, 0); }},
      {1'136 + 16 * 22 + 12, "last point coordinate, c3", [](const Proof& p) { return ext(p.sumcheck.point[22], 3); }},
      {1'504, "point evaluation", [](const Proof& p) { return ext(p.sumcheck.point_evaluation, 0); }},
      {1'520, "fixed evaluation 0", [](const Proof& p) { return ext(p.fixed_evaluations[0], 0); }},
      {5'600, "fixed evaluation 255, c0", [](const Proof& p) { return ext(p.fixed_evaluations[255], 0); }},
      {5'616, "dynamic evaluation 0", [](const Proof& p) { return ext(p.dynamic_evaluations[0], 0); }},
      {5'872, "round message 0, f0", [](const Proof& p) { return ext(p.basefold.round_messages[0][0], 0); }},
      {5'888, "round message 0, f1", [](const Proof& p) { return ext(p.basefold.round_messages[0][1], 0); }},
      {6'608, "fold commitment 0", [](const Proof& p) { return p.basefold.fold_commitments[0][0]; }},
      {6'608 + 32 * 22 + 28, "fold commitment 22, value 7",
       [](const Proof& p) { return p.basefold.fold_commitments[22][7]; }},
      {7'344, "component 0, query 0, column 0",
       [](const Proof& p) { return p.basefold.component_openings[0].values.at(0, 0); }},
      {7'344 + 1'024 + 4, "component 0, query 1, column 1",
       [](const Proof& p) { return p.basefold.component_openings[0].values.at(1, 1); }},
      {7'344 + 276'480, "component 0 root",
       [](const Proof& p) { return p.basefold.component_openings[0].merkle_root[0]; }},
      {7'344 + 276'512 + 32 * 24 + 32, "component 0, query 1, path 1",
       [](const Proof& p) { return p.basefold.component_openings[0].paths.at(1, 1)[0]; }},
      {491'216, "component 1, query 0, column 0",
       [](const Proof& p) { return p.basefold.component_openings[1].values.at(0, 0); }},
      {491'216 + 17'280, "component 1 root",
       [](const Proof& p) { return p.basefold.component_openings[1].merkle_root[0]; }},
      {query0, "query opening 0, query 0, column 0",
       [](const Proof& p) { return p.basefold.query_openings[0].values.at(0, 0); }},
      {query0 + 8'640, "query opening 0 root",
       [](const Proof& p) { return p.basefold.query_openings[0].merkle_root[0]; }},
      {query0 + 8'672 + 8'640 * 23 - 4, "query opening 0, last path digest, value 7",
       [](const Proof& p) { return p.basefold.query_openings[0].paths.at(269, 22)[7]; }},
      {query1, "query opening 1, query 0, column 0",
       [](const Proof& p) { return p.basefold.query_openings[1].values.at(0, 0); }},
      {3'299'984 - 8'672 - 8'640, "query opening 22 (log height 1)",
       [](const Proof& p) { return p.basefold.query_openings[22].values.at(0, 0); }},
      {3'299'984, "final value", [](const Proof& p) { return ext(p.basefold.final_value, 0); }},
      {3'300'000, "pow witness", [](const Proof& p) { return p.basefold.pow_witness; }},
      {3'300'004, "grinding witness", [](const Proof& p) { return p.basefold.grinding_witness; }},
  };
}

// Checks the layout both ways. Each listed word of the encoding equals its field's canonical
// value, and a copy with a distinct mark at every listed offset decodes to a record whose fields
// carry those marks. The decode must succeed, so every mark is canonical. Because all marks sit in
// one copy, two offsets landing in the same field would overwrite each other and fail.
TEST_F(V4OpeningProduction, FieldsSitAtTheirLayoutOffsets) {
  // The encoder wrote each record value at its offset, and values planted at the offsets
  // (all at once, the offsets are distinct) land in those fields.
  const auto mark = [](std::size_t offset) { return 0x7eadbeefu ^ static_cast<std::uint32_t>(offset); };
  Bytes planted = *bytes_;
  for (const Placement& pl : production_placements()) {
    // The stored word is compared with to_canonical(), because the writers emit canonical values,
    // as WritersUseCanonicalLittleEndianValues checks.
    EXPECT_EQ(get_u32(*bytes_, pl.offset), pl.field(*proof_).to_canonical()) << pl.what;
    put_u32(planted, pl.offset, mark(pl.offset));
  }
  auto decoded = decode_brightweave_v4_opening_reduction(planted, 16);
  ASSERT_TRUE(decoded.ok());
  for (const Placement& pl : production_placements())
    EXPECT_EQ(pl.field(*decoded).to_canonical(), mark(pl.offset)) << pl.what;
}

// Query opening 3 is given log height 19 with paths resized to 270 x 19, so its declaration and
// its matrix agree; the encoder still refuses it because the production shape pins height 20 at
// that index.
TEST_F(V4OpeningProduction, WrongQueryOpeningHeightIsShape) {
  Proof p = *proof_;
  ASSERT_EQ(p.basefold.query_openings[3].log_height, 20u);
  p.basefold.query_openings[3].log_height = 19;
  p.basefold.query_openings[3].paths = RowMajorMatrix<KbDigest>(270, 19);
  EXPECT_EQ(encode_error(p, 16, kProductionV4Shape), Kind::Shape);
  // A well-formed record with claim count 12 is refused for the count.
  EXPECT_EQ(encode_error(*proof_, 12, kProductionV4Shape), Kind::ClaimCount);
}

// The grinding witness is the last word of the record: p there is Field and p - 1 decodes, so the
// canonical check reaches the final word and its bound is exactly p.
TEST_F(V4OpeningProduction, ValueEqualToPInLastWitnessIsField) {
  Bytes b = *bytes_;
  put_u32(b, 3'300'004, kP);
  EXPECT_EQ(decode_error(b, 16, kProductionV4Shape), Kind::Field);
  put_u32(b, 3'300'004, kP - 1);
  EXPECT_TRUE(decode_brightweave_v4_opening_reduction(b, 16).ok());
}

TEST(V4OpeningCodec, ClaimCountArgument) {
  // A claim count must be a power of two no greater than 16. 0, 3, 12 and 17 are not powers of
  // two, and 32 and 0x80000000 are too large; both codecs and validate_shape refuse each one.
  const Proof proof = RandomRecords(1).opening_reduction(kTinyCodecShape);
  // Refused before anything is read, whatever the bytes.
  for (std::uint32_t bad : {0u, 3u, 12u, 32u, 17u, 0x80000000u}) {
    SCOPED_TRACE(bad);
    // Empty bytes with a good count would be Length, so ClaimCount here shows the argument is
    // checked before the input's length.
    EXPECT_EQ(decode_error(Bytes{}, bad), Kind::ClaimCount);
    auto valid = encode_brightweave_v4_opening_reduction(proof, 16, kTinyCodecShape);
    ASSERT_TRUE(valid.ok());
    // Even a well-formed encoding whose header holds 16 fails when the argument is bad.
    EXPECT_EQ(decode_error(*valid, bad), Kind::ClaimCount);
    EXPECT_EQ(encode_error(proof, bad), Kind::ClaimCount);
    auto v = validate_shape(proof, bad, kTinyCodecShape);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().kind(), Kind::ClaimCount);
  }
  // Every power of two up to 16 is accepted and written into the header.
  for (std::uint32_t good : {1u, 2u, 4u, 8u, 16u}) {
    SCOPED_TRACE(good);
    auto encoded = encode_brightweave_v4_opening_reduction(proof, good, kTinyCodecShape);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(get_u32(*encoded, 12), good);
    // Decoding needs the count that was written. For example, when good is 4 the header holds 4,
    // and only argument 4 gives the record back.
    auto decoded = decode_brightweave_v4_opening_reduction(*encoded, good, kTinyCodecShape);
    ASSERT_TRUE(decoded.ok());
    EXPECT_TRUE(*decoded == proof);
    // A valid argument that differs from the header is ClaimCount, not Header.
    EXPECT_EQ(decode_error(*encoded, good == 16 ? 8 : 16), Kind::ClaimCount);
  }
}

// Each case breaks one or two rules, and the asserted kind fixes which check wins. Input too short
// for the 16-byte header is Length. Sixteen or more bytes with a bad magic is Header, even when
// the total length is also wrong. A valid header without its body is Length.
TEST(V4OpeningCodec, DecoderChecksInOrder) {
  const Bytes valid =
      encode_brightweave_v4_opening_reduction(RandomRecords(2).opening_reduction(kTinyCodecShape), 16, kTinyCodecShape)
          .value();
  // Total encoded size of the tiny shape; the one-short, one-trailing and last-witness (total - 4)
  // cases are derived from it.
  const std::size_t total = kTinyCodecShape.opening_reduction_bytes();
  ASSERT_EQ(valid.size(), total);

  const auto prefix = [&](std::size_t n) { return Bytes(valid.begin(), valid.begin() + n); };
  const auto with = [&](std::size_t offset, std::uint32_t v) {
    Bytes b = valid;
    put_u32(b, offset, v);
    return b;
  };
  Bytes longer = valid;
  longer.push_back(0);
  // Sixteen bytes with a changed first magic byte: enough for the header but not the body, yet the
  // result is Header, so the magic is checked before the exact length.
  Bytes bad_magic_short = prefix(16);
  bad_magic_short[0] = 'X';
  // Changes the last magic byte and drops a byte; the magic failure is the one reported.
  Bytes bad_magic_and_length = valid;
  bad_magic_and_length[7] = '2';
  bad_magic_and_length.pop_back();

  const struct {
    const char* what;
    Bytes bytes;
    Kind expected;
  } cases[] = {
      {"empty", Bytes{}, Kind::Length},
      {"15 bytes that start with the magic", prefix(15), Kind::Length},
      {"a valid 16-byte header alone", prefix(16), Kind::Length},
      {"a bad magic is found before the length", bad_magic_short, Kind::Header},
      {"a bad magic with a wrong length", bad_magic_and_length, Kind::Header},
      {"version 2", with(8, 2), Kind::Version},
      {"version 0", with(8, 0), Kind::Version},
      {"header claim count 8 while 16 is expected", with(12, 8), Kind::ClaimCount},
      {"header claim count 3", with(12, 3), Kind::ClaimCount},
      {"one byte short", prefix(total - 1), Kind::Length},
      {"one byte trailing", longer, Kind::Length},
      {"p in the first value", with(16, kP), Kind::Field},
      {"0xffffffff in the first value", with(16, 0xffffffffu), Kind::Field},
      {"p in the last witness", with(total - 4, kP), Kind::Field},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_error(c.bytes, 16), c.expected);
  }
  // Flipping the low bit of any one of the 8 magic bytes gives Header, so every magic byte is
  // compared.
  for (std::size_t i = 0; i < 8; ++i) {
    Bytes b = valid;
    b[i] ^= 0x01;
    EXPECT_EQ(decode_error(b, 16), Kind::Header) << "magic byte " << i;
  }
  // The largest canonical value is accepted anywhere.
  EXPECT_TRUE(decode_brightweave_v4_opening_reduction(with(16, kP - 1), 16, kTinyCodecShape).ok());
  // The last word accepts p - 1 as well as the first, so the same bound holds across the whole
  // body.
  EXPECT_TRUE(decode_brightweave_v4_opening_reduction(with(total - 4, kP - 1), 16, kTinyCodecShape).ok());
}

TEST(V4OpeningCodec, EveryBodyValueDecodesToItsCanonicalForm) {
  // Each body word in turn takes the values 0 and p - 1: the record decodes, and encoding it
  // again reproduces the changed bytes exactly (the codec checks only shape and canonical form).
  const Bytes valid =
      encode_brightweave_v4_opening_reduction(RandomRecords(3).opening_reduction(kTinyCodecShape), 16, kTinyCodecShape)
          .value();
  // Walks every 4-byte body word from offset 16 to the end; each inner pass starts from a fresh
  // copy, so only one word differs from the valid encoding at a time.
  for (std::size_t offset = 16; offset < valid.size(); offset += 4) {
    for (std::uint32_t v : {0u, kP - 1}) {
      Bytes b = valid;
      put_u32(b, offset, v);
      auto decoded = decode_brightweave_v4_opening_reduction(b, 16, kTinyCodecShape);
      ASSERT_TRUE(decoded.ok()) << "offset " << offset;
      auto again = encode_brightweave_v4_opening_reduction(*decoded, 16, kTinyCodecShape);
      ASSERT_TRUE(again.ok());
      ASSERT_TRUE(*again == b) << "offset " << offset;
      // The same word set to p must be refused, so no body word escapes the canonical check.
      put_u32(b, offset, kP);
      ASSERT_EQ(decode_error(b, 16), Kind::Field) << "offset " << offset;
    }
  }
}

TEST(V4OpeningCodec, ShapeViolationsAreRefusedByTheEncoder) {
  const Proof good = RandomRecords(4).opening_reduction(kTinyCodecShape);
  const V4Shape& s = kTinyCodecShape;
  using Mutation = std::function<void(Proof&)>;
  // Degree 3 and degree 1 add or drop one coefficient, so each round polynomial must hold exactly
  // three. Swapping component or query openings keeps every count, yet each swap is refused, so
  // each opening is checked against the dimensions of its own position.
  const struct {
    const char* what;
    Mutation mutate;
  } cases[] = {
      {"a round polynomial too few", [](Proof& p) { p.sumcheck.round_polynomials.pop_back(); }},
      {"a round polynomial too many",
       [](Proof& p) { p.sumcheck.round_polynomials.push_back(p.sumcheck.round_polynomials[0]); }},
      {"a round polynomial of degree 3", [](Proof& p) { p.sumcheck.round_polynomials[1].push_back({}); }},
      {"a round polynomial of degree 1", [](Proof& p) { p.sumcheck.round_polynomials[2].pop_back(); }},
      {"a point coordinate too few", [](Proof& p) { p.sumcheck.point.pop_back(); }},
      {"a fixed evaluation too many", [](Proof& p) { p.fixed_evaluations.push_back({}); }},
      {"a dynamic evaluation too few", [](Proof& p) { p.dynamic_evaluations.pop_back(); }},
      {"a round message too few", [](Proof& p) { p.basefold.round_messages.pop_back(); }},
      {"a fold commitment too many", [](Proof& p) { p.basefold.fold_commitments.push_back({}); }},
      {"one component opening", [](Proof& p) { p.basefold.component_openings.pop_back(); }},
      {"three component openings",
       [](Proof& p) { p.basefold.component_openings.push_back(p.basefold.component_openings[1]); }},
      {"component openings swapped",
       [](Proof& p) { std::swap(p.basefold.component_openings[0], p.basefold.component_openings[1]); }},
      {"a query opening too few", [](Proof& p) { p.basefold.query_openings.pop_back(); }},
      {"query openings in the wrong order",
       [](Proof& p) { std::swap(p.basefold.query_openings[0], p.basefold.query_openings[1]); }},
      {"a component opening with a query row too few",
       [&](Proof& p) {
         // One query row too few in component 0, whose width is the weight-column count.
         p.basefold.component_openings[0].values = RowMajorMatrix<kb31_t>(s.queries - 1, s.weight_columns());
       }},
      {"a component opening with a column too many",
       [&](Proof& p) {
         p.basefold.component_openings[1].values = RowMajorMatrix<kb31_t>(s.queries, s.dynamic_columns() + 1);
       }},
      {"a component opening whose declared width differs",
       [](Proof& p) { p.basefold.component_openings[1].width += 1; }},
      {"a query opening with a path too long",
       [&](Proof& p) {
         p.basefold.query_openings[1].paths = RowMajorMatrix<KbDigest>(s.queries, s.query_log_height(1) + 1);
       }},
      {"a query opening with a path row too many",
       [&](Proof& p) {
         p.basefold.query_openings[2].paths = RowMajorMatrix<KbDigest>(s.queries + 1, s.query_log_height(2));
       }},
      {"a query opening whose declared log height differs",
       [](Proof& p) { p.basefold.query_openings[0].log_height -= 1; }},
      {"an empty record", [](Proof& p) { p = Proof{}; }},
  };
  // Each case mutates a fresh copy of the good record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Proof p = good;
    c.mutate(p);
    EXPECT_EQ(encode_error(p, 16), Kind::Shape);
    // The claim count is checked before the record.
    EXPECT_EQ(encode_error(p, 12), Kind::ClaimCount);
  }
}

// validate_opening needs the values matrix to be queries x width, the paths matrix queries x
// log_height, and the declared width and log_height to equal the requested ones. Changing only the
// declarations to 4 and 3 fails against both the new request and the old one.
TEST(V4OpeningCodec, ValidateOpeningChecksBothMatricesAndTheDeclaredDimensions) {
  const MerkleOpening good = RandomRecords(5).opening(kTinyCodecShape, 8, 2);
  EXPECT_TRUE(validate_opening(good, 8, 2, kTinyCodecShape).ok());
  EXPECT_FALSE(validate_opening(good, 8, 3, kTinyCodecShape).ok());
  EXPECT_FALSE(validate_opening(good, 4, 2, kTinyCodecShape).ok());
  MerkleOpening declared_only = good;
  declared_only.width = 4;
  declared_only.log_height = 3;
  // Matching declarations do not make up for matrices of another size.
  EXPECT_FALSE(validate_opening(declared_only, 4, 3, kTinyCodecShape).ok());
  auto e = validate_opening(declared_only, 8, 2, kTinyCodecShape);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind(), Kind::Shape);
}

// An extension is written as four canonical u32 little-endian words in c0..c3 order. The bytes for
// p - 1 read 0x7f000000, one less than p.
TEST(V4OpeningCodec, WritersUseCanonicalLittleEndianValues) {
  Bytes out;
  const kb31_extension_t e = kb31_extension_t::from_canonical(1, 2, kP - 1, 0x01020304);
  write_extension(out, e);
  const Bytes expected_ext = {1, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x00, 0x00, 0x7f, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(out, expected_ext);
  out.clear();
  KbDigest d;
  // Digest values 1..8 must come out as eight consecutive words, 32 bytes, in index order.
  for (int i = 0; i < 8; ++i) d[i] = kb31_t::from_canonical(static_cast<std::uint32_t>(i + 1));
  write_digest(out, d);
  ASSERT_EQ(out.size(), 32u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(get_u32(out, 4 * i), static_cast<std::uint32_t>(i + 1));
  // The Montgomery word of 1 is 0x01fffffe; the encoding holds 1.
  out.clear();
  write_value(out, kb31_t::one());
  EXPECT_EQ(out, (Bytes{1, 0, 0, 0}));
}

}  // namespace
}  // namespace vask::consensus
