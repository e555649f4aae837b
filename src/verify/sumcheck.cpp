/*
 * Replays a sumcheck record against the transcript. The shape check comes first, so the indexing
 * below stays in range. Each round then checks the running claim, absorbs its polynomial and must
 * reproduce the recorded challenge.
 */
#include "verify/sumcheck.h"

#include <vector>

#include "field/poly.h"

namespace vask::verify {

bool sumcheck_has_shape(const SumcheckProof& proof, std::size_t variables, std::size_t degree) {
  if (proof.round_polynomials.size() != variables || proof.point.size() != variables) return false;
  for (const auto& poly : proof.round_polynomials)
    if (poly.size() != degree + 1) return false;
  return true;
}

bool verify_partial_sumcheck(const SumcheckProof& proof, Transcript& transcript, std::size_t variables,
                             std::size_t degree) {
  if (!sumcheck_has_shape(proof, variables, degree)) return false;
  kb31_extension_t expected = proof.claimed_sum;
  // Challenges in sampling order; round k's challenge is coordinate variables - 1 - k.
  for (std::size_t k = 0; k < variables; ++k) {
    const auto& poly = proof.round_polynomials[k];
    kb31_extension_t at_one = kb31_extension_t::zero();
    for (const auto& c : poly) at_one += c;
    // With the constant term first, p(0) is poly[0] and p(1) is the sum of all coefficients; for
    // example, p = 2 + 3x gives 2 + 5 = 7, which must equal the running claim.
    if (poly[0] + at_one != expected) return false;
    for (const auto& c : poly) transcript.observe(c);
    const kb31_extension_t challenge = transcript.sample_extension();
    if (challenge != proof.point[variables - 1 - k]) return false;
    expected = field::evaluate_polynomial(poly, challenge);
  }
  return expected == proof.point_evaluation;
}

}  // namespace vask::verify
