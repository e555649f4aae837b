/*
 * Proves the V4 matrix, shift and cubic relations from full tables with one product sumcheck each,
 * and samples the points they are checked at. Each prover absorbs its own tag and public values
 * and runs prove_sumcheck on a claim derived from them. It then absorbs the final table
 * evaluations the run returns, so a verifier replaying the same order reaches the same challenges.
 */
#include "field/poly.h"
#include "reference/relations.h"

namespace vask::verify::reference {

BrightweaveV4CubicPoint sample_point(Transcript& transcript, std::string_view tag, std::uint32_t bank,
                                     std::uint32_t repetition, const V4Shape& shape) {
  // Bank and repetition are absorbed after the tag, so each pair gets its own point; layer, row
  // and column are then sampled in that order.
  absorb_tag(transcript, tag);
  transcript.observe(kb31_t::from_canonical(bank));
  transcript.observe(kb31_t::from_canonical(repetition));
  BrightweaveV4CubicPoint p;
  p.layer = transcript.sample_point(shape.layer_bits());
  p.row = transcript.sample_point(shape.row_bits());
  p.column = transcript.sample_point(shape.column_bits());
  return p;
}

consensus::BrightweaveV4MatrixRelationProof prove_matrix_relation(const BrightweaveV4CubicPoint& point,
                                                                  const Ext& mask_value, const Ext& output_evaluation,
                                                                  std::vector<Ext> weight_table,
                                                                  std::vector<Ext> input_table, Transcript& transcript,
                                                                  const V4Shape& shape) {
  absorb_tag(transcript, "LanternHollow/Brightweave/V4/MatrixProof/v1");
  transcript.observe(output_evaluation);
  transcript.observe(mask_value);
  // E[l][k] = eq(layer point, l).
  const std::vector<Ext> layer_eq = field::eq_table(point.layer);
  const std::size_t common = std::size_t{1} << shape.column_bits();
  std::vector<Ext> layer_table(layer_eq.size() * common);
  // Entry k + common·l takes eq(layer point, l), so one layer weight covers all 2^column_bits
  // entries of that layer.
  for (std::size_t i = 0; i < layer_table.size(); ++i) layer_table[i] = layer_eq[i / common];
  // Σ W·A·E over the tables equals output − mask when the relation holds, and a product of three
  // multilinear tables has degree 3.
  SumcheckRun run = prove_sumcheck({std::move(weight_table), std::move(input_table), std::move(layer_table)},
                                   {{Ext::one(), {0, 1, 2}}}, 3, output_evaluation - mask_value, transcript);
  consensus::BrightweaveV4MatrixRelationProof proof;
  proof.sumcheck = std::move(run.proof);
  proof.output_evaluation = output_evaluation;
  proof.weight_evaluation = run.final_values[0];
  proof.input_evaluation = run.final_values[1];
  transcript.observe(proof.weight_evaluation);
  transcript.observe(proof.input_evaluation);
  return proof;
}

consensus::BrightweaveV4ShiftRelationProof prove_shift_relation(std::span<const Ext> layer_point,
                                                                const Ext& input_evaluation,
                                                                const Ext& boundary_evaluation,
                                                                std::vector<Ext> layer_activations,
                                                                Transcript& transcript, const V4Shape& shape) {
  absorb_tag(transcript, "LanternHollow/Brightweave/V4/ShiftProof/v1");
  transcript.observe(input_evaluation);
  transcript.observe(boundary_evaluation);
  const std::size_t layers = std::size_t{1} << shape.layer_bits();
  const std::vector<Ext> layer_eq = field::eq_table(layer_point);
  std::vector<Ext> next(layers, Ext::zero());  // T[j] = eq(r_l, j + 1); the last layer feeds nothing
  for (std::size_t j = 0; j + 1 < layers; ++j) next[j] = layer_eq[j + 1];
  // The claim moves layer 0's term across: a = eq(r_l, 0)·b + Σ_j S[j]·eq(r_l, j + 1), with the
  // last layer's activation weighted by zero.
  SumcheckRun run = prove_sumcheck({std::move(layer_activations), std::move(next)}, {{Ext::one(), {0, 1}}}, 2,
                                   input_evaluation - layer_eq[0] * boundary_evaluation, transcript);
  consensus::BrightweaveV4ShiftRelationProof proof;
  proof.sumcheck = std::move(run.proof);
  proof.boundary_evaluation = boundary_evaluation;
  // Only the activation table's final value is sent and absorbed.
  proof.evaluation = run.final_values[0];
  transcript.observe(proof.evaluation);
  return proof;
}

consensus::BrightweaveV4CubicRelationProof prove_cubic_relation(const BrightweaveV4CubicPoint& point,
                                                                std::vector<Ext> preactivations,
                                                                std::vector<Ext> activations, Transcript& transcript) {
  absorb_tag(transcript, "LanternHollow/Brightweave/V4/CubicProof/v1");
  // z joins the layer, row and column points in that order, matching the tables' (layer, row,
  // column) layout.
  std::vector<Ext> z = point.layer;
  z.insert(z.end(), point.row.begin(), point.row.end());
  z.insert(z.end(), point.column.begin(), point.column.end());
  // The terms state Σ eq(z, x)·(A(x) − P(x)³) = 0. Table 1 appears three times in the second term,
  // which raises the degree to 4.
  SumcheckRun run = prove_sumcheck({field::eq_table(z), std::move(preactivations), std::move(activations)},
                                   {{Ext::one(), {0, 2}}, {-Ext::one(), {0, 1, 1, 1}}}, 4, Ext::zero(), transcript);
  consensus::BrightweaveV4CubicRelationProof proof;
  proof.sumcheck = std::move(run.proof);
  // The indices follow the table list, where 1 is the preactivations and 2 the activations.
  proof.input_evaluation = run.final_values[1];
  proof.output_evaluation = run.final_values[2];
  transcript.observe(proof.input_evaluation);
  transcript.observe(proof.output_evaluation);
  return proof;
}

}  // namespace vask::verify::reference
