// Partial sumcheck verification against the transcript, the primitive every relation and the
// opening reduction use.
//
// Convention shared with the prover's sumchecks: round k binds the last remaining variable; the
// round polynomial (d + 1 extension coefficients, constant term first) is absorbed coefficient by
// coefficient, then one extension challenge is sampled and inserted at the front of the point. So
// the finished point lists the last round's challenge first, and point[i] is the value of
// variable i (variable 0 being the most significant index bit of the hypercube table).
#pragma once

#include <cstddef>

#include "consensus/v4_proof_records.h"
#include "verify/transcript.h"

namespace vask::verify {

using consensus::SumcheckProof;

// True when the record has `variables` round polynomials of exactly `degree` + 1 coefficients and
// a point of `variables` coordinates, p_1(0) + p_1(1) equals the claimed sum, each later
// p_k(0) + p_k(1) equals p_{k-1}(α_{k-1}), the sampled challenges equal the record's point and the
// last polynomial at the last challenge equals the point evaluation. The claimed sum itself is the
// caller's to check. After a failure the transcript is not to be used again.
bool verify_partial_sumcheck(const SumcheckProof& proof, Transcript& transcript, std::size_t variables,
                             std::size_t degree);

// True when the record has the counts above (nothing is absorbed).
bool sumcheck_has_shape(const SumcheckProof& proof, std::size_t variables, std::size_t degree);

}  // namespace vask::verify
