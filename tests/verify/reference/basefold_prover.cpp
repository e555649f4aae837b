/*
 * Builds a BaseFold evaluation proof on the host from committed components. Component::commit
 * Reed-Solomon encodes each base column with rs_encode and commits the codeword rows in a
 * MerkleTree. prove_basefold weights all columns of the given components with eq values into one
 * table and runs one fold round per point coordinate; each round sends two values and the Merkle
 * root of the paired current codeword. It then opens every component tree and every round tree at
 * one shared set of query positions. Absorptions and samples happen in the order written, so
 * reordering them changes every later challenge.
 */
#include <string>

#include "common/error.h"
#include "field/poly.h"
#include "reference/basefold.h"

namespace vask::verify::reference {
namespace {

// Returns k with 2^k = n; any other n, zero included, is fatal: for n = 0 the loop stops at k = 0
// and 1 ≠ 0.
std::uint32_t log2_exact(std::size_t n) {
  std::uint32_t k = 0;
  while ((std::size_t{1} << k) < n) ++k;
  if ((std::size_t{1} << k) != n) fatal("reference: " + std::to_string(n) + " is not a power of two");
  return k;
}

// Reverses the low `bits` bits of v, so with bits = 3, v = 1 (001) gives 4 (100); higher bits of v
// are ignored.
std::size_t bit_reverse(std::size_t v, std::uint32_t bits) {
  std::size_t r = 0;
  for (std::uint32_t i = 0; i < bits; ++i)
    if ((v >> i) & 1) r |= std::size_t{1} << (bits - 1 - i);
  return r;
}

// rs_encode and fold_codeword both raise this element to bit-reversed exponents, so they must use
// the same log_n for the points of one codeword to line up.
kb31_t root_of_unity(std::uint32_t log_n) { return kb31_t::from_canonical(3).pow((field::KB31_MODULUS - 1) >> log_n); }

field::Poseidon2Digest to_poseidon(const KbDigest& d) {
  field::Poseidon2Digest p{};
  for (int i = 0; i < 8; ++i) p.values[i] = d[static_cast<std::size_t>(i)];
  return p;
}
KbDigest from_poseidon(const field::Poseidon2Digest& p) {
  KbDigest d;
  for (int i = 0; i < 8; ++i) d[static_cast<std::size_t>(i)] = p.values[i];
  return d;
}

// Rows of a codeword of extension values as pairs (entries 2i, 2i + 1; 8 base values each).
std::vector<std::vector<kb31_t>> pair_rows(std::span<const Ext> codeword) {
  // Each row holds entries 2i and 2i + 1 side by side, so round trees open both halves of a fold
  // pair with one leaf.
  std::vector<std::vector<kb31_t>> rows(codeword.size() / 2);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t h = 0; h < 2; ++h)
      for (const kb31_t& c : codeword[2 * i + h].c) rows[i].push_back(c);
  return rows;
}

}  // namespace

std::vector<Ext> rs_encode(std::span<const Ext> coeffs, std::uint32_t log_blowup) {
  // The codeword is 2^log_blowup times the coefficient count: 4 coefficients with log_blowup 1
  // give 8 evaluations.
  const std::uint32_t log_n = log2_exact(coeffs.size()) + log_blowup;
  const std::size_t n = std::size_t{1} << log_n;
  const kb31_t w = root_of_unity(log_n);
  std::vector<Ext> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    // Entries 2t and 2t + 1 get exponents differing by 2^(log_n − 1), the pairing fold_codeword
    // relies on.
    const kb31_t x = w.pow(bit_reverse(j, log_n));
    // Horner's rule runs from the highest coefficient down; the `i-- > 0` form reaches index 0
    // without unsigned wraparound.
    Ext acc = Ext::zero();
    for (std::size_t i = coeffs.size(); i-- > 0;) acc = acc * x + coeffs[i];
    out[j] = acc;
  }
  return out;
}

std::vector<Ext> fold_codeword(std::span<const Ext> codeword, const Ext& beta) {
  // Entry t of the folded word is P'(y^2) for the y of entries 2t (P(y)) and 2t + 1 (P(−y)):
  // P_even(y^2) = (P(y) + P(−y))/2, P_odd(y^2) = (P(y) − P(−y))/(2y).
  const std::uint32_t log_n = log2_exact(codeword.size());
  const kb31_t w = root_of_unity(log_n);
  const kb31_t two_inverse = kb31_t::from_canonical(2).inverse();
  std::vector<Ext> out(codeword.size() / 2);
  for (std::size_t t = 0; t < out.size(); ++t) {
    // y must be the same point rs_encode used for entry 2t at this log_n, or the fold reads the
    // wrong pairs.
    const kb31_t y = w.pow(bit_reverse(2 * t, log_n));
    const Ext even = (codeword[2 * t] + codeword[2 * t + 1]) * two_inverse;
    const Ext odd = (codeword[2 * t] - codeword[2 * t + 1]) * (two_inverse * y.inverse());
    // This is the codeword of P_even + β·P_odd, the same fold prove_basefold applies to its
    // coefficient table.
    out[t] = even + beta * odd;
  }
  return out;
}

MerkleTree::MerkleTree(std::vector<std::vector<kb31_t>> rows) : rows_(std::move(rows)) {
  // A row count that is zero or not a power of two is fatal before the heap is sized.
  log_height_ = log2_exact(rows_.size());
  const std::size_t leaves = rows_.size();
  // There are 2·leaves − 1 nodes, so 4 leaves give nodes 0..6 with the leaves at 3..6.
  heap_.assign(2 * leaves - 1, field::Poseidon2Digest{});
  // The leaves, then each level from the bottom up, in batches of independent hashes.
  std::vector<kb31_t> flat;
  flat.reserve(leaves * width());
  for (const auto& row : rows_) {
    // Every row must have row 0's width because the leaf hasher takes one fixed width.
    if (row.size() != width()) fatal("reference: Merkle rows of different widths");
    flat.insert(flat.end(), row.begin(), row.end());
  }
  // Leaf hashes fill the last `leaves` slots, from index leaves − 1.
  field::leaf_hash_many(flat, width(), std::span(heap_).subspan(leaves - 1, leaves));
  std::vector<field::Poseidon2Digest> left, right;
  // count runs leaves/2, …, 1. With 4 leaves, nodes 1..2 come from 3..6, then the root from 1..2.
  // With 1 leaf the loop is skipped and the root is the leaf hash.
  for (std::size_t count = leaves / 2; count >= 1; count /= 2) {
    const std::size_t first = count - 1;  // the level's first node; its children start at 2·first + 1
    left.resize(count);
    right.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      left[k] = heap_[2 * (first + k) + 1];
      right[k] = heap_[2 * (first + k) + 2];
    }
    // Each parent is compressed from its left child then its right child, so the child order
    // determines the digest.
    field::poseidon2_compress_many(left, right, std::span(heap_).subspan(first, count));
  }
  root_ = from_poseidon(heap_[0]);
}

KbDigest MerkleTree::node(std::size_t i) const { return from_poseidon(heap_.at(i)); }

KbDigest MerkleTree::commitment() const {
  // The commitment covers the tree's height and width as well as its root.
  return from_poseidon(*field::merkle_commitment(to_poseidon(root_), log_height_, width()));
}

MerkleOpening MerkleTree::open(std::span<const std::uint64_t> indices) const {
  MerkleOpening o;
  o.width = static_cast<std::uint32_t>(width());
  o.log_height = log_height_;
  o.merkle_root = root_;
  o.values = consensus::RowMajorMatrix<kb31_t>(indices.size(), width());
  o.paths = consensus::RowMajorMatrix<KbDigest>(indices.size(), log_height_);
  for (std::size_t q = 0; q < indices.size(); ++q) {
    for (std::size_t c = 0; c < width(); ++c) o.values.at(q, c) = rows_[indices[q]][c];
    // The walk starts at the leaf and records one sibling per level below the root, so each path
    // has log_height digests.
    std::size_t node = (std::size_t{1} << log_height_) - 1 + indices[q];
    for (std::uint32_t k = 0; k < log_height_; ++k) {
      // The sibling of 1 is 2 and of 3 is 4, since ((3 − 1) ^ 1) + 1 = 4; the parent (node − 1)/2
      // then maps 4 to 1.
      const std::size_t sibling = ((node - 1) ^ 1) + 1;
      o.paths.at(q, k) = from_poseidon(heap_[sibling]);
      node = (node - 1) / 2;
    }
  }
  return o;
}

Component Component::commit(std::vector<std::vector<kb31_t>> columns, std::uint32_t log_blowup) {
  std::vector<std::vector<Ext>> codewords;
  for (const auto& column : columns) {
    std::vector<Ext> coeffs(column.size());
    for (std::size_t i = 0; i < column.size(); ++i) coeffs[i] = Ext::from_base(column[i]);
    codewords.push_back(rs_encode(coeffs, log_blowup));
  }
  // Row j holds position j of every column's codeword, and at(0) throws on an empty column list.
  // Only coordinate 0 is kept, since base coefficients at base points give base values.
  std::vector<std::vector<kb31_t>> rows(codewords.at(0).size());
  for (std::size_t j = 0; j < rows.size(); ++j)
    for (const auto& word : codewords) rows[j].push_back(word[j].c[0]);
  return Component{std::move(columns), MerkleTree(std::move(rows))};
}

std::vector<Ext> evaluate_columns_at(const std::vector<std::vector<kb31_t>>& columns, std::span<const Ext> point) {
  std::vector<Ext> out;
  for (const auto& column : columns) out.push_back(*field::mle_eval(column, point));
  return out;
}

BaseFoldEvaluationProof prove_basefold(const BasefoldVerifierConfig& config,
                                       std::span<const Component* const> components, std::span<const Ext> point,
                                       Transcript& transcript, std::optional<BasefoldWitnesses> witnesses) {
  BaseFoldEvaluationProof proof;
  // Every column must have this length, because poly reads `height` entries from each one.
  const std::size_t height = std::size_t{1} << config.log_height;
  std::vector<const std::vector<kb31_t>*> columns;
  for (const Component* c : components)
    for (const auto& column : c->columns) columns.push_back(&column);

  proof.grinding_witness =
      grind(transcript, config.batching_grind_bits, witnesses ? std::optional(witnesses->batching) : std::nullopt);
  // b is the ceiling of log2 of the column count, so 3 columns give b = 2 and 4 eq weights, with
  // the fourth unused.
  std::uint32_t b = 0;
  while ((std::size_t{1} << b) < columns.size()) ++b;
  const std::vector<Ext> batching = field::eq_table(transcript.sample_point(b));

  std::vector<Ext> poly(height, Ext::zero());
  Ext claim = Ext::zero();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // poly and claim use the same weights, so claim is poly's multilinear value at point.
    for (std::size_t x = 0; x < height; ++x) poly[x] += batching[i] * (*columns[i])[x];
    claim += batching[i] * *field::mle_eval(*columns[i], point);
  }
  std::vector<Ext> codeword = rs_encode(poly, config.log_blowup);

  // The point length is absorbed before the rounds, and there is one round per coordinate.
  transcript.observe(kb31_t::from_canonical(static_cast<std::uint32_t>(point.size())));
  std::vector<MerkleTree> round_trees;
  std::vector<Ext> remaining(point.begin(), point.end());
  while (!remaining.empty()) {
    // Rounds take coordinates from the last one back, and each fold pairs entries 2x and 2x + 1.
    const Ext alpha = remaining.back();
    remaining.pop_back();
    std::vector<Ext> at_zero = remaining;
    at_zero.push_back(Ext::zero());
    const Ext f0 = *field::mle_eval(poly, at_zero);
    // f1 is chosen so that (1 − α)·f0 + α·f1 = claim. With f0 = 2, claim = 5 and α = 3, f1 = 3,
    // and (−2)·2 + 3·3 = 5.
    const Ext f1 = f0 + (claim - f0) * alpha.inverse();
    proof.round_messages.push_back({f0, f1});
    transcript.observe(f0);
    transcript.observe(f1);
    // The round tree commits the codeword from before this round's fold.
    round_trees.emplace_back(pair_rows(codeword));
    proof.fold_commitments.push_back(round_trees.back().root());
    transcript.observe(std::span<const kb31_t>(round_trees.back().root()));
    const Ext beta = transcript.sample_extension();
    std::vector<Ext> folded(poly.size() / 2);
    for (std::size_t x = 0; x < folded.size(); ++x) folded[x] = poly[2 * x] + beta * poly[2 * x + 1];
    // Larger words are encoded again; the last few are folded in place, as the prover does.
    codeword = folded.size() > 8 ? rs_encode(folded, config.log_blowup) : fold_codeword(codeword, beta);
    poly = std::move(folded);
    // The folded table's value at the remaining coordinates is f0 + β times poly's value with the
    // last coordinate set to 1. That value equals f1 when the claim held.
    claim = f0 + beta * f1;
  }
  // After every coordinate is folded, poly has one entry, and entry 0 of the codeword carries that
  // constant.
  proof.final_value = codeword[0];
  transcript.observe(proof.final_value);

  // This second grind runs after the final value is observed, so the query positions depend on
  // every commitment.
  proof.pow_witness = grind(transcript, config.pow_bits, witnesses ? std::optional(witnesses->query) : std::nullopt);
  std::vector<std::uint64_t> positions(config.queries);
  for (auto& q : positions) q = transcript.sample_bits(config.codeword_log_height());
  for (const Component* c : components) proof.component_openings.push_back(c->tree.open(positions));
  for (const MerkleTree& tree : round_trees) {
    // Each round halves the codeword and pairs its entries, so round i opens leaf position >> (i +
    // 1); position 13 opens 6, then 3, then 1.
    for (auto& q : positions) q >>= 1;
    proof.query_openings.push_back(tree.open(positions));
  }
  return proof;
}

}  // namespace vask::verify::reference
