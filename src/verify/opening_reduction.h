// The opening reduction of one bank: reduces the bank's opening claims on W_b and D_b, each at
// its own point, to the per-column evaluations at one row point with a sumcheck, and has the
// BaseFold verifier confirm those evaluations against the bank's two commitments.
//
// The claims are batched with powers of one challenge α: claim i gets α^(n−1−i), the last 1.
//
// Transcript order: the tag, the two commitments, the claim count and the claims; α; the
// sumcheck rounds; then, once the terminal identity holds, the fixed evaluations and the dynamic
// evaluations in column order (each extension element as its four base coordinates, c0 first; no
// tag, no count); then the BaseFold proof, which starts with its batching grind.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "common/result.h"
#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"
#include "verify/relations.h"
#include "verify/transcript.h"
#include "verify/v4_errors.h"

namespace vask::verify {

using consensus::BrightweaveV4OpeningReductionProof;

// The bank's fixed commitment, then its dynamic commitment.
using BankCommitments = std::array<KbDigest, 2>;

Result<void, BrightweaveV4VerifierError> verify_brightweave_v4_opening_reduction(
    const BankCommitments& commitments, std::span<const BrightweaveV4OpeningClaim> claims,
    const BrightweaveV4OpeningReductionProof& proof, Transcript& transcript, const V4Shape& shape = kProductionV4Shape);

namespace opening {

// Π_i (x_i·y_i + (1 − x_i)(1 − y_i)); OpeningShape if the lengths differ.
Result<kb31_extension_t, BrightweaveV4VerifierError> equality_evaluation(std::span<const kb31_extension_t> x,
                                                                         std::span<const kb31_extension_t> y);

// Σ_j eq(column_point, j)·evaluations[j] over the first min(2^h, evaluations) entries.
kb31_extension_t evaluate_columns(std::span<const kb31_extension_t> evaluations,
                                  std::span<const kb31_extension_t> column_point);

// Σ_i c_i·evaluate_columns(E_i, column point_i)·eq(row point_i, row_point), E_i the fixed or the
// dynamic evaluations by the claim's kind; OpeningShape on a count or length mismatch.
Result<kb31_extension_t, BrightweaveV4VerifierError> opening_terminal_evaluation(
    std::span<const BrightweaveV4OpeningClaim> claims, std::span<const kb31_extension_t> coefficients,
    std::span<const kb31_extension_t> row_point, std::span<const kb31_extension_t> fixed_evaluations,
    std::span<const kb31_extension_t> dynamic_evaluations);

// α^(n−1), ..., α, 1.
std::vector<kb31_extension_t> batching_coefficients(const kb31_extension_t& alpha, std::size_t n);

}  // namespace opening
}  // namespace vask::verify
