// The opening reduction against host-reference proofs of random claims on random banks.
#include "verify/opening_reduction.h"

#include <gtest/gtest.h>

#include <functional>

#include "field/poly.h"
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
         Component::commit(columns(s.dynamic_columns()), s.log_blowup), {}};
  b.commitments = {b.fixed.tree.commitment(), b.dynamic.tree.commitment()};
  return b;
}

// A true claim of the given kind at a random point.
BrightweaveV4OpeningClaim true_claim(Random& rng, const Bank& bank, BrightweaveV4OpeningClaimKind kind,
                                     const V4Shape& s) {
  const bool fixed = kind == BrightweaveV4OpeningClaimKind::Fixed;
  BrightweaveV4OpeningClaim c{kind, rng.exts(fixed ? s.weight_column_bits() : s.dynamic_column_bits()),
                              rng.exts(s.column_log_height), {}};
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
    c.claims.push_back(true_claim(rng, c.bank,
                                  i % 3 == 0 ? BrightweaveV4OpeningClaimKind::Fixed : BrightweaveV4OpeningClaimKind::Dynamic,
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
      {"round polynomial", [](Proof& p) { p.sumcheck.round_polynomials[2][1] = bump(p.sumcheck.round_polynomials[2][1]); }, VKind::OpeningSumcheck},
      {"round count", [](Proof& p) { p.sumcheck.round_polynomials.pop_back(); }, VKind::OpeningSumcheck},
      {"fixed evaluation", [](Proof& p) { p.fixed_evaluations[0] = bump(p.fixed_evaluations[0]); }, VKind::OpeningTerminal},
      {"dynamic evaluation", [](Proof& p) { p.dynamic_evaluations[15] = bump(p.dynamic_evaluations[15]); }, VKind::OpeningTerminal},
      {"final value", [](Proof& p) { p.basefold.final_value = bump(p.basefold.final_value); }, VKind::Basefold},
      {"component value", [](Proof& p) { auto& v = p.basefold.component_openings[1].values.at(0, 0); v = v + kb31_t::one(); }, VKind::Basefold},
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
  EXPECT_EQ(opening::opening_terminal_evaluation(one, coefficients, Point{}, {}, {}).error().kind(), VKind::OpeningShape);
}

}  // namespace
}  // namespace vask::verify
