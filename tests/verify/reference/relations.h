// Host reference prover for V4 proofs at small shapes: test support only, never linked into a
// program. This part: the product sumcheck, transcript helpers and grinding, and the provers of
// the matrix, shift and cubic relations from their tables.
//
// The reference follows the prover side of the protocol on the host: each sumcheck round binds
// the last remaining variable, absorbs the round polynomial's coefficients and samples one
// extension challenge put at the front of the point. It writes its own transcript absorptions,
// so the verifier's are checked against an independent writing; it shares with the verifier only
// what the prover is specified to share (the claim builders and the public evaluations).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"
#include "verify/relations.h"
#include "verify/transcript.h"

namespace vask::verify::reference {

using Ext = kb31_extension_t;
using consensus::SumcheckProof;

// ---------------------------------------------------------------------------------------------
// Sumcheck: Σ_x Σ_terms coefficient·Π_{t in term} table_t(x) over the hypercube.
struct ProductTerm {
  Ext coefficient;
  std::vector<std::size_t> tables;
};
struct SumcheckRun {
  SumcheckProof proof;
  std::vector<Ext> final_values;  // each table at the final point
};
SumcheckRun prove_sumcheck(std::vector<std::vector<Ext>> tables, const std::vector<ProductTerm>& terms,
                           std::size_t degree, const Ext& claim, Transcript& transcript);

// Observes a tag as its length and bytes (written here independently of the verifier).
void absorb_tag(Transcript& transcript, std::string_view tag);
// Brute-force proof of work: the first witness w from 0 up whose check passes; applies it. A
// given witness (another prover's) is checked instead (fatal unless it passes) and applied.
kb31_t grind(Transcript& transcript, std::uint32_t bits, std::optional<kb31_t> given = std::nullopt);

// ---------------------------------------------------------------------------------------------
// Relations, from their tables.

// Wr[l][k] and Ain[l][k] (index k + 2^common_bits·l); v = the preactivation at the point.
consensus::BrightweaveV4MatrixRelationProof prove_matrix_relation(const BrightweaveV4CubicPoint& point,
                                                                  const Ext& mask_value, const Ext& output_evaluation,
                                                                  std::vector<Ext> weight_table,
                                                                  std::vector<Ext> input_table, Transcript& transcript,
                                                                  const V4Shape& shape);
// S[l] = the activation of layer l at (row point, common point); a = matrix input evaluation;
// b = the boundary at (row point, common point).
consensus::BrightweaveV4ShiftRelationProof prove_shift_relation(std::span<const Ext> layer_point,
                                                                const Ext& input_evaluation,
                                                                const Ext& boundary_evaluation,
                                                                std::vector<Ext> layer_activations,
                                                                Transcript& transcript, const V4Shape& shape);
// P and A: the preactivation and activation halves as tables over (layer, row, column).
consensus::BrightweaveV4CubicRelationProof prove_cubic_relation(const BrightweaveV4CubicPoint& point,
                                                                std::vector<Ext> preactivations,
                                                                std::vector<Ext> activations, Transcript& transcript);

// The reference's own samplers (independent of the verifier's).
BrightweaveV4CubicPoint sample_point(Transcript& transcript, std::string_view tag, std::uint32_t bank,
                                     std::uint32_t repetition, const V4Shape& shape);

}  // namespace vask::verify::reference
