// The in-memory records of a V4 transparent proof and of its per-bank opening reductions.
//
// Field values are held as the field service keeps them (Montgomery words); the codecs in
// consensus/v4_opening_codec.h and consensus/v4_proof_codec.h convert to and from the canonical
// u32 encoding. Every record owns all of its lists, so copying a record copies it deeply: the
// prover's self-check damages copies and never the proof they were taken from.
//
// The records carry no sizes of their own beyond their lists: every count is fixed by the V4
// shape (consensus/v4_shape.h) and checked by the codecs' `validate_shape`. The order of their
// values and the count of each list are written once, in consensus/v4_proof_layout.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "consensus/v4_shape.h"
#include "field/extension.h"
#include "field/koala_bear.h"

namespace vask::consensus {

using field::kb31_extension_t;
using field::kb31_t;

// A digest of the proof system: 8 KoalaBear values.
using KbDigest = std::array<kb31_t, 8>;

// A matrix stored row after row. It always has exactly two dimensions and exactly
// rows x cols elements: there is no way to build or resize one whose storage disagrees with
// its dimensions, so writers never need to trust a separate count.
template <class T>
class RowMajorMatrix {
 public:
  RowMajorMatrix() = default;
  RowMajorMatrix(std::size_t rows, std::size_t cols, const T& fill = T{})
      : rows_(rows), cols_(cols), data_(rows * cols, fill) {}

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }

  T& at(std::size_t row, std::size_t col) { return data_[row * cols_ + col]; }
  const T& at(std::size_t row, std::size_t col) const { return data_[row * cols_ + col]; }
  std::span<T> row(std::size_t r) { return std::span<T>(data_).subspan(r * cols_, cols_); }
  std::span<const T> row(std::size_t r) const { return std::span<const T>(data_).subspan(r * cols_, cols_); }
  // All elements in storage order (row after row).
  std::span<T> elements() { return data_; }
  std::span<const T> elements() const { return data_; }

  bool operator==(const RowMajorMatrix&) const = default;

 private:
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::vector<T> data_;
};

// One sumcheck proof: round polynomials (extension coefficients, constant term first), the
// claimed sum, the point (one extension element per round) and the evaluation at the point.
struct SumcheckProof {
  std::vector<std::vector<kb31_extension_t>> round_polynomials;
  kb31_extension_t claimed_sum{};
  std::vector<kb31_extension_t> point;
  kb31_extension_t point_evaluation{};

  bool operator==(const SumcheckProof&) const = default;
};

// The opened rows of one committed matrix at the query positions, with their authentication.
struct MerkleOpening {
  RowMajorMatrix<kb31_t> values;  // queries x width
  KbDigest merkle_root{};
  RowMajorMatrix<KbDigest> paths;  // queries x log_height
  // The declared dimensions (in memory only; the encoding takes them from the shape).
  std::uint32_t log_height = 0;
  std::uint32_t width = 0;

  bool operator==(const MerkleOpening&) const = default;
};

struct BaseFoldEvaluationProof {
  std::vector<std::array<kb31_extension_t, 2>> round_messages;
  std::vector<KbDigest> fold_commitments;
  std::vector<MerkleOpening> component_openings;  // the fixed component, then the dynamic one
  std::vector<MerkleOpening> query_openings;      // one per fold round, in round order
  kb31_extension_t final_value{};
  kb31_t pow_witness{};       // the query proof-of-work witness, checked after final_value
  kb31_t grinding_witness{};  // the batching grind witness, checked before anything else

  bool operator==(const BaseFoldEvaluationProof&) const = default;
};

struct BrightweaveV4OpeningReductionProof {
  SumcheckProof sumcheck;
  std::vector<kb31_extension_t> fixed_evaluations;    // one per fixed column of the bank
  std::vector<kb31_extension_t> dynamic_evaluations;  // one per dynamic column of the bank
  BaseFoldEvaluationProof basefold;

  bool operator==(const BrightweaveV4OpeningReductionProof&) const = default;
};

struct BrightweaveV4MatrixRelationProof {
  SumcheckProof sumcheck;
  kb31_extension_t output_evaluation{};  // the value from which the matrix sumcheck starts
  kb31_extension_t weight_evaluation{};
  kb31_extension_t input_evaluation{};

  bool operator==(const BrightweaveV4MatrixRelationProof&) const = default;
};

struct BrightweaveV4ShiftRelationProof {
  SumcheckProof sumcheck;
  kb31_extension_t boundary_evaluation{};  // the value from which the shift sumcheck starts
  kb31_extension_t evaluation{};

  bool operator==(const BrightweaveV4ShiftRelationProof&) const = default;
};

struct BrightweaveV4CubicRelationProof {
  SumcheckProof sumcheck;
  kb31_extension_t input_evaluation{};
  kb31_extension_t output_evaluation{};

  bool operator==(const BrightweaveV4CubicRelationProof&) const = default;
};

struct BrightweaveV4RelationRepetitionProof {
  BrightweaveV4MatrixRelationProof matrix;
  BrightweaveV4ShiftRelationProof shift;
  BrightweaveV4CubicRelationProof cubic;

  bool operator==(const BrightweaveV4RelationRepetitionProof&) const = default;
};

struct BrightweaveV4BankProof {
  KbDigest dynamic_commitment{};  // the commitment to the bank's dynamic trace
  std::array<BrightweaveV4RelationRepetitionProof, V4Shape::kRepetitions> repetitions;
  BrightweaveV4OpeningReductionProof opening;  // claim count 16

  bool operator==(const BrightweaveV4BankProof&) const = default;
};

struct BrightweaveV4TransparentProof {
  // The final activation, in the order in which the final-activation digest absorbs it.
  std::vector<kb31_t> final_activation;
  std::vector<BrightweaveV4BankProof> banks;  // bank 0 first

  bool operator==(const BrightweaveV4TransparentProof&) const = default;
};

}  // namespace vask::consensus
