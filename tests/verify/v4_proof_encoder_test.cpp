// The transparent-proof encoder together with the strict decoder it must invert.
#include "verify/v4_proof_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "../consensus/v4_codec_fixtures.h"
#include "consensus/v4_proof_codec.h"

namespace vask::verify {
namespace {

using consensus::BrightweaveV4ProofCodecError;
using consensus::decode_brightweave_v4_transparent_proof;
using consensus::kb31_extension_t;
using consensus::kb31_t;
using consensus::KbDigest;
using consensus::kProductionV4Shape;
using consensus::MerkleOpening;
using consensus::RowMajorMatrix;
using consensus::V4Shape;
using consensus::testing::kTinyCodecShape;
using consensus::testing::RandomRecords;
using Kind = BrightweaveV4TransparentCodecError::Kind;
using InnerKind = BrightweaveV4ProofCodecError::Kind;
using Proof = BrightweaveV4TransparentProof;

// Canonical encodings are the words 0 to kP − 1; writing kP itself gives the smallest noncanonical
// word, and kP − 1 is the largest accepted one.
constexpr std::uint32_t kP = field::KB31_MODULUS;

// Reads or writes one little-endian 32-bit word at a byte offset; the caller keeps offset + 4
// within the buffer.
void put_u32(Bytes& bytes, std::size_t offset, std::uint32_t v) { store_le<std::uint32_t>(bytes.data() + offset, v); }
std::uint32_t get_u32(const Bytes& bytes, std::size_t offset) { return load_le<std::uint32_t>(bytes.data() + offset); }

// Records a test failure if decoding unexpectedly succeeds, then returns a Header error so the
// caller still has a value to compare; encode_error does the same for the encoder.
BrightweaveV4TransparentCodecError decode_error(const Bytes& bytes, const V4Shape& shape = kTinyCodecShape) {
  auto r = decode_brightweave_v4_transparent_proof(bytes, shape);
  EXPECT_FALSE(r.ok());
  return r.ok() ? BrightweaveV4TransparentCodecError(Kind::Header) : r.error();
}
BrightweaveV4TransparentCodecError encode_error(const Proof& proof, const V4Shape& shape = kTinyCodecShape) {
  auto r = encode_brightweave_v4_transparent_proof(proof, shape);
  EXPECT_FALSE(r.ok());
  return r.ok() ? BrightweaveV4TransparentCodecError(Kind::Header) : r.error();
}
// Builds the outer Opening error around an inner opening-codec error of the given kind, the form
// the transparent codec reports for faults inside a bank's opening.
BrightweaveV4TransparentCodecError opening(InnerKind inner) {
  return BrightweaveV4TransparentCodecError::opening(BrightweaveV4ProofCodecError(inner));
}

// Pins the debug name and message of every outer kind and of three wrapped opening kinds.
TEST(V4TransparentCodecError, MessagesAndDebugForms) {
  const struct {
    BrightweaveV4TransparentCodecError error;
    const char* debug;
    const char* message;
  } cases[] = {
      {BrightweaveV4TransparentCodecError(Kind::Header), "Header", "V4 transparent proof has an invalid codec header"},
      {BrightweaveV4TransparentCodecError(Kind::Version), "Version",
       "V4 transparent proof uses an unsupported codec version"},
      {BrightweaveV4TransparentCodecError(Kind::Length), "Length",
       "V4 transparent proof has the wrong exact byte length"},
      {BrightweaveV4TransparentCodecError(Kind::Field), "Field",
       "V4 transparent proof contains a noncanonical field element"},
      {BrightweaveV4TransparentCodecError(Kind::Shape), "Shape",
       "V4 transparent proof does not have the pinned topology"},
      {opening(InnerKind::Length), "Opening(Length)",
       "V4 transparent proof contains an invalid bank opening: V4 opening proof has the wrong exact byte length"},
      {opening(InnerKind::Field), "Opening(Field)",
       "V4 transparent proof contains an invalid bank opening: V4 opening proof contains a noncanonical field element"},
      {opening(InnerKind::ClaimCount), "Opening(ClaimCount)",
       "V4 transparent proof contains an invalid bank opening: V4 opening proof has an invalid claim count"},
  };
  for (const auto& c : cases) {
    // Each Opening message is the outer text, a colon, and then the inner opening codec's own
    // message.
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    // The inner message is part of the outer one; no cause is reported separately.
    EXPECT_EQ(c.error.source(), nullptr);
    // An inner error is carried exactly when the kind is Opening.
    EXPECT_EQ(c.error.opening_error().has_value(), c.error.kind() == Kind::Opening);
  }
  EXPECT_EQ(opening(InnerKind::Header).opening_error()->kind(), InnerKind::Header);
  // Equality looks through to the inner kind, so two Opening errors with different inner kinds
  // differ.
  EXPECT_FALSE(opening(InnerKind::Header) == opening(InnerKind::Version));
}

// The production proof: built and encoded once for the tests that need real offsets.
class V4TransparentProduction : public ::testing::Test {
 protected:
  // Builds the production-shape proof from seed 11 and encodes it once for the whole suite; tests
  // copy the bytes or the proof before changing them, and TearDownTestSuite frees both.
  static void SetUpTestSuite() {
    proof_ = new Proof(RandomRecords(11).transparent_proof(kProductionV4Shape));
    auto encoded = encode_brightweave_v4_transparent_proof(*proof_);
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
Proof* V4TransparentProduction::proof_ = nullptr;
Bytes* V4TransparentProduction::bytes_ = nullptr;

TEST_F(V4TransparentProduction, EncodesToTheExactSizeAndRoundTrips) {
  // 12,025,320 bytes: a 16-byte header (8-byte magic, version 1 at offset 8, bank count 3 at
  // offset 12), then 524,288 final-activation words of 4 bytes (2,097,152 bytes), then three banks
  // of 3,309,384 bytes each.
  ASSERT_EQ(bytes_->size(), 12'025'320u);
  EXPECT_EQ(0, std::memcmp(bytes_->data(), "VSV4PF01", 8));
  EXPECT_EQ(get_u32(*bytes_, 8), 1u);
  EXPECT_EQ(get_u32(*bytes_, 12), 3u);
  auto decoded = decode_brightweave_v4_transparent_proof(*bytes_);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  // Decoding gives back the original proof and re-encoding gives back the same bytes, so the codec
  // round-trips in both directions.
  EXPECT_TRUE(*decoded == *proof_);
  auto again = encode_brightweave_v4_transparent_proof(*decoded);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(*again == *bytes_);
}

// Ties a byte offset in the production encoding to the proof field whose canonical word sits
// there; what labels any failure.
struct Placement {
  std::size_t offset;
  const char* what;
  std::function<kb31_t(const Proof&)> field;
};

// An extension element is four base coefficients of 4 bytes each, 16 bytes with c[0] first; c[3]
// therefore sits 12 bytes in.
kb31_t c0(const kb31_extension_t& e) { return e.c[0]; }

std::vector<Placement> production_placements() {
  // Bank 0 starts at 16 + 4 × 524,288 = 2,097,168, and each bank is 3,309,384 bytes long, which
  // gives the starts 5,406,552 and 8,715,936.
  constexpr std::size_t bank0 = 2'097'168, bank1 = 5'406'552, bank2 = 8'715'936;
  // A bank begins with its 32-byte dynamic commitment, followed by two repetitions of 4,672 bytes,
  // so repetition 1 starts 32 + 4,672 = 4,704 bytes in and the opening 32 + 2 × 4,672 = 9,376
  // bytes in.
  constexpr std::size_t rep1 = 4'704;
  // In a repetition: 19 matrix rounds × 4 coefficients × 16 bytes (1,216), then claimed sum, 19
  // point coordinates, point evaluation and three evaluations, ending at 1,600; 7 shift rounds × 3
  // coefficients (336) and the same sumcheck tail plus two evaluations end at 2,112; 26 cubic
  // rounds × 5 coefficients (2,080) and its tail end at 4,672. Each opening's last two words are
  // its pow witness and grinding witness.
  return {
      {16, "final activation 0", [](const Proof& p) { return p.final_activation[0]; }},
      {16 + 4 * 524'287, "final activation 524,287", [](const Proof& p) { return p.final_activation[524'287]; }},
      {bank0, "bank 0 commitment", [](const Proof& p) { return p.banks[0].dynamic_commitment[0]; }},
      {bank1, "bank 1 commitment", [](const Proof& p) { return p.banks[1].dynamic_commitment[0]; }},
      {bank2 + 28, "bank 2 commitment, value 7", [](const Proof& p) { return p.banks[2].dynamic_commitment[7]; }},
      {bank0 + 32, "matrix polynomial 0, coefficient 0",
       [](const Proof& p) { return c0(p.banks[0].repetitions[0].matrix.sumcheck.round_polynomials[0][0]); }},
      {bank0 + 32 + 1'216, "matrix claimed sum",
       [](const Proof& p) { return c0(p.banks[0].repetitions[0].matrix.sumcheck.claimed_sum); }},
      {bank0 + 32 + 1'232 + 16 * 18, "matrix point 18",
       [](const Proof& p) { return c0(p.banks[0].repetitions[0].matrix.sumcheck.point[18]); }},
      {bank0 + 32 + 1'536, "matrix point evaluation",
       [](const Proof& p) { return c0(p.banks[0].repetitions[0].matrix.sumcheck.point_evaluation); }},
      {bank0 + 32 + 1'552, "matrix output evaluation",
       [](const Proof& p) { return c0(p.banks[0].repetitions[0].matrix.output_evaluation); }},
      {bank0 + 32 + 1'568, "matrix weight evaluation",
       [](const Proof& p) { return c0(p.banks[0].repetitions[0].matrix.weight_evaluation); }},
      {bank0 + 32 + 1'584, "matrix input evaluation",
       [](const Proof& p) { return c0(p.banks[0].repetitions[0].matrix.input_evaluation); }},
      {bank0 + 32 + 1'600 + 48 * 6 + 32, "shift polynomial 6, coefficient 2",
       [](const Proof& p) { return c0(p.banks[0].repetitions[0].shift.sumcheck.round_polynomials[6][2]); }},
      {bank0 + 32 + 1'936, "shift claimed sum",
       [](const Proof& p) { return c0(p.banks[0].repetitions[0].shift.sumcheck.claimed_sum); }},
      {bank0 + 32 + 2'080, "shift boundary evaluation",
       [](const Proof& p) { return c0(p.banks[0].repetitions[0].shift.boundary_evaluation); }},
      {bank0 + 32 + 2'096, "shift evaluation",
       [](const Proof& p) { return c0(p.banks[0].repetitions[0].shift.evaluation); }},
      {bank0 + 32 + 2'112, "cubic polynomial 0",
       [](const Proof& p) { return c0(p.banks[0].repetitions[0].cubic.sumcheck.round_polynomials[0][0]); }},
      {bank0 + 32 + 4'208 + 16 * 25, "cubic point 25",
       [](const Proof& p) { return c0(p.banks[0].repetitions[0].cubic.sumcheck.point[25]); }},
      {bank0 + 32 + 4'640, "cubic input evaluation",
       [](const Proof& p) { return c0(p.banks[0].repetitions[0].cubic.input_evaluation); }},
      {bank0 + 32 + 4'656 + 12, "cubic output evaluation, c3",
       [](const Proof& p) { return p.banks[0].repetitions[0].cubic.output_evaluation.c[3]; }},
      {bank1 + rep1, "bank 1 repetition 1 matrix polynomial 0",
       [](const Proof& p) { return c0(p.banks[1].repetitions[1].matrix.sumcheck.round_polynomials[0][0]); }},
      {bank1 + rep1 + 1'568, "bank 1 repetition 1 weight evaluation",
       [](const Proof& p) { return c0(p.banks[1].repetitions[1].matrix.weight_evaluation); }},
      {bank1 + 9'376 - 16, "bank 1 repetition 1 cubic output evaluation (just before the opening)",
       [](const Proof& p) { return c0(p.banks[1].repetitions[1].cubic.output_evaluation); }},
      {bank1 + 9'376 + 16, "bank 1 opening sumcheck polynomial 0",
       [](const Proof& p) { return c0(p.banks[1].opening.sumcheck.round_polynomials[0][0]); }},
      {bank1 + 9'376 + 715'888, "bank 1 query opening 0",
       [](const Proof& p) { return p.banks[1].opening.basefold.query_openings[0].values.at(0, 0); }},
      {bank2 - 4, "bank 1 grinding witness (just before bank 2)",
       [](const Proof& p) { return p.banks[1].opening.basefold.grinding_witness; }},
      {bank2 + 9'376 + 3'300'000, "bank 2 pow witness",
       [](const Proof& p) { return p.banks[2].opening.basefold.pow_witness; }},
      {12'025'316, "bank 2 grinding witness (the last value)",
       [](const Proof& p) { return p.banks[2].opening.basefold.grinding_witness; }},
  };
}

TEST_F(V4TransparentProduction, FieldsSitAtTheirLayoutOffsets) {
  for (std::size_t bank_start : {2'097'168u, 5'406'552u, 8'715'936u}) {
    // Each opening starts 9,376 bytes into its bank with its own 8-byte magic; the word 12 bytes
    // into the opening is 16, the claim count that the decoder tests below check.
    EXPECT_EQ(0, std::memcmp(bytes_->data() + bank_start + 9'376, "VSV4BF01", 8)) << bank_start;
    EXPECT_EQ(get_u32(*bytes_, bank_start + 9'376 + 12), 16u);
  }
  // The encoder wrote each record value at its offset, and values planted at the offsets
  // (all at once, the offsets are distinct) land in those fields.
  const auto mark = [](std::size_t offset) { return 0x7eadbeefu ^ static_cast<std::uint32_t>(offset); };
  Bytes planted = *bytes_;
  for (const Placement& pl : production_placements()) {
    // First confirms that the encoder put each field's value at its offset, then overwrites the
    // same word in the copy.
    EXPECT_EQ(get_u32(*bytes_, pl.offset), pl.field(*proof_).to_canonical()) << pl.what;
    put_u32(planted, pl.offset, mark(pl.offset));
  }
  auto decoded = decode_brightweave_v4_transparent_proof(planted);
  ASSERT_TRUE(decoded.ok());
  for (const Placement& pl : production_placements())
    EXPECT_EQ(pl.field(*decoded).to_canonical(), mark(pl.offset)) << pl.what;
}

TEST_F(V4TransparentProduction, DecoderEdgeCases) {
  const auto with = [&](std::size_t offset, std::uint32_t v) {
    Bytes b = *bytes_;
    put_u32(b, offset, v);
    return b;
  };
  // Input one byte shorter or longer than 12,025,320 is a Length error.
  EXPECT_EQ(decode_error(Bytes(12'025'319), kProductionV4Shape), BrightweaveV4TransparentCodecError(Kind::Length));
  EXPECT_EQ(decode_error(Bytes(12'025'321), kProductionV4Shape), BrightweaveV4TransparentCodecError(Kind::Length));
  // Version 2 at offset 8 is Version; bank count 2 at offset 12 is Shape; kP as the first
  // final-activation word is Field, while kP − 1 in the same place decodes.
  EXPECT_EQ(decode_error(with(8, 2), kProductionV4Shape), BrightweaveV4TransparentCodecError(Kind::Version));
  EXPECT_EQ(decode_error(with(12, 2), kProductionV4Shape), BrightweaveV4TransparentCodecError(Kind::Shape));
  EXPECT_EQ(decode_error(with(16, kP), kProductionV4Shape), BrightweaveV4TransparentCodecError(Kind::Field));
  EXPECT_TRUE(decode_brightweave_v4_transparent_proof(with(16, kP - 1)).ok());
  // p inside bank 2's cubic sumcheck; the same inside bank 0's opening.
  EXPECT_EQ(decode_error(with(8'715'936 + 32 + 2'112 + 4, kP), kProductionV4Shape),
            BrightweaveV4TransparentCodecError(Kind::Field));
  // The word 1,520 bytes into bank 0's opening comes back wrapped as Opening(Field), unlike the
  // relation word above, which comes back as plain Field.
  EXPECT_EQ(decode_error(with(2'097'168 + 9'376 + 1'520, kP), kProductionV4Shape), opening(InnerKind::Field));
  // A claim count of 8 in bank 1's opening header, where the encoder writes 16, is
  // Opening(ClaimCount).
  EXPECT_EQ(decode_error(with(5'406'552 + 9'376 + 12, 8), kProductionV4Shape), opening(InnerKind::ClaimCount));
}

TEST_F(V4TransparentProduction, ShortFinalActivationFailsBeforeWriting) {
  Proof p = *proof_;
  // Dropping one value leaves 524,287 of the 524,288 that the production shape needs, and the
  // encoder refuses this as Shape.
  p.final_activation.pop_back();
  ASSERT_EQ(p.final_activation.size(), 524'287u);
  EXPECT_EQ(encode_error(p, kProductionV4Shape), BrightweaveV4TransparentCodecError(Kind::Shape));
}

TEST(V4TransparentCodec, HeaderChecksInOrder) {
  const Bytes valid =
      encode_brightweave_v4_transparent_proof(RandomRecords(21).transparent_proof(kTinyCodecShape), kTinyCodecShape)
          .value();
  const std::size_t total = kTinyCodecShape.transparent_proof_bytes();
  ASSERT_EQ(valid.size(), total);
  const auto with = [&](std::size_t offset, std::uint32_t v) {
    Bytes b = valid;
    put_u32(b, offset, v);
    return b;
  };
  const auto E = [](Kind k) { return BrightweaveV4TransparentCodecError(k); };

  // The length is checked first, whatever the content.
  Bytes junk_long(total + 1, 0xff), junk_short(total - 1, 0xff), empty;
  // All-0xff content, empty input, and a valid encoding with one zero byte appended are all
  // rejected as Length, so no other check runs before the length check.
  EXPECT_EQ(decode_error(junk_long), E(Kind::Length));
  EXPECT_EQ(decode_error(junk_short), E(Kind::Length));
  EXPECT_EQ(decode_error(empty), E(Kind::Length));
  Bytes valid_plus = valid;
  valid_plus.push_back(0);
  EXPECT_EQ(decode_error(valid_plus), E(Kind::Length));
  // Changing any single one of the 8 magic bytes gives Header.
  for (std::size_t i = 0; i < 8; ++i) {
    Bytes b = valid;
    b[i] = static_cast<std::uint8_t>(b[i] + 1);
    EXPECT_EQ(decode_error(b), E(Kind::Header)) << "magic byte " << i;
  }
  // Wrong magic together with wrong version gives Header, so the magic is checked before the
  // version.
  Bytes bad_magic_and_version = with(8, 2);
  bad_magic_and_version[0] = 'v';
  EXPECT_EQ(decode_error(bad_magic_and_version), E(Kind::Header));
  // Version 0 is refused just as version 2 is.
  EXPECT_EQ(decode_error(with(8, 0)), E(Kind::Version));
  // Wrong version together with a bank count of 7 gives Version, so the version is checked before
  // the bank count.
  Bytes bad_version_and_banks = with(8, 2);
  put_u32(bad_version_and_banks, 12, 7);
  EXPECT_EQ(decode_error(bad_version_and_banks), E(Kind::Version));
  // A bank count other than the shape's is Shape, not Header.
  EXPECT_EQ(decode_error(with(12, kTinyCodecShape.banks + 1)), E(Kind::Shape));
  // Zero banks is also Shape.
  EXPECT_EQ(decode_error(with(12, 0)), E(Kind::Shape));
}

TEST(V4TransparentCodec, EmbeddedOpeningHeaderErrorsAreWrapped) {
  const V4Shape& s = kTinyCodecShape;
  const Bytes valid = encode_brightweave_v4_transparent_proof(RandomRecords(22).transparent_proof(s), s).value();
  // Bank 1's opening follows the 16-byte header, the final activation, all of bank 0, and then
  // bank 1's digest and its two repetitions.
  const std::size_t opening1 = V4Shape::kProofHeaderBytes + s.final_activation_bytes() + s.bank_proof_bytes() +
                               V4Shape::kDigestBytes + V4Shape::kRepetitions * s.repetition_bytes();
  ASSERT_EQ(0, std::memcmp(valid.data() + opening1, "VSV4BF01", 8));
  const auto with = [&](std::size_t offset, std::uint32_t v) {
    Bytes b = valid;
    put_u32(b, offset, v);
    return b;
  };
  Bytes bad_magic = valid;
  bad_magic[opening1 + 3] = '5';
  EXPECT_EQ(decode_error(bad_magic), opening(InnerKind::Header));
  EXPECT_EQ(decode_error(with(opening1 + 8, 2)), opening(InnerKind::Version));
  // Claim counts of 8 and 0 are both refused as ClaimCount.
  EXPECT_EQ(decode_error(with(opening1 + 12, 8)), opening(InnerKind::ClaimCount));
  EXPECT_EQ(decode_error(with(opening1 + 12, 0)), opening(InnerKind::ClaimCount));
  // kP as the first body word after the 16-byte opening header is reported as wrapped Field.
  EXPECT_EQ(decode_error(with(opening1 + 16, kP)), opening(InnerKind::Field));
  // The file's last word lies in the last bank's opening, so kP there is wrapped as well.
  EXPECT_EQ(decode_error(with(valid.size() - 4, kP)), opening(InnerKind::Field));
  // The value just before the opening belongs to the relations and is reported unwrapped.
  EXPECT_EQ(decode_error(with(opening1 - 4, kP)), BrightweaveV4TransparentCodecError(Kind::Field));
}

TEST(V4TransparentCodec, EveryBodyValueIsFreeButMustBeCanonical) {
  // Outside the file header and the openings' headers, each word may take any value below p:
  // the proof still decodes and re-encodes to the changed bytes; p itself is refused as Field,
  // wrapped as Opening when the word lies inside a bank's opening.
  const V4Shape& s = kTinyCodecShape;
  const Bytes valid = encode_brightweave_v4_transparent_proof(RandomRecords(23).transparent_proof(s), s).value();
  // Banks begin after the header and the final activation; in each bank the first relations bytes
  // are the digest and both repetitions, and the rest is the opening.
  const std::size_t banks_start = V4Shape::kProofHeaderBytes + s.final_activation_bytes();
  const std::size_t relations = V4Shape::kDigestBytes + V4Shape::kRepetitions * s.repetition_bytes();
  for (std::size_t offset = V4Shape::kProofHeaderBytes; offset < valid.size(); offset += 4) {
    bool in_opening = false, in_opening_header = false;
    if (offset >= banks_start) {
      // Because all banks are the same size, the modulo gives the word's offset inside its own
      // bank.
      const std::size_t within = (offset - banks_start) % s.bank_proof_bytes();
      in_opening = within >= relations;
      in_opening_header = in_opening && within < relations + V4Shape::kOpeningHeaderBytes;
    }
    // Words in an opening's header are skipped: they are not field values, and the header tests
    // cover them.
    if (in_opening_header) continue;
    Bytes b = valid;
    // Writes a different canonical value: 0, or kP − 1 when the word is already 0, so the bytes
    // change on every pass.
    put_u32(b, offset, get_u32(valid, offset) == 0 ? kP - 1 : 0);
    auto decoded = decode_brightweave_v4_transparent_proof(b, s);
    ASSERT_TRUE(decoded.ok()) << "offset " << offset;
    auto again = encode_brightweave_v4_transparent_proof(*decoded, s);
    ASSERT_TRUE(again.ok());
    // The re-encoding must equal the altered bytes, so the decoder keeps each body word exactly as
    // written.
    ASSERT_TRUE(*again == b) << "offset " << offset;
    put_u32(b, offset, kP);
    ASSERT_EQ(decode_error(b), in_opening ? opening(InnerKind::Field) : BrightweaveV4TransparentCodecError(Kind::Field))
        << "offset " << offset;
  }
}

TEST(V4TransparentCodec, ShapeIsCheckedBankAfterBankBeforeAnythingIsWritten) {
  const V4Shape& s = kTinyCodecShape;
  const Proof good = RandomRecords(24).transparent_proof(s);
  const auto shape = BrightweaveV4TransparentCodecError(Kind::Shape);
  using Mutation = std::function<void(Proof&)>;
  const struct {
    const char* what;
    Mutation mutate;
    BrightweaveV4TransparentCodecError expected;
  } cases[] = {
      {"a final activation value too many", [](Proof& p) { p.final_activation.push_back({}); }, shape},
      {"a bank too few", [](Proof& p) { p.banks.pop_back(); }, shape},
      {"a bank too many", [](Proof& p) { p.banks.push_back(p.banks[0]); }, shape},
      {"a matrix round too few",
       [](Proof& p) { p.banks[0].repetitions[0].matrix.sumcheck.round_polynomials.pop_back(); }, shape},
      {"a matrix polynomial of degree 4",
       [](Proof& p) { p.banks[1].repetitions[1].matrix.sumcheck.round_polynomials[0].push_back({}); }, shape},
      {"a shift point coordinate too many",
       [](Proof& p) { p.banks[1].repetitions[0].shift.sumcheck.point.push_back({}); }, shape},
      {"a cubic polynomial of degree 3",
       [](Proof& p) { p.banks[0].repetitions[1].cubic.sumcheck.round_polynomials.back().pop_back(); }, shape},
      {"shift and cubic sumchecks swapped",
       [](Proof& p) { std::swap(p.banks[0].repetitions[0].shift.sumcheck, p.banks[0].repetitions[0].cubic.sumcheck); },
       shape},
      {"bank 1's opening without its final query opening",
       [](Proof& p) { p.banks[1].opening.basefold.query_openings.pop_back(); }, opening(InnerKind::Shape)},
      {"bank 0's opening with a fixed evaluation too few",
       [](Proof& p) { p.banks[0].opening.fixed_evaluations.pop_back(); }, opening(InnerKind::Shape)},
      {"bank 0's opening is checked before bank 1's relations",
       [](Proof& p) {
         // Both banks get a fault; the Opening(Shape) result shows that bank 0's opening is
         // validated before bank 1's relations.
         p.banks[0].opening.dynamic_evaluations.clear();
         p.banks[1].repetitions[0].matrix.sumcheck.point.clear();
       },
       opening(InnerKind::Shape)},
      {"bank 0's relations are checked before its opening",
       [](Proof& p) {
         // Both faults sit in bank 0; the plain Shape result shows that a bank's relations are
         // checked before its own opening.
         p.banks[0].opening.dynamic_evaluations.clear();
         p.banks[0].repetitions[1].shift.sumcheck.point.clear();
       },
       shape},
  };
  // Each mutation runs on a fresh copy of the valid proof, and the encoder and validate_shape must
  // report the same error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Proof p = good;
    c.mutate(p);
    EXPECT_EQ(encode_error(p), c.expected);
    auto v = consensus::validate_shape(p, s);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), c.expected);
  }
  // The unmutated proof passes, so each failure above comes from its mutation alone.
  EXPECT_TRUE(consensus::validate_shape(good, s).ok());
}

TEST(V4TransparentCodec, EncoderWritesInLayoutOrder) {
  // Each bank's opening follows its second repetition immediately, and the next bank's
  // commitment follows the opening immediately: the encoded bytes are the concatenation of the
  // pieces written one by one.
  const V4Shape& s = kTinyCodecShape;
  const Proof proof = RandomRecords(25).transparent_proof(s);
  const Bytes encoded = encode_brightweave_v4_transparent_proof(proof, s).value();

  Bytes expected = {'V', 'S', 'V', '4', 'P', 'F', '0', '1'};
  // Version 1 and then the bank count, each written as a little-endian 32-bit word.
  put_le<std::uint32_t>(expected, 1);
  put_le<std::uint32_t>(expected, s.banks);
  for (kb31_t v : proof.final_activation) put_le<std::uint32_t>(expected, v.to_canonical());
  for (const auto& bank : proof.banks) {
    consensus::write_digest(expected, bank.dynamic_commitment);
    for (const auto& rep : bank.repetitions) {
      consensus::write_sumcheck(expected, rep.matrix.sumcheck);
      // Evaluation order within the matrix relation is output, weight, input; the shift and cubic
      // relations follow the same pattern.
      for (const auto* e : {&rep.matrix.output_evaluation, &rep.matrix.weight_evaluation, &rep.matrix.input_evaluation})
        consensus::write_extension(expected, *e);
      consensus::write_sumcheck(expected, rep.shift.sumcheck);
      for (const auto* e : {&rep.shift.boundary_evaluation, &rep.shift.evaluation})
        consensus::write_extension(expected, *e);
      consensus::write_sumcheck(expected, rep.cubic.sumcheck);
      for (const auto* e : {&rep.cubic.input_evaluation, &rep.cubic.output_evaluation})
        consensus::write_extension(expected, *e);
    }
    // The opening is encoded separately with claim count 16, the value found at each production
    // opening's offset 12.
    const Bytes opening_bytes = consensus::encode_brightweave_v4_opening_reduction(bank.opening, 16, s).value();
    expected.insert(expected.end(), opening_bytes.begin(), opening_bytes.end());
  }
  EXPECT_TRUE(encoded == expected);
}

TEST(V4DeepCopy, CopiesShareNothingWithTheOriginal) {
  const V4Shape& s = kTinyCodecShape;
  const Proof original = RandomRecords(26).transparent_proof(s);
  const Bytes before = encode_brightweave_v4_transparent_proof(original, s).value();

  Proof copy = deep_copy(original);
  ASSERT_TRUE(copy == original);
  // Damage the copy at every level of nesting.
  copy.final_activation[0] += kb31_t::one();
  copy.banks[0].dynamic_commitment[3] += kb31_t::one();
  copy.banks[1].repetitions[1].cubic.sumcheck.round_polynomials[2][1].c[2] += kb31_t::one();
  copy.banks[1].opening.basefold.component_openings[1].values.at(1, 3) += kb31_t::one();
  copy.banks[1].opening.basefold.query_openings[2].paths.at(0, 0)[5] += kb31_t::one();
  copy.banks[0].opening.sumcheck.point[0].c[0] += kb31_t::one();

  EXPECT_FALSE(copy == original);
  // The original still encodes to the same bytes, so none of the edits reached storage shared with
  // it.
  EXPECT_TRUE(encode_brightweave_v4_transparent_proof(original, s).value() == before);

  // deep_copy also works on a single opening reduction proof; editing the copy's fold commitments
  // and a component Merkle root must leave the original unchanged.
  consensus::BrightweaveV4OpeningReductionProof opening_copy = deep_copy(original.banks[0].opening);
  opening_copy.basefold.fold_commitments[0][0] += kb31_t::one();
  opening_copy.basefold.component_openings[0].merkle_root[0] += kb31_t::one();
  EXPECT_FALSE(opening_copy == original.banks[0].opening);
  EXPECT_TRUE(encode_brightweave_v4_transparent_proof(original, s).value() == before);
}

}  // namespace
}  // namespace vask::verify
