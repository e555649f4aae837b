// The multi-point Hadamard sumcheck: K evaluation claims at K points reduced to one point.
#include <string>

#include <fmt/format.h>

#include "common/error.h"
#include "field/poly.h"
#include "gpu/prove/cuda/mle.h"
#include "gpu/prove/jagged_sumcheck/hadamard.h"
#include "gpu/prove/jagged_sumcheck/rounds.h"

namespace vask::gpu::prove {

using Ext = kb31_extension_t;

namespace {

// Prints an extension element as its four canonical base coordinates, for the fatal message when
// the claims do not add up.
std::string ext_debug(const Ext& x) {
  return fmt::format("[{}, {}, {}, {}]", x.c[0].to_canonical(), x.c[1].to_canonical(), x.c[2].to_canonical(),
                     x.c[3].to_canonical());
}

}  // namespace

// With no polynomials, the result is the zero polynomial of three coefficients.
RoundPoly sum_round_polynomials(std::span<const RoundPoly> polynomials) {
  RoundPoly sum(3, Ext::zero());
  for (const RoundPoly& p : polynomials) {
    if (p.size() != 3)
      fatal(fmt::format("assertion `left == right` failed: round polynomial length\n  left: {}\n right: 3", p.size()));
    for (std::size_t i = 0; i < 3; ++i) sum[i] += p[i];
  }
  return sum;
}

SumcheckOutput multi_hadamard_sumcheck_at_points(std::vector<DeviceTensor<Ext>> traces,
                                                 std::span<const std::vector<Ext>> points, std::vector<Ext> claims,
                                                 field::Challenger& challenger, const Ext& total_claim) {
  if (traces.empty()) fatal("the multi-point sumcheck needs at least one trace");
  if (points.size() != traces.size())
    fatal(fmt::format("the multi-point sumcheck has {} traces and {} points", traces.size(), points.size()));
  if (claims.size() != points.size())
    fatal(fmt::format("the multi-point sumcheck has {} points and {} claims", points.size(), claims.size()));
  // The claims must add up to total_claim, because the combined first polynomial's values at 0 and
  // 1 sum to it.
  Ext sum = Ext::zero();
  for (const Ext& v : claims) sum += v;
  if (sum != total_claim)
    fatal(fmt::format("the claims sum to {}, not to the total claim {}", ext_debug(sum), ext_debug(total_claim)));
  // Traces are compared by variable count, the exponent of their height rounded up to a power of
  // two.
  const std::uint32_t n = detail::variable_count(traces[0].sizes());
  if (n == 0) fatal("assertion failed: the number of variables must be greater than zero");
  for (const DeviceTensor<Ext>& t : traces)
    if (const std::uint32_t m = detail::variable_count(t.sizes()); m != n)
      fatal(fmt::format("a trace has {} variables, the first trace {}", m, n));
  for (const std::vector<Ext>& z : points)
    if (z.size() != n) fatal(fmt::format("an equality point has {} coordinates, the traces {} variables", z.size(), n));

  const TaskScope scope = traces[0].scope();
  const std::size_t count = traces.size();
  std::vector<DeviceTensor<Ext>> eq;
  eq.reserve(count);
  SumcheckProof proof;
  proof.claimed_sum = total_claim;
  // Each round sums every trace against its own eq table under its own claim. Each per-trace
  // polynomial then has values at 0 and 1 adding to that claim, and their sum keeps the running
  // total.
  for (std::uint32_t round = 1; round <= n; ++round) {
    std::vector<RoundPoly> per_trace;
    per_trace.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      // The eq tables are built once, in round 1, and are folded along with the traces afterwards.
      if (round == 1) {
        auto device_point = DevicePoint::from_host(points[k], scope);
        if (!device_point) fatal("copying an equality point to the device failed: " + device_point.error().debug());
        eq.push_back(device_point->partial_lagrange());
      }
      per_trace.push_back(sum_in_last_variable<Ext>(traces[k], eq[k], claims[k], HadamardKernels<Ext>::sum_as_poly()));
    }
    RoundPoly p = sum_round_polynomials(per_trace);
    observe_round_polynomial(challenger, p);
    const Ext alpha = challenger.sample_extension();
    proof.point.insert(proof.point.begin(), alpha);
    // Each claim becomes its own polynomial at alpha. The claims then still sum to the combined
    // polynomial at alpha, the next round's total.
    for (std::size_t k = 0; k < count; ++k) claims[k] = field::evaluate_polynomial(per_trace[k], alpha);
    proof.round_polynomials.push_back(std::move(p));
    for (std::size_t k = 0; k < count; ++k) {
      traces[k] = fix_last_variable_inner(traces[k], alpha);
      eq[k] = fix_last_variable_inner(eq[k], alpha);
    }
  }
  std::vector<Ext> values;
  for (const DeviceTensor<Ext>& t : traces) {
    const std::vector<Ext> host = t.to_host().data();
    if (host.empty()) fatal("a folded trace holds no value");
    values.push_back(host[0]);
  }
  // The final evaluation is the sum of the last claims, which equals the last combined polynomial
  // at the last challenge.
  proof.point_evaluation = Ext::zero();
  for (const Ext& v : claims) proof.point_evaluation += v;
  return {std::move(proof), std::move(values)};
}

}  // namespace vask::gpu::prove
