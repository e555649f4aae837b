// Relation verifiers against honest host-reference proofs, forged and mutated ones; samplers,
// equality helpers, claim builders and claim finalization.
#include "verify/relations.h"

#include <gtest/gtest.h>

#include <functional>

#include "field/poly.h"
#include "reference/relations.h"
#include "verify/sumcheck.h"
#include "verify_fixtures.h"

namespace vask::verify {
namespace {

using consensus::kProductionV4Shape;
using testing::bump;
using testing::kTinyShape;
using testing::Random;
using Ext = kb31_extension_t;
using RKind = BrightweaveV4RelationError::Kind;

// Eleven random observations give each test a transcript that is not in the fresh state.
Transcript started_transcript(Random& rng) {
  Transcript t = Transcript::fresh();
  for (int i = 0; i < 11; ++i) t.observe(rng.base());
  return t;
}

// The point has layer, row and column coordinate counts taken from the shape.
BrightweaveV4CubicPoint random_cubic_point(Random& rng, const V4Shape& s) {
  return {rng.exts(s.layer_bits()), rng.exts(s.row_bits()), rng.exts(s.column_bits())};
}

// A sumcheck for any claim that passes every round check (each round polynomial is random except
// for its constant term, chosen so that p(0) + p(1) is the running claim); its final evaluation is
// what the rounds imply, so only a relation's terminal identity can catch a false claim.
SumcheckProof forge_sumcheck(const Ext& claim, std::size_t rounds, std::size_t degree, Transcript& transcript,
                             Random& rng) {
  SumcheckProof p;
  p.claimed_sum = claim;
  p.point.assign(rounds, Ext::zero());
  Ext expected = claim;
  // With half = 1/2: p(0) + p(1) = 2·c0 + (c1 + … + cd), so c0 = (expected − rest)/2 makes the sum
  // hit the running claim. For example, expected 10 and rest 4 give c0 = 3, p(0) = 3 and p(1) = 7.
  const kb31_t half = kb31_t::from_canonical(2).inverse();
  for (std::size_t k = 0; k < rounds; ++k) {
    std::vector<Ext> poly = rng.exts(degree + 1);
    Ext rest = Ext::zero();
    for (std::size_t i = 1; i <= degree; ++i) rest += poly[i];
    poly[0] = (expected - rest) * half;
    for (const Ext& c : poly) transcript.observe(c);
    const Ext alpha = transcript.sample_extension();
    // The challenge is stored in reverse round order, as prove_sumcheck does, so the verifier
    // reads the same point.
    p.point[rounds - 1 - k] = alpha;
    expected = field::evaluate_polynomial(poly, alpha);
    p.round_polynomials.push_back(poly);
  }
  p.point_evaluation = expected;
  return p;
}

// ---- matrix ----

struct MatrixCase {
  // start is the transcript state handed to both the prover and the verifier, and prover_end is
  // where the prover left it.
  Transcript start;
  BrightweaveV4CubicPoint point;
  Ext mask;
  consensus::BrightweaveV4MatrixRelationProof proof;
  Transcript prover_end;
};

MatrixCase honest_matrix(const V4Shape& s, std::uint64_t seed) {
  Random rng(seed);
  MatrixCase c{started_transcript(rng), random_cubic_point(rng, s), rng.ext(), {}, {}};
  const std::size_t n = std::size_t{1} << s.matrix_rounds();
  std::vector<Ext> weights = rng.exts(n), inputs = rng.exts(n);
  const std::vector<Ext> layer_eq = field::eq_table(c.point.layer);
  const std::size_t common = std::size_t{1} << s.column_bits();
  Ext sum = Ext::zero();
  // Index i = k-part + common·layer, with common = 2^column_bits, so i / common picks the layer's
  // eq weight. The output passed to the prover below is mask + sum.
  for (std::size_t i = 0; i < n; ++i) sum += layer_eq[i / common] * inputs[i] * weights[i];
  c.prover_end = c.start;
  // The prover advances its own copy, so start stays available for every verification.
  c.proof = reference::prove_matrix_relation(c.point, c.mask, c.mask + sum, std::move(weights), std::move(inputs),
                                             c.prover_end, s);
  return c;
}

// Verification runs on a copy of start. When `end` is given, the verifier's final transcript is
// returned for comparison with prover_end.
Result<void, BrightweaveV4RelationError> verify(const MatrixCase& c,
                                                const consensus::BrightweaveV4MatrixRelationProof& proof,
                                                const V4Shape& s, Transcript* end = nullptr) {
  Transcript t = c.start;
  auto r = verify_brightweave_v4_matrix_relation(c.point, c.mask, proof, t, s);
  if (end) *end = t;
  return r;
}

TEST(V4MatrixRelation, AcceptsHonestProofAndKeepsTranscriptsInStep) {
  const MatrixCase c = honest_matrix(kTinyShape, 3);
  Transcript end;
  ASSERT_TRUE(verify(c, c.proof, kTinyShape, &end).ok());
  // Equal end states mean that whatever is sampled after the relation agrees between prover and
  // verifier.
  EXPECT_TRUE(end == c.prover_end);
}

TEST(V4MatrixRelation, ProductionDimensions) {
  const MatrixCase c = honest_matrix(kProductionV4Shape, 4);
  // At production size the matrix sumcheck has 19 rounds.
  EXPECT_EQ(c.proof.sumcheck.round_polynomials.size(), 19u);
  Transcript end;
  ASSERT_TRUE(verify(c, c.proof, kProductionV4Shape, &end).ok());
  EXPECT_TRUE(end == c.prover_end);
}

TEST(V4MatrixRelation, ReportsTheFirstFailingStage) {
  const MatrixCase c = honest_matrix(kTinyShape, 5);
  using Proof = consensus::BrightweaveV4MatrixRelationProof;
  // Each case mutates an honest proof and names the stage expected to fail first, in the order
  // Shape, Claim, Sumcheck, Terminal. Cases with two mutations check that the earlier stage is the
  // one reported.
  const struct {
    const char* name;
    std::function<void(Proof&)> mutate;
    RKind expected;
  } cases[] = {
      {"three coefficients", [](Proof& p) { p.sumcheck.round_polynomials[2].pop_back(); }, RKind::Shape},
      {"five coefficients", [](Proof& p) { p.sumcheck.round_polynomials[0].push_back(Ext::zero()); }, RKind::Shape},
      {"short point", [](Proof& p) { p.sumcheck.point.pop_back(); }, RKind::Shape},
      {"shape before claim",
       [](Proof& p) {
         // A short point together with a wrong claim must still report Shape, so shape is checked
         // before the claim.
         p.sumcheck.point.pop_back();
         p.sumcheck.claimed_sum = bump(p.sumcheck.claimed_sum);
       },
       RKind::Shape},
      {"claimed sum", [](Proof& p) { p.sumcheck.claimed_sum = bump(p.sumcheck.claimed_sum); }, RKind::Claim},
      {"output evaluation", [](Proof& p) { p.output_evaluation = bump(p.output_evaluation); }, RKind::Claim},
      {"claim before sumcheck",
       [](Proof& p) {
         p.output_evaluation = bump(p.output_evaluation);
         // A wrong output together with a wrong point coordinate reports Claim, so the claim is
         // checked before the rounds.
         p.sumcheck.point[0] = bump(p.sumcheck.point[0]);
       },
       RKind::Claim},
      {"round coefficient",
       [](Proof& p) { p.sumcheck.round_polynomials[3][1] = bump(p.sumcheck.round_polynomials[3][1]); },
       RKind::Sumcheck},
      {"point coordinate", [](Proof& p) { p.sumcheck.point[4] = bump(p.sumcheck.point[4]); }, RKind::Sumcheck},
      {"point evaluation", [](Proof& p) { p.sumcheck.point_evaluation = bump(p.sumcheck.point_evaluation); },
       RKind::Sumcheck},
      {"sumcheck before terminal",
       [](Proof& p) {
         p.sumcheck.point_evaluation = bump(p.sumcheck.point_evaluation);
         // A wrong point evaluation together with a wrong weight evaluation reports Sumcheck,
         // ahead of the terminal identity.
         p.weight_evaluation = bump(p.weight_evaluation);
       },
       RKind::Sumcheck},
      {"weight evaluation", [](Proof& p) { p.weight_evaluation = bump(p.weight_evaluation); }, RKind::Terminal},
      {"input evaluation", [](Proof& p) { p.input_evaluation = bump(p.input_evaluation); }, RKind::Terminal},
  };
  for (const auto& k : cases) {
    Proof p = c.proof;
    k.mutate(p);
    auto r = verify(c, p, kTinyShape);
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_EQ(r.error().kind(), k.expected) << k.name;
  }
  // A false output value with a transcript-consistent forged sumcheck passes the claim and every
  // round, and fails only at the terminal identity.
  Proof forged = c.proof;
  // begin_brightweave_v4_matrix_sumcheck derives the same claim and transcript state the verifier
  // will reach from the forged output. Forging the rounds on that transcript then makes every
  // round check pass (degree 3 for matrix).
  forged.output_evaluation = bump(c.proof.output_evaluation);
  Transcript t = c.start;
  const Ext claim = begin_brightweave_v4_matrix_sumcheck(t, forged.output_evaluation, c.mask);
  Random rng(6);
  forged.sumcheck = forge_sumcheck(claim, kTinyShape.matrix_rounds(), 3, t, rng);
  auto r = verify(c, forged, kTinyShape);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), RKind::Terminal);
  // A point of the wrong shape is Shape too.
  BrightweaveV4CubicPoint short_point = c.point;
  // An honest proof checked at a point missing one column coordinate is still rejected as Shape.
  short_point.column.pop_back();
  Transcript t2 = c.start;
  EXPECT_EQ(verify_brightweave_v4_matrix_relation(short_point, c.mask, c.proof, t2, kTinyShape).error().kind(),
            RKind::Shape);
}

// ---- shift ----

struct ShiftCase {
  Transcript start;
  Point layer_point;
  Ext input;
  consensus::BrightweaveV4ShiftRelationProof proof;
  Transcript prover_end;
};

// The shift input is eq[0]·boundary + Σ eq[y+1]·activations[y]: layer y+1 takes layer y's
// activation, layer 0 takes the boundary, and the last activation is not used.
ShiftCase honest_shift(const V4Shape& s, std::uint64_t seed) {
  Random rng(seed);
  ShiftCase c{started_transcript(rng), rng.exts(s.layer_bits()), {}, {}, {}};
  const std::size_t layers = std::size_t{1} << s.layer_bits();
  const std::vector<Ext> activations = rng.exts(layers);
  const Ext boundary = rng.ext();
  const std::vector<Ext> eq = field::eq_table(c.layer_point);
  c.input = eq[0] * boundary;
  for (std::size_t y = 0; y + 1 < layers; ++y) c.input += eq[y + 1] * activations[y];
  c.prover_end = c.start;
  c.proof = reference::prove_shift_relation(c.layer_point, c.input, boundary, activations, c.prover_end, s);
  return c;
}

Result<void, BrightweaveV4RelationError> verify(const ShiftCase& c,
                                                const consensus::BrightweaveV4ShiftRelationProof& proof,
                                                const V4Shape& s, Transcript* end = nullptr) {
  Transcript t = c.start;
  auto r = verify_brightweave_v4_shift_relation(c.layer_point, c.input, proof, t, s);
  if (end) *end = t;
  return r;
}

TEST(V4ShiftRelation, AcceptsHonestProofsAtTinyAndProductionDimensions) {
  for (const V4Shape& s : {kTinyShape, kProductionV4Shape}) {
    const ShiftCase c = honest_shift(s, 7);
    Transcript end;
    ASSERT_TRUE(verify(c, c.proof, s, &end).ok());
    EXPECT_TRUE(end == c.prover_end);
  }
}

TEST(V4ShiftRelation, ReportsTheFirstFailingStage) {
  // At production size, the sampler test below shows the layer point has 7 coordinates, so the
  // shift sumcheck has 7 rounds.
  const ShiftCase c = honest_shift(kProductionV4Shape, 8);
  using Proof = consensus::BrightweaveV4ShiftRelationProof;
  const struct {
    const char* name;
    std::function<void(Proof&)> mutate;
    RKind expected;
  } cases[] = {
      {"four coefficients", [](Proof& p) { p.sumcheck.round_polynomials[1].push_back(Ext::zero()); }, RKind::Shape},
      {"eight rounds",
       [](Proof& p) {
         // "eight rounds" adds one round polynomial and one coordinate, giving a round count that
         // does not match the 7-coordinate layer point, which is Shape.
         p.sumcheck.round_polynomials.push_back(p.sumcheck.round_polynomials[0]);
         p.sumcheck.point.push_back(Ext::zero());
       },
       RKind::Shape},
      {"boundary evaluation", [](Proof& p) { p.boundary_evaluation = bump(p.boundary_evaluation); }, RKind::Claim},
      {"claimed sum", [](Proof& p) { p.sumcheck.claimed_sum = bump(p.sumcheck.claimed_sum); }, RKind::Claim},
      {"round coefficient",
       [](Proof& p) { p.sumcheck.round_polynomials[6][2] = bump(p.sumcheck.round_polynomials[6][2]); },
       RKind::Sumcheck},
      {"evaluation", [](Proof& p) { p.evaluation = bump(p.evaluation); }, RKind::Terminal},
  };
  for (const auto& k : cases) {
    Proof p = c.proof;
    k.mutate(p);
    auto r = verify(c, p, kProductionV4Shape);
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_EQ(r.error().kind(), k.expected) << k.name;
  }
  Transcript t = c.start;
  // A layer point one coordinate short is rejected as Shape.
  Point six(c.layer_point.begin(), c.layer_point.end() - 1);
  EXPECT_EQ(verify_brightweave_v4_shift_relation(six, c.input, c.proof, t).error().kind(), RKind::Shape);
}

// The shift sum starts at layer 1: a table entry for "layer −1" would let the last layer's
// activation feed layer 0. A proof made for the sum that includes j = 0 is rejected.
TEST(V4ShiftRelation, LayerZeroTakesOnlyTheBoundary) {
  Random rng(9);
  const V4Shape& s = kTinyShape;
  const Transcript start = started_transcript(rng);
  const Point r = rng.exts(s.layer_bits());
  const std::vector<Ext> activations = rng.exts(4);
  const Ext boundary = rng.ext();
  // The tiny shape has 2 layer bits, so there are 4 layers and activations 0..3.
  const std::vector<Ext> eq = field::eq_table(r);
  // Wrong statement: the last layer's activation also feeds layer 0 (cyclic shift).
  Ext input = eq[0] * boundary + eq[0] * activations[3];
  for (std::size_t y = 0; y + 1 < 4; ++y) input += eq[y + 1] * activations[y];
  Transcript prover = start;
  std::vector<Ext> tables_next(4);
  // tables_next[j] = eq[(j+1) % 4], so activation 3 pairs with eq[0]. Σ
  // activations[j]·tables_next[j] then equals input − eq[0]·boundary for the cyclic statement.
  for (std::size_t j = 0; j < 4; ++j) tables_next[j] = eq[(j + 1) % 4];
  auto run = reference::prove_sumcheck({activations, tables_next}, {{Ext::one(), {0, 1}}}, 2, input - eq[0] * boundary,
                                       [&]() -> Transcript& {
                                         // The prover's transcript absorbs the shift tag, input
                                         // and boundary before the rounds, the same state the
                                         // verifier reaches, so the forged rounds pass and only
                                         // the terminal identity can fail.
                                         reference::absorb_tag(prover, "LanternHollow/Brightweave/V4/ShiftProof/v1");
                                         prover.observe(input);
                                         prover.observe(boundary);
                                         return prover;
                                       }());
  // The evaluation given is the activations' value at the sumcheck point. The verifier's shifted
  // weight at that point differs from the folded cyclic table, hence Terminal.
  consensus::BrightweaveV4ShiftRelationProof proof{run.proof, boundary, run.final_values[0]};
  Transcript t = start;
  auto result = verify_brightweave_v4_shift_relation(r, input, proof, t, s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), RKind::Terminal);
}

// ---- cubic ----

struct CubicCase {
  Transcript start;
  BrightweaveV4CubicPoint point;
  consensus::BrightweaveV4CubicRelationProof proof;
  Transcript prover_end;
};

// pre is drawn from base-field values and out = pre³ entry by entry, so the zero-claim cubic
// relation holds.
CubicCase honest_cubic(std::uint64_t seed) {
  Random rng(seed);
  const V4Shape& s = kTinyShape;
  CubicCase c{started_transcript(rng), random_cubic_point(rng, s), {}, {}};
  const std::size_t n = std::size_t{1} << s.cubic_rounds();
  std::vector<Ext> pre(n), out(n);
  for (std::size_t i = 0; i < n; ++i) {
    pre[i] = Ext::from_base(rng.base());
    out[i] = pre[i] * pre[i] * pre[i];
  }
  c.prover_end = c.start;
  c.proof = reference::prove_cubic_relation(c.point, pre, out, c.prover_end);
  return c;
}

TEST(V4CubicRelation, AcceptsHonestProofAndReportsStagesInOrder) {
  const CubicCase c = honest_cubic(10);
  {
    Transcript t = c.start;
    ASSERT_TRUE(verify_brightweave_v4_cubic_relation(c.point, c.proof, t, kTinyShape).ok());
    EXPECT_TRUE(t == c.prover_end);
  }
  using Proof = consensus::BrightweaveV4CubicRelationProof;
  // The cubic round polynomials have degree 4 (five coefficients), and the claim must be zero. Any
  // other claimed sum is a Claim error.
  const struct {
    const char* name;
    std::function<void(Proof&)> mutate;
    RKind expected;
  } cases[] = {
      {"four coefficients", [](Proof& p) { p.sumcheck.round_polynomials[5].pop_back(); }, RKind::Shape},
      {"nonzero claim", [](Proof& p) { p.sumcheck.claimed_sum = Ext::one(); }, RKind::Claim},
      {"round coefficient",
       [](Proof& p) { p.sumcheck.round_polynomials[0][4] = bump(p.sumcheck.round_polynomials[0][4]); },
       RKind::Sumcheck},
      {"input evaluation", [](Proof& p) { p.input_evaluation = bump(p.input_evaluation); }, RKind::Terminal},
      {"output evaluation", [](Proof& p) { p.output_evaluation = bump(p.output_evaluation); }, RKind::Terminal},
  };
  for (const auto& k : cases) {
    Proof p = c.proof;
    k.mutate(p);
    Transcript t = c.start;
    auto r = verify_brightweave_v4_cubic_relation(c.point, p, t, kTinyShape);
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_EQ(r.error().kind(), k.expected) << k.name;
  }
  // One entry where out differs from pre^3, proved with claim 0 by a forged sumcheck: only the
  // terminal identity catches it.
  Random rng(11);
  // Rounds forged from claim 0 on the transcript after the cubic tag pass every round. The honest
  // input and output evaluations do not match the forged point evaluation, so the terminal
  // identity fails.
  Proof forged = c.proof;
  Transcript t = c.start;
  reference::absorb_tag(t, "LanternHollow/Brightweave/V4/CubicProof/v1");
  forged.sumcheck = forge_sumcheck(Ext::zero(), kTinyShape.cubic_rounds(), 4, t, rng);
  Transcript v = c.start;
  EXPECT_EQ(verify_brightweave_v4_cubic_relation(c.point, forged, v, kTinyShape).error().kind(), RKind::Terminal);
}

// ---- samplers, helpers, claims ----

TEST(V4RelationSamplers, IndicesAndSampledParts) {
  Random rng(12);
  const Transcript start = started_transcript(rng);
  Transcript t = start;
  // The default shape is production, matching the explicit kProductionV4Shape passed to the
  // reference sampler below. Its matrix point has 7 layer, 7 row and 12 column coordinates.
  auto p = sample_brightweave_v4_matrix_point(t, 2, 1);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->layer.size(), 7u);
  EXPECT_EQ(p->row.size(), 7u);
  EXPECT_EQ(p->column.size(), 12u);
  Transcript ref = start;
  EXPECT_EQ(reference::sample_point(ref, "LanternHollow/Brightweave/V4/MatrixPoint/v1", 2, 1, kProductionV4Shape), *p);
  Transcript c = start;
  // From the same start, the cubic sampler gives a different point than the matrix sampler for the
  // same bank and repetition.
  EXPECT_NE(*sample_brightweave_v4_cubic_point(c, 2, 1), *p);

  for (auto bad : {std::pair{3u, 0u}, std::pair{0u, 2u}}) {
    // Bank 3 and repetition 2 are out of range. Both samplers must report Index without touching
    // the transcript, which the equality with start checks after both calls.
    Transcript u = start;
    EXPECT_EQ(sample_brightweave_v4_matrix_point(u, bad.first, bad.second).error().kind(), RKind::Index);
    EXPECT_EQ(sample_brightweave_v4_cubic_point(u, bad.first, bad.second).error().kind(), RKind::Index);
    EXPECT_TRUE(u == start);
  }
  Transcript f = start;
  // The final-point sampler takes a repetition index: 1 is accepted and 2 is Index.
  EXPECT_TRUE(sample_brightweave_v4_final_point(f, 1).ok());
  Transcript g = start;
  EXPECT_EQ(sample_brightweave_v4_final_point(g, 2).error().kind(), RKind::Index);
}

TEST(V4RelationHelpers, Equality) {
  Random rng(13);
  const Point x = rng.exts(7);
  Ext zero_corner = Ext::one();
  for (const Ext& v : x) zero_corner *= Ext::one() - v;
  // Index 0 is the all-zeros corner Π(1 − x_j). 127 sets all 7 bits, giving Π x_j. 128 needs an
  // eighth bit, so it is Shape.
  EXPECT_EQ(*equality_at_boolean(x, 7, 0), zero_corner);
  EXPECT_EQ(equality_at_boolean(x, 7, 128).error().kind(), RKind::Shape);
  EXPECT_EQ(*equality_at_boolean(x, 7, 127), x[0] * x[1] * x[2] * x[3] * x[4] * x[5] * x[6]);
  // Index 64 sets only bit 6 and weights it by x[0], so the highest index bit maps to the first
  // coordinate.
  EXPECT_EQ(*equality_at_boolean(x, 7, 64), x[0] * (zero_corner * (Ext::one() - x[0]).inverse()));
  const Point y = rng.exts(7);
  EXPECT_EQ(*equality_evaluation(x, y), *field::eq_eval(x, y));
  EXPECT_EQ(equality_evaluation(x, Point(y.begin(), y.end() - 1)).error().kind(), RKind::Shape);
  // Two empty points give the empty product, one.
  EXPECT_EQ(*equality_evaluation(Point{}, Point{}), Ext::one());
}

TEST(V4RelationClaims, BuildersAndSplitting) {
  const MatrixCase m = honest_matrix(kTinyShape, 14);
  const ShiftCase sh = honest_shift(kTinyShape, 15);
  const CubicCase cu = honest_cubic(16);
  // The tiny shape has 2 layer coordinates and 4 k coordinates.
  const auto& r = m.proof.sumcheck.point;  // r_l (2) then r_k (4)

  auto matrix_claims = *brightweave_v4_matrix_opening_claims(m.point, m.proof, kTinyShape);
  ASSERT_EQ(matrix_claims.size(), 2u);
  EXPECT_EQ(matrix_claims[0].kind, BrightweaveV4OpeningClaimKind::Fixed);
  Point weight_point(r.begin(), r.end());
  weight_point.insert(weight_point.end(), m.point.column.begin(), m.point.column.end());
  // The fixed claim's full point is the matrix sumcheck point followed by the column point, split
  // after its first five coordinates into column_point and row_point.
  EXPECT_EQ(matrix_claims[0].column_point, Point(weight_point.begin(), weight_point.begin() + 5));
  EXPECT_EQ(matrix_claims[0].row_point, Point(weight_point.begin() + 5, weight_point.end()));
  EXPECT_EQ(matrix_claims[0].value, m.proof.weight_evaluation);
  EXPECT_EQ(matrix_claims[1].kind, BrightweaveV4OpeningClaimKind::Dynamic);
  // A leading 0 selects the pre half of the dynamic table; the cubic claims below use 0 for pre
  // and 1 for out.
  EXPECT_EQ(matrix_claims[1].column_point[0], Ext::zero());
  EXPECT_EQ(matrix_claims[1].value, m.proof.output_evaluation);

  auto shift_claim = *brightweave_v4_shift_opening_claim(m.point, m.proof, sh.proof, kTinyShape);
  Point full = shift_claim.column_point;
  full.insert(full.end(), shift_claim.row_point.begin(), shift_claim.row_point.end());
  // The shift claim's point is 1 (out half), then the shift sumcheck's layer point, the matrix row
  // point and the matrix k coordinates.
  Point expected{Ext::one()};
  for (auto* part : {&sh.proof.sumcheck.point, &m.point.row})
    expected.insert(expected.end(), part->begin(), part->end());
  expected.insert(expected.end(), r.begin() + 2, r.end());
  EXPECT_EQ(full, expected);
  EXPECT_EQ(shift_claim.value, sh.proof.evaluation);

  // The boundary claim addresses the previous bank's last layer (all layer coordinates 1), kind 1.
  auto boundary = *brightweave_v4_shift_boundary_opening_claim(m.point, m.proof, sh.proof, kTinyShape);
  Point boundary_full = boundary.column_point;
  boundary_full.insert(boundary_full.end(), boundary.row_point.begin(), boundary.row_point.end());
  // The boundary claim's point starts 1, 1, 1: the out half and, with 4 layers, layer 3, the
  // previous bank's last layer.
  Point boundary_expected(3, Ext::one());  // kind 1, layer (1, 1)
  boundary_expected.insert(boundary_expected.end(), m.point.row.begin(), m.point.row.end());
  boundary_expected.insert(boundary_expected.end(), r.begin() + 2, r.end());
  EXPECT_EQ(boundary.column_point.size(), 4u);
  EXPECT_EQ(boundary_full, boundary_expected);
  EXPECT_EQ(boundary.value, sh.proof.boundary_evaluation);
  // The boundary point's column part is the matrix sumcheck's k coordinates.
  EXPECT_EQ(brightweave_v4_shift_boundary_point(m.point, m.proof, kTinyShape)->column, Point(r.begin() + 2, r.end()));

  auto cubic_claims = *brightweave_v4_cubic_opening_claims(cu.proof, kTinyShape);
  EXPECT_EQ(cubic_claims[0].column_point[0], Ext::zero());
  EXPECT_EQ(cubic_claims[1].column_point[0], Ext::one());
  EXPECT_EQ(cubic_claims[0].row_point, cubic_claims[1].row_point);
  EXPECT_EQ(cubic_claims[1].value, cu.proof.output_evaluation);

  // Shape errors of builders and splitters.
  auto broken = m.proof;
  broken.sumcheck.round_polynomials[0].pop_back();
  EXPECT_EQ(brightweave_v4_matrix_opening_claims(m.point, broken, kTinyShape).error().kind(), RKind::Shape);
  // Row and column parts of 3 and 4 coordinates do not fit the tiny shape, so the last-activation
  // claim is Shape.
  EXPECT_EQ(brightweave_v4_last_activation_opening_claim({Point(3), Point(4)}, Ext::one(), kTinyShape).error().kind(),
            RKind::Shape);
  // A point of 3 coordinates cannot be split at 4 (Shape); exactly 4 leaves an empty second part.
  EXPECT_EQ(split_pcs_point(Point(3), 4).error().kind(), RKind::Shape);
  EXPECT_EQ(split_pcs_point(Point(4), 4)->second.size(), 0u);
  EXPECT_EQ(brightweave_v4_dynamic_pcs_point(1, Point(7), Point(7), Point(11)).error().kind(), RKind::Shape);
  // 1 kind coordinate plus 7 + 7 + 12 makes 27, split 4 + 23. With 11 column coordinates it is
  // Shape.
  auto production = *brightweave_v4_dynamic_pcs_point(1, Point(7), Point(7), Point(12));
  EXPECT_EQ(production.first.size(), 4u);
  EXPECT_EQ(production.second.size(), 23u);
}

TEST(V4RelationClaims, FinalizationPadsTwelveToSixteen) {
  // Only exactly 12 claims are accepted; 16 is rejected too, so a list already padded is not
  // padded again.
  for (std::size_t n : {11u, 13u, 0u, 16u}) {
    std::vector<BrightweaveV4OpeningClaim> list(n);
    EXPECT_EQ(finalize_brightweave_v4_bank_opening_claims(list).error().kind(), RKind::Shape) << n;
  }
  std::vector<BrightweaveV4OpeningClaim> list(12);
  for (std::size_t i = 0; i < 12; ++i)
    list[i].value = Ext::from_base(kb31_t::from_canonical(static_cast<std::uint32_t>(i)));
  ASSERT_TRUE(finalize_brightweave_v4_bank_opening_claims(list).ok());
  ASSERT_EQ(list.size(), 16u);
  // The four padding claims each repeat claim 11.
  for (std::size_t i = 12; i < 16; ++i) EXPECT_EQ(list[i], list[11]);
}

}  // namespace
}  // namespace vask::verify
