// The value layout of the V4 proof records, written once: the order in which the field values
// of a transparent proof and of an opening reduction are encoded, and the count of every list
// as the shape fixes it.
//
// The codecs read and write through these walks, the shape checks follow them, and code that
// must reach every value of a proof (tests that damage values one by one) enumerates them here;
// only the tests that pin the layout byte for byte restate the order, on purpose. A walk visits the field values in
// encoding order (an extension element as c0..c3, a digest as its 8 values, a matrix row after row) and, before the
// entries of a list whose length the shape fixes, tells the visitor that length.
//
// A visitor `v` of a record `R` (const or not, so that one walk serves readers and writers):
//   bool v.value(kb31_t&)                                      one field value
//   bool v.list(std::vector<T>& list, std::uint64_t n)         the list holds n entries
//   bool v.matrix(RowMajorMatrix<T>& m, std::uint64_t rows, std::uint64_t cols)
//   bool v.declared(std::uint32_t& dimension, std::uint64_t n)  a Merkle opening's in-memory
//                                                               width or log height is n
// (each taking const references when R is const). A call returns false to stop the walk, which
// then returns false; a visitor keeps its own reason. The counts arrive before the entries, so
// a reader can size a list and a checker can refuse it before anything inside is touched.
// `AnyLengths` accepts every count, for visitors that only look at values.
//
// A transparent-proof visitor may provide `bool v.bank_opening(opening)`: it then takes each
// bank's opening reduction whole (the codecs hold it as its own "VSV4BF01" encoding, header
// included) instead of the walk descending into it.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"

namespace vask::consensus {

// Accepts every count; derive from it when only the values matter.
struct AnyLengths {
  template <class List>
  bool list(List&, std::uint64_t) {
    return true;
  }
  template <class Matrix>
  bool matrix(Matrix&, std::uint64_t, std::uint64_t) {
    return true;
  }
  template <class Dimension>
  bool declared(Dimension&, std::uint64_t) {
    return true;
  }
};

namespace layout_detail {

// `P` is the record `R` itself or `const R`.
template <class P, class R>
concept RecordOf = std::same_as<std::remove_const_t<P>, R>;

// Every value of a range of field values, in order.
template <class Values, class V>
bool each_value(Values&& values, V& v) {
  for (auto& x : values)
    if (!v.value(x)) return false;
  return true;
}

}  // namespace layout_detail

// The four coordinates, c0 first.
template <layout_detail::RecordOf<kb31_extension_t> X, class V>
bool walk_v4_extension(X& element, V& v) {
  return layout_detail::each_value(element.c, v);
}

// The 8 values of a digest.
template <layout_detail::RecordOf<KbDigest> D, class V>
bool walk_v4_digest(D& digest, V& v) {
  return layout_detail::each_value(digest, v);
}

// A list of n extension elements.
template <layout_detail::RecordOf<std::vector<kb31_extension_t>> L, class V>
bool walk_v4_extensions(L& list, std::uint64_t n, V& v) {
  if (!v.list(list, n)) return false;
  for (auto& e : list)
    if (!walk_v4_extension(e, v)) return false;
  return true;
}

// `rounds` polynomials of degree + 1 coefficients (coefficient 0 first), the claimed sum, the
// `rounds` point coordinates and the point evaluation.
template <layout_detail::RecordOf<SumcheckProof> S, class V>
bool walk_v4_sumcheck(S& s, std::uint64_t rounds, std::uint64_t degree, V& v) {
  if (!v.list(s.round_polynomials, rounds)) return false;
  for (auto& polynomial : s.round_polynomials)
    if (!walk_v4_extensions(polynomial, degree + 1, v)) return false;
  return walk_v4_extension(s.claimed_sum, v) && walk_v4_extensions(s.point, rounds, v) &&
         walk_v4_extension(s.point_evaluation, v);
}

// The declared width and log height, then queries x width values, the root, and queries x
// log_height path digests.
template <layout_detail::RecordOf<MerkleOpening> O, class V>
bool walk_v4_merkle_opening(O& o, std::uint64_t width, std::uint32_t log_height, const V4Shape& shape, V& v) {
  if (!v.declared(o.width, width) || !v.declared(o.log_height, log_height)) return false;
  if (!v.matrix(o.values, shape.queries, width) || !layout_detail::each_value(o.values.elements(), v)) return false;
  if (!walk_v4_digest(o.merkle_root, v)) return false;
  if (!v.matrix(o.paths, shape.queries, log_height)) return false;
  for (auto& d : o.paths.elements())
    if (!walk_v4_digest(d, v)) return false;
  return true;
}

// The body of one opening reduction (its codec's header is not part of the record): the
// sumcheck, the fixed and the dynamic column evaluations, then the BaseFold proof: round
// messages (two extension elements each), fold commitments, the fixed and the dynamic component
// openings, the query openings in round order, the final value, the proof-of-work witness and
// the grinding witness.
template <layout_detail::RecordOf<BrightweaveV4OpeningReductionProof> P, class V>
bool walk_v4_opening_reduction(P& proof, const V4Shape& shape, V& v) {
  if (!walk_v4_sumcheck(proof.sumcheck, shape.opening_rounds(), V4Shape::kOpeningDegree, v) ||
      !walk_v4_extensions(proof.fixed_evaluations, shape.weight_columns(), v) ||
      !walk_v4_extensions(proof.dynamic_evaluations, shape.dynamic_columns(), v))
    return false;

  auto& b = proof.basefold;
  if (!v.list(b.round_messages, shape.fold_rounds())) return false;
  for (auto& message : b.round_messages)
    if (!walk_v4_extension(message[0], v) || !walk_v4_extension(message[1], v)) return false;
  if (!v.list(b.fold_commitments, shape.fold_rounds())) return false;
  for (auto& d : b.fold_commitments)
    if (!walk_v4_digest(d, v)) return false;
  static_assert(V4Shape::kCommitmentsPerOpening == 2, "one fixed and one dynamic component opening");
  if (!v.list(b.component_openings, V4Shape::kCommitmentsPerOpening) ||
      !walk_v4_merkle_opening(b.component_openings[0], shape.weight_columns(), shape.component_log_height(), shape,
                              v) ||
      !walk_v4_merkle_opening(b.component_openings[1], shape.dynamic_columns(), shape.component_log_height(), shape, v))
    return false;
  if (!v.list(b.query_openings, shape.query_openings())) return false;
  for (std::uint32_t i = 0; i < shape.query_openings(); ++i)
    if (!walk_v4_merkle_opening(b.query_openings[i], V4Shape::kQueryOpeningWidth, shape.query_log_height(i), shape, v))
      return false;
  return walk_v4_extension(b.final_value, v) && v.value(b.pow_witness) && v.value(b.grinding_witness);
}

// The final activation, then bank after bank: the dynamic commitment, each repetition's matrix
// relation (sumcheck, output, weight and input evaluations), shift relation (sumcheck, boundary
// evaluation, evaluation) and cubic relation (sumcheck, input and output evaluations), then the
// bank's opening reduction (to `v.bank_opening` where the visitor has it).
template <layout_detail::RecordOf<BrightweaveV4TransparentProof> P, class V>
bool walk_v4_transparent_proof(P& proof, const V4Shape& shape, V& v) {
  if (!v.list(proof.final_activation, shape.activation_values()) ||
      !layout_detail::each_value(proof.final_activation, v))
    return false;
  if (!v.list(proof.banks, shape.banks)) return false;
  for (auto& bank : proof.banks) {
    if (!walk_v4_digest(bank.dynamic_commitment, v)) return false;
    for (auto& rep : bank.repetitions) {
      if (!walk_v4_sumcheck(rep.matrix.sumcheck, shape.matrix_rounds(), V4Shape::kMatrixDegree, v) ||
          !walk_v4_extension(rep.matrix.output_evaluation, v) || !walk_v4_extension(rep.matrix.weight_evaluation, v) ||
          !walk_v4_extension(rep.matrix.input_evaluation, v))
        return false;
      if (!walk_v4_sumcheck(rep.shift.sumcheck, shape.shift_rounds(), V4Shape::kShiftDegree, v) ||
          !walk_v4_extension(rep.shift.boundary_evaluation, v) || !walk_v4_extension(rep.shift.evaluation, v))
        return false;
      if (!walk_v4_sumcheck(rep.cubic.sumcheck, shape.cubic_rounds(), V4Shape::kCubicDegree, v) ||
          !walk_v4_extension(rep.cubic.input_evaluation, v) || !walk_v4_extension(rep.cubic.output_evaluation, v))
        return false;
    }
    if constexpr (requires { v.bank_opening(bank.opening); }) {
      if (!v.bank_opening(bank.opening)) return false;
    } else {
      if (!walk_v4_opening_reduction(bank.opening, shape, v)) return false;
    }
  }
  return true;
}

}  // namespace vask::consensus
