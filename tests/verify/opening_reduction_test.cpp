// The opening reduction against host-reference proofs of random claims on random banks.
#include "verify/opening_reduction.h"

#include <gtest/gtest.h>

#include <functional>

#include "field/poly.h"
#include "reference/relations.h"
#include "reference/basefold.h"
#include "verify_fixtures.h"

namespace vask::verify {
namespace {

using testing::bump;
using testing::kTinyShape;
using testing::Random;
using Ext = kb31_extension_t;
using VKind = BrightweaveV4VerifierError::Kind;
using reference::Component;

struct Bank {
  Component fixed;
  Component dynamic;
  BankCommitments commitments;
};

Bank random_bank(Random& rng, const V4Shape& s) {
  auto columns = [&](std::uint64_t n) {
    std::vector<std::vector<kb31_t>> c;
    for (std::uint64_t i = 0; i < n; ++i) c.push_back(rng.bases(std::size_t{1} << s.column_log_height));
    return c;
  };
  Bank b{Component::commit(columns(s.weight_columns()), s.log_blowup),
         Component::commit(columns(s.dynamic_columns()), s.log_blowup),
         {}};
  b.commitments = {b.fixed.tree.commitment(), b.dynamic.tree.commitment()};
  return b;
}

// A true claim of the given kind at a random point.
BrightweaveV4OpeningClaim true_claim(Random& rng, const Bank& bank, BrightweaveV4OpeningClaimKind kind,
                                     const V4Shape& s) {
  const bool fixed = kind == BrightweaveV4OpeningClaimKind::Fixed;
  BrightweaveV4OpeningClaim c{
      kind, rng.exts(fixed ? s.weight_column_bits() : s.dynamic_column_bits()), rng.exts(s.column_log_height), {}};
  const auto& columns = fixed ? bank.fixed.columns : bank.dynamic.columns;
  c.value = opening::evaluate_columns(reference::evaluate_columns_at(columns, c.row_point), c.column_point);
  return c;
}

struct Case {
  Bank bank;
  std::vector<BrightweaveV4OpeningClaim> claims;
  Transcript start;
  consensus::BrightweaveV4OpeningReductionProof proof;
  Transcript prover_end;
};

Case make_case(std::size_t claim_count, std::uint64_t seed) {
  Random rng(seed);
  Case c{random_bank(rng, kTinyShape), {}, Transcript::fresh(), {}, {}};
  for (int i = 0; i < 9; ++i) c.start.observe(rng.base());
  for (std::size_t i = 0; i < claim_count; ++i)
    c.claims.push_back(true_claim(
        rng, c.bank, i % 3 == 0 ? BrightweaveV4OpeningClaimKind::Fixed : BrightweaveV4OpeningClaimKind::Dynamic,
        kTinyShape));
  c.prover_end = c.start;
  c.proof = reference::prove_opening_reduction(c.bank.fixed, c.bank.dynamic, c.claims, c.prover_end, kTinyShape);
  return c;
}

Result<void, BrightweaveV4VerifierError> verify(const Case& c, const std::vector<BrightweaveV4OpeningClaim>& claims,
                                                const consensus::BrightweaveV4OpeningReductionProof& proof,
                                                Transcript* end = nullptr, const V4Shape& s = kTinyShape) {
  Transcript t = c.start;
  auto r = verify_brightweave_v4_opening_reduction(c.bank.commitments, claims, proof, t, s);
  if (end) *end = t;
  return r;
}

TEST(V4OpeningReduction, AcceptsEveryPowerOfTwoClaimCount) {
  for (std::size_t n : {1u, 2u, 4u, 8u, 16u}) {
    const Case c = make_case(n, 40 + n);
    Transcript end;
    auto r = verify(c, c.claims, c.proof, &end);
    ASSERT_TRUE(r.ok()) << n << ": " << r.error().message();
    EXPECT_TRUE(end == c.prover_end) << n;
    // With a single claim the coefficient is 1: the claimed sum is the claim's value.
    if (n == 1) {
      EXPECT_EQ(c.proof.sumcheck.claimed_sum, c.claims[0].value);
    }
  }
}

TEST(V4OpeningReduction, ShapeFailsBeforeAnythingIsAbsorbed) {
  const Case c = make_case(4, 50);
  auto expect_shape = [&](const std::vector<BrightweaveV4OpeningClaim>& claims,
                          const consensus::BrightweaveV4OpeningReductionProof& proof, const char* name) {
    Transcript end;
    auto r = verify(c, claims, proof, &end);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().kind(), VKind::OpeningShape) << name;
    EXPECT_TRUE(end == c.start) << name;
  };
  for (std::size_t n : {0u, 3u, 12u, 17u}) {
    std::vector<BrightweaveV4OpeningClaim> claims;
    for (std::size_t i = 0; i < n; ++i) claims.push_back(c.claims[i % 4]);
    expect_shape(claims, c.proof, "count");
  }
  {
    auto claims = c.claims;  // a Fixed claim with a dynamic-sized column point
    claims[0].column_point.resize(kTinyShape.dynamic_column_bits());
    expect_shape(claims, c.proof, "fixed column point");
  }
  {
    auto claims = c.claims;  // a Dynamic claim with a fixed-sized column point
    claims[1].column_point.resize(kTinyShape.weight_column_bits());
    expect_shape(claims, c.proof, "dynamic column point");
  }
  {
    auto claims = c.claims;
    claims[2].row_point.pop_back();
    expect_shape(claims, c.proof, "row point");
  }
  {
    auto proof = c.proof;  // one fixed evaluation short (255 of 256 in production): not Basefold
    proof.fixed_evaluations.pop_back();
    expect_shape(c.claims, proof, "fixed evaluations");
  }
  {
    auto proof = c.proof;
    proof.dynamic_evaluations.push_back(Ext::zero());
    expect_shape(c.claims, proof, "dynamic evaluations");
  }
}

TEST(V4OpeningReduction, ReportsEachStage) {
  const Case c = make_case(16, 60);
  using Proof = consensus::BrightweaveV4OpeningReductionProof;
  const struct {
    const char* name;
    std::function<void(Proof&)> mutate;
    VKind expected;
  } cases[] = {
      {"claimed sum", [](Proof& p) { p.sumcheck.claimed_sum = bump(p.sumcheck.claimed_sum); }, VKind::OpeningClaim},
      {"round polynomial",
       [](Proof& p) { p.sumcheck.round_polynomials[2][1] = bump(p.sumcheck.round_polynomials[2][1]); },
       VKind::OpeningSumcheck},
      {"round count", [](Proof& p) { p.sumcheck.round_polynomials.pop_back(); }, VKind::OpeningSumcheck},
      {"fixed evaluation", [](Proof& p) { p.fixed_evaluations[0] = bump(p.fixed_evaluations[0]); },
       VKind::OpeningTerminal},
      {"dynamic evaluation", [](Proof& p) { p.dynamic_evaluations[15] = bump(p.dynamic_evaluations[15]); },
       VKind::OpeningTerminal},
      {"final value", [](Proof& p) { p.basefold.final_value = bump(p.basefold.final_value); }, VKind::Basefold},
      {"component value",
       [](Proof& p) {
         auto& v = p.basefold.component_openings[1].values.at(0, 0);
         v = v + kb31_t::one();
       },
       VKind::Basefold},
  };
  for (const auto& k : cases) {
    Proof p = c.proof;
    k.mutate(p);
    auto r = verify(c, c.claims, p);
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_EQ(r.error().kind(), k.expected) << k.name;
  }
  // A false claim value, or two claims swapped, is caught.
  auto claims = c.claims;
  claims[5].value = bump(claims[5].value);
  EXPECT_EQ(verify(c, claims, c.proof).error().kind(), VKind::OpeningClaim);
  claims = c.claims;
  std::swap(claims[3], claims[4]);
  EXPECT_FALSE(verify(c, claims, c.proof).ok());
}

// A cheating prover that fixes the column evaluations only after it has drawn the BaseFold
// batching challenges. It makes one claim false and runs a sumcheck for the false batched sum
// (each round polynomial the constant half of the running claim), so the sumcheck's final value is
// its own choice. From the transcript as it stands after the sumcheck it grinds and draws the
// batching challenges r, then moves two of the true evaluations at the row point so that both
// linear conditions they enter hold: the terminal identity (equal to the sumcheck's final value)
// and the batched claim Σ_j eq(r, j)·E_j (equal to that of the true columns, which the honest
// BaseFold proof made from the same transcript opens). Only a verifier that observes the
// evaluations before drawing r refuses it.
struct Forgery {
  std::vector<BrightweaveV4OpeningClaim> claims;
  consensus::BrightweaveV4OpeningReductionProof proof;
  std::vector<Ext> true_fixed, true_dynamic;
  Transcript before_basefold;  // the cheater's transcript when it drew r
};

Forgery forge_after_batching(const Case& c, std::size_t false_claim) {
  const V4Shape& s = kTinyShape;
  Forgery f{c.claims, {}, {}, {}, {}};
  f.claims[false_claim].value = bump(f.claims[false_claim].value);

  // The opening transcript as the verifier drives it, up to the end of the sumcheck.
  Transcript t = c.start;
  reference::absorb_tag(t, kV4OpeningReductionTag);
  for (const KbDigest& commitment : c.bank.commitments) t.observe(std::span<const kb31_t>(commitment));
  t.observe(kb31_t::from_canonical(static_cast<std::uint32_t>(f.claims.size())));
  for (const auto& claim : f.claims) {
    t.observe(claim.kind == BrightweaveV4OpeningClaimKind::Dynamic ? kb31_t::one() : kb31_t::zero());
    for (const Ext& x : claim.column_point) t.observe(x);
    for (const Ext& x : claim.row_point) t.observe(x);
    t.observe(claim.value);
  }
  const std::vector<Ext> coefficients = opening::batching_coefficients(t.sample_extension(), f.claims.size());
  auto& sumcheck = f.proof.sumcheck;
  sumcheck.claimed_sum = Ext::zero();
  for (std::size_t i = 0; i < f.claims.size(); ++i) sumcheck.claimed_sum += coefficients[i] * f.claims[i].value;
  const Ext half = Ext::from_base(kb31_t::from_canonical(2).inverse());
  Ext running = sumcheck.claimed_sum;
  sumcheck.point.assign(s.opening_rounds(), Ext::zero());
  for (std::uint32_t k = 0; k < s.opening_rounds(); ++k) {
    std::vector<Ext> poly{running * half, Ext::zero(), Ext::zero()};  // p(0) + p(1) = running
    for (const Ext& x : poly) t.observe(x);
    const Ext challenge = t.sample_extension();
    sumcheck.point[s.opening_rounds() - 1 - k] = challenge;
    running = field::evaluate_polynomial(poly, challenge);
    sumcheck.round_polynomials.push_back(std::move(poly));
  }
  sumcheck.point_evaluation = running;
  const std::vector<Ext>& y = sumcheck.point;
  f.true_fixed = reference::evaluate_columns_at(c.bank.fixed.columns, y);
  f.true_dynamic = reference::evaluate_columns_at(c.bank.dynamic.columns, y);
  f.before_basefold = t;

  // The batching challenges, drawn before any evaluation is fixed.
  const auto config = BasefoldVerifierConfig::for_shape(s);
  Transcript look_ahead = t;
  reference::grind(look_ahead, config.batching_grind_bits);
  const std::size_t columns = f.true_fixed.size() + f.true_dynamic.size();
  std::uint32_t batching_bits = 0;
  while ((std::size_t{1} << batching_bits) < columns) ++batching_bits;
  const std::vector<Ext> batching = field::eq_table(look_ahead.sample_point(batching_bits));

  // Move fixed column 3 by x and dynamic column 7 by z: a·x + b·z = the terminal shortfall,
  // eq(r, 3)·x + eq(r, 32 + 7)·z = 0. The terminal value is linear in the evaluations, so a and b
  // are its values on unit evaluation lists.
  const std::size_t fixed_column = 3, dynamic_column = 7;
  auto terminal = [&](const std::vector<Ext>& fixed, const std::vector<Ext>& dynamic) {
    return *opening::opening_terminal_evaluation(f.claims, coefficients, y, fixed, dynamic);
  };
  const std::vector<Ext> zero_fixed(f.true_fixed.size(), Ext::zero()), zero_dynamic(f.true_dynamic.size(), Ext::zero());
  std::vector<Ext> unit_fixed = zero_fixed, unit_dynamic = zero_dynamic;
  unit_fixed[fixed_column] = Ext::one();
  unit_dynamic[dynamic_column] = Ext::one();
  const Ext a = terminal(unit_fixed, zero_dynamic);
  const Ext b = terminal(zero_fixed, unit_dynamic);
  const Ext ra = batching[fixed_column];
  const Ext rb = batching[f.true_fixed.size() + dynamic_column];
  const Ext shortfall = sumcheck.point_evaluation - terminal(f.true_fixed, f.true_dynamic);
  const Ext determinant = a * rb - b * ra;
  EXPECT_FALSE(determinant.is_zero());
  const Ext x = shortfall * rb * determinant.inverse();
  const Ext z = -(shortfall * ra * determinant.inverse());
  f.proof.fixed_evaluations = f.true_fixed;
  f.proof.dynamic_evaluations = f.true_dynamic;
  f.proof.fixed_evaluations[fixed_column] += x;
  f.proof.dynamic_evaluations[dynamic_column] += z;

  // The honest BaseFold proof of the true columns, from the transcript that drew r.
  Transcript basefold_transcript = t;
  const Component* components[2] = {&c.bank.fixed, &c.bank.dynamic};
  f.proof.basefold = reference::prove_basefold(config, components, y, basefold_transcript);
  return f;
}

TEST(V4OpeningReduction, RefusesEvaluationsFixedAfterTheBatchingChallenges) {
  for (std::uint64_t seed : {80u, 81u, 82u}) {
    const Case c = make_case(16, seed);
    const Forgery f = forge_after_batching(c, 5);
    // The forgery is what it claims to be: a false claim, false evaluations, and both linear
    // conditions met, so that without the evaluations in the transcript the BaseFold check passes.
    ASSERT_NE(f.claims[5].value, c.claims[5].value);
    ASSERT_NE(f.proof.fixed_evaluations, f.true_fixed);
    ASSERT_NE(f.proof.dynamic_evaluations, f.true_dynamic);
    {
      Transcript t = f.before_basefold;
      const std::span<const Ext> lists[2] = {f.proof.fixed_evaluations, f.proof.dynamic_evaluations};
      ASSERT_TRUE(verify_basefold_evaluations(BasefoldVerifierConfig::for_shape(kTinyShape), c.bank.commitments,
                                              f.proof.sumcheck.point, lists, f.proof.basefold, t)
                      .ok())
          << seed;
    }
    // Every check before the BaseFold one passes; the evaluations, observed before the batching
    // challenges are drawn, move those challenges and the BaseFold check refuses.
    auto r = verify(c, f.claims, f.proof);
    ASSERT_FALSE(r.ok()) << seed << ": the forged opening was accepted";
    EXPECT_EQ(r.error().kind(), VKind::Basefold) << seed;
  }
}

TEST(V4OpeningReduction, Helpers) {
  Random rng(70);
  const auto alpha = rng.ext();
  const auto coefficients = opening::batching_coefficients(alpha, 4);
  EXPECT_EQ(coefficients, (std::vector<Ext>{alpha * alpha * alpha, alpha * alpha, alpha, Ext::one()}));
  // evaluate_columns uses the first min(2^h, count) entries.
  const auto evaluations = rng.exts(3);
  const Point column_point = rng.exts(2);
  const auto table = field::eq_table(column_point);
  EXPECT_EQ(opening::evaluate_columns(evaluations, column_point),
            table[0] * evaluations[0] + table[1] * evaluations[1] + table[2] * evaluations[2]);
  EXPECT_EQ(opening::equality_evaluation(Point(2), Point(3)).error().kind(), VKind::OpeningShape);
  const std::vector<BrightweaveV4OpeningClaim> one(1);
  EXPECT_EQ(opening::opening_terminal_evaluation(one, coefficients, Point{}, {}, {}).error().kind(),
            VKind::OpeningShape);
}

}  // namespace
}  // namespace vask::verify
