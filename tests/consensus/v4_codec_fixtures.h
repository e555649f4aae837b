// Test and fuzzing fixtures for the V4 proof codecs: a tiny shape and seeded random records of
// the exact shape any V4Shape prescribes, with every value canonical.
#pragma once

#include <cstdint>
#include <random>

#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"

namespace vask::consensus::testing {

// Small enough that a whole transparent proof is about ten kilobytes, yet every list of the
// records has more than one entry and the two components differ in width (16 and 8 columns).
inline constexpr V4Shape kTinyCodecShape{.rows = 2,
                                         .dimension = 8,
                                         .banks = 2,
                                         .layers_per_bank = 2,
                                         .column_log_height = 3,
                                         .log_blowup = 1,
                                         .queries = 2,
                                         .pow_bits = 1,
                                         .batching_grind_bits = 1};
// Compile-time checks: a shape edit that breaks validity or changes the two component widths fails
// the build instead of quietly weakening the codec tests.
static_assert(kTinyCodecShape.valid());
static_assert(kTinyCodecShape.weight_columns() == 16 && kTinyCodecShape.dynamic_columns() == 8);

// Draws every value from one mt19937_64 stream, so the same seed and the same call sequence
// reproduce identical records. Reordering calls in any builder shifts every later value.
class RandomRecords {
 public:
  explicit RandomRecords(std::uint64_t seed) : rng_(seed) {}

  // Reducing the 64-bit draw modulo KB31_MODULUS keeps each value in [0, p), the range
  // from_canonical takes.
  kb31_t value() { return kb31_t::from_canonical(static_cast<std::uint32_t>(rng_() % field::KB31_MODULUS)); }
  kb31_extension_t extension() { return {{value(), value(), value(), value()}}; }
  // Each element of the digest is a separate field value, drawn in element order.
  KbDigest digest() {
    KbDigest d;
    for (kb31_t& v : d) v = value();
    return d;
  }
  std::vector<kb31_extension_t> extensions(std::uint64_t n) {
    std::vector<kb31_extension_t> out(n);
    for (auto& e : out) e = extension();
    return out;
  }

  // Each round gets degree + 1 coefficients and the point gets one coordinate per round. For
  // example, 3 rounds of degree 2 give three 3-entry polynomials and a 3-entry point, followed by
  // the claimed sum and point evaluation.
  SumcheckProof sumcheck(std::uint32_t rounds, std::uint32_t degree) {
    SumcheckProof s;
    for (std::uint32_t r = 0; r < rounds; ++r) s.round_polynomials.push_back(extensions(degree + 1));
    s.claimed_sum = extension();
    s.point = extensions(rounds);
    s.point_evaluation = extension();
    return s;
  }

  // values is queries x width and paths is queries x log_height, so each query row holds one
  // digest per tree level. Every entry is random, so the opening is well-formed but not a valid
  // Merkle proof.
  MerkleOpening opening(const V4Shape& shape, std::uint64_t width, std::uint32_t log_height) {
    MerkleOpening o;
    o.width = static_cast<std::uint32_t>(width);
    o.log_height = log_height;
    o.values = RowMajorMatrix<kb31_t>(shape.queries, width);
    for (kb31_t& v : o.values.elements()) v = value();
    o.merkle_root = digest();
    o.paths = RowMajorMatrix<KbDigest>(shape.queries, log_height);
    for (KbDigest& d : o.paths.elements()) d = digest();
    return o;
  }

  // The fold round count sizes both the round messages (two extensions each) and the fold
  // commitments. The weight-column opening is pushed before the dynamic one, and the query
  // openings follow with heights from query_log_height(i).
  BrightweaveV4OpeningReductionProof opening_reduction(const V4Shape& shape) {
    BrightweaveV4OpeningReductionProof p;
    p.sumcheck = sumcheck(shape.opening_rounds(), V4Shape::kOpeningDegree);
    p.fixed_evaluations = extensions(shape.weight_columns());
    p.dynamic_evaluations = extensions(shape.dynamic_columns());
    BaseFoldEvaluationProof& b = p.basefold;
    for (std::uint32_t i = 0; i < shape.fold_rounds(); ++i) b.round_messages.push_back({extension(), extension()});
    for (std::uint32_t i = 0; i < shape.fold_rounds(); ++i) b.fold_commitments.push_back(digest());
    b.component_openings.push_back(opening(shape, shape.weight_columns(), shape.component_log_height()));
    b.component_openings.push_back(opening(shape, shape.dynamic_columns(), shape.component_log_height()));
    for (std::uint32_t i = 0; i < shape.query_openings(); ++i)
      b.query_openings.push_back(opening(shape, V4Shape::kQueryOpeningWidth, shape.query_log_height(i)));
    b.final_value = extension();
    b.pow_witness = value();
    b.grinding_witness = value();
    return p;
  }

  // Every list is sized from the shape: the activation from activation_values, one bank proof per
  // bank, and, within each repetition, matrix, shift and cubic sumchecks with their own round
  // counts and degrees.
  BrightweaveV4TransparentProof transparent_proof(const V4Shape& shape) {
    BrightweaveV4TransparentProof p;
    p.final_activation.resize(shape.activation_values());
    for (kb31_t& v : p.final_activation) v = value();
    for (std::uint32_t b = 0; b < shape.banks; ++b) {
      BrightweaveV4BankProof& bank = p.banks.emplace_back();
      bank.dynamic_commitment = digest();
      // repetitions is iterated as it stands and never resized, so its length comes from the bank
      // proof type itself.
      for (BrightweaveV4RelationRepetitionProof& rep : bank.repetitions) {
        rep.matrix.sumcheck = sumcheck(shape.matrix_rounds(), V4Shape::kMatrixDegree);
        rep.matrix.output_evaluation = extension();
        rep.matrix.weight_evaluation = extension();
        rep.matrix.input_evaluation = extension();
        rep.shift.sumcheck = sumcheck(shape.shift_rounds(), V4Shape::kShiftDegree);
        rep.shift.boundary_evaluation = extension();
        rep.shift.evaluation = extension();
        rep.cubic.sumcheck = sumcheck(shape.cubic_rounds(), V4Shape::kCubicDegree);
        rep.cubic.input_evaluation = extension();
        rep.cubic.output_evaluation = extension();
      }
      bank.opening = opening_reduction(shape);
    }
    return p;
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace vask::consensus::testing
