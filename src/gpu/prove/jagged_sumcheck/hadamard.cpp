// The Hadamard sumcheck of two tables, and the round machinery the other forms share.
#include "gpu/prove/jagged_sumcheck/hadamard.h"

#include <bit>

#include <fmt/format.h>

#include "common/error.h"
#include "field/poly.h"
#include "gpu/prove/cuda/launch.h"
#include "gpu/prove/cuda/mle_kernels.h"
#include "gpu/prove/jagged_sumcheck/rounds.h"

namespace vask::gpu::prove {

using Ext = kb31_extension_t;

namespace detail {

std::uint32_t variable_count(const Dimensions& sizes) {
  if (sizes.size() < 2) fatal(fmt::format("a sumcheck table needs sizes [w, h], not {}", sizes.debug()));
  const std::uint64_t h = sizes[1];
  // std::bit_ceil of a height above 2^63 cannot be held in 64 bits, so such heights are stopped
  // before the call.
  if (h > (std::uint64_t{1} << 63)) fatal(fmt::format("the next power of two of the height {} overflows", h));
  // Rounds the height up to a power of two and returns its exponent: h = 5 gives 8 and so 3
  // variables, while h = 0 and h = 1 both give 0, which callers reject where they need variables.
  return static_cast<std::uint32_t>(std::countr_zero(std::bit_ceil(h)));
}

void require_equal_sizes(const Dimensions& a, const Dimensions& b) {
  if (!(a == b)) fatal(fmt::format("sumcheck tables of unequal sizes: {} and {}", a.debug(), b.debug()));
}

// Collapses the trailing dimensions one per pass until only one remains, e.g. [2, w, u] becomes
// [2], so the host receives exactly `sums` values.
std::vector<Ext> reduced_sums(DeviceTensor<Ext> partials, std::uint64_t sums) {
  while (partials.sizes().size() > 1) partials = partials.sum_dim(partials.sizes().size() - 1);
  // The download into pageable memory returns once the kernels before it have finished.
  std::vector<Ext> host = std::move(partials.to_host().data());
  if (host.size() != sums) fatal(fmt::format("a round reduced to {} sums where {} were expected", host.size(), sums));
  return host;
}

}  // namespace detail

namespace {

Ext ext_of(std::uint32_t v) { return Ext::from_base(kb31_t::from_canonical(v)); }

// The polynomial through (0, Z), (1, claim − Z) and (1/2, S/4): a pair's value at 1/2 is half its
// sum, so S/4 is the sum of the products at 1/2.
RoundPoly interpolate_two_sums(const std::vector<Ext>& sums, const Ext& claim) {
  const Ext half = ext_of(2).inverse();
  const Ext xs[3] = {Ext::zero(), Ext::one(), half};
  // sums[0] is Z, the sum at 0. The value at 1 is claim − Z because a round polynomial's values at
  // 0 and 1 add up to the round's claim. S/4 multiplies by the base-field inverse of 4.
  const Ext ys[3] = {sums[0], claim - sums[0], sums[1] * kb31_t::from_canonical(4).inverse()};
  return field::interpolate(xs, ys);
}

}  // namespace

// Coefficients are observed in the order given, so the next challenge depends on every coefficient
// and on their order.
void observe_round_polynomial(field::Challenger& challenger, std::span<const Ext> coefficients) {
  for (const Ext& c : coefficients) challenger.observe(c);
}

// Launches enough 256-thread blocks to cover every output entry: h = 5 gives ⌈5/2⌉ = 3 outputs and
// one block. The output is [1, folded] whatever the input's first size.
DeviceTensor<Ext> fix_last_variable_inner(const DeviceTensor<Ext>& table, const Ext& alpha) {
  if (table.sizes().size() < 2)
    fatal(fmt::format("fixing the last variable needs sizes [w, h], not {}", table.sizes().debug()));
  const std::uint64_t h = table.sizes()[1];
  if (h == 0) fatal("assertion failed: input height > 0");
  const std::uint64_t folded = (h + 1) / 2;
  auto out = DeviceTensor<Ext>::with_sizes(Dimensions{1, folded}, table.scope());
  launch_kernel_or_die(FixLastVariableKernel<Ext, Ext>::fix_last_variable_zero_padding_kernel(),
                       dim3(launch_dim(detail::ceil_div(folded, 256)), 1, 1), dim3(256, 1, 1), 0, table.scope(),
                       table.data(), out.data(), alpha, h, std::uint64_t{1});
  return out;
}

// The download inside reduced_sums is the round's wait for the kernel that wrote the partials.
RoundPoly interpolate_round_poly(DeviceTensor<Ext> partials, const Ext& claim) {
  return interpolate_two_sums(detail::reduced_sums(std::move(partials), 2), claim);
}

template <class A>
RoundPoly sum_in_last_variable(const DeviceTensor<A>& a, const DeviceTensor<Ext>& b, const Ext& claim,
                               HadamardSumKernelFn<A> kernel) {
  detail::require_equal_sizes(a.sizes(), b.sizes());
  const std::uint32_t n = detail::variable_count(a.sizes());
  if (n == 0) fatal("assertion failed: the number of variables must be greater than zero");
  const std::uint64_t w = a.sizes()[0];
  // The kernel gets n − 1, the log2 of the pair count: h = 8 gives n = 3 and 4 pairs, passed as 2.
  // The grid spans u blocks across each of the w rows, and the rows stay apart in [2, w, u] until
  // reduced_sums adds them.
  const std::uint64_t u = detail::first_round_blocks(n - 1);
  auto partials = DeviceTensor<Ext>::with_sizes(Dimensions{2, w, u}, a.scope());
  launch_kernel_or_die(kernel, dim3(launch_dim(u), launch_dim(w), 1), dim3(256, 1, 1), 128, a.scope(), partials.data(),
                       a.data(), b.data(), n - 1, w);
  return interpolate_two_sums(detail::reduced_sums(std::move(partials), 2), claim);
}

template <class A>
std::tuple<DeviceTensor<Ext>, DeviceTensor<Ext>, RoundPoly> fix_last_variable_and_sum_as_poly(
    DeviceTensor<A> a, DeviceTensor<Ext> b, const Ext& alpha, const Ext& claim, HadamardFixKernelFn<A> kernel) {
  detail::require_equal_sizes(a.sizes(), b.sizes());
  if (a.sizes().size() < 2) fatal(fmt::format("a sumcheck table needs sizes [w, h], not {}", a.sizes().debug()));
  const std::uint64_t h = a.sizes()[1];
  // Example: h = 1024 gives 512 folded entries, 2 blocks and partials [2, 2]. The folded tables
  // are extension even when a is base, since alpha is extension.
  const std::uint64_t folded = (h + 1) / 2;
  const std::uint64_t blocks = detail::ceil_div(folded, 256);
  auto a_out = DeviceTensor<Ext>::with_sizes(Dimensions{1, folded}, a.scope());
  auto b_out = DeviceTensor<Ext>::with_sizes(Dimensions{1, folded}, a.scope());
  auto partials = DeviceTensor<Ext>::with_sizes(Dimensions{2, blocks}, a.scope());
  launch_kernel_or_die(kernel, dim3(launch_dim(blocks), 1, 1), dim3(256, 1, 1), 128, a.scope(), a.data(), b.data(),
                       a_out.data(), b_out.data(), alpha, partials.data(), h);
  RoundPoly p = interpolate_round_poly(std::move(partials), claim);
  return {std::move(a_out), std::move(b_out), std::move(p)};
}

template <class A>
SumcheckOutput hadamard_sumcheck(DeviceTensor<A> a, DeviceTensor<Ext> b, field::Challenger& challenger,
                                 const Ext& claim, HadamardSumKernelFn<A> round_one, HadamardFixKernelFn<A> round_two) {
  // Checked before any device work: unequal tables would send the kernels past the shorter one,
  // and one variable would leave the second round nothing to fold into a pair.
  detail::require_equal_sizes(a.sizes(), b.sizes());
  const std::uint32_t n = detail::variable_count(a.sizes());
  if (n < 2) fatal(fmt::format("the Hadamard sumcheck needs at least 2 variables, the tables have {}", n));

  SumcheckProof proof;
  proof.claimed_sum = claim;
  // Each polynomial is absorbed before its challenge is sampled, and the challenge goes to the
  // front. So point.front() is always the newest challenge, and the point ends last challenge
  // first.
  auto round = [&](RoundPoly p) {
    observe_round_polynomial(challenger, p);
    proof.round_polynomials.push_back(std::move(p));
    proof.point.insert(proof.point.begin(), challenger.sample_extension());
  };
  // The next round's claim is the latest polynomial at the newest challenge; call it only after
  // round() has run for that polynomial.
  auto last_claim = [&] { return field::evaluate_polynomial(proof.round_polynomials.back(), proof.point.front()); };

  // Round 1 sums the full tables without folding. Round 2 folds them at the first challenge and,
  // in the same launch, sums for its own polynomial.
  round(sum_in_last_variable<A>(a, b, claim, round_one));
  auto [a2, b2, p2] =
      fix_last_variable_and_sum_as_poly<A>(std::move(a), std::move(b), proof.point.front(), last_claim(), round_two);
  round(std::move(p2));
  DeviceTensor<Ext> ta = std::move(a2), tb = std::move(b2);
  // Rounds 3 to n fold extension tables with the padded kernel. For h = 8 the tables go 8 → 4 in
  // round 2 and 4 → 2 in round 3, giving 3 rounds and 3 challenges.
  for (std::uint32_t k = 3; k <= n; ++k) {
    auto [next_a, next_b, p] = fix_last_variable_and_sum_as_poly<Ext>(
        std::move(ta), std::move(tb), proof.point.front(), last_claim(), padded_hadamard_fix_and_sum_kernel());
    ta = std::move(next_a);
    tb = std::move(next_b);
    round(std::move(p));
  }
  // The final evaluation is the last polynomial at the last challenge. Tables of height 2^n are
  // now of height 2 and need one more fold at that challenge to give a(r) and b(r).
  proof.point_evaluation = last_claim();
  const Ext a_r = fix_last_variable_inner(ta, proof.point.front()).to_host().data().at(0);
  const Ext b_r = fix_last_variable_inner(tb, proof.point.front()).to_host().data().at(0);
  return {std::move(proof), {a_r, b_r}};
}

// These are explicit instances for a base-field and an extension-field table a, matching the
// header's extern declarations.
template RoundPoly sum_in_last_variable<kb31_t>(const DeviceTensor<kb31_t>&, const DeviceTensor<Ext>&, const Ext&,
                                                HadamardSumKernelFn<kb31_t>);
template RoundPoly sum_in_last_variable<Ext>(const DeviceTensor<Ext>&, const DeviceTensor<Ext>&, const Ext&,
                                             HadamardSumKernelFn<Ext>);
template std::tuple<DeviceTensor<Ext>, DeviceTensor<Ext>, RoundPoly> fix_last_variable_and_sum_as_poly<kb31_t>(
    DeviceTensor<kb31_t>, DeviceTensor<Ext>, const Ext&, const Ext&, HadamardFixKernelFn<kb31_t>);
template std::tuple<DeviceTensor<Ext>, DeviceTensor<Ext>, RoundPoly> fix_last_variable_and_sum_as_poly<Ext>(
    DeviceTensor<Ext>, DeviceTensor<Ext>, const Ext&, const Ext&, HadamardFixKernelFn<Ext>);
template SumcheckOutput hadamard_sumcheck<kb31_t>(DeviceTensor<kb31_t>, DeviceTensor<Ext>, field::Challenger&,
                                                  const Ext&, HadamardSumKernelFn<kb31_t>, HadamardFixKernelFn<kb31_t>);
template SumcheckOutput hadamard_sumcheck<Ext>(DeviceTensor<Ext>, DeviceTensor<Ext>, field::Challenger&, const Ext&,
                                               HadamardSumKernelFn<Ext>, HadamardFixKernelFn<Ext>);

}  // namespace vask::gpu::prove
