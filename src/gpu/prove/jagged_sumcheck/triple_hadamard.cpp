// The triple Hadamard and cubic-transition sumchecks over three tables.
#include <fmt/format.h>

#include "common/error.h"
#include "field/poly.h"
#include "gpu/prove/cuda/launch.h"
#include "gpu/prove/jagged_sumcheck/hadamard.h"
#include "gpu/prove/jagged_sumcheck/rounds.h"

namespace vask::gpu::prove {

using Ext = kb31_extension_t;

namespace {

// What tells the two forms apart: K sums per block (at X = 0, 2, 3 and, cubic only, 4) and
// their kernels.
struct Form {
  // K is the number of values each block writes per round. The round polynomial gets K + 1 points
  // and so has degree at most K: 3 for the triple form, 4 for the cubic one.
  std::uint32_t sums;
  TripleSumKernelFn (*sum_kernel)();
  TripleFixKernelFn (*fix_kernel)();
};
// The two forms differ only in K and in their kernel getters. The public wrappers at the end pick
// one of them, so both variants share every other step.
constexpr Form kTriple{3, triple_hadamard_sum_as_poly_kernel, triple_hadamard_fix_last_variable_and_sum_as_poly_kernel};
constexpr Form kCubic{4, cubic_transition_sum_as_poly_kernel,
                      cubic_transition_fix_last_variable_and_sum_as_poly_kernel};

// b and c are each compared with a, so a mismatch reports a's sizes next to those of the table
// that differs.
void require_equal_sizes(const DeviceTensor<Ext>& a, const DeviceTensor<Ext>& b, const DeviceTensor<Ext>& c) {
  detail::require_equal_sizes(a.sizes(), b.sizes());
  detail::require_equal_sizes(a.sizes(), c.sizes());
}

// The polynomial of degree K through (0, v_0), (1, claim − v_0), (2, v_2), (3, v_3) (and (4, v_4)).
RoundPoly interpolate_round(const Form& form, DeviceTensor<Ext> partials, const Ext& claim) {
  // v holds the sums at X = 0, 2, 3 (and 4). X = 1 is never computed on the device: it comes from
  // the round rule p(0) + p(1) = claim. E.g. K = 3 gives xs = 0, 1, 2, 3 and ys = v[0], claim −
  // v[0], v[1], v[2].
  const std::vector<Ext> v = detail::reduced_sums(std::move(partials), form.sums);
  std::vector<Ext> xs, ys;
  for (std::uint32_t x = 0; x <= form.sums; ++x) {
    xs.push_back(Ext::from_base(kb31_t::from_canonical(x)));
    ys.push_back(x == 0 ? v[0] : x == 1 ? claim - v[0] : v[x - 1]);
  }
  return field::interpolate(xs, ys);
}

// The first round has no fold: n variables give 2^(n−1) pairs, one thread each. E.g. height 1000
// gives n = 10, 512 pairs, and first_round_blocks(9) = 2 blocks of 256. A height of 0 or 1 gives n
// = 0, which is fatal because there is no variable to sum over.
RoundPoly sum_as_poly(const Form& form, const DeviceTensor<Ext>& a, const DeviceTensor<Ext>& b,
                      const DeviceTensor<Ext>& c, const Ext& claim) {
  require_equal_sizes(a, b, c);
  const std::uint32_t n = detail::variable_count(a.sizes());
  if (n == 0) fatal("assertion failed: the number of variables must be greater than zero");
  const std::uint64_t blocks = detail::first_round_blocks(n - 1);
  auto partials = DeviceTensor<Ext>::with_sizes(Dimensions{form.sums, blocks}, a.scope());
  // The kernel gets the log of the pair count, n − 1. The launch asks for 128 bytes of dynamic
  // shared memory, as the fused launch does.
  launch_kernel_or_die(form.sum_kernel(), dim3(launch_dim(blocks), 1, 1), dim3(256, 1, 1), 128, a.scope(),
                       partials.data(), a.data(), b.data(), c.data(), n - 1);
  return interpolate_round(form, std::move(partials), claim);
}

// One launch both fixes the last variable of each table at alpha, writing the halved tables as [1,
// h/2], and produces the next round's sums over them. E.g. h = 1000 gives 500 entries per output
// and ⌈500/256⌉ = 2 blocks. The inputs are taken by value, so the caller must carry on with the
// returned tables.
FoldedTriple fix_and_sum_as_poly(const Form& form, DeviceTensor<Ext> a, DeviceTensor<Ext> b, DeviceTensor<Ext> c,
                                 const Ext& alpha, const Ext& claim) {
  require_equal_sizes(a, b, c);
  if (a.sizes().size() < 2) fatal(fmt::format("a sumcheck table needs sizes [w, h], not {}", a.sizes().debug()));
  const std::uint64_t h = a.sizes()[1];
  // The fold keeps ⌊h/2⌋ entries: an odd height would lose its last entry without a trace.
  if (h % 2 != 0) fatal(fmt::format("a fused sumcheck round needs an even height, not {}", h));
  const std::uint64_t folded = h / 2;
  const std::uint64_t blocks = detail::ceil_div(folded, 256);
  auto a_out = DeviceTensor<Ext>::with_sizes(Dimensions{1, folded}, a.scope());
  auto b_out = DeviceTensor<Ext>::with_sizes(Dimensions{1, folded}, a.scope());
  auto c_out = DeviceTensor<Ext>::with_sizes(Dimensions{1, folded}, a.scope());
  auto partials = DeviceTensor<Ext>::with_sizes(Dimensions{form.sums, blocks}, a.scope());
  launch_kernel_or_die(form.fix_kernel(), dim3(launch_dim(blocks), 1, 1), dim3(256, 1, 1), 128, a.scope(), a.data(),
                       b.data(), c.data(), a_out.data(), b_out.data(), c_out.data(), alpha, partials.data(), h);
  RoundPoly p = interpolate_round(form, std::move(partials), claim);
  return {std::move(a_out), std::move(b_out), std::move(c_out), std::move(p)};
}

// Produces exactly n round polynomials: the first from the unfolded tables, each later one from a
// fused fold and sum at the previous challenge. E.g. n = 3: polynomials 1, 2 and 3 are pushed,
// then the third challenge fixes the last variable and the loop returns. With n = 1 it returns
// right after the first polynomial.
SumcheckOutput three_table_sumcheck(const Form& form, DeviceTensor<Ext> a, DeviceTensor<Ext> b, DeviceTensor<Ext> c,
                                    field::Challenger& challenger, const Ext& claim) {
  require_equal_sizes(a, b, c);
  const std::uint32_t n = detail::variable_count(a.sizes());
  if (n == 0) fatal("assertion failed: the number of variables must be greater than zero");

  SumcheckProof proof;
  proof.claimed_sum = claim;
  proof.round_polynomials.push_back(sum_as_poly(form, a, b, c, claim));
  for (;;) {
    // The polynomial enters the transcript before the challenge is drawn, so alpha depends on it.
    // Swapping these two steps would change every later challenge.
    observe_round_polynomial(challenger, proof.round_polynomials.back());
    // Each round fixes the current last variable, so prepending leaves the point in variable
    // order, with the first challenge ending up last.
    proof.point.insert(proof.point.begin(), challenger.sample_extension());
    const Ext alpha = proof.point.front();
    // p(alpha) is the claim of the next round; after the last round it becomes point_evaluation.
    const Ext next_claim = field::evaluate_polynomial(proof.round_polynomials.back(), alpha);
    if (proof.round_polynomials.size() == n) {
      proof.point_evaluation = next_claim;
      std::vector<Ext> values;
      // After the final fix each table has one entry, its value at the point; the values are
      // returned in the order a, b, c.
      for (const DeviceTensor<Ext>* t : {&a, &b, &c})
        values.push_back(fix_last_variable_inner(*t, alpha).to_host().data().at(0));
      return {std::move(proof), std::move(values)};
    }
    auto [next_a, next_b, next_c, p] =
        fix_and_sum_as_poly(form, std::move(a), std::move(b), std::move(c), alpha, next_claim);
    a = std::move(next_a);
    b = std::move(next_b);
    c = std::move(next_c);
    proof.round_polynomials.push_back(std::move(p));
  }
}

}  // namespace

SumcheckOutput triple_hadamard_sumcheck(DeviceTensor<Ext> a, DeviceTensor<Ext> b, DeviceTensor<Ext> c,
                                        field::Challenger& challenger, const Ext& claim) {
  return three_table_sumcheck(kTriple, std::move(a), std::move(b), std::move(c), challenger, claim);
}
SumcheckOutput cubic_transition_sumcheck(DeviceTensor<Ext> a, DeviceTensor<Ext> b, DeviceTensor<Ext> c,
                                         field::Challenger& challenger, const Ext& claim) {
  return three_table_sumcheck(kCubic, std::move(a), std::move(b), std::move(c), challenger, claim);
}

RoundPoly triple_sum_as_poly(const DeviceTensor<Ext>& a, const DeviceTensor<Ext>& b, const DeviceTensor<Ext>& c,
                             const Ext& claim) {
  return sum_as_poly(kTriple, a, b, c, claim);
}
RoundPoly cubic_transition_sum_as_poly(const DeviceTensor<Ext>& a, const DeviceTensor<Ext>& b,
                                       const DeviceTensor<Ext>& c, const Ext& claim) {
  return sum_as_poly(kCubic, a, b, c, claim);
}

FoldedTriple triple_fix_and_sum_as_poly(DeviceTensor<Ext> a, DeviceTensor<Ext> b, DeviceTensor<Ext> c, const Ext& alpha,
                                        const Ext& claim) {
  return fix_and_sum_as_poly(kTriple, std::move(a), std::move(b), std::move(c), alpha, claim);
}
FoldedTriple cubic_transition_fix_and_sum_as_poly(DeviceTensor<Ext> a, DeviceTensor<Ext> b, DeviceTensor<Ext> c,
                                                  const Ext& alpha, const Ext& claim) {
  return fix_and_sum_as_poly(kCubic, std::move(a), std::move(b), std::move(c), alpha, claim);
}

RoundPoly triple_interpolate_round(DeviceTensor<Ext> partials, const Ext& claim) {
  return interpolate_round(kTriple, std::move(partials), claim);
}
RoundPoly cubic_transition_interpolate_round(DeviceTensor<Ext> partials, const Ext& claim) {
  return interpolate_round(kCubic, std::move(partials), claim);
}

}  // namespace vask::gpu::prove
