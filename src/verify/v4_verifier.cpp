/*
 * Checks a V4 transparent proof against its statement in a fixed order. Cheap checks on the
 * statement, the shapes, the byte range and the final-activation digest run first, then a
 * transcript is seeded from the statement and bound to every bank's fixed and dynamic commitments.
 * Bank by bank and repetition by repetition, the verifier samples points from that one shared
 * transcript, checks the matrix, shift and cubic relations, and gathers opening claims per bank. A
 * bank's opening is checked only after the next bank has added its boundary claims, and the last
 * bank's only after the final-activation points. Each call that reads the transcript advances it,
 * so the order of sampling and verification calls is part of what is checked.
 */
#include "verify/v4_verifier.h"

#include <algorithm>
#include <vector>

#include "common/error.h"
#include "consensus/v4_digests.h"
#include "field/poly.h"
#include "verify/opening_reduction.h"

namespace vask::verify {
namespace {

using Ext = kb31_extension_t;
using Kind = BrightweaveV4ProofError::Kind;

// Shorthand for returning a bare error of one kind from any ProofResult function.
Err<BrightweaveV4ProofError> fail(Kind kind) { return Err{BrightweaveV4ProofError(kind)}; }
// Adapters for VASK_TRY_MAP that turn relation and opening-reduction errors into the single proof
// error type through to_proof_error.
BrightweaveV4ProofError relation_failure(BrightweaveV4RelationError e) { return to_proof_error(std::move(e)); }
BrightweaveV4ProofError opening_failure(BrightweaveV4VerifierError e) { return to_proof_error(std::move(e)); }

// Mask index used for the initial activation; layer masks are derived from layers_per_bank·bank +
// l instead.
constexpr std::uint32_t kInputMaskIndex = 0xFFFFFFFFu;
// Inclusive upper bound on each base-input byte; a larger byte makes verification fail with
// Kind::Value.
constexpr std::uint8_t kMaxModelByte = 250;

// True when every byte is zero; the statement check rejects any required digest that is all zero.
bool all_zero(const Hash32& h) {
  return std::all_of(h.begin(), h.end(), [](std::uint8_t b) { return b == 0; });
}

// Derives the coefficients for one mask index and aborts the process, rather than returning an
// error, when their count differs from the count the shape declares, so callers index a list of
// the declared length.
std::vector<std::uint8_t> checked_mask(const Hash32& challenge_digest, std::uint32_t index, const V4Shape& shape) {
  std::vector<std::uint8_t> c = consensus::mask_coefficients(challenge_digest, index, shape.rows, shape.dimension);
  if (c.size() != shape.mask_coefficient_count()) fatal("the production V4 mask has exactly 20 coefficients");
  return c;
}

// Maps a signed integer into the field. In C++, % keeps the sign of v, so adding p and reducing
// again gives the canonical residue; for example v = −3 gives (−3 + p) % p = p − 3.
kb31_t small(std::int64_t v) {
  const std::int64_t p = field::KB31_MODULUS;
  return kb31_t::from_canonical(static_cast<std::uint32_t>(((v % p) + p) % p));
}

// True when no byte exceeds kMaxModelByte; an empty span passes.
bool base_input_in_range(ByteSpan base_input) {
  return std::all_of(base_input.begin(), base_input.end(), [](std::uint8_t b) { return b <= kMaxModelByte; });
}

// Σ_r eq(row, r)·Σ_c eq(column, c)·value(r, c): the multilinear extension at (row, column), with
// the equality table of the joined point factored into its row and column tables.
template <class ValueAt>
Ext evaluate_rows_columns(std::span<const Ext> row, std::span<const Ext> column, ValueAt value_at) {
  // eq_table expands a point into the weights eq(point, i) for every index i. The double loop
  // applies each row weight once to a column-weighted inner sum instead of forming the joined
  // table.
  const std::vector<Ext> rows = field::eq_table(row);
  const std::vector<Ext> columns = field::eq_table(column);
  Ext acc = Ext::zero();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    Ext inner = Ext::zero();
    for (std::size_t c = 0; c < columns.size(); ++c) inner += columns[c] * value_at(r, c);
    acc += rows[r] * inner;
  }
  return acc;
}

}  // namespace

// Each mask is affine in the bits of r and c, so its multilinear extension is the same affine form
// with each bit replaced by the matching point coordinate. Only the layer coordinate therefore
// needs an equality table; rows and columns need none.
ProofResult<Ext> brightweave_v4_mask_evaluation(const Hash32& challenge_digest, std::uint32_t bank,
                                                std::span<const Ext> layer, std::span<const Ext> row,
                                                std::span<const Ext> column, const V4Shape& shape) {
  const std::uint32_t row_bits = shape.row_bits();
  const std::uint32_t column_bits = shape.column_bits();
  // Rejects a bank beyond the shape and points of the wrong length before any of them is indexed.
  if (bank >= shape.banks || layer.size() != shape.layer_bits() || row.size() != row_bits ||
      column.size() != column_bits)
    return fail(Kind::Shape);
  const std::vector<Ext> table = field::eq_table(layer);
  Ext acc = Ext::zero();
  for (std::uint32_t l = 0; l < shape.layers_per_bank; ++l) {
    // The global layer index of layer l in this bank, which is the index the mask coefficients are
    // derived from.
    const std::vector<std::uint8_t> c = checked_mask(challenge_digest, shape.layers_per_bank * bank + l, shape);
    Ext m = Ext::from_base(kb31_t::from_canonical(c[0]));
    // Points are stored most significant coordinate first, so bit i of the row index is coordinate
    // row_bits−1−i; with 2 row bits, bit 0 reads row[1]. Coefficient c[1+i] weights row bit i, and
    // c[1+row_bits+j] weights column bit j.
    for (std::uint32_t i = 0; i < row_bits; ++i) m += row[row_bits - 1 - i] * kb31_t::from_canonical(c[1 + i]);
    for (std::uint32_t j = 0; j < column_bits; ++j)
      m += column[column_bits - 1 - j] * kb31_t::from_canonical(c[1 + row_bits + j]);
    // Weights this layer's mask value by eq(layer, l) and sums over the bank's layers.
    acc += table[l] * m;
  }
  return acc;
}

// Unlike the mask, the cubed value is not affine in the index bits, so its extension is computed
// by the full row-by-column sum over every base-input cell.
ProofResult<Ext> brightweave_v4_initial_activation_evaluation(const Hash32& challenge_digest, ByteSpan base_input,
                                                              std::span<const Ext> row, std::span<const Ext> column,
                                                              const V4Shape& shape) {
  const std::uint32_t row_bits = shape.row_bits();
  const std::uint32_t column_bits = shape.column_bits();
  if (base_input.size() != shape.base_input_bytes() || row.size() != row_bits || column.size() != column_bits)
    return fail(Kind::Shape);
  // The range check runs after the length check, so the byte scan only sees an input of the
  // expected size.
  if (!base_input_in_range(base_input)) return fail(Kind::Value);
  const std::vector<std::uint8_t> c = checked_mask(challenge_digest, kInputMaskIndex, shape);
  // The mask splits into a row part and a column part.
  std::vector<std::int64_t> row_mask(shape.rows, c[0]);
  // Each row starts from c[0] and adds c[1+i] for every set bit i; row 5 (binary 101) gets c[0] +
  // c[1] + c[3].
  for (std::uint32_t r = 0; r < shape.rows; ++r)
    for (std::uint32_t i = 0; i < row_bits; ++i)
      if ((r >> i) & 1) row_mask[r] += c[1 + i];
  // Column parts start at zero so that the constant c[0] is counted once, through the row part.
  std::vector<std::int64_t> column_mask(shape.dimension, 0);
  for (std::uint32_t col = 0; col < shape.dimension; ++col)
    for (std::uint32_t j = 0; j < column_bits; ++j)
      if ((col >> j) & 1) column_mask[col] += c[1 + row_bits + j];
  return evaluate_rows_columns(row, column, [&](std::size_t r, std::size_t col) {
    // Row-major cell index r·dimension + col.
    const std::int64_t x = base_input[r * shape.dimension + col];
    // The sum is formed in signed 64-bit arithmetic, where it may be negative, and small maps it
    // into the field before it is cubed.
    const kb31_t f = small(x - V4Shape::kModelByteOffset + row_mask[r] + column_mask[col]);
    return f * f * f;
  });
}

ProofResult<Ext> brightweave_v4_activation_evaluation(std::span<const kb31_t> values, std::span<const Ext> row,
                                                      std::span<const Ext> column, const V4Shape& shape) {
  // The value count and both point lengths must match the shape before values are read row-major.
  if (values.size() != shape.activation_values() || row.size() != shape.row_bits() ||
      column.size() != shape.column_bits())
    return fail(Kind::Shape);
  return evaluate_rows_columns(row, column,
                               [&](std::size_t r, std::size_t col) { return values[r * shape.dimension + col]; });
}

// A zero pin is refused first, so no identifier matches an all-zero pin, not even an all-zero
// identifier.
bool is_mainnet_network(const Hash32& network_id, const pins::Pins& pins) {
  return !pins::all_zero(pins.mainnet_network_id) &&
         std::equal(network_id.begin(), network_id.end(), pins.mainnet_network_id.begin());
}

Result<void, BrightweaveV4ProofError> verify_brightweave_v4_transparent_proof(
    const BrightweaveV4TranscriptStatement& statement, std::span<const KbDigest> fixed_commitments, ByteSpan base_input,
    const BrightweaveV4TransparentProof& proof, const V4Shape& shape, const pins::Pins& pins) {
  // 1. The statement against the pinned proof system.
  if (all_zero(statement.challenge.network_id) || statement.algorithm_version != consensus::kV4AlgorithmVersion ||
      statement.proof_version != consensus::kV4ProofVersion ||
      statement.proof_system_digest != consensus::brightweave_v4_proof_system_digest(pins) ||
      all_zero(statement.model_manifest_digest) || all_zero(statement.challenge_digest) ||
      all_zero(statement.final_activation_digest) || all_zero(statement.work_digest))
    return fail(Kind::Statement);
  // 2. Shapes. The bank and commitment counts are checked here too, so that nothing below can
  // index past a list.
  if (base_input.size() != shape.base_input_bytes() || proof.final_activation.size() != shape.activation_values() ||
      proof.banks.size() != shape.banks || fixed_commitments.size() != shape.banks)
    return fail(Kind::Shape);
  // 3. Model bytes.
  if (!base_input_in_range(base_input)) return fail(Kind::Value);
  // 4. The final activation against its digest.
  if (consensus::brightweave_v4_final_activation_digest(statement.challenge_digest, proof.final_activation) !=
      statement.final_activation_digest)
    return fail(Kind::FinalActivationDigest);

  // 5. Transcript.
  Transcript transcript = brightweave_v4_transcript(statement);
  // Dynamic commitments are collected in bank order and bound after the fixed ones; the transcript
  // state, and so every later challenge, depends on this order.
  std::vector<KbDigest> dynamic_commitments;
  for (const auto& bank : proof.banks) dynamic_commitments.push_back(bank.dynamic_commitment);
  bind_brightweave_v4_commitments(transcript, fixed_commitments, dynamic_commitments);
  // One claim list per bank, filled by the relation checks below and consumed by that bank's
  // opening verification.
  std::vector<std::vector<BrightweaveV4OpeningClaim>> claims(shape.banks);

  // Finalizes one bank's claims and checks its opening reduction against that bank's fixed and
  // dynamic commitments. It reads the shared transcript, so the point where it is called fixes
  // which challenges it sees.
  auto verify_opening = [&](std::uint32_t bank) -> Result<void, BrightweaveV4ProofError> {
    VASK_TRY_MAP(finalize_brightweave_v4_bank_opening_claims(claims[bank]), relation_failure);
    const BankCommitments commitments{fixed_commitments[bank], proof.banks[bank].dynamic_commitment};
    VASK_TRY_MAP(verify_brightweave_v4_opening_reduction(commitments, claims[bank], proof.banks[bank].opening,
                                                         transcript, shape),
                 opening_failure);
    return ok_void;
  };

  // 6. Relations bank by bank; a bank's opening follows the next bank's relations.
  for (std::uint32_t b = 0; b < shape.banks; ++b) {
    for (std::uint32_t e = 0; e < V4Shape::kRepetitions; ++e) {
      const auto& rep = proof.banks[b].repetitions[e];
      // Each repetition samples its matrix point after the previous repetition's checks, so
      // reordering these calls would change every later point.
      const BrightweaveV4CubicPoint p =
          VASK_TRY_MAP(sample_brightweave_v4_matrix_point(transcript, b, e, shape), relation_failure);
      // The mask value at the sampled point is computed here from the challenge digest; it is not
      // taken from the proof.
      const Ext mask =
          VASK_TRY(brightweave_v4_mask_evaluation(statement.challenge_digest, b, p.layer, p.row, p.column, shape));
      VASK_TRY_MAP(verify_brightweave_v4_matrix_relation(p, mask, rep.matrix, transcript, shape), relation_failure);
      // The layer where the matrix relation ends is the point from which the shift relation
      // starts.
      const Point terminal_layer =
          VASK_TRY_MAP(brightweave_v4_matrix_terminal_layer(rep.matrix, shape), relation_failure);
      VASK_TRY_MAP(verify_brightweave_v4_shift_relation(terminal_layer, rep.matrix.input_evaluation, rep.shift,
                                                        transcript, shape),
                   relation_failure);
      auto matrix_claims = VASK_TRY_MAP(brightweave_v4_matrix_opening_claims(p, rep.matrix, shape), relation_failure);
      claims[b].insert(claims[b].end(), matrix_claims.begin(), matrix_claims.end());
      claims[b].push_back(
          VASK_TRY_MAP(brightweave_v4_shift_opening_claim(p, rep.matrix, rep.shift, shape), relation_failure));
      const BrightweaveV4BoundaryPoint boundary =
          VASK_TRY_MAP(brightweave_v4_shift_boundary_point(p, rep.matrix, shape), relation_failure);
      // A boundary claim refers to the previous bank's activations, so bank b's claim goes into
      // bank b−1's list. Bank 0 has no previous bank, so its boundary value is instead compared
      // with the initial activation computed from the base input.
      if (b > 0) {
        claims[b - 1].push_back(VASK_TRY_MAP(
            brightweave_v4_shift_boundary_opening_claim(p, rep.matrix, rep.shift, shape), relation_failure));
      } else {
        const Ext initial = VASK_TRY(brightweave_v4_initial_activation_evaluation(
            statement.challenge_digest, base_input, boundary.row, boundary.column, shape));
        if (initial != rep.shift.boundary_evaluation) return fail(Kind::Value);
      }
      const BrightweaveV4CubicPoint c =
          VASK_TRY_MAP(sample_brightweave_v4_cubic_point(transcript, b, e, shape), relation_failure);
      VASK_TRY_MAP(verify_brightweave_v4_cubic_relation(c, rep.cubic, transcript, shape), relation_failure);
      auto cubic_claims = VASK_TRY_MAP(brightweave_v4_cubic_opening_claims(rep.cubic, shape), relation_failure);
      claims[b].insert(claims[b].end(), cubic_claims.begin(), cubic_claims.end());
    }
    // Bank b−1 is opened only now, after bank b has added its boundary claims; opening it earlier
    // would verify its opening without them.
    if (b > 0) VASK_TRY(verify_opening(b - 1));
  }

  // 7. The final points on the last bank's activations.
  const std::uint32_t last = shape.banks - 1;
  // Each final point ties the last bank's committed activations to proof.final_activation, which
  // step 4 has already matched to the statement's digest.
  for (std::uint32_t index = 0; index < V4Shape::kRepetitions; ++index) {
    const BrightweaveV4BoundaryPoint f =
        VASK_TRY_MAP(sample_brightweave_v4_final_point(transcript, index, shape), relation_failure);
    const Ext v = VASK_TRY(brightweave_v4_activation_evaluation(proof.final_activation, f.row, f.column, shape));
    claims[last].push_back(VASK_TRY_MAP(brightweave_v4_last_activation_opening_claim(f, v, shape), relation_failure));
  }
  // 8. The last bank's opening.
  VASK_TRY(verify_opening(last));
  return ok_void;
}

}  // namespace vask::verify
