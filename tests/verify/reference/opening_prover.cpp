/*
 * Reduces one bank's opening claims on the fixed and dynamic components to a single point, then
 * proves the columns there with BaseFold. After a tag, both commitments and every claim are
 * absorbed. A challenge γ then weights the claims into one degree-2 sumcheck over pairs of a row
 * table and an eq table of the row point. Every column is evaluated at the sumcheck's final point;
 * those values are absorbed and the point is passed to prove_basefold.
 */
#include "field/poly.h"
#include "reference/basefold.h"

namespace vask::verify::reference {

BrightweaveV4OpeningReductionProof prove_opening_reduction(const Component& fixed, const Component& dynamic,
                                                           std::span<const BrightweaveV4OpeningClaim> claims,
                                                           Transcript& transcript, const V4Shape& shape,
                                                           std::optional<BasefoldWitnesses> witnesses) {
  absorb_tag(transcript, "LanternHollow/Brightweave/V4/OpeningReduction/v2");
  const KbDigest fixed_commitment = fixed.tree.commitment();
  const KbDigest dynamic_commitment = dynamic.tree.commitment();
  transcript.observe(std::span<const kb31_t>(fixed_commitment));
  transcript.observe(std::span<const kb31_t>(dynamic_commitment));
  transcript.observe(kb31_t::from_canonical(static_cast<std::uint32_t>(claims.size())));
  for (const auto& claim : claims) {
    // The kind is absorbed as 1 for Dynamic and 0 otherwise, the same split that picks the columns
    // below.
    transcript.observe(claim.kind == BrightweaveV4OpeningClaimKind::Dynamic ? kb31_t::one() : kb31_t::zero());
    for (const Ext& c : claim.column_point) transcript.observe(c);
    for (const Ext& c : claim.row_point) transcript.observe(c);
    transcript.observe(claim.value);
  }
  const Ext gamma = transcript.sample_extension();

  // Row polynomials R_i(x) = w_i·Σ_c eq(column point_i, c)·column_c(x), w_i = γ^(n−1−i).
  std::vector<std::vector<Ext>> tables;
  std::vector<ProductTerm> terms;
  Ext total = Ext::zero();
  const std::size_t height = std::size_t{1} << shape.column_log_height;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    // Weights count down from γ^(n−1), so three claims get γ², γ and 1.
    const Ext weight = gamma.pow(claims.size() - 1 - i);
    const auto& columns = claims[i].kind == BrightweaveV4OpeningClaimKind::Fixed ? fixed.columns : dynamic.columns;
    const std::vector<Ext> column_eq = field::eq_table(claims[i].column_point);
    std::vector<Ext> row_poly(height, Ext::zero());
    // column_eq has 2^|column point| entries, and that must cover every column of the chosen
    // component.
    for (std::size_t c = 0; c < columns.size(); ++c)
      for (std::size_t x = 0; x < height; ++x) row_poly[x] += weight * column_eq[c] * columns[c][x];
    // Term i multiplies table 2i (the row polynomial) with table 2i + 1 (eq of the row point). Its
    // sum is w_i times the claimed value when the claim holds.
    terms.push_back({Ext::one(), {tables.size(), tables.size() + 1}});
    tables.push_back(std::move(row_poly));
    tables.push_back(field::eq_table(claims[i].row_point));
    total += weight * claims[i].value;
  }
  SumcheckRun run = prove_sumcheck(std::move(tables), terms, 2, total, transcript);

  BrightweaveV4OpeningReductionProof proof;
  // Both components are evaluated at the sumcheck's final point, which is the point BaseFold then
  // proves.
  proof.fixed_evaluations = evaluate_columns_at(fixed.columns, run.proof.point);
  proof.dynamic_evaluations = evaluate_columns_at(dynamic.columns, run.proof.point);
  // The evaluations are observed before the BaseFold prover runs (its transcript starts with the
  // batching grind): fixed, then dynamic, column order, each as its base coordinates c0..c3.
  for (const auto* list : {&proof.fixed_evaluations, &proof.dynamic_evaluations})
    for (const Ext& v : *list)
      for (const kb31_t& coordinate : v.c) transcript.observe(coordinate);
  const Component* components[2] = {&fixed, &dynamic};
  proof.basefold =
      prove_basefold(BasefoldVerifierConfig::for_shape(shape), components, run.proof.point, transcript, witnesses);
  proof.sumcheck = std::move(run.proof);
  return proof;
}

}  // namespace vask::verify::reference
