// The BaseFold verifier: checks that committed columns of KoalaBear values, each read as a
// multilinear polynomial in `log_height` variables, take the claimed values at one point.
//
// What the prover commits (and what is checked here, in transcript order):
//  1. the batching grind: the witness must pass `batching_grind_bits` before anything else;
//  2. b batching challenges (b = log2 of the column count rounded up to a power of two); the
//     batched polynomial is Σ_i eq(r, i)·column_i over the columns of all components in order,
//     and the batched claim Σ_i eq(r, i)·claim_i;
//  3. the number of point coordinates, one element;
//  4. per round (the point's last remaining coordinate α first): the round message (f0, f1), the
//     fold commitment (a raw Merkle root) and the folding challenge β; the message must satisfy
//     f0 + α·(f1 − f0) = c, and the next claim is c = f0 + β·f1 (the fold M'[x] = M[2x] + β·M[2x+1]);
//  5. the final value, which must equal the last claim;
//  6. the query proof of work (`pow_bits`), then `queries` positions of
//     log_height + log_blowup bits each;
//  7. the component openings: each row opened at every position, authenticated against the
//     component's root, the root bound to the expected commitment as
//     Poseidon2(root ‖ sponge(log height, width)); they give the batched codeword value;
//  8. the query openings: round r opens the pair row (position >> r) of its folded codeword
//     (two extension values), authenticated against the round's commitment; the value carried
//     from the previous round must be the pair member at (position >> (r − 1)) & 1, and the fold
//     of the pair must reach the final value after the last round.
// Codewords are Reed-Solomon encodings of the column values read as polynomial coefficients,
// evaluated on the subgroup of order 2^(k + log_blowup) generated from 3 and stored in
// bit-reversed order, so positions 2t and 2t + 1 hold P(y) and P(−y).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"
#include "verify/transcript.h"

namespace vask::verify {

using consensus::BaseFoldEvaluationProof;
using consensus::MerkleOpening;

struct BasefoldVerifierConfig {
  std::uint32_t log_height = 0;  // variables of every column (2^log_height values)
  std::uint32_t log_blowup = 0;
  std::uint32_t queries = 0;
  std::uint32_t pow_bits = 0;
  std::uint32_t batching_grind_bits = 0;

  // The configuration of a bank opening at a V4 shape: the one place the shape's BaseFold fields
  // become a configuration, for the verifier and every prover.
  static constexpr BasefoldVerifierConfig for_shape(const consensus::V4Shape& shape) {
    return {.log_height = shape.column_log_height,
            .log_blowup = shape.log_blowup,
            .queries = shape.queries,
            .pow_bits = shape.pow_bits,
            .batching_grind_bits = shape.batching_grind_bits};
  }
  constexpr std::uint32_t codeword_log_height() const { return log_height + log_blowup; }
};

// The production configuration, pinned: the verifier and the reference prover read the same
// table, so a value changed or two values swapped there would pass every proof test.
namespace basefold_checks {
inline constexpr BasefoldVerifierConfig kProduction = BasefoldVerifierConfig::for_shape(consensus::kProductionV4Shape);
static_assert(kProduction.log_height == 23, "columns of 2^23 entries");
static_assert(kProduction.log_blowup == 1, "codewords of 2^24 entries");
static_assert(kProduction.queries == 270);
static_assert(kProduction.pow_bits == 16, "query proof of work: 16 bits");
static_assert(kProduction.batching_grind_bits == 5, "batching grind: 5 bits");
}  // namespace basefold_checks

// Why a BaseFold proof was rejected (for diagnostics and tests; the opening reduction reports
// every rejection as one error).
enum class BasefoldRejection : std::uint8_t {
  Shape,
  GrindingWitness,
  RoundMessage,
  FinalValue,
  PowWitness,
  ComponentCommitment,
  ComponentPath,
  QueryRoot,
  QueryPath,
  QueryValue,
  FinalQuery,
};

// `commitments[j]` and `evaluations[j]` belong to component j (one claimed value per column).
Result<void, BasefoldRejection> verify_basefold_evaluations(
    const BasefoldVerifierConfig& config, std::span<const KbDigest> commitments,
    std::span<const kb31_extension_t> point, std::span<const std::span<const kb31_extension_t>> evaluations,
    const BaseFoldEvaluationProof& proof, Transcript& transcript);

// For every opened row q of `opening`: true when the row and its path lead to the opening's root at
// row indices[q]; the same check as `verify_merkle_path`, with the hashes of all rows in batches.
// One index per opened row (otherwise a broken invariant, fatal).
std::vector<bool> verify_merkle_paths(const MerkleOpening& opening, std::span<const std::uint64_t> indices);

// True when `values` (one row) and its authentication path lead to `root` at row `index`; the
// path lists siblings from the leaf upwards.
bool verify_merkle_path(std::span<const kb31_t> values, std::uint64_t index, std::span<const KbDigest> path,
                        const KbDigest& root);

}  // namespace vask::verify
