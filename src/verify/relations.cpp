/*
 * Verifies a bank's matrix, shift and cubic sumcheck relations and turns each verified relation
 * into opening claims on the bank's fixed and dynamic polynomials. Each verify function checks
 * shapes, absorbs a tag and its inputs, checks the claimed sum and the partial sumcheck, and
 * recomputes the terminal value from the prover's evaluations. Only after that does it absorb
 * those evaluations, so the transcript order is the same for verifier and prover. The claim
 * builders reuse the sumcheck points and the sampled points to form opening points.
 * `finalize_brightweave_v4_bank_opening_claims` pads a bank's list to the opening reduction's
 * claim count. Points are sampled after absorbing a tag with a bank and repetition index.
 */
#include "verify/relations.h"

#include "field/poly.h"
#include "verify/sumcheck.h"

namespace vask::verify {
namespace {

using Kind = BrightweaveV4RelationError::Kind;
using Ext = kb31_extension_t;

// Wraps a relation error kind in the error side of the Result.
Err<BrightweaveV4RelationError> fail(Kind kind) { return Err{BrightweaveV4RelationError(kind)}; }

// Claims a bank collects before finalization: five per repetition and two more (boundary or
// final-point claims); finalization pads them to the opening's claim count.
constexpr std::size_t kClaimsBeforePadding = 5 * V4Shape::kRepetitions + 2;

// A cubic point has layer, row and column parts of the shape's bit counts; every later split and
// concatenation of such a point relies on these lengths.
bool has_cubic_shape(const BrightweaveV4CubicPoint& p, const V4Shape& shape) {
  return p.layer.size() == shape.layer_bits() && p.row.size() == shape.row_bits() &&
         p.column.size() == shape.column_bits();
}
bool has_boundary_shape(const BrightweaveV4BoundaryPoint& p, const V4Shape& shape) {
  return p.row.size() == shape.row_bits() && p.column.size() == shape.column_bits();
}
// Each relation has its own round count and degree, checked before any of its rounds is read.
bool matrix_has_shape(const BrightweaveV4MatrixRelationProof& m, const V4Shape& shape) {
  return sumcheck_has_shape(m.sumcheck, shape.matrix_rounds(), V4Shape::kMatrixDegree);
}
bool shift_has_shape(const BrightweaveV4ShiftRelationProof& s, const V4Shape& shape) {
  return sumcheck_has_shape(s.sumcheck, shape.shift_rounds(), V4Shape::kShiftDegree);
}
bool cubic_has_shape(const BrightweaveV4CubicRelationProof& c, const V4Shape& shape) {
  return sumcheck_has_shape(c.sumcheck, shape.cubic_rounds(), V4Shape::kCubicDegree);
}

// Joins the parts in the given order; that order decides which variables come first in the
// resulting point.
Point concat(std::initializer_list<std::span<const Ext>> parts) {
  Point out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The matrix sumcheck point split into its layer part r_l and its common part r_k.
std::span<const Ext> matrix_layer(const BrightweaveV4MatrixRelationProof& m, const V4Shape& shape) {
  // The first layer_bits coordinates of the matrix sumcheck point. The rest, matrix_common, is the
  // summed index shared by the weight and the input.
  return std::span<const Ext>(m.sumcheck.point).first(shape.layer_bits());
}
std::span<const Ext> matrix_common(const BrightweaveV4MatrixRelationProof& m, const V4Shape& shape) {
  return std::span<const Ext>(m.sumcheck.point).subspan(shape.layer_bits());
}

// The kind bit becomes the point's first coordinate, followed by layer, row and column. The point
// is then split at dynamic_column_bits into column and row parts, and a part of the wrong length
// rejects as Shape.
RelationResult<BrightweaveV4OpeningClaim> dynamic_claim(std::uint32_t kind_bit, std::span<const Ext> layer,
                                                        std::span<const Ext> row, std::span<const Ext> column,
                                                        const Ext& value, const V4Shape& shape) {
  auto [column_point, row_point] = VASK_TRY(brightweave_v4_dynamic_pcs_point(kind_bit, layer, row, column, shape));
  return BrightweaveV4OpeningClaim{BrightweaveV4OpeningClaimKind::Dynamic, std::move(column_point),
                                   std::move(row_point), value};
}

// Absorbs the tag with bank and repetition, failing when the shape refuses the index. It then
// samples layer, row and column in that order, which the prover must reproduce.
RelationResult<BrightweaveV4CubicPoint> sample_cubic_point(Transcript& transcript, std::string_view tag,
                                                           std::uint32_t bank, std::uint32_t repetition,
                                                           const V4Shape& shape) {
  VASK_TRY(observe_relation_index(transcript, tag, bank, repetition, shape));
  BrightweaveV4CubicPoint p;
  p.layer = transcript.sample_point(shape.layer_bits());
  p.row = transcript.sample_point(shape.row_bits());
  p.column = transcript.sample_point(shape.column_bits());
  return p;
}

}  // namespace

RelationResult<BrightweaveV4CubicPoint> sample_brightweave_v4_matrix_point(Transcript& transcript, std::uint32_t bank,
                                                                           std::uint32_t repetition,
                                                                           const V4Shape& shape) {
  // Differs from the cubic point only by its tag, so the two are independent samples.
  return sample_cubic_point(transcript, kV4MatrixPointTag, bank, repetition, shape);
}

RelationResult<BrightweaveV4CubicPoint> sample_brightweave_v4_cubic_point(Transcript& transcript, std::uint32_t bank,
                                                                          std::uint32_t repetition,
                                                                          const V4Shape& shape) {
  return sample_cubic_point(transcript, kV4CubicPointTag, bank, repetition, shape);
}

// Final points have row and column parts only, with no layer part.
RelationResult<BrightweaveV4BoundaryPoint> sample_brightweave_v4_final_point(Transcript& transcript,
                                                                             std::uint32_t index,
                                                                             const V4Shape& shape) {
  // The final points belong to the last bank; the index takes the repetition's place.
  VASK_TRY(observe_relation_index(transcript, kV4FinalPointTag, shape.banks - 1, index, shape));
  BrightweaveV4BoundaryPoint p;
  p.row = transcript.sample_point(shape.row_bits());
  p.column = transcript.sample_point(shape.column_bits());
  return p;
}

RelationResult<Ext> equality_evaluation(std::span<const Ext> x, std::span<const Ext> y) {
  auto v = field::eq_eval(x, y);
  if (!v) return fail(Kind::Shape);
  return *v;
}

// eq of the first n coordinates with a binary index; an n larger than x rejects as Shape. Index 0
// gives Π(1 − x_i), the weight of layer 0.
RelationResult<Ext> equality_at_boolean(std::span<const Ext> x, std::uint32_t n, std::uint64_t index) {
  if (n > x.size()) return fail(Kind::Shape);
  auto v = field::eq_at_boolean(x.first(n), index);
  if (!v) return fail(Kind::Shape);
  return *v;
}

// Absorbs the tag, the output and the mask, then returns output − mask, the sum the matrix
// sumcheck must reach once the mask is taken off.
Ext begin_brightweave_v4_matrix_sumcheck(Transcript& transcript, const Ext& output_evaluation, const Ext& mask_value) {
  observe_tag(transcript, kV4MatrixProofTag);
  transcript.observe(output_evaluation);
  transcript.observe(mask_value);
  return output_evaluation - mask_value;
}

Result<void, BrightweaveV4RelationError> verify_brightweave_v4_matrix_relation(
    const BrightweaveV4CubicPoint& point, const Ext& mask_value, const BrightweaveV4MatrixRelationProof& proof,
    Transcript& transcript, const V4Shape& shape) {
  if (!has_cubic_shape(point, shape) || !matrix_has_shape(proof, shape)) return fail(Kind::Shape);
  const Ext expected = begin_brightweave_v4_matrix_sumcheck(transcript, proof.output_evaluation, mask_value);
  // The prover's claimed sum must be exactly output − mask.
  if (proof.sumcheck.claimed_sum != expected) return fail(Kind::Claim);
  if (!verify_partial_sumcheck(proof.sumcheck, transcript, shape.matrix_rounds(), V4Shape::kMatrixDegree))
    return fail(Kind::Sumcheck);
  // The sumcheck runs over the layer and the common index. Its terminal is
  // weight·input·eq(point.layer, r_l), where the layer factor ties the summed layer to the sampled
  // one.
  const Ext layer_eq = VASK_TRY(equality_evaluation(point.layer, matrix_layer(proof, shape)));
  if (proof.weight_evaluation * proof.input_evaluation * layer_eq != proof.sumcheck.point_evaluation)
    return fail(Kind::Terminal);
  // Absorbed only after the terminal holds, so later challenges depend on these evaluations.
  transcript.observe(proof.weight_evaluation);
  transcript.observe(proof.input_evaluation);
  return ok_void;
}

// Returns a copy of r_l, for use as the shift relation's layer point.
RelationResult<Point> brightweave_v4_matrix_terminal_layer(const BrightweaveV4MatrixRelationProof& proof,
                                                           const V4Shape& shape) {
  if (!matrix_has_shape(proof, shape)) return fail(Kind::Shape);
  auto layer = matrix_layer(proof, shape);
  return Point(layer.begin(), layer.end());
}

// The target is input − eq(r_l, 0)·boundary: layer 0 draws its input from the boundary, and the
// remaining layers from the shifted activations.
RelationResult<Ext> begin_brightweave_v4_shift_sumcheck(Transcript& transcript, std::span<const Ext> layer_point,
                                                        const Ext& input_evaluation, const Ext& boundary_evaluation,
                                                        const V4Shape& shape) {
  if (layer_point.size() != shape.layer_bits()) return fail(Kind::Shape);
  observe_tag(transcript, kV4ShiftProofTag);
  transcript.observe(input_evaluation);
  transcript.observe(boundary_evaluation);
  // The weight of layer 0 at the layer point.
  const Ext first_layer = VASK_TRY(equality_at_boolean(layer_point, shape.layer_bits(), 0));
  return input_evaluation - first_layer * boundary_evaluation;
}

Result<void, BrightweaveV4RelationError> verify_brightweave_v4_shift_relation(
    std::span<const Ext> layer_point, const Ext& input_evaluation, const BrightweaveV4ShiftRelationProof& proof,
    Transcript& transcript, const V4Shape& shape) {
  if (layer_point.size() != shape.layer_bits() || !shift_has_shape(proof, shape)) return fail(Kind::Shape);
  const Ext expected = VASK_TRY(
      begin_brightweave_v4_shift_sumcheck(transcript, layer_point, input_evaluation, proof.boundary_evaluation, shape));
  if (proof.sumcheck.claimed_sum != expected) return fail(Kind::Claim);
  if (!verify_partial_sumcheck(proof.sumcheck, transcript, shape.shift_rounds(), V4Shape::kShiftDegree))
    return fail(Kind::Sumcheck);
  // S(r_l, s) = Σ_{j=1}^{L-1} eq(r_l, j)·eq(s, j − 1): layer j takes its input from layer j − 1;
  // layer 0 takes the boundary, which the claim already accounts for.
  const std::vector<Ext> table = field::eq_table(proof.sumcheck.point);
  // layers = 2^layer_bits, the padded layer count. Layer j pairs with table entry j − 1, so
  // table[0..layers−2] is used.
  const std::uint64_t layers = std::uint64_t{1} << shape.layer_bits();
  Ext shifted = Ext::zero();
  // With layer_bits 2: shifted = eq(r_l,1)·eq(s,0) + eq(r_l,2)·eq(s,1) + eq(r_l,3)·eq(s,2).
  for (std::uint64_t j = 1; j < layers; ++j)
    shifted += VASK_TRY(equality_at_boolean(layer_point, shape.layer_bits(), j)) * table[j - 1];
  // The terminal is the prover's evaluation at s times the shift weight.
  if (proof.evaluation * shifted != proof.sumcheck.point_evaluation) return fail(Kind::Terminal);
  transcript.observe(proof.evaluation);
  return ok_void;
}

Result<void, BrightweaveV4RelationError> verify_brightweave_v4_cubic_relation(
    const BrightweaveV4CubicPoint& point, const BrightweaveV4CubicRelationProof& proof, Transcript& transcript,
    const V4Shape& shape) {
  if (!has_cubic_shape(point, shape) || !cubic_has_shape(proof, shape)) return fail(Kind::Shape);
  observe_tag(transcript, kV4CubicProofTag);
  // The sum must be zero, because output − input³ vanishes on every index and eq only weights it.
  if (!proof.sumcheck.claimed_sum.is_zero()) return fail(Kind::Claim);
  if (!verify_partial_sumcheck(proof.sumcheck, transcript, shape.cubic_rounds(), V4Shape::kCubicDegree))
    return fail(Kind::Sumcheck);
  // The sampled point in the same layer, row, column order as the sumcheck variables.
  const Point z = concat({point.layer, point.row, point.column});
  const Ext eq = VASK_TRY(equality_evaluation(z, proof.sumcheck.point));
  const Ext input = proof.input_evaluation;
  // Checks eq(z, t)·(output − input³) at the sumcheck point t.
  if (eq * (proof.output_evaluation - input * input * input) != proof.sumcheck.point_evaluation)
    return fail(Kind::Terminal);
  transcript.observe(proof.input_evaluation);
  transcript.observe(proof.output_evaluation);
  return ok_void;
}

// The first `head` coordinates form the column point and the rest the row point; a point shorter
// than `head` rejects.
RelationResult<std::pair<Point, Point>> split_pcs_point(std::span<const Ext> point, std::size_t head) {
  if (point.size() < head) return fail(Kind::Shape);
  return std::pair<Point, Point>{Point(point.begin(), point.begin() + static_cast<std::ptrdiff_t>(head)),
                                 Point(point.begin() + static_cast<std::ptrdiff_t>(head), point.end())};
}

RelationResult<std::pair<Point, Point>> brightweave_v4_dynamic_pcs_point(std::uint32_t kind_bit,
                                                                         std::span<const Ext> layer,
                                                                         std::span<const Ext> row,
                                                                         std::span<const Ext> column,
                                                                         const V4Shape& shape) {
  if (layer.size() != shape.layer_bits() || row.size() != shape.row_bits() || column.size() != shape.column_bits())
    return fail(Kind::Shape);
  // The code opens bit 0 for matrix outputs and cubic inputs, and bit 1 for cubic outputs, shift
  // evaluations and last activations.
  const Ext kind = kind_bit != 0 ? Ext::one() : Ext::zero();
  // The dynamic point has 1 + layer_bits + row_bits + column_bits coordinates, the kind bit first.
  const Point point = concat({std::span<const Ext>(&kind, 1), layer, row, column});
  return split_pcs_point(point, shape.dynamic_column_bits());
}

RelationResult<std::vector<BrightweaveV4OpeningClaim>> brightweave_v4_matrix_opening_claims(
    const BrightweaveV4CubicPoint& point, const BrightweaveV4MatrixRelationProof& matrix, const V4Shape& shape) {
  if (!has_cubic_shape(point, shape) || !matrix_has_shape(matrix, shape)) return fail(Kind::Shape);
  // The weight point is layer, common index, then the sampled column; its first weight_column_bits
  // coordinates form the column point.
  const Point weight_point = concat({matrix_layer(matrix, shape), matrix_common(matrix, shape), point.column});
  auto [column_point, row_point] = VASK_TRY(split_pcs_point(weight_point, shape.weight_column_bits()));
  std::vector<BrightweaveV4OpeningClaim> claims;
  claims.push_back(
      {BrightweaveV4OpeningClaimKind::Fixed, std::move(column_point), std::move(row_point), matrix.weight_evaluation});
  // The matrix output is opened at the sampled point itself, under kind bit 0.
  claims.push_back(VASK_TRY(dynamic_claim(0, point.layer, point.row, point.column, matrix.output_evaluation, shape)));
  return claims;
}

RelationResult<BrightweaveV4OpeningClaim> brightweave_v4_shift_opening_claim(
    const BrightweaveV4CubicPoint& point, const BrightweaveV4MatrixRelationProof& matrix,
    const BrightweaveV4ShiftRelationProof& shift, const V4Shape& shape) {
  if (!has_cubic_shape(point, shape) || !matrix_has_shape(matrix, shape) || !shift_has_shape(shift, shape))
    return fail(Kind::Shape);
  // Opens the shift evaluation under kind bit 1, with the shift sumcheck point as layer, the
  // sampled row as row and the matrix common index as column.
  return dynamic_claim(1, shift.sumcheck.point, point.row, matrix_common(matrix, shape), shift.evaluation, shape);
}

RelationResult<BrightweaveV4BoundaryPoint> brightweave_v4_shift_boundary_point(
    const BrightweaveV4CubicPoint& point, const BrightweaveV4MatrixRelationProof& matrix, const V4Shape& shape) {
  if (!has_cubic_shape(point, shape) || !matrix_has_shape(matrix, shape)) return fail(Kind::Shape);
  auto common = matrix_common(matrix, shape);
  // Pairs the sampled row with the matrix common index.
  return BrightweaveV4BoundaryPoint{point.row, Point(common.begin(), common.end())};
}

RelationResult<BrightweaveV4OpeningClaim> brightweave_v4_last_activation_opening_claim(
    const BrightweaveV4BoundaryPoint& point, const Ext& value, const V4Shape& shape) {
  if (!has_boundary_shape(point, shape)) return fail(Kind::Shape);
  // All-one layer coordinates select the index with every bit set, the last padded layer;
  // layer_bits 2 gives layer 3.
  const Point last_layer(shape.layer_bits(), Ext::one());
  return dynamic_claim(1, last_layer, point.row, point.column, value, shape);
}

// The same claim as the last activation, on a final point.
RelationResult<BrightweaveV4OpeningClaim> brightweave_v4_final_opening_claim(const BrightweaveV4BoundaryPoint& point,
                                                                             const Ext& value, const V4Shape& shape) {
  return brightweave_v4_last_activation_opening_claim(point, value, shape);
}

RelationResult<BrightweaveV4OpeningClaim> brightweave_v4_shift_boundary_opening_claim(
    const BrightweaveV4CubicPoint& point, const BrightweaveV4MatrixRelationProof& matrix,
    const BrightweaveV4ShiftRelationProof& shift, const V4Shape& shape) {
  // The shift shape is checked here because the boundary point checks only the point and the
  // matrix proof.
  if (!shift_has_shape(shift, shape)) return fail(Kind::Shape);
  const BrightweaveV4BoundaryPoint boundary = VASK_TRY(brightweave_v4_shift_boundary_point(point, matrix, shape));
  return brightweave_v4_last_activation_opening_claim(boundary, shift.boundary_evaluation, shape);
}

RelationResult<std::vector<BrightweaveV4OpeningClaim>> brightweave_v4_cubic_opening_claims(
    const BrightweaveV4CubicRelationProof& cubic, const V4Shape& shape) {
  if (!cubic_has_shape(cubic, shape)) return fail(Kind::Shape);
  // The sumcheck point t splits into layer, row and column in the same order as z in the cubic
  // check.
  std::span<const Ext> t(cubic.sumcheck.point);
  auto layer = t.first(shape.layer_bits());
  auto row = t.subspan(shape.layer_bits(), shape.row_bits());
  auto column = t.subspan(shape.layer_bits() + shape.row_bits());
  std::vector<BrightweaveV4OpeningClaim> claims;
  claims.push_back(VASK_TRY(dynamic_claim(0, layer, row, column, cubic.input_evaluation, shape)));
  claims.push_back(VASK_TRY(dynamic_claim(1, layer, row, column, cubic.output_evaluation, shape)));
  return claims;
}

Result<void, BrightweaveV4RelationError> finalize_brightweave_v4_bank_opening_claims(
    std::vector<BrightweaveV4OpeningClaim>& claims) {
  // Exactly five claims per repetition plus two must be present; any other count rejects.
  if (claims.size() != kClaimsBeforePadding) return fail(Kind::Shape);
  // Taken as a copy, because push_back may reallocate and leave a reference dangling.
  const BrightweaveV4OpeningClaim last = claims.back();
  while (claims.size() < V4Shape::kClaimsPerBank) claims.push_back(last);
  return ok_void;
}

}  // namespace vask::verify
