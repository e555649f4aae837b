// The bank relations of a V4 proof: point samplers, the matrix, shift and cubic relation
// verifiers, and the builders of the opening claims they leave on the committed polynomials.
//
// Bank b's polynomials (index bits least significant first):
//   W_b (fixed):   [column, common, layer]            point (layer, common, column), split at the
//                                                     weight column bits (8 in production)
//   D_b (dynamic): [column, row, layer, trace kind]   point (kind, layer, row, column), split at the
//                                                     dynamic column bits (4 in production)
// A point lists its coordinates most significant first. Every count (7 layer, 7 row and 12
// column coordinates, 19/7/26 rounds, ...) comes from the V4 shape; production code passes
// nothing and gets the production shape.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/result.h"
#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"
#include "verify/transcript.h"
#include "verify/v4_errors.h"

namespace vask::verify {

using consensus::BrightweaveV4CubicRelationProof;
using consensus::BrightweaveV4MatrixRelationProof;
using consensus::BrightweaveV4ShiftRelationProof;
using consensus::kProductionV4Shape;

using Point = std::vector<kb31_extension_t>;
template <class T>
using RelationResult = Result<T, BrightweaveV4RelationError>;

// A matrix or cubic point: layer, row and column parts.
struct BrightweaveV4CubicPoint {
  Point layer;
  Point row;
  Point column;
  bool operator==(const BrightweaveV4CubicPoint&) const = default;
};

// A shift boundary point or a final point: row and column parts.
struct BrightweaveV4BoundaryPoint {
  Point row;
  Point column;
  bool operator==(const BrightweaveV4BoundaryPoint&) const = default;
};

enum class BrightweaveV4OpeningClaimKind : std::uint8_t { Fixed = 0, Dynamic = 1 };

// A claimed evaluation of W_b (Fixed) or D_b (Dynamic): the leading coordinates of its point
// select among the committed columns, the rest address the entries of a column.
struct BrightweaveV4OpeningClaim {
  BrightweaveV4OpeningClaimKind kind = BrightweaveV4OpeningClaimKind::Fixed;
  Point column_point;
  Point row_point;
  kb31_extension_t value{};
  bool operator==(const BrightweaveV4OpeningClaim&) const = default;
};

// ---- samplers ----
RelationResult<BrightweaveV4CubicPoint> sample_brightweave_v4_matrix_point(Transcript& transcript, std::uint32_t bank,
                                                                           std::uint32_t repetition,
                                                                           const V4Shape& shape = kProductionV4Shape);
RelationResult<BrightweaveV4CubicPoint> sample_brightweave_v4_cubic_point(Transcript& transcript, std::uint32_t bank,
                                                                          std::uint32_t repetition,
                                                                          const V4Shape& shape = kProductionV4Shape);
RelationResult<BrightweaveV4BoundaryPoint> sample_brightweave_v4_final_point(Transcript& transcript,
                                                                             std::uint32_t index,
                                                                             const V4Shape& shape = kProductionV4Shape);

// ---- equality helpers ----
// Π_i (x_i·y_i + (1 − x_i)(1 − y_i)); Shape if the lengths differ.
RelationResult<kb31_extension_t> equality_evaluation(std::span<const kb31_extension_t> x,
                                                     std::span<const kb31_extension_t> y);
// eq over the first n coordinates of x at the Boolean point of `index` (coordinate 0 the most
// significant bit); Shape if index >= 2^n or x has fewer than n coordinates.
RelationResult<kb31_extension_t> equality_at_boolean(std::span<const kb31_extension_t> x, std::uint32_t n,
                                                     std::uint64_t index);

// ---- relation checks ----
// Absorbs the matrix tag, the output evaluation and the mask value; returns output − mask.
kb31_extension_t begin_brightweave_v4_matrix_sumcheck(Transcript& transcript, const kb31_extension_t& output_evaluation,
                                                      const kb31_extension_t& mask_value);
Result<void, BrightweaveV4RelationError> verify_brightweave_v4_matrix_relation(
    const BrightweaveV4CubicPoint& point, const kb31_extension_t& mask_value,
    const BrightweaveV4MatrixRelationProof& proof, Transcript& transcript, const V4Shape& shape = kProductionV4Shape);
// r_l: the layer part (first layer-bits coordinates) of the matrix sumcheck point.
RelationResult<Point> brightweave_v4_matrix_terminal_layer(const BrightweaveV4MatrixRelationProof& proof,
                                                           const V4Shape& shape = kProductionV4Shape);
// Absorbs the shift tag, the input evaluation and the boundary evaluation; returns
// input − eq(r_l, 0)·boundary.
RelationResult<kb31_extension_t> begin_brightweave_v4_shift_sumcheck(Transcript& transcript,
                                                                     std::span<const kb31_extension_t> layer_point,
                                                                     const kb31_extension_t& input_evaluation,
                                                                     const kb31_extension_t& boundary_evaluation,
                                                                     const V4Shape& shape = kProductionV4Shape);
Result<void, BrightweaveV4RelationError> verify_brightweave_v4_shift_relation(
    std::span<const kb31_extension_t> layer_point, const kb31_extension_t& input_evaluation,
    const BrightweaveV4ShiftRelationProof& proof, Transcript& transcript, const V4Shape& shape = kProductionV4Shape);
Result<void, BrightweaveV4RelationError> verify_brightweave_v4_cubic_relation(
    const BrightweaveV4CubicPoint& point, const BrightweaveV4CubicRelationProof& proof, Transcript& transcript,
    const V4Shape& shape = kProductionV4Shape);

// ---- point splitting ----
// The first `head` coordinates (column point) and the rest (row point); Shape if shorter.
RelationResult<std::pair<Point, Point>> split_pcs_point(std::span<const kb31_extension_t> point, std::size_t head);
// (kind bit, layer, row, column) split at the dynamic column bits.
RelationResult<std::pair<Point, Point>> brightweave_v4_dynamic_pcs_point(std::uint32_t kind_bit,
                                                                         std::span<const kb31_extension_t> layer,
                                                                         std::span<const kb31_extension_t> row,
                                                                         std::span<const kb31_extension_t> column,
                                                                         const V4Shape& shape = kProductionV4Shape);

// ---- claim builders ----
// Fixed at (r_l, r_k, P.column) with the weight evaluation; Dynamic at (0, P) with the output evaluation.
RelationResult<std::vector<BrightweaveV4OpeningClaim>> brightweave_v4_matrix_opening_claims(
    const BrightweaveV4CubicPoint& point, const BrightweaveV4MatrixRelationProof& matrix,
    const V4Shape& shape = kProductionV4Shape);
// Dynamic at (1, s, P.row, r_k) with the shift evaluation.
RelationResult<BrightweaveV4OpeningClaim> brightweave_v4_shift_opening_claim(
    const BrightweaveV4CubicPoint& point, const BrightweaveV4MatrixRelationProof& matrix,
    const BrightweaveV4ShiftRelationProof& shift, const V4Shape& shape = kProductionV4Shape);
// (P.row, r_k): where the bank's input boundary is evaluated.
RelationResult<BrightweaveV4BoundaryPoint> brightweave_v4_shift_boundary_point(
    const BrightweaveV4CubicPoint& point, const BrightweaveV4MatrixRelationProof& matrix,
    const V4Shape& shape = kProductionV4Shape);
// Dynamic at (1, last layer, B.row, B.column): the activation after a bank's last layer.
RelationResult<BrightweaveV4OpeningClaim> brightweave_v4_last_activation_opening_claim(
    const BrightweaveV4BoundaryPoint& point, const kb31_extension_t& value, const V4Shape& shape = kProductionV4Shape);
// The same operation under the name the prover uses for the final points.
RelationResult<BrightweaveV4OpeningClaim> brightweave_v4_final_opening_claim(const BrightweaveV4BoundaryPoint& point,
                                                                             const kb31_extension_t& value,
                                                                             const V4Shape& shape = kProductionV4Shape);
// The previous bank's last activation at the boundary point, with the boundary evaluation.
RelationResult<BrightweaveV4OpeningClaim> brightweave_v4_shift_boundary_opening_claim(
    const BrightweaveV4CubicPoint& point, const BrightweaveV4MatrixRelationProof& matrix,
    const BrightweaveV4ShiftRelationProof& shift, const V4Shape& shape = kProductionV4Shape);
// Dynamic (0, t) with the input evaluation, then Dynamic (1, t) with the output evaluation, t the
// cubic sumcheck point.
RelationResult<std::vector<BrightweaveV4OpeningClaim>> brightweave_v4_cubic_opening_claims(
    const BrightweaveV4CubicRelationProof& cubic, const V4Shape& shape = kProductionV4Shape);

// Shape unless the list holds exactly 12 claims; then pads it to 16 with copies of the last.
Result<void, BrightweaveV4RelationError> finalize_brightweave_v4_bank_opening_claims(
    std::vector<BrightweaveV4OpeningClaim>& claims);

}  // namespace vask::verify
