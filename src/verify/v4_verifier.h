// The complete V4 transparent-proof verifier, the evaluations of the public polynomials it needs
// (layer masks, the initial activation, an activation vector) and the mainnet network test.
//
// Public polynomials (index k = dimension·r + c for row r and column c; points most significant
// coordinate first; bytes read as unsigned):
//   mask of global layer L: with c = mask_coefficients(challenge digest, L, rows, dimension),
//     mask_L(r, c) = c_0 + Σ_i c_{1+i}·bit_i(r) + Σ_j c_{1+R+j}·bit_j(c)   (R row bits);
//   initial activation: with the coefficients of mask index 0xFFFFFFFF and base-input byte x_k,
//     init(k) = (x_k − 125 + m(k))^3, the inner sum a signed integer mapped into the field.
#pragma once

#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "common/result.h"
#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"
#include "pins/pins.h"
#include "verify/relations.h"
#include "verify/transcript.h"
#include "verify/v4_errors.h"

namespace vask::verify {

using consensus::BrightweaveV4TransparentProof;
template <class T>
using ProofResult = Result<T, BrightweaveV4ProofError>;

// Verifies a decoded proof against its statement, the pinned fixed commitments (one per bank,
// bank 0 first) and the model's base input. The challenge and work digests are not recomputed
// here; the miner recomputes them before it submits.
Result<void, BrightweaveV4ProofError> verify_brightweave_v4_transparent_proof(
    const BrightweaveV4TranscriptStatement& statement, std::span<const KbDigest> fixed_commitments, ByteSpan base_input,
    const BrightweaveV4TransparentProof& proof, const V4Shape& shape = kProductionV4Shape,
    const pins::Pins& pins = pins::production());

// Σ_l eq(layer, l)·mask_{layers·bank + l}(row, column) over the bank's layers.
ProofResult<kb31_extension_t> brightweave_v4_mask_evaluation(const Hash32& challenge_digest, std::uint32_t bank,
                                                             std::span<const kb31_extension_t> layer,
                                                             std::span<const kb31_extension_t> row,
                                                             std::span<const kb31_extension_t> column,
                                                             const V4Shape& shape = kProductionV4Shape);

// The multilinear extension of the initial activation at (row, column).
ProofResult<kb31_extension_t> brightweave_v4_initial_activation_evaluation(const Hash32& challenge_digest,
                                                                           ByteSpan base_input,
                                                                           std::span<const kb31_extension_t> row,
                                                                           std::span<const kb31_extension_t> column,
                                                                           const V4Shape& shape = kProductionV4Shape);

// The multilinear extension of rows x dimension field values at (row, column).
ProofResult<kb31_extension_t> brightweave_v4_activation_evaluation(std::span<const kb31_t> values,
                                                                   std::span<const kb31_extension_t> row,
                                                                   std::span<const kb31_extension_t> column,
                                                                   const V4Shape& shape = kProductionV4Shape);

// True exactly when `network_id` equals the compiled mainnet network identifier; an all-zero
// (unset) pin matches nothing.
bool is_mainnet_network(const Hash32& network_id, const pins::Pins& pins = pins::production());

}  // namespace vask::verify
