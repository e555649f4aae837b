/*
 * Verifies one bank's opening reduction. All shapes are checked before the transcript is touched.
 * The claims are then absorbed and batched with powers of α, and a sumcheck reduces the batched
 * claim to a single row point. The terminal value is recomputed from the prover's per-column
 * evaluations, which BaseFold then checks against the bank's two commitments. The `opening`
 * helpers supply the equality polynomial, the column combination and the batching powers used for
 * that terminal value.
 */
#include "verify/opening_reduction.h"

#include "field/poly.h"
#include "verify/basefold_verifier.h"
#include "verify/sumcheck.h"

namespace vask::verify {
namespace {

using Ext = kb31_extension_t;
using Kind = BrightweaveV4VerifierError::Kind;

// Wraps an error kind in the error side of the Result.
Err<BrightweaveV4VerifierError> fail(Kind kind) { return Err{BrightweaveV4VerifierError(kind)}; }

// Accepts only powers of two from 1 to kClaimsPerBank; 8 passes, while 0 and 6 do not.
bool is_claim_count(std::size_t n) { return n >= 1 && n <= V4Shape::kClaimsPerBank && (n & (n - 1)) == 0; }

}  // namespace

namespace opening {

// field::eq_eval gives no value when the lengths differ, and that is reported as OpeningShape.
Result<Ext, BrightweaveV4VerifierError> equality_evaluation(std::span<const Ext> x, std::span<const Ext> y) {
  auto v = field::eq_eval(x, y);
  if (!v) return fail(Kind::OpeningShape);
  return *v;
}

// With h coordinates the table has 2^h entries. Only the overlap with `evaluations` is summed, so
// extra entries on either side add nothing.
Ext evaluate_columns(std::span<const Ext> evaluations, std::span<const Ext> column_point) {
  const std::vector<Ext> table = field::eq_table(column_point);
  const std::size_t n = std::min(table.size(), evaluations.size());
  Ext acc = Ext::zero();
  for (std::size_t j = 0; j < n; ++j) acc += table[j] * evaluations[j];
  return acc;
}

Result<Ext, BrightweaveV4VerifierError> opening_terminal_evaluation(std::span<const BrightweaveV4OpeningClaim> claims,
                                                                    std::span<const Ext> coefficients,
                                                                    std::span<const Ext> row_point,
                                                                    std::span<const Ext> fixed_evaluations,
                                                                    std::span<const Ext> dynamic_evaluations) {
  if (claims.size() != coefficients.size()) return fail(Kind::OpeningShape);
  Ext acc = Ext::zero();
  for (std::size_t i = 0; i < claims.size(); ++i) {
    const auto& claim = claims[i];
    // The claim's kind selects whether its column point indexes the fixed or the dynamic
    // evaluations.
    const auto columns = claim.kind == BrightweaveV4OpeningClaimKind::Fixed ? fixed_evaluations : dynamic_evaluations;
    const Ext eq = VASK_TRY(equality_evaluation(claim.row_point, row_point));
    // Each claim adds c_i times its column combination times eq of its own row point with the
    // sumcheck point, which is the batched polynomial's value there.
    acc += coefficients[i] * evaluate_columns(columns, claim.column_point) * eq;
  }
  return acc;
}

// Filled from the back: c[n−1] = 1, c[n−2] = α, and so on; for n = 4 the result is α³, α², α, 1.
// An n of 0 gives an empty list.
std::vector<Ext> batching_coefficients(const Ext& alpha, std::size_t n) {
  std::vector<Ext> c(n, Ext::one());
  for (std::size_t i = n; i-- > 1;) c[i - 1] = c[i] * alpha;
  return c;
}

}  // namespace opening

Result<void, BrightweaveV4VerifierError> verify_brightweave_v4_opening_reduction(
    const BankCommitments& commitments, std::span<const BrightweaveV4OpeningClaim> claims,
    const BrightweaveV4OpeningReductionProof& proof, Transcript& transcript, const V4Shape& shape) {
  // Shape, before anything is absorbed.
  if (!is_claim_count(claims.size()) || proof.fixed_evaluations.size() != shape.weight_columns() ||
      proof.dynamic_evaluations.size() != shape.dynamic_columns())
    return fail(Kind::OpeningShape);
  // Fixed claims split at weight_column_bits and dynamic claims at dynamic_column_bits. Every row
  // point must have column_log_height coordinates, the number of BaseFold rounds.
  for (const auto& claim : claims) {
    const std::size_t head =
        claim.kind == BrightweaveV4OpeningClaimKind::Fixed ? shape.weight_column_bits() : shape.dynamic_column_bits();
    if (claim.row_point.size() != shape.column_log_height || claim.column_point.size() != head)
      return fail(Kind::OpeningShape);
  }

  // Everything a claim carries is absorbed before α is drawn, so α depends on every kind, point
  // and value.
  observe_tag(transcript, kV4OpeningReductionTag);
  transcript.observe(std::span<const kb31_t>(commitments[0]));
  transcript.observe(std::span<const kb31_t>(commitments[1]));
  transcript.observe_u64(claims.size());
  for (const auto& claim : claims) {
    transcript.observe_u64(static_cast<std::uint64_t>(claim.kind));
    for (const Ext& c : claim.column_point) transcript.observe(c);
    for (const Ext& c : claim.row_point) transcript.observe(c);
    transcript.observe(claim.value);
  }
  const Ext alpha = transcript.sample_extension();
  const std::vector<Ext> coefficients = opening::batching_coefficients(alpha, claims.size());

  Ext batched = Ext::zero();
  for (std::size_t i = 0; i < claims.size(); ++i) batched += coefficients[i] * claims[i].value;
  // The sumcheck's claimed sum must equal the α-batched claim values.
  if (batched != proof.sumcheck.claimed_sum) return fail(Kind::OpeningClaim);
  if (!verify_partial_sumcheck(proof.sumcheck, transcript, shape.opening_rounds(), V4Shape::kOpeningDegree))
    return fail(Kind::OpeningSumcheck);
  // The sumcheck's random point becomes the one row point at which every column is opened.
  const std::vector<Ext> row_point = proof.sumcheck.point;
  const Ext terminal = VASK_TRY(opening::opening_terminal_evaluation(
      claims, coefficients, row_point, proof.fixed_evaluations, proof.dynamic_evaluations));
  // Rejects when the evaluations do not reproduce the sumcheck's final value.
  if (terminal != proof.sumcheck.point_evaluation) return fail(Kind::OpeningTerminal);

  // The column evaluations enter the two linear checks above and the BaseFold batched claim.
  // They are observed here, after the terminal check and before the BaseFold batching challenges
  // are drawn, so the prover fixes them before it learns those challenges: the fixed, then the
  // dynamic evaluations (256 and 16 in production), in column order, four base coordinates each,
  // with no tag and no count.
  for (const Ext& v : proof.fixed_evaluations) transcript.observe(v);
  for (const Ext& v : proof.dynamic_evaluations) transcript.observe(v);

  // The fixed list is component 0 and the dynamic list component 1, matching the order of
  // `commitments`.
  const std::span<const Ext> evaluation_lists[2] = {proof.fixed_evaluations, proof.dynamic_evaluations};
  auto basefold = verify_basefold_evaluations(BasefoldVerifierConfig::for_shape(shape), commitments, row_point,
                                              evaluation_lists, proof.basefold, transcript);
  // The BaseFold reason is dropped; every BaseFold failure reports as Basefold.
  if (!basefold.ok()) return fail(Kind::Basefold);
  return ok_void;
}

}  // namespace vask::verify
