// Host reference prover: Reed-Solomon encoding, Merkle commitments, the BaseFold prover and the
// opening reduction of one bank. Test support only, never linked into a program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "consensus/v4_proof_records.h"
#include "field/poseidon2_batch.h"
#include "field/poseidon2_hash.h"
#include "reference/relations.h"
#include "verify/basefold_verifier.h"

namespace vask::verify::reference {

using consensus::BaseFoldEvaluationProof;
using consensus::BrightweaveV4OpeningReductionProof;
using consensus::MerkleOpening;
// ---------------------------------------------------------------------------------------------
// Reed-Solomon and Merkle.

// Evaluations of Σ_i coeffs[i]·X^i on the subgroup of order 2^(log2 n + log_blowup), in
// bit-reversed order.
std::vector<Ext> rs_encode(std::span<const Ext> coeffs, std::uint32_t log_blowup);
// The even/odd fold of a codeword with β: the codeword of P_even + β·P_odd.
std::vector<Ext> fold_codeword(std::span<const Ext> codeword, const Ext& beta);

class MerkleTree {
 public:
  // Row i of `rows` (each of the same width) is leaf i; the row count is a power of two.
  explicit MerkleTree(std::vector<std::vector<kb31_t>> rows);
  const KbDigest& root() const { return root_; }
  std::uint32_t log_height() const { return log_height_; }
  std::size_t width() const { return rows_.empty() ? 0 : rows_[0].size(); }
  KbDigest commitment() const;  // Poseidon2(root ‖ sponge(log height, width))
  MerkleOpening open(std::span<const std::uint64_t> indices) const;
  // The rows as committed, and the whole tree as a heap: node 0 the root, the children of node
  // i at 2i + 1 and 2i + 2, the leaf of row r at 2^log_height - 1 + r.
  const std::vector<std::vector<kb31_t>>& rows() const { return rows_; }
  std::size_t node_count() const { return heap_.size(); }
  KbDigest node(std::size_t i) const;

 private:
  std::vector<std::vector<kb31_t>> rows_;
  std::vector<field::Poseidon2Digest> heap_;
  std::uint32_t log_height_ = 0;
  KbDigest root_{};
};

// A committed matrix of columns: each column (2^log_height values) is encoded and the codeword
// rows are committed.
struct Component {
  std::vector<std::vector<kb31_t>> columns;
  MerkleTree tree;
  static Component commit(std::vector<std::vector<kb31_t>> columns, std::uint32_t log_blowup);
};

// The two proof-of-work witnesses of a BaseFold proof made elsewhere.
struct BasefoldWitnesses {
  kb31_t batching;
  kb31_t query;
};

// Proves that every column of every component takes its multilinear value at `point`; returns the
// proof (the claims are the columns' true evaluations). With `witnesses`, those are checked and
// used instead of the first passing ones.
BaseFoldEvaluationProof prove_basefold(const BasefoldVerifierConfig& config,
                                       std::span<const Component* const> components, std::span<const Ext> point,
                                       Transcript& transcript,
                                       std::optional<BasefoldWitnesses> witnesses = std::nullopt);

// The evaluations of a list of base columns at a point.
std::vector<Ext> evaluate_columns_at(const std::vector<std::vector<kb31_t>>& columns, std::span<const Ext> point);

// ---------------------------------------------------------------------------------------------
// Opening reduction of one bank: claims on the fixed component (W_b columns) and the dynamic one.
// With `witnesses`, its BaseFold proof uses those (checked) instead of the first passing ones.
BrightweaveV4OpeningReductionProof prove_opening_reduction(const Component& fixed, const Component& dynamic,
                                                           std::span<const BrightweaveV4OpeningClaim> claims,
                                                           Transcript& transcript, const V4Shape& shape,
                                                           std::optional<BasefoldWitnesses> witnesses = std::nullopt);

}  // namespace vask::verify::reference
