// The triple Hadamard (a·b·c) and cubic-transition (c·(b − a³)) sumchecks against the host
// reference prover, and their known answers.
#include <cstdint>
#include <vector>

#include "gpu/prove/cuda/launch.h"
#include "gpu/prove/jagged_sumcheck/hadamard.h"
#include "gpu/prove/jagged_sumcheck/hadamard_kernels.h"
#include "jagged_sumcheck/sumcheck_support.h"

namespace vask::gpu::prove::test {
namespace {

const std::vector<ProductTerm> kTriple = {{Ext::one(), {0, 1, 2}}};
// c·b − c·a·a·a.
const std::vector<ProductTerm> kCubic = {{Ext::one(), {2, 1}}, {-Ext::one(), {2, 0, 0, 0}}};

enum class Form { Triple, Cubic };

SumcheckOutput run_form(Form form, const std::vector<Ext>& a, const std::vector<Ext>& b, const std::vector<Ext>& c,
                        Challenger& challenger, const Ext& claim) {
  return in_scope([&](const TaskScope& scope) {
    auto da = upload(a, scope), db = upload(b, scope), dc = upload(c, scope);
    return form == Form::Triple
               ? triple_hadamard_sumcheck(std::move(da), std::move(db), std::move(dc), challenger, claim)
               : cubic_transition_sumcheck(std::move(da), std::move(db), std::move(dc), challenger, claim);
  });
}

void expect_form_matches_reference(Form form, const std::vector<Ext>& a, const std::vector<Ext>& b,
                                   const std::vector<Ext>& c, const Ext& claim, std::uint32_t seed) {
  const Challenger before = started_challenger(seed);
  Challenger challenger = before;
  const SumcheckOutput run = run_form(form, a, b, c, challenger, claim);
  if (form == Form::Triple)
    expect_matches_reference(run, challenger, {a, b, c}, kTriple, 3, claim, before, 3);
  else
    expect_matches_reference(run, challenger, {a, b, c}, kCubic, 4, claim, before, 3);
}

Ext cube(const Ext& x) { return x * x * x; }

// n = 1 (first-round kernel and final fold only) to 12 (several blocks in the first rounds).
TEST(ThreeTableSumchecks, EqualTheReferenceProver) {
  FieldRng rng(21);
  for (std::uint32_t n = 1; n <= 12; ++n) {
    SCOPED_TRACE(testing::Message() << n << " variables");
    const std::size_t len = std::size_t{1} << n;
    const std::vector<Ext> a = random_exts(rng, len), b = random_exts(rng, len), c = random_exts(rng, len);
    expect_form_matches_reference(Form::Triple, a, b, c, true_claim({a, b, c}, kTriple), n);
    expect_form_matches_reference(Form::Cubic, a, b, c, true_claim({a, b, c}, kCubic), 50 + n);
  }
}

// Triple with b and c constant (degree 1) and cubic with a constant (degree 2): the polynomials
// keep 4 and 5 coefficients, the top ones zero.
TEST(ThreeTableSumchecks, PolynomialsKeepAllCoefficientsWhenTheTopIsZero) {
  FieldRng rng(22);
  const std::vector<Ext> varying = random_exts(rng, 16), other = random_exts(rng, 16);
  const std::vector<Ext> constant(16, rng.ext());
  struct Case {
    Form form;
    std::vector<Ext> a, b, c;
    std::size_t coefficients, degree;
  } cases[] = {{Form::Triple, varying, constant, constant, 4, 1}, {Form::Cubic, constant, varying, other, 5, 2}};
  for (const Case& c : cases) {
    const std::vector<ProductTerm>& terms = c.form == Form::Triple ? kTriple : kCubic;
    const Ext claim = true_claim({c.a, c.b, c.c}, terms);
    expect_form_matches_reference(c.form, c.a, c.b, c.c, claim, 9);
    Challenger challenger = Challenger::fresh();
    const SumcheckOutput run = run_form(c.form, c.a, c.b, c.c, challenger, claim);
    for (const RoundPoly& p : run.first.round_polynomials) {
      ASSERT_EQ(p.size(), c.coefficients);
      EXPECT_NE(p[c.degree], Ext::zero());
      for (std::size_t i = c.degree + 1; i < p.size(); ++i) EXPECT_EQ(p[i], Ext::zero());
    }
  }
}

// b = a³ entry by entry and claim 0: the first polynomial vanishes at 0 and 1, the later ones
// need not, and the final evaluation is c(r)·(b(r) − a(r)³).
TEST(CubicTransitionSumcheck, CubeRelationWithClaimZero) {
  FieldRng rng(23);
  const std::vector<Ext> a = random_exts(rng, 16), c = random_exts(rng, 16);
  std::vector<Ext> b;
  for (const Ext& x : a) b.push_back(cube(x));
  expect_form_matches_reference(Form::Cubic, a, b, c, Ext::zero(), 5);
  Challenger challenger = Challenger::fresh();
  const SumcheckOutput run = run_form(Form::Cubic, a, b, c, challenger, Ext::zero());
  const RoundPoly& p1 = run.first.round_polynomials[0];
  EXPECT_EQ(field::evaluate_polynomial(p1, Ext::zero()), Ext::zero());
  EXPECT_EQ(field::evaluate_polynomial(p1, Ext::one()), Ext::zero());
  const RoundPoly& p2 = run.first.round_polynomials[1];
  EXPECT_NE(field::evaluate_polynomial(p2, Ext::zero()), Ext::zero());
  const std::vector<Ext>& v = run.second;
  EXPECT_EQ(run.first.point_evaluation, cubicTransitionRelation(v[0], v[1], v[2]));
}

// c = eq(z, ·) and one entry x with b(x) ≠ a(x)³: the true claim is eq(z, x)·(b(x) − a(x)³),
// and with claim 0 the final evaluation misses c(r)·(b(r) − a(r)³).
TEST(CubicTransitionSumcheck, OneBrokenEntryUnderAnEqualityTable) {
  FieldRng rng(24);
  constexpr std::size_t kBroken = 11;
  const std::vector<Ext> z = random_exts(rng, 4);
  const std::vector<Ext> a = random_exts(rng, 16), c = field::eq_table(z);
  std::vector<Ext> b;
  for (const Ext& x : a) b.push_back(cube(x));
  b[kBroken] += rng.ext();
  const Ext claim = *field::eq_at_boolean(z, kBroken) * (b[kBroken] - cube(a[kBroken]));
  EXPECT_EQ(claim, true_claim({a, b, c}, kCubic));
  expect_form_matches_reference(Form::Cubic, a, b, c, claim, 6);

  Challenger challenger = Challenger::fresh();
  const SumcheckOutput run = run_form(Form::Cubic, a, b, c, challenger, Ext::zero());
  const std::vector<Ext>& v = run.second;
  EXPECT_NE(run.first.point_evaluation, cubicTransitionRelation(v[0], v[1], v[2]));
  EXPECT_EQ(v[2], field::eq_eval(z, run.first.point));
}

// With the true claim the triple form's final evaluation is a(r)·b(r)·c(r).
TEST(TripleHadamardSumcheck, FinalEvaluationIsTheProductAtThePoint) {
  FieldRng rng(25);
  const std::vector<Ext> a = random_exts(rng, 32), b = random_exts(rng, 32), c = random_exts(rng, 32);
  Challenger challenger = Challenger::fresh();
  const SumcheckOutput run = run_form(Form::Triple, a, b, c, challenger, true_claim({a, b, c}, kTriple));
  EXPECT_EQ(run.first.point_evaluation, run.second[0] * run.second[1] * run.second[2]);
}

// ---------------------------------------------------------------------------------------------
// Kernels

Ext summand(Form form, const Ext& a, const Ext& b, const Ext& c) {
  return form == Form::Triple ? a * b * c : cubicTransitionRelation(a, b, c);
}

// Partials [K, blocks]: row k the sums of the summand at X = 0, 2, 3 (, 4) of the lines through
// the pairs (2m, 2m + 1) of the tables, pair m counted in block m / pairs_per_block.
std::vector<Ext> expected_point_sums(Form form, const std::vector<std::vector<Ext>>& t, std::size_t blocks,
                                     std::size_t pairs_per_block) {
  const std::vector<std::uint32_t> points =
      form == Form::Triple ? std::vector<std::uint32_t>{0, 2, 3} : std::vector<std::uint32_t>{0, 2, 3, 4};
  std::vector<Ext> out(points.size() * blocks, Ext::zero());
  for (std::size_t m = 0; 2 * m < t[0].size(); ++m)
    for (std::size_t k = 0; k < points.size(); ++k) {
      const kb31_t x = kb31_t::from_canonical(points[k]);
      Ext at[3];
      for (int i = 0; i < 3; ++i) at[i] = t[i][2 * m] + (t[i][2 * m + 1] - t[i][2 * m]) * x;
      out[k * blocks + m / pairs_per_block] += summand(form, at[0], at[1], at[2]);
    }
  return out;
}

// Both forms' kernels on tables of 2^11 entries, four blocks each: the first-round kernel (one
// thread per pair) stores the sums of its 256 pairs, the fused kernel (one thread per folded
// entry) folds the tables and stores the sums of the 128 folded pairs its threads hold, each
// sum k of block b at k·4 + b.
TEST(ThreeTableKernels, EachBlockStoresItsSumAtEveryPoint) {
  FieldRng rng(26);
  constexpr std::size_t kLen = 2048, kBlocks = 4;
  const std::vector<std::vector<Ext>> tables = {random_exts(rng, kLen), random_exts(rng, kLen), random_exts(rng, kLen)};
  const Ext alpha = rng.ext();
  std::vector<std::vector<Ext>> folded(3);
  for (int i = 0; i < 3; ++i)
    for (std::size_t m = 0; m < kLen / 2; ++m)
      folded[i].push_back(tables[i][2 * m] + alpha * (tables[i][2 * m + 1] - tables[i][2 * m]));
  for (Form form : {Form::Triple, Form::Cubic}) {
    SCOPED_TRACE(form == Form::Triple ? "triple" : "cubic");
    const std::size_t k = form == Form::Triple ? 3 : 4;
    const auto [first, fused, outputs] = in_scope([&](const TaskScope& scope) {
      auto a = upload(tables[0], scope), b = upload(tables[1], scope), c = upload(tables[2], scope);
      auto first_sums = DeviceTensor<Ext>::with_sizes(Dimensions{k, kBlocks}, scope);
      auto fused_sums = DeviceTensor<Ext>::with_sizes(Dimensions{k, kBlocks}, scope);
      std::vector<DeviceTensor<Ext>> out;
      for (int i = 0; i < 3; ++i) out.push_back(DeviceTensor<Ext>::with_sizes(Dimensions{1, kLen / 2}, scope));
      const dim3 grid(kBlocks, 1, 1), block(256, 1, 1);
      launch_kernel_or_die(
          form == Form::Triple ? triple_hadamard_sum_as_poly_kernel() : cubic_transition_sum_as_poly_kernel(), grid,
          block, 128, scope, first_sums.data(), a.data(), b.data(), c.data(), std::uint32_t{10});
      launch_kernel_or_die(form == Form::Triple ? triple_hadamard_fix_last_variable_and_sum_as_poly_kernel()
                                                : cubic_transition_fix_last_variable_and_sum_as_poly_kernel(),
                           grid, block, 128, scope, a.data(), b.data(), c.data(), out[0].data(), out[1].data(),
                           out[2].data(), alpha, fused_sums.data(), std::uint64_t{kLen});
      std::vector<std::vector<Ext>> host;
      for (const auto& t : out) host.push_back(t.to_host().data());
      return std::tuple(first_sums.to_host().data(), fused_sums.to_host().data(), host);
    });
    EXPECT_EQ(first, expected_point_sums(form, tables, kBlocks, 256));
    EXPECT_EQ(fused, expected_point_sums(form, folded, kBlocks, 128));
    EXPECT_EQ(outputs, folded);
  }
}

}  // namespace
}  // namespace vask::gpu::prove::test
