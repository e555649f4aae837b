// The multi-point Hadamard sumcheck against the host reference prover over the sum of
// trace·equality products, and its known answers.
#include <cstdint>
#include <vector>

#include "gpu/prove/jagged_sumcheck/hadamard.h"
#include "jagged_sumcheck/sumcheck_support.h"

namespace vask::gpu::prove::test {
namespace {

struct Instance {
  std::vector<std::vector<Ext>> traces, points;
  std::vector<Ext> claims;  // the true t_k(z_k)
};

Instance random_instance(FieldRng& rng, std::size_t count, std::uint32_t n) {
  Instance in;
  for (std::size_t k = 0; k < count; ++k) {
    in.traces.push_back(random_exts(rng, std::size_t{1} << n));
    in.points.push_back(random_exts(rng, n));
    in.claims.push_back(*field::mle_eval(in.traces.back(), in.points.back()));
  }
  return in;
}

Ext sum_of(const std::vector<Ext>& v) {
  Ext s = Ext::zero();
  for (const Ext& x : v) s += x;
  return s;
}

SumcheckOutput run_multi(const Instance& in, const std::vector<Ext>& claims, Challenger& challenger) {
  return in_scope([&](const TaskScope& scope) {
    std::vector<DeviceTensor<Ext>> traces;
    for (const auto& t : in.traces) traces.push_back(upload(t, scope));
    return multi_hadamard_sumcheck_at_points(std::move(traces), in.points, claims, challenger, sum_of(in.claims));
  });
}

// The reference over tables [t_1..t_K, eq(z_1)..eq(z_K)] with the terms t_k·eq_k.
void expect_multi_matches_reference(const Instance& in, std::uint32_t seed) {
  const std::size_t count = in.traces.size();
  std::vector<std::vector<Ext>> tables = in.traces;
  std::vector<ProductTerm> terms;
  for (std::size_t k = 0; k < count; ++k) {
    tables.push_back(field::eq_table(in.points[k]));
    terms.push_back({Ext::one(), {k, count + k}});
  }
  const Challenger before = started_challenger(seed);
  Challenger challenger = before;
  const SumcheckOutput run = run_multi(in, in.claims, challenger);
  expect_matches_reference(run, challenger, tables, terms, 2, sum_of(in.claims), before, count);
}

TEST(MultiHadamardSumcheck, EqualsTheReferenceProver) {
  FieldRng rng(31);
  for (std::uint32_t n = 1; n <= 12; ++n) {
    SCOPED_TRACE(testing::Message() << n << " variables");
    expect_multi_matches_reference(random_instance(rng, n % 3 + 1, n), n);
  }
}

// One trace: the Hadamard sumcheck of the trace and its equality table, round for round.
TEST(MultiHadamardSumcheck, OneTraceIsTheHadamardSumcheckOfTraceAndEquality) {
  FieldRng rng(32);
  const Instance in = random_instance(rng, 1, 4);
  const Challenger before = started_challenger(2);
  Challenger multi_challenger = before, hadamard_challenger = before;
  const SumcheckOutput multi = run_multi(in, in.claims, multi_challenger);
  const SumcheckOutput hadamard = in_scope([&](const TaskScope& scope) {
    return simple_hadamard_sumcheck<Ext>(upload(in.traces[0], scope), upload(field::eq_table(in.points[0]), scope),
                                         hadamard_challenger, in.claims[0]);
  });
  EXPECT_EQ(multi.first, hadamard.first);
  EXPECT_TRUE(multi_challenger == hadamard_challenger);
  ASSERT_EQ(multi.second.size(), 1u);
  EXPECT_EQ(multi.second[0], hadamard.second[0]);
  EXPECT_EQ(multi.first.point_evaluation, multi.second[0] * *field::eq_eval(in.points[0], multi.first.point));
}

// Claims (v_1 + d, v_2 − d) shift each per-trace polynomial by opposite multiples of one basis
// polynomial: the same proof and evaluations as the true claims.
TEST(MultiHadamardSumcheck, ClaimsWithTheSameSumGiveTheSameProof) {
  FieldRng rng(33);
  const Instance in = random_instance(rng, 2, 3);
  const Ext d = rng.ext();
  Challenger true_challenger = Challenger::fresh(), shifted_challenger = Challenger::fresh();
  const SumcheckOutput truthful = run_multi(in, in.claims, true_challenger);
  const SumcheckOutput shifted = run_multi(in, {in.claims[0] + d, in.claims[1] - d}, shifted_challenger);
  EXPECT_EQ(shifted, truthful);
  EXPECT_TRUE(shifted_challenger == true_challenger);
}

// Two equal traces at equal points: every round polynomial is twice that of one product, which
// the reference proves as the single term 2·t·eq(z).
TEST(MultiHadamardSumcheck, TwoEqualTracesGiveTwiceEitherPolynomial) {
  FieldRng rng(34);
  Instance in = random_instance(rng, 1, 3);
  in.traces.push_back(in.traces[0]);
  in.points.push_back(in.points[0]);
  in.claims.push_back(in.claims[0]);
  const Challenger before = started_challenger(3);
  Challenger challenger = before;
  const SumcheckOutput run = run_multi(in, in.claims, challenger);
  const Ext two = Ext::from_base(kb31_t::from_canonical(2));
  const SumcheckOutput first_only{run.first, {run.second[0]}};
  expect_matches_reference(first_only, challenger, {in.traces[0], field::eq_table(in.points[0])}, {{two, {0, 1}}}, 2,
                           two * in.claims[0], before, 1);
  EXPECT_EQ(run.second, (std::vector<Ext>{run.second[0], run.second[0]}));
}

// The evaluations come back in the order of the traces.
TEST(MultiHadamardSumcheck, EvaluationsFollowTheTraceOrder) {
  FieldRng rng(35);
  const Instance in = random_instance(rng, 4, 3);
  Challenger challenger = Challenger::fresh();
  const SumcheckOutput run = run_multi(in, in.claims, challenger);
  ASSERT_EQ(run.second.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(run.second[k], field::mle_eval(in.traces[k], run.first.point));
}

TEST(SumRoundPolynomials, AddsCoefficientWise) {
  FieldRng rng(36);
  const std::vector<RoundPoly> polys = {random_exts(rng, 3), random_exts(rng, 3), random_exts(rng, 3)};
  const RoundPoly sum = sum_round_polynomials(polys);
  ASSERT_EQ(sum.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sum[i], polys[0][i] + polys[1][i] + polys[2][i]);
}

}  // namespace
}  // namespace vask::gpu::prove::test
