// The Hadamard sumcheck of two tables and its kernels: equality with the host reference prover,
// the transcript of each round, and the kernels' folds and per-block sums.
#include <cstdint>
#include <vector>

#include "gpu/prove/cuda/launch.h"
#include "gpu/prove/jagged_sumcheck/hadamard.h"
#include "gpu/prove/jagged_sumcheck/hadamard_kernels.h"
#include "jagged_sumcheck/sumcheck_support.h"

namespace vask::gpu::prove::test {
namespace {

const std::vector<ProductTerm> kProduct = {{Ext::one(), {0, 1}}};

// Runs the device sumcheck on (a, b) with the true claim and compares it with the reference.
template <class A>
void expect_hadamard_matches_reference(const std::vector<A>& a, const std::vector<Ext>& b, std::uint32_t seed) {
  std::vector<std::vector<Ext>> tables;
  if constexpr (std::is_same_v<A, kb31_t>)
    tables = {lifted(a), b};
  else
    tables = {a, b};
  const Ext claim = true_claim(tables, kProduct);
  const Challenger before = started_challenger(seed);
  Challenger challenger = before;
  const SumcheckOutput run = in_scope([&](const TaskScope& scope) {
    return simple_hadamard_sumcheck<A>(upload(a, scope), upload(b, scope), challenger, claim);
  });
  expect_matches_reference(run, challenger, tables, kProduct, 2, claim, before, 2);
}

// n = 2 to 12, the first table in the extension and in the base field; n >= 10 runs several
// blocks in every kernel of the first rounds.
TEST(HadamardSumcheck, EqualsTheReferenceProver) {
  FieldRng rng(11);
  for (std::uint32_t n = 2; n <= 12; ++n) {
    SCOPED_TRACE(testing::Message() << n << " variables");
    const std::size_t len = std::size_t{1} << n;
    expect_hadamard_matches_reference<Ext>(random_exts(rng, len), random_exts(rng, len), n);
    expect_hadamard_matches_reference<kb31_t>(random_bases(rng, len), random_exts(rng, len), 100 + n);
  }
}

// With b constant every round polynomial has degree 1, and still three coefficients.
TEST(HadamardSumcheck, PolynomialsKeepThreeCoefficientsWhenTheTopIsZero) {
  FieldRng rng(12);
  const std::vector<Ext> a = random_exts(rng, 32);
  const std::vector<Ext> b(32, rng.ext());
  expect_hadamard_matches_reference<Ext>(a, b, 3);
  Challenger challenger = Challenger::fresh();
  const SumcheckOutput run = in_scope([&](const TaskScope& scope) {
    return simple_hadamard_sumcheck<Ext>(upload(a, scope), upload(b, scope), challenger, true_claim({a, b}, kProduct));
  });
  ASSERT_EQ(run.first.round_polynomials.size(), 5u);
  for (const RoundPoly& p : run.first.round_polynomials) {
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[2], Ext::zero());
    EXPECT_NE(p[1], Ext::zero());
  }
}

// Replays a proof on a challenger one base element at a time: each round observes the 12
// coordinates of its polynomial and then samples 4, which make the challenge at the front of
// the point. The replay must end in the prover's state.
void expect_round_transcript(const SumcheckProof& proof, const Challenger& before, const Challenger& after) {
  Challenger replay = before;
  const std::size_t n = proof.round_polynomials.size();
  ASSERT_EQ(proof.point.size(), n);
  for (std::size_t k = 0; k < n; ++k) {
    const RoundPoly& p = proof.round_polynomials[k];
    ASSERT_EQ(p.size(), 3u);
    std::vector<kb31_t> observed;
    for (const Ext& c : p)
      for (kb31_t x : c.c) observed.push_back(x);
    ASSERT_EQ(observed.size(), 12u);
    for (kb31_t x : observed) replay.observe(x);
    Ext challenge;
    for (kb31_t& x : challenge.c) x = replay.sample();
    EXPECT_EQ(proof.point[n - 1 - k], challenge) << "round " << k + 1;
  }
  EXPECT_TRUE(replay == after);
}

// Tables of 4 entries (round 1, round 2, final fold: point[0] is the second challenge) and of
// 128, the shift relation's size (rounds 3 to 7 through the padded kernel): n polynomials, each
// round observing its 12 coordinates and then sampling 4.
TEST(HadamardSumcheck, EachRoundObservesTwelveThenSamplesFour) {
  FieldRng rng(13);
  for (std::uint32_t n : {2u, 7u}) {
    SCOPED_TRACE(testing::Message() << n << " variables");
    const std::vector<Ext> a = random_exts(rng, 1u << n), b = random_exts(rng, 1u << n);
    const Challenger before = started_challenger(n);
    Challenger challenger = before;
    const SumcheckOutput run = in_scope([&](const TaskScope& scope) {
      return simple_hadamard_sumcheck<Ext>(upload(a, scope), upload(b, scope), challenger,
                                           true_claim({a, b}, kProduct));
    });
    EXPECT_EQ(run.first.round_polynomials.size(), n);
    expect_round_transcript(run.first, before, challenger);
    EXPECT_EQ(run.first.point_evaluation, run.second[0] * run.second[1]);
  }
}

// A wrong claim still gives p_1(0) + p_1(1) = claim, and a final evaluation the verifier's last
// check refuses.
TEST(HadamardSumcheck, WrongClaimFailsOnlyTheFinalCheck) {
  FieldRng rng(15);
  const std::vector<Ext> a = random_exts(rng, 16), b = random_exts(rng, 16);
  const Ext claim = true_claim({a, b}, kProduct) + Ext::one();
  Challenger challenger = Challenger::fresh();
  const SumcheckOutput run = in_scope([&](const TaskScope& scope) {
    return simple_hadamard_sumcheck<Ext>(upload(a, scope), upload(b, scope), challenger, claim);
  });
  const RoundPoly& p1 = run.first.round_polynomials[0];
  EXPECT_EQ(p1[0] + (p1[0] + p1[1] + p1[2]), claim);
  EXPECT_NE(run.first.point_evaluation, run.second[0] * run.second[1]);
}

// ---------------------------------------------------------------------------------------------
// Kernels

// Folds of a table with a zero partner for an odd height.
std::vector<Ext> host_fold(const std::vector<Ext>& f, const Ext& alpha) {
  std::vector<Ext> out;
  for (std::size_t i = 0; i < f.size(); i += 2) {
    const Ext f1 = i + 1 < f.size() ? f[i + 1] : Ext::zero();
    out.push_back(f[i] + alpha * (f1 - f[i]));
  }
  return out;
}

// Expected partials [2, blocks] of the next round's Z and S over folded tables, when block b
// handles folded pairs [b·pairs_per_block, (b + 1)·pairs_per_block), a missing odd entry zero.
std::vector<Ext> expected_partials(const std::vector<Ext>& fa, const std::vector<Ext>& fb, std::size_t blocks,
                                   std::size_t pairs_per_block) {
  std::vector<Ext> out(2 * blocks, Ext::zero());
  for (std::size_t m = 0; 2 * m < fa.size(); ++m) {
    const Ext a1 = 2 * m + 1 < fa.size() ? fa[2 * m + 1] : Ext::zero();
    const Ext b1 = 2 * m + 1 < fb.size() ? fb[2 * m + 1] : Ext::zero();
    const std::size_t block = m / pairs_per_block;
    out[block] += fa[2 * m] * fb[2 * m];
    out[blocks + block] += (fa[2 * m] + a1) * (fb[2 * m] + b1);
  }
  return out;
}

// The fused kernels on even and odd heights, with output allocations of exactly ⌈h/2⌉ entries
// (the sanitizer guards the entry past them): the folds, and each block's sums where the next
// round's reduction expects them. The round-2 kernel gives a block 128 pairs (one thread per
// folded entry), the padded kernel 256 (one thread per pair).
TEST(HadamardKernels, FusedRoundsFoldAndStoreEachBlocksSums) {
  FieldRng rng(16);
  struct Case {
    const char* name;
    bool padded;
    bool base;
    std::uint64_t h;
  } cases[] = {
      {"padded, 6 entries", true, false, 6},
      {"padded, odd height", true, false, 5},
      {"round 2, odd height", false, false, 5},
      {"round 2 base, odd height", false, true, 7},
      {"round 2, 6 entries", false, false, 6},
      {"padded, three blocks", true, false, 2 * 515},
      {"round 2, three blocks", false, false, 2 * 515},
      {"round 2 base, three blocks", false, true, 2 * 515 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<kb31_t> a_base = random_bases(rng, c.h);
    const std::vector<Ext> a = c.base ? lifted(a_base) : random_exts(rng, c.h);
    const std::vector<Ext> b = random_exts(rng, c.h);
    const Ext alpha = rng.ext();
    const std::uint64_t folded = (c.h + 1) / 2, blocks = (folded + 255) / 256;
    const auto [fa, fb, partials] = in_scope([&](const TaskScope& scope) {
      auto a_out = DeviceTensor<Ext>::with_sizes(Dimensions{1, folded}, scope);
      auto b_out = DeviceTensor<Ext>::with_sizes(Dimensions{1, folded}, scope);
      auto sums = DeviceTensor<Ext>::with_sizes(Dimensions{2, blocks}, scope);
      const auto db = upload(b, scope);
      const dim3 grid(launch_dim(blocks), 1, 1), block(256, 1, 1);
      if (c.base) {
        const auto da = upload(a_base, scope);
        launch_kernel_or_die(HadamardKernels<kb31_t>::fix_last_variable_and_sum_as_poly(), grid, block, 128, scope,
                             da.data(), db.data(), a_out.data(), b_out.data(), alpha, sums.data(), c.h);
      } else {
        const auto da = upload(a, scope);
        launch_kernel_or_die(
            c.padded ? padded_hadamard_fix_and_sum_kernel() : HadamardKernels<Ext>::fix_last_variable_and_sum_as_poly(),
            grid, block, 128, scope, da.data(), db.data(), a_out.data(), b_out.data(), alpha, sums.data(), c.h);
      }
      return std::tuple(a_out.to_host().data(), b_out.to_host().data(), sums.to_host().data());
    });
    const std::vector<Ext> want_a = host_fold(a, alpha), want_b = host_fold(b, alpha);
    EXPECT_EQ(fa, want_a);
    EXPECT_EQ(fb, want_b);
    EXPECT_EQ(partials, expected_partials(want_a, want_b, blocks, c.padded ? 256 : 128));
  }
}

// The first-round kernel over 3 rows of 2^10 entries on a (2, 3) grid: block (x, y) stores the
// sums of pairs [256x, 256x + 256) of row y at y·2 + x, S behind all Z. The round polynomial
// from such tables sums over every row. Table a in the extension and in the base field.
template <class A>
void expect_first_round_sums(const std::vector<A>& a_values, const std::vector<Ext>& a, const std::vector<Ext>& b,
                             const Ext& claim) {
  constexpr std::uint64_t kRows = 3, kLen = 1024, kBlocks = 2;
  std::vector<Ext> want(2 * kRows * kBlocks, Ext::zero());
  for (std::uint64_t y = 0; y < kRows; ++y)
    for (std::uint64_t i = 0; i < kLen / 2; ++i) {
      const std::uint64_t t = y * kLen + 2 * i, slot = y * kBlocks + i / 256;
      want[slot] += a[t] * b[t];
      want[kRows * kBlocks + slot] += (a[t] + a[t + 1]) * (b[t] + b[t + 1]);
    }
  Ext z = Ext::zero(), s = Ext::zero();
  for (std::uint64_t slot = 0; slot < kRows * kBlocks; ++slot) {
    z += want[slot];
    s += want[kRows * kBlocks + slot];
  }
  const auto [partials, poly] = in_scope([&](const TaskScope& scope) {
    auto da = DeviceTensor<A>::from_host(Tensor<A>(a_values, Dimensions{kRows, kLen}), scope);
    auto db = DeviceTensor<Ext>::from_host(Tensor<Ext>(b, Dimensions{kRows, kLen}), scope);
    auto sums = DeviceTensor<Ext>::with_sizes(Dimensions{2, kRows, kBlocks}, scope);
    launch_kernel_or_die(HadamardKernels<A>::sum_as_poly(), dim3(kBlocks, kRows, 1), dim3(256, 1, 1), 128, scope,
                         sums.data(), da->data(), db->data(), std::uint32_t{9}, kRows);
    return std::pair(sums.to_host().data(),
                     sum_in_last_variable<A>(*da, *db, claim, HadamardKernels<A>::sum_as_poly()));
  });
  EXPECT_EQ(partials, want);
  // The polynomial through (0, Z), (1, claim − Z) and (1/2, S/4).
  const Ext half = Ext::from_base(kb31_t::from_canonical(2).inverse());
  EXPECT_EQ(poly.size(), 3u);
  EXPECT_EQ(field::evaluate_polynomial(poly, Ext::zero()), z);
  EXPECT_EQ(field::evaluate_polynomial(poly, Ext::one()), claim - z);
  EXPECT_EQ(field::evaluate_polynomial(poly, half), s * kb31_t::from_canonical(4).inverse());
}

TEST(HadamardKernels, FirstRoundSumsPerRowAndBlock) {
  FieldRng rng(17);
  const std::vector<Ext> a = random_exts(rng, 3 * 1024), b = random_exts(rng, 3 * 1024);
  expect_first_round_sums<Ext>(a, a, b, rng.ext());
  const std::vector<kb31_t> a_base = random_bases(rng, 3 * 1024);
  expect_first_round_sums<kb31_t>(a_base, lifted(a_base), b, rng.ext());
}

}  // namespace
}  // namespace vask::gpu::prove::test
