// Sumcheck provers on the device over tables of 2^n values (hypercube order of cuda/mle.h, so
// every round binds the last remaining variable):
//
//   simple_hadamard_sumcheck     C = Σ_x a(x)·b(x)                    round polynomials of degree 2
//   triple_hadamard_sumcheck     C = Σ_x a(x)·b(x)·c(x)               degree 3
//   cubic_transition_sumcheck    C = Σ_x c(x)·(b(x) − a(x)³)          degree 4
//   multi_hadamard_sumcheck_at_points
//                                Σ_k v_k = Σ_x Σ_k t_k(x)·eq(z_k, x)  degree 2
//
// Transcript, identical to what verify_partial_sumcheck replays: per round the round polynomial's
// coefficients, constant term first, each as its four base coordinates, then four samples taken
// as the challenge (coefficient 0 first), which goes to the front of the point. Nothing else is
// observed; the caller absorbs claims and evaluations around the call.
//
// Each round: kernels compute per-block sums, the device sum reduces them, the host copies the
// few sums back (the only wait of the round), interpolates the round polynomial through the
// value at 1 implied by the round's claim, observes it and samples the next challenge; the
// next kernel folds the tables at that challenge and computes the next round's sums in the same
// pass. All device work goes to the stream of the first table's scope. The result is the
// `SumcheckProof` {round polynomials, point (last challenge first), final evaluation, claimed
// sum} and the tables' values at the point, in table order.
//
// The claim is not compared with the tables: a wrong claim gives a proof whose final evaluation
// the verifier refuses. Broken preconditions (unequal table sizes, too few variables) and every
// device failure are fatal; the table checks come before any device work.
#pragma once

#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "consensus/v4_proof_records.h"
#include "field/challenger.h"
#include "field/extension.h"
#include "gpu/prove/cuda/tensor.h"
#include "gpu/prove/jagged_sumcheck/hadamard_kernels.h"

namespace vask::gpu::prove {

using consensus::SumcheckProof;
using RoundPoly = std::vector<kb31_extension_t>;

// The proof and the tables' values at its point.
using SumcheckOutput = std::pair<SumcheckProof, std::vector<kb31_extension_t>>;

// ---------------------------------------------------------------------------------------------
// Round machinery shared by every form

// Absorbs a round polynomial: each coefficient, constant term first, as c0, c1, c2, c3.
void observe_round_polynomial(field::Challenger& challenger, std::span<const kb31_extension_t> coefficients);

// The table [1, h] with its last variable fixed at alpha: [1, ⌈h/2⌉], an odd h's last entry
// folded with a zero partner. Fewer than two sizes, or h = 0, are fatal.
DeviceTensor<kb31_extension_t> fix_last_variable_inner(const DeviceTensor<kb31_extension_t>& table,
                                                       const kb31_extension_t& alpha);

// The degree-2 round polynomial from block partials [2, D] (Z sums, then S sums) and the round's
// claim: the polynomial through (0, Z), (1, claim − Z) and (1/2, S/4).
RoundPoly interpolate_round_poly(DeviceTensor<kb31_extension_t> partials, const kb31_extension_t& claim);

// ---------------------------------------------------------------------------------------------
// Hadamard sumcheck (two tables)

// The round polynomial of the current tables a and b ([w, h] each, summed over all w rows), from
// the first-round kernel given.
template <class A>
RoundPoly sum_in_last_variable(const DeviceTensor<A>& a, const DeviceTensor<kb31_extension_t>& b,
                               const kb31_extension_t& claim, HadamardSumKernelFn<A> kernel);

// Folds a and b at alpha with the fused kernel given (the round-2 kernel or
// padded_hadamard_fix_and_sum_kernel) and returns the folded tables with the next round's
// polynomial, whose claim is `claim`.
template <class A>
std::tuple<DeviceTensor<kb31_extension_t>, DeviceTensor<kb31_extension_t>, RoundPoly> fix_last_variable_and_sum_as_poly(
    DeviceTensor<A> a, DeviceTensor<kb31_extension_t> b, const kb31_extension_t& alpha, const kb31_extension_t& claim,
    HadamardFixKernelFn<A> kernel);

// The sumcheck of a·b for tables [1, 2^n], n >= 2, of equal sizes, with the first-round and
// second-round kernels given (the later rounds use the padded kernel).
template <class A>
SumcheckOutput hadamard_sumcheck(DeviceTensor<A> a, DeviceTensor<kb31_extension_t> b, field::Challenger& challenger,
                                 const kb31_extension_t& claim, HadamardSumKernelFn<A> round_one,
                                 HadamardFixKernelFn<A> round_two);

// The Hadamard sumcheck with the kernels for a's element type (base or extension).
template <class A>
SumcheckOutput simple_hadamard_sumcheck(DeviceTensor<A> a, DeviceTensor<kb31_extension_t> b,
                                        field::Challenger& challenger, const kb31_extension_t& claim) {
  static_assert(std::is_same_v<A, kb31_t> || std::is_same_v<A, kb31_extension_t>);
  return hadamard_sumcheck<A>(std::move(a), std::move(b), challenger, claim, HadamardKernels<A>::sum_as_poly(),
                              HadamardKernels<A>::fix_last_variable_and_sum_as_poly());
}

extern template RoundPoly sum_in_last_variable<kb31_t>(const DeviceTensor<kb31_t>&,
                                                       const DeviceTensor<kb31_extension_t>&, const kb31_extension_t&,
                                                       HadamardSumKernelFn<kb31_t>);
extern template RoundPoly sum_in_last_variable<kb31_extension_t>(const DeviceTensor<kb31_extension_t>&,
                                                                 const DeviceTensor<kb31_extension_t>&,
                                                                 const kb31_extension_t&,
                                                                 HadamardSumKernelFn<kb31_extension_t>);
extern template std::tuple<DeviceTensor<kb31_extension_t>, DeviceTensor<kb31_extension_t>, RoundPoly>
fix_last_variable_and_sum_as_poly<kb31_t>(DeviceTensor<kb31_t>, DeviceTensor<kb31_extension_t>, const kb31_extension_t&,
                                          const kb31_extension_t&, HadamardFixKernelFn<kb31_t>);
extern template std::tuple<DeviceTensor<kb31_extension_t>, DeviceTensor<kb31_extension_t>, RoundPoly>
fix_last_variable_and_sum_as_poly<kb31_extension_t>(DeviceTensor<kb31_extension_t>, DeviceTensor<kb31_extension_t>,
                                                    const kb31_extension_t&, const kb31_extension_t&,
                                                    HadamardFixKernelFn<kb31_extension_t>);
extern template SumcheckOutput hadamard_sumcheck<kb31_t>(DeviceTensor<kb31_t>, DeviceTensor<kb31_extension_t>,
                                                         field::Challenger&, const kb31_extension_t&,
                                                         HadamardSumKernelFn<kb31_t>, HadamardFixKernelFn<kb31_t>);
extern template SumcheckOutput hadamard_sumcheck<kb31_extension_t>(DeviceTensor<kb31_extension_t>,
                                                                   DeviceTensor<kb31_extension_t>, field::Challenger&,
                                                                   const kb31_extension_t&,
                                                                   HadamardSumKernelFn<kb31_extension_t>,
                                                                   HadamardFixKernelFn<kb31_extension_t>);

// ---------------------------------------------------------------------------------------------
// Triple Hadamard (a·b·c, 4 coefficients) and cubic-transition (c·(b − a³), 5 coefficients)
// sumchecks over three tables of equal sizes [1, 2^n], n >= 1.

SumcheckOutput triple_hadamard_sumcheck(DeviceTensor<kb31_extension_t> a, DeviceTensor<kb31_extension_t> b,
                                        DeviceTensor<kb31_extension_t> c, field::Challenger& challenger,
                                        const kb31_extension_t& claim);
SumcheckOutput cubic_transition_sumcheck(DeviceTensor<kb31_extension_t> a, DeviceTensor<kb31_extension_t> b,
                                         DeviceTensor<kb31_extension_t> c, field::Challenger& challenger,
                                         const kb31_extension_t& claim);

// The round polynomial of the current tables.
RoundPoly triple_sum_as_poly(const DeviceTensor<kb31_extension_t>& a, const DeviceTensor<kb31_extension_t>& b,
                             const DeviceTensor<kb31_extension_t>& c, const kb31_extension_t& claim);
RoundPoly cubic_transition_sum_as_poly(const DeviceTensor<kb31_extension_t>& a, const DeviceTensor<kb31_extension_t>& b,
                                       const DeviceTensor<kb31_extension_t>& c, const kb31_extension_t& claim);

using FoldedTriple = std::tuple<DeviceTensor<kb31_extension_t>, DeviceTensor<kb31_extension_t>,
                                DeviceTensor<kb31_extension_t>, RoundPoly>;
// The three tables folded at alpha and the next round's polynomial. The height must be even
// (fatal otherwise: the fold would drop the last entry).
FoldedTriple triple_fix_and_sum_as_poly(DeviceTensor<kb31_extension_t> a, DeviceTensor<kb31_extension_t> b,
                                        DeviceTensor<kb31_extension_t> c, const kb31_extension_t& alpha,
                                        const kb31_extension_t& claim);
FoldedTriple cubic_transition_fix_and_sum_as_poly(DeviceTensor<kb31_extension_t> a, DeviceTensor<kb31_extension_t> b,
                                                  DeviceTensor<kb31_extension_t> c, const kb31_extension_t& alpha,
                                                  const kb31_extension_t& claim);

// The round polynomial from block partials [K, G] (sums at X = 0, 2, 3 and, for the cubic form,
// 4) and the claim: the polynomial of degree K through those points and (1, claim − v_0).
RoundPoly triple_interpolate_round(DeviceTensor<kb31_extension_t> partials, const kb31_extension_t& claim);
RoundPoly cubic_transition_interpolate_round(DeviceTensor<kb31_extension_t> partials, const kb31_extension_t& claim);

// ---------------------------------------------------------------------------------------------
// Multi-point Hadamard sumcheck

// Reduces the claims v_k = t_k(z_k) (traces [1, 2^n], n >= 1, points of n coordinates, the
// claims summing to `total_claim`) to the traces' values at one point, with one degree-2
// sumcheck of Σ_k t_k·eq(z_k, ·). Returns the proof and [t_1(r), ..., t_K(r)]. The
// preconditions are checked, fatally, before any device work.
SumcheckOutput multi_hadamard_sumcheck_at_points(std::vector<DeviceTensor<kb31_extension_t>> traces,
                                                 std::span<const std::vector<kb31_extension_t>> points,
                                                 std::vector<kb31_extension_t> claims, field::Challenger& challenger,
                                                 const kb31_extension_t& total_claim);

// The coefficient-wise sum of round polynomials of three coefficients each (fatal otherwise).
RoundPoly sum_round_polynomials(std::span<const RoundPoly> polynomials);

}  // namespace vask::gpu::prove
