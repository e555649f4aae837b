// The complete verifier on a tiny V4 proof made by the host reference prover, its staged errors,
// and the public evaluations against brute-force multilinear sums.
#include "verify/v4_verifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "consensus/v4_digests.h"
#include "consensus/v4_proof_codec.h"
#include "consensus/v4_proof_layout.h"
#include "field/poly.h"
#include "reference/v4_proof.h"
#include "verify/v4_proof_encoder.h"
#include "verify_fixtures.h"

namespace vask::verify {
namespace {

using consensus::kProductionV4Shape;
using testing::bump;
using testing::kTinyShape;
using testing::Random;
using Ext = kb31_extension_t;
using PKind = BrightweaveV4ProofError::Kind;

// Maps any signed integer to its canonical field element. C++ `%` keeps the sign of the dividend,
// so the value is reduced twice. For example, v = -3 gives (-3 + p) % p = p - 3, and v = p + 2
// gives 2.
kb31_t field_of(std::int64_t v) {
  const std::int64_t p = field::KB31_MODULUS;
  return kb31_t::from_canonical(static_cast<std::uint32_t>(((v % p) + p) % p));
}

// Brute-force mask at row r and column col. It starts from the constant c[0], adds c[1 + i] for
// each set bit i of r, then adds the column coefficients for each set bit of col. For the tiny
// shape (2 row bits, 4 column bits), r = 3 and col = 1 give c[0] + c[1] + c[2] + c[3]. The sum is
// left unreduced for field_of.
std::int64_t mask_value(const std::vector<std::uint8_t>& c, const V4Shape& s, std::uint64_t r, std::uint64_t col) {
  std::int64_t m = c[0];
  for (std::uint32_t i = 0; i < s.row_bits(); ++i) m += ((r >> i) & 1) * c[1 + i];
  for (std::uint32_t j = 0; j < s.column_bits(); ++j) m += ((col >> j) & 1) * c[1 + s.row_bits() + j];
  return m;
}

// Concatenates two points with a's coordinates first. The equality tables below depend on this
// order to match their flattened index.
Point join(const Point& a, const Point& b) {
  Point out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Every one of the 32 bytes is set to v.
Hash32 some_digest(std::uint8_t v) {
  Hash32 h;
  h.fill(v);
  return h;
}

// For each bank, compares the mask evaluation with a direct sum over all layers, rows and columns
// of the bank. Each term is the equality weight times that cell's mask value. Each layer takes its
// coefficients from its global index layers_per_bank * bank + l.
TEST(V4PublicEvaluations, MaskEqualsBruteForceSum) {
  const V4Shape& s = kTinyShape;
  Random rng(80);
  const Hash32 digest = some_digest(0x3c);
  for (std::uint32_t bank = 0; bank < s.banks; ++bank) {
    const Point layer = rng.exts(s.layer_bits()), row = rng.exts(s.row_bits()), column = rng.exts(s.column_bits());
    const auto table = field::eq_table(join(join(layer, row), column));
    Ext brute = Ext::zero();
    for (std::uint64_t l = 0; l < s.layers_per_bank; ++l) {
      // For bank 1 of the tiny shape, the global layer indices are 4 to 7.
      const auto c = consensus::mask_coefficients(digest, static_cast<std::uint32_t>(s.layers_per_bank * bank + l),
                                                  s.rows, s.dimension);
      // The table is read at (l * rows + r) * dimension + col, the flattening that
      // join(join(layer, row), column) is expected to give.
      for (std::uint64_t r = 0; r < s.rows; ++r)
        for (std::uint64_t col = 0; col < s.dimension; ++col)
          brute += table[(l * s.rows + r) * s.dimension + col] * field_of(mask_value(c, s, r, col));
    }
    EXPECT_EQ(*brightweave_v4_mask_evaluation(digest, bank, layer, row, column, s), brute) << bank;
  }
  const Point seven(7), twelve(12);
  EXPECT_EQ(brightweave_v4_mask_evaluation(digest, 3, seven, seven, twelve).error().kind(), PKind::Shape);
  EXPECT_EQ(brightweave_v4_mask_evaluation(digest, 0, Point(6), seven, twelve).error().kind(), PKind::Shape);
  EXPECT_TRUE(brightweave_v4_mask_evaluation(digest, 2, seven, seven, twelve).ok());
}

// Brute force over the joined row-and-column equality table, at the tiny and the production shape.
TEST(V4PublicEvaluations, ActivationsEqualBruteForceSums) {
  // The generator is reseeded per shape, so each shape gets its own reproducible data.
  for (const V4Shape& s : {kTinyShape, kProductionV4Shape}) {
    Random rng(81);
    const Hash32 digest = some_digest(0x5a);
    Bytes base(s.base_input_bytes());
    for (auto& b : base) b = static_cast<std::uint8_t>(rng.next() % 251);
    // Pins both ends of the accepted byte range so each is exercised at least once.
    base[3] = 250;
    base[4] = 0;
    const std::vector<kb31_t> values = rng.bases(s.activation_values());
    const Point row = rng.exts(s.row_bits()), column = rng.exts(s.column_bits());
    const auto table = field::eq_table(join(row, column));
    // The initial-activation mask uses the index 0xFFFFFFFF, which is never a bank's layer index.
    const auto c = consensus::mask_coefficients(digest, 0xFFFFFFFFu, s.rows, s.dimension);
    Ext initial = Ext::zero(), activation = Ext::zero();
    for (std::uint64_t k = 0; k < table.size(); ++k) {
      // Each cell is (byte - 125 + mask), cubed in the field. Cell k sits at row k / dimension and
      // column k % dimension. A byte of 0 with a mask of 10 gives -115, which field_of wraps to p
      // - 115 before cubing.
      const kb31_t f = field_of(std::int64_t{base[k]} - 125 + mask_value(c, s, k / s.dimension, k % s.dimension));
      initial += table[k] * (f * f * f);
      activation += table[k] * values[k];
    }
    EXPECT_EQ(*brightweave_v4_initial_activation_evaluation(digest, base, row, column, s), initial);
    EXPECT_EQ(*brightweave_v4_activation_evaluation(values, row, column, s), activation);

    // One value short of the row-and-column table is a Shape error.
    EXPECT_EQ(
        brightweave_v4_activation_evaluation(std::span(values).first(values.size() - 1), row, column, s).error().kind(),
        PKind::Shape);
    // A column point missing one coordinate is a Shape error.
    EXPECT_EQ(
        brightweave_v4_initial_activation_evaluation(digest, base, row, Point(column.begin() + 1, column.end()), s)
            .error()
            .kind(),
        PKind::Shape);
    // A byte just past 250 is a Value error, not a Shape error.
    base[7] = 251;
    EXPECT_EQ(brightweave_v4_initial_activation_evaluation(digest, base, row, column, s).error().kind(), PKind::Value);
  }
}

TEST(V4MainnetNetwork, OnlyThePinnedIdentifier) {
  // The production placeholder is unset: nothing is mainnet, not even the all-zero id.
  EXPECT_FALSE(is_mainnet_network(Hash32{}, [] {
    pins::Pins p = pins::production();
    p.mainnet_network_id = {};
    return p;
  }()));
  pins::Pins p = pins::production();
  // Sets a recognisable pin of bytes 0xa0 through 0xbf, then copies it as the identifier that must
  // match.
  for (std::size_t i = 0; i < 32; ++i) p.mainnet_network_id[i] = static_cast<std::uint8_t>(0xa0 + i);
  Hash32 id;
  std::copy(p.mainnet_network_id.begin(), p.mainnet_network_id.end(), id.begin());
  EXPECT_TRUE(is_mainnet_network(id, p));
  Hash32 other = id;
  // Flipping one bit in the last byte is enough to lose the match.
  other[31] ^= 1;
  EXPECT_FALSE(is_mainnet_network(other, p));
  EXPECT_FALSE(is_mainnet_network(Hash32{}, p));
}

// ---- the complete verifier ----

class V4CompleteProof : public ::testing::Test {
 protected:
  // Built once for the whole suite and shared. Tests copy the proof before damaging it, because
  // instance() only hands out const references.
  struct Fixture {
    reference::Model model;
    reference::ProvedInstance instance;
  };
  static void SetUpTestSuite() {
    fixture_ = std::make_unique<Fixture>();
    fixture_->model = reference::Model::random(kTinyShape, 90);
    fixture_->model.base_input[0] = 250;  // the largest valid model byte
    // ForgedBoundaries reproves this same model with the same seed 91 and differs only by the
    // forge option.
    fixture_->instance = reference::prove_v4(kTinyShape, fixture_->model, 91);
  }
  static void TearDownTestSuite() { fixture_.reset(); }

  static const reference::ProvedInstance& instance() { return fixture_->instance; }
  static const Bytes& base() { return fixture_->model.base_input; }

  // Runs the complete verifier with the instance's fixed commitments at the tiny shape. The
  // one-argument overload also keeps the honest statement and base input.
  static Result<void, BrightweaveV4ProofError> run(const BrightweaveV4TranscriptStatement& statement,
                                                   const consensus::BrightweaveV4TransparentProof& proof,
                                                   ByteSpan base_input) {
    return verify_brightweave_v4_transparent_proof(statement, instance().fixed_commitments, base_input, proof,
                                                   kTinyShape);
  }
  static Result<void, BrightweaveV4ProofError> run(const consensus::BrightweaveV4TransparentProof& proof) {
    return run(instance().statement, proof, base());
  }

  static std::unique_ptr<Fixture> fixture_;
};
// Out-of-class definition of the static fixture pointer.
std::unique_ptr<V4CompleteProof::Fixture> V4CompleteProof::fixture_;

TEST_F(V4CompleteProof, HonestProofVerifiesEndToEnd) {
  auto r = run(instance().proof);
  ASSERT_TRUE(r.ok()) << r.error().message();
}

// Each case breaks one statement field and also supplies an invalid base byte. Getting Statement
// rather than Value shows that the statement is checked before the base input.
TEST_F(V4CompleteProof, StatementChecksComeFirst) {
  using S = BrightweaveV4TranscriptStatement;
  const struct {
    const char* name;
    std::function<void(S&)> mutate;
  } cases[] = {
      {"proof version 2", [](S& s) { s.proof_version = 2; }},
      {"algorithm version 3", [](S& s) { s.algorithm_version = 3; }},
      {"zero work digest", [](S& s) { s.work_digest = {}; }},
      {"zero network", [](S& s) { s.challenge.network_id = {}; }},
      {"zero manifest", [](S& s) { s.model_manifest_digest = {}; }},
      {"zero challenge digest", [](S& s) { s.challenge_digest = {}; }},
      {"zero final digest", [](S& s) { s.final_activation_digest = {}; }},
      {"other proof system", [](S& s) { s.proof_system_digest[0] ^= 1; }},
  };
  Bytes bad_base = base();
  bad_base[1] = 251;  // would be Value, but the statement is checked first
  for (const auto& c : cases) {
    S s = instance().statement;
    c.mutate(s);
    auto r = run(s, instance().proof, bad_base);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), PKind::Statement) << c.name;
  }
}

// Covers three Shape cases (a shorter base input, a shorter final activation, a missing bank),
// then an out-of-range base byte, then a final activation that no longer matches its digest.
TEST_F(V4CompleteProof, ShapeValueAndFinalActivationDigest) {
  auto proof = instance().proof;
  {
    const Bytes shorter(base().begin(), base().end() - 1);
    EXPECT_EQ(run(instance().statement, proof, shorter).error().kind(), PKind::Shape);
    auto p = proof;
    p.final_activation.pop_back();
    EXPECT_EQ(run(p).error().kind(), PKind::Shape);
    p = proof;
    p.banks.pop_back();
    EXPECT_EQ(run(p).error().kind(), PKind::Shape);
  }
  {
    Bytes b = base();
    // Guards the premise: the fixture's byte 0 must be 250 for the change to 251 to test the exact
    // edge.
    ASSERT_EQ(b[0], 250);  // 250 is accepted by the honest run; 251 is not
    b[0] = 251;
    EXPECT_EQ(run(instance().statement, proof, b).error().kind(), PKind::Value);
  }
  {
    auto p = proof;
    p.final_activation[0] = p.final_activation[0] + kb31_t::one();
    EXPECT_EQ(run(p).error().kind(), PKind::FinalActivationDigest);
  }
}

TEST_F(V4CompleteProof, RelationAndOpeningErrorsFollowTheSchedule) {
  const auto& proof = instance().proof;
  // Adds one to repetition 1's matrix output evaluation in the chosen bank.
  auto damage_relation = [](consensus::BrightweaveV4TransparentProof& p, int bank) {
    auto& m = p.banks[bank].repetitions[1].matrix;
    m.output_evaluation = bump(m.output_evaluation);
  };
  // Adds one to the first fixed evaluation in the chosen bank's opening.
  auto damage_opening = [](consensus::BrightweaveV4TransparentProof& p, int bank) {
    auto& o = p.banks[bank].opening;
    o.fixed_evaluations[0] = bump(o.fixed_evaluations[0]);
  };
  {
    auto p = proof;
    damage_relation(p, 0);
    auto r = run(p);
    ASSERT_EQ(r.error().kind(), PKind::Relation);
    EXPECT_EQ(r.error().message(),
              "V4 relation verification failed: V4 relation claim does not match its public reduction");
    // A relation failure carries the inner error it wraps.
    ASSERT_NE(r.error().source(), nullptr);
  }
  {
    auto p = proof;
    damage_opening(p, 0);
    auto r = run(p);
    ASSERT_EQ(r.error().kind(), PKind::Opening);
    EXPECT_EQ(r.error().message(), "V4 opening verification failed: V4 opening reduction terminal relation failed");
  }
  {
    // Bank 0's opening is checked only after bank 1's relations...
    auto p = proof;
    damage_opening(p, 0);
    damage_relation(p, 1);
    EXPECT_EQ(run(p).error().kind(), PKind::Relation);
  }
  {
    // ...and before bank 2's.
    auto p = proof;
    damage_opening(p, 0);
    damage_relation(p, 2);
    EXPECT_EQ(run(p).error().kind(), PKind::Opening);
  }
  {
    // The last bank's opening is still checked, even though no later bank follows it.
    auto p = proof;
    damage_opening(p, 2);
    EXPECT_EQ(run(p).error().kind(), PKind::Opening);
  }
}

// A boundary value that the shift sumcheck is consistent with but that is false: bank 0 compares
// it with the public initial activation (Value); in bank 1 it becomes a claim on bank 0, which
// that bank's opening refuses.
TEST_F(V4CompleteProof, ForgedBoundaries) {
  {
    const auto forged = reference::prove_v4(kTinyShape, fixture_->model, 91, {.forge_boundary_bank = 0});
    auto r = verify_brightweave_v4_transparent_proof(forged.statement, forged.fixed_commitments, base(), forged.proof,
                                                     kTinyShape);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), PKind::Value);
  }
  {
    const auto forged = reference::prove_v4(kTinyShape, fixture_->model, 91, {.forge_boundary_bank = 1});
    auto r = verify_brightweave_v4_transparent_proof(forged.statement, forged.fixed_commitments, base(), forged.proof,
                                                     kTinyShape);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), PKind::Opening);
  }
}

// The prover's self-check: the encoding is canonical, and each of its five damaged variants
// (final activation, bank 0's first matrix value, bank 1's first fixed evaluation, a truncated
// encoding, the last byte's low bit) is rejected by the decoder or the verifier.
TEST_F(V4CompleteProof, SelfCheckMutationsAreRejected) {
  // Encoding, decoding and re-encoding must give the same bytes, and the decoded proof must still
  // verify.
  auto encoded = encode_brightweave_v4_transparent_proof(instance().proof, kTinyShape);
  ASSERT_TRUE(encoded.ok());
  auto decoded = consensus::decode_brightweave_v4_transparent_proof(*encoded, kTinyShape);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*encode_brightweave_v4_transparent_proof(*decoded, kTinyShape), *encoded);
  ASSERT_TRUE(run(*decoded).ok());

  auto final_mutation = deep_copy(*decoded);
  final_mutation.final_activation[0] = final_mutation.final_activation[0] + kb31_t::one();
  EXPECT_FALSE(run(final_mutation).ok());
  auto matrix_mutation = deep_copy(*decoded);
  auto& v = matrix_mutation.banks[0].repetitions[0].matrix.output_evaluation;
  // Adds one to the first base coordinate of the extension value.
  v.c[0] = v.c[0] + kb31_t::one();
  EXPECT_FALSE(run(matrix_mutation).ok());
  auto opening_mutation = deep_copy(*decoded);
  auto& f = opening_mutation.banks[1].opening.fixed_evaluations[0];
  f.c[0] = f.c[0] + kb31_t::one();
  EXPECT_FALSE(run(opening_mutation).ok());

  // Dropping the last byte must make decoding fail outright.
  const Bytes truncated(encoded->begin(), encoded->end() - 1);
  EXPECT_FALSE(consensus::decode_brightweave_v4_transparent_proof(truncated, kTinyShape).ok());
  // The last byte is the high byte of bank 2's grinding witness: the changed witness decodes, and
  // whether or not it passes its own grinding check, the transcript then rejects it.
  Bytes flipped = *encoded;
  flipped.back() ^= 1;
  auto redecoded = consensus::decode_brightweave_v4_transparent_proof(flipped, kTinyShape);
  ASSERT_TRUE(redecoded.ok());
  ASSERT_TRUE(encode_brightweave_v4_transparent_proof(*redecoded, kTinyShape).ok());
  auto r = run(*redecoded);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "V4 opening verification failed: V4 BaseFold opening failed");
}

// Every value of the proof record outside the final activation, changed by one, is rejected
// (the final activation is covered by its digest); so is a changed fixed commitment.
TEST_F(V4CompleteProof, EverySingleValueMutationFails) {
  auto p = instance().proof;
  // Records a pointer to each field value the walk visits, returning true so the walk continues.
  // The pointers refer into p, and p is never resized afterwards.
  struct Collect : consensus::AnyLengths {
    std::vector<kb31_t*> values;
    bool value(kb31_t& v) {
      values.push_back(&v);
      return true;
    }
  } collect;
  ASSERT_TRUE(consensus::walk_v4_transparent_proof(p, kTinyShape, collect));
  std::vector<kb31_t*>& values = collect.values;
  // Skips the first final_activation.size() values, which assumes the walk visits the final
  // activation first; its changes are covered by ShapeValueAndFinalActivationDigest.
  values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(p.final_activation.size()));
  // A seeded sample keeps the run short; every kind of value is represented many times over.
  Random rng(95);
  std::size_t tried = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Tries about one value in 24. The bound of more than 150 trials therefore implies a record of
    // several thousand values.
    if (rng.next() % 24 != 0) continue;
    kb31_t* v = values[i];
    const kb31_t saved = *v;
    *v = saved + kb31_t::one();
    EXPECT_FALSE(run(p).ok()) << "value " << i;
    *v = saved;
    ++tried;
  }
  EXPECT_GT(tried, 150u);
  // Confirms that every restore left the proof exactly as it was.
  ASSERT_TRUE(run(p).ok());

  auto fixed = instance().fixed_commitments;
  // The proof itself is honest here; only one element of the second fixed commitment is changed,
  // and that alone must fail verification.
  fixed[1][3] = fixed[1][3] + kb31_t::one();
  EXPECT_FALSE(verify_brightweave_v4_transparent_proof(instance().statement, fixed, base(), p, kTinyShape).ok());
}

}  // namespace
}  // namespace vask::verify
