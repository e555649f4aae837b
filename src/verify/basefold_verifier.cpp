/*
 * Checks a BaseFold evaluation proof against a running transcript. `verify_basefold_evaluations`
 * first checks every proof shape without touching the transcript. It then replays the transcript
 * in order: batching grind, batching challenges, round messages with folding challenges, final
 * value, query proof of work and positions. Next it authenticates the component and fold openings
 * through `verify_merkle_paths` and folds each queried codeword value down to the final value. The
 * Merkle helpers hash one row into a leaf and compress upward with Poseidon2; the batched form
 * handles one tree level of every query at a time. The order of transcript calls matters, since
 * each sampled challenge depends on everything observed before it.
 */
#include "verify/basefold_verifier.h"

#include <string>
#include <vector>

#include "common/error.h"
#include "field/poly.h"
#include "field/poseidon2_batch.h"
#include "field/poseidon2_hash.h"
#include "field/two_adic.h"

namespace vask::verify {
namespace {

using Ext = kb31_extension_t;
using R = BasefoldRejection;

// Wraps a rejection reason in the error side of the Result.
Err<BasefoldRejection> reject(R why) { return Err{why}; }

// Copies the eight field elements of a digest into a Poseidon2 digest, so the two types can be
// compressed and compared.
field::Poseidon2Digest to_poseidon(const KbDigest& d) {
  field::Poseidon2Digest out{};
  for (int i = 0; i < 8; ++i) out.values[i] = d[static_cast<std::size_t>(i)];
  return out;
}
bool same(const field::Poseidon2Digest& a, const KbDigest& b) { return a == to_poseidon(b); }

// The inverse of the primitive 2^n-th root of unity 3^((p − 1)/2^n).
kb31_t inverse_root_of_unity(std::uint32_t n) { return field::two_adic_root_of_unity(n).inverse(); }

// True when the opening declares the expected width and log height and holds exactly one value row
// and one path per query, with `width` values per row and `log_height` siblings per path. The
// later loops index rows and paths by query relying on this.
bool opening_has_shape(const MerkleOpening& o, std::uint64_t width, std::uint32_t log_height, std::uint32_t queries) {
  return o.width == width && o.log_height == log_height && o.values.rows() == queries && o.values.cols() == width &&
         o.paths.rows() == queries && o.paths.cols() == log_height;
}

// Reads extension element `which` from a row as four base coordinates at offset 4·which: member 0
// is row[0..3], member 1 is row[4..7].
Ext pair_member(std::span<const kb31_t> row, std::size_t which) {
  const std::size_t o = 4 * which;
  return Ext::from_coeffs(row[o], row[o + 1], row[o + 2], row[o + 3]);
}

}  // namespace

// At each level the index's low bit places the node. An even index makes it the left child, so it
// goes first into compress. Example: index 5 (binary 101) with three siblings puts the node right,
// then left, then right.
bool verify_merkle_path(std::span<const kb31_t> values, std::uint64_t index, std::span<const KbDigest> path,
                        const KbDigest& root) {
  // The index must fit in path.size() bits. At 64 levels or more the shift would be undefined and
  // every 64-bit index fits, so the check is skipped there.
  if (path.size() < 64 && (index >> path.size()) != 0) return false;
  field::Poseidon2Digest node = field::leaf_hash(values);
  for (const KbDigest& sibling : path) {
    const field::Poseidon2Digest s = to_poseidon(sibling);
    node = (index & 1) == 0 ? field::poseidon2_compress(node, s) : field::poseidon2_compress(s, node);
    index >>= 1;
  }
  // Compared only after every sibling is consumed; an empty path compares the leaf hash itself
  // with the root.
  return same(node, root);
}

// A row count that differs from the index count is fatal rather than a false result, since rows
// and indices are paired by position.
std::vector<bool> verify_merkle_paths(const MerkleOpening& opening, std::span<const std::uint64_t> indices) {
  const std::size_t queries = indices.size();
  const std::size_t levels = opening.paths.cols();
  if (opening.values.rows() != queries || opening.paths.rows() != queries)
    fatal("verify_merkle_paths: one index per opened row is required");
  std::vector<bool> ok(queries);
  // The same range check as `verify_merkle_path`, recorded per query, so an out-of-range query is
  // still hashed and every batch keeps one entry per query.
  for (std::size_t q = 0; q < queries; ++q) ok[q] = levels >= 64 || (indices[q] >> levels) == 0;

  // All leaves at once, then one level of every path at a time, so the permutations run in batches.
  std::vector<field::Poseidon2Digest> node(queries), left(queries), right(queries);
  // Hashes all opened rows in one call, reading the elements row-major with cols() values per
  // leaf.
  field::leaf_hash_many(opening.values.elements(), opening.values.cols(), node);
  // A copy, because each level shifts every index right by one bit.
  std::vector<std::uint64_t> index(indices.begin(), indices.end());
  for (std::size_t k = 0; k < levels; ++k) {
    for (std::size_t q = 0; q < queries; ++q) {
      const field::Poseidon2Digest sibling = to_poseidon(opening.paths.at(q, k));
      // Same rule as the single-path check: a set low bit puts the current node on the right.
      const bool right_child = (index[q] & 1) != 0;
      left[q] = right_child ? sibling : node[q];
      right[q] = right_child ? node[q] : sibling;
      index[q] >>= 1;
    }
    // Compresses level k of all paths at once, replacing each node with its parent digest.
    field::poseidon2_compress_many(left, right, node);
  }
  // A query passes only when its index was in range and its computed root equals the opening's
  // root.
  for (std::size_t q = 0; q < queries; ++q) ok[q] = ok[q] && same(node[q], opening.merkle_root);
  return ok;
}

// Proof faults return a reason. Only an unsupported configuration is fatal: a codeword longer than
// the field's two-adic subgroup, or zero queries.
Result<void, BasefoldRejection> verify_basefold_evaluations(
    const BasefoldVerifierConfig& config, std::span<const KbDigest> commitments, std::span<const Ext> point,
    std::span<const std::span<const Ext>> evaluations, const BaseFoldEvaluationProof& proof, Transcript& transcript) {
  const std::uint32_t rounds = config.log_height;
  const std::uint32_t codeword_bits = config.codeword_log_height();
  if (codeword_bits > field::KB31_TWO_ADICITY || config.queries == 0)
    fatal("BaseFold verifier: unsupported configuration (codeword log height " + std::to_string(codeword_bits) + ")");

  // ---- shape ----
  if (commitments.size() != evaluations.size() || proof.component_openings.size() != commitments.size() ||
      point.size() != rounds || proof.round_messages.size() != rounds || proof.fold_commitments.size() != rounds ||
      proof.query_openings.size() != rounds)
    return reject(R::Shape);
  // The number of claimed values over all components; it sizes the batching challenge.
  std::uint64_t total_columns = 0;
  for (std::size_t j = 0; j < commitments.size(); ++j) {
    if (!opening_has_shape(proof.component_openings[j], evaluations[j].size(), codeword_bits, config.queries))
      return reject(R::Shape);
    total_columns += evaluations[j].size();
  }
  // Round r opens pair rows of the codeword folded r times, which has codeword_bits − 1 − r bits
  // of pair-row index. Each row is one pair of extension values.
  for (std::uint32_t r = 0; r < rounds; ++r)
    if (!opening_has_shape(proof.query_openings[r], consensus::V4Shape::kQueryOpeningWidth, codeword_bits - 1 - r,
                           config.queries))
      return reject(R::Shape);

  // ---- batching ----
  if (!transcript.check_witness(config.batching_grind_bits, proof.grinding_witness)) return reject(R::GrindingWitness);
  // Smallest b with 2^b ≥ total_columns; for example 272 columns give b = 9. eq_table then yields
  // 512 weights, of which only the first 272 are used.
  std::uint32_t batching_bits = 0;
  while ((std::uint64_t{1} << batching_bits) < total_columns) ++batching_bits;
  const std::vector<Ext> batching = field::eq_table(transcript.sample_point(batching_bits));
  Ext claim = Ext::zero();
  {
    // Numbers columns across components in order, the same numbering `column_offset` uses later
    // for the opened rows.
    std::size_t i = 0;
    for (auto list : evaluations)
      for (const Ext& v : list) claim += batching[i++] * v;
  }

  // ---- commit phase ----
  transcript.observe_u64(point.size());
  // Round r consumes coordinate rounds − 1 − r, so the last coordinate is folded first. With 3
  // rounds, r = 0, 1, 2 use point[2], point[1], point[0].
  std::vector<Ext> betas(rounds);
  for (std::uint32_t r = 0; r < rounds; ++r) {
    const Ext alpha = point[rounds - 1 - r];
    const auto& [f0, f1] = proof.round_messages[r];
    // The line through (0, f0) and (1, f1), evaluated at α, must give the current claim.
    if (f0 + alpha * (f1 - f0) != claim) return reject(R::RoundMessage);
    transcript.observe(f0);
    transcript.observe(f1);
    // The fold commitment is absorbed before β is sampled, so the prover commits to the folded
    // codeword before learning its challenge.
    transcript.observe(std::span<const kb31_t>(proof.fold_commitments[r]));
    betas[r] = transcript.sample_extension();
    // Applies the fold M'[x] = M[2x] + β·M[2x+1] to the two halves' sums f0 and f1.
    claim = f0 + betas[r] * f1;
  }
  // Absorbed before the query grind, so the positions depend on the final value.
  transcript.observe(proof.final_value);
  if (proof.final_value != claim) return reject(R::FinalValue);

  // ---- queries ----
  if (!transcript.check_witness(config.pow_bits, proof.pow_witness)) return reject(R::PowWitness);
  // Each position is a full index into the original codeword; round r uses it shifted right by r.
  std::vector<std::uint64_t> positions(config.queries);
  for (auto& q : positions) q = transcript.sample_bits(codeword_bits);

  // Batched codeword value at every position, from the component openings.
  std::vector<Ext> current(config.queries, Ext::zero());
  std::size_t column_offset = 0;
  for (std::size_t j = 0; j < commitments.size(); ++j) {
    const MerkleOpening& o = proof.component_openings[j];
    // Binds the opened root, with its log height and width, to the component's expected
    // commitment. A refused shape rejects like a mismatch.
    const auto bound = field::merkle_commitment(to_poseidon(o.merkle_root), o.log_height, o.width);
    if (!bound || !same(*bound, commitments[j])) return reject(R::ComponentCommitment);
    // Component rows are authenticated at the sampled positions themselves.
    const std::vector<bool> path_ok = verify_merkle_paths(o, positions);
    for (std::uint32_t q = 0; q < config.queries; ++q) {
      const auto row = o.values.row(q);
      if (!path_ok[q]) return reject(R::ComponentPath);
      // Adds Σ_c batching[offset + c]·row[c], the batched codeword value at this position, using
      // the same column numbering as the claim.
      for (std::size_t c = 0; c < row.size(); ++c) current[q] += batching[column_offset + c] * row[c];
    }
    // Advances by this component's width, which the shape check tied to its evaluation count.
    column_offset += o.width;
  }

  // Fold every position down the rounds.
  const kb31_t half = kb31_t::from_canonical(2).inverse();
  for (std::uint32_t r = 0; r < rounds; ++r) {
    const MerkleOpening& o = proof.query_openings[r];
    // The opening must be against the fold commitment absorbed for this round.
    if (o.merkle_root != proof.fold_commitments[r]) return reject(R::QueryRoot);
    const std::uint32_t pair_bits = codeword_bits - 1 - r;  // log2 of the pair rows of this round
    // This round's codeword has 2^(pair_bits + 1) entries, so its domain root is the 2^(pair_bits
    // + 1)-th one. Its inverse is computed once per round.
    const kb31_t inverse_root = inverse_root_of_unity(pair_bits + 1);
    std::vector<std::uint64_t> pairs(config.queries);
    // Dropping one more bit gives the pair row: entries 2t and 2t + 1 share row t.
    for (std::uint32_t q = 0; q < config.queries; ++q) pairs[q] = positions[q] >> r >> 1;
    const std::vector<bool> path_ok = verify_merkle_paths(o, pairs);
    for (std::uint32_t q = 0; q < config.queries; ++q) {
      // The low bit of the position within this round's codeword selects the member that must
      // equal the carried value. At r = 0 that value is the batched component value.
      const std::uint64_t position = positions[q] >> r;
      const std::uint64_t pair = pairs[q];
      const auto row = o.values.row(q);
      if (!path_ok[q]) return reject(R::QueryPath);
      const Ext a = pair_member(row, 0);
      const Ext b = pair_member(row, 1);
      // Position 6 must match a and position 7 must match b.
      if ((position & 1 ? b : a) != current[q]) return reject(R::QueryValue);
      // P_e(y^2) = (a + b)/2 and P_o(y^2) = (a − b)/(2y) with y the root at the pair's position.
      const kb31_t inverse_y = inverse_root.pow(field::reverse_bits(pair, pair_bits));
      // Forms P_e + β·P_o, the same fold the round's claim used, so an honest value becomes the
      // entry of the next folded codeword.
      current[q] = (a + b) * half + betas[r] * ((a - b) * (half * inverse_y));
    }
  }
  // After the last round, each query's value must equal the final value, which the round messages
  // already tied to the batched claim.
  for (const Ext& v : current)
    if (v != proof.final_value) return reject(R::FinalQuery);
  return ok_void;
}

}  // namespace vask::verify
