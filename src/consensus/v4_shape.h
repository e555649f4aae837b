// The geometry of the V4 work and of its transparent proof, as one value.
//
// Every size that depends on the geometry (coefficient files, activations, the model bank file,
// proof encodings, fixed artifacts) is a constexpr function of a V4Shape, so the same code runs
// at the production shape and, in tests, at tiny shapes. Production code only ever uses
// kProductionV4Shape; the static_asserts below pin every production size.
//
// Index conventions (least significant first):
//   weight polynomial of a bank:   [column, common, layer-within-bank]
//   dynamic polynomial of a bank:  [column, batch-row, layer-within-bank, trace-kind]
// A bank commitment views each polynomial as 2^k columns of 2^column_log_height entries.
#pragma once

#include <cstdint>

#include "common/koala_bear_modulus.h"

namespace vask::consensus {

namespace shape_detail {
constexpr bool is_power_of_two(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }
constexpr std::uint32_t floor_log2(std::uint64_t v) {
  std::uint32_t r = 0;
  while (v > 1) {
    v >>= 1;
    ++r;
  }
  return r;
}
}  // namespace shape_detail

struct V4Shape {
  std::uint32_t rows = 0;       // activation rows (the batch of the replay)
  std::uint32_t dimension = 0;  // model dimension: columns of an activation
  std::uint32_t banks = 0;      // banks of layers, each proved on its own
  std::uint32_t layers_per_bank = 0;
  std::uint32_t column_log_height = 0;    // log2 of the entries of one committed column
  std::uint32_t log_blowup = 0;           // BaseFold Reed-Solomon blow-up, log2
  std::uint32_t queries = 0;              // BaseFold queries
  std::uint32_t pow_bits = 0;             // BaseFold proof-of-work bits (after the final value)
  std::uint32_t batching_grind_bits = 0;  // grinding bits checked before anything else

  // Protocol constants that do not vary with the geometry.
  static constexpr std::uint32_t kFieldModulus = kKoalaBearModulus;
  static constexpr std::uint32_t kExtensionDegree = 4;
  static constexpr std::uint32_t kMaskCoefficientMax = 250;
  static constexpr std::uint32_t kRepetitions = 2;  // relation repetitions per bank
  static constexpr std::uint32_t kTraceKinds = 2;   // preactivation, activation
  static constexpr std::uint32_t kMatrixDegree = 3;
  static constexpr std::uint32_t kShiftDegree = 2;
  static constexpr std::uint32_t kCubicDegree = 4;
  static constexpr std::uint32_t kOpeningDegree = 2;
  static constexpr std::uint32_t kClaimsPerBank = 16;         // after padding
  static constexpr std::uint32_t kCommitmentsPerOpening = 2;  // weight and dynamic
  static constexpr std::uint32_t kModelByteOffset = 125;      // model byte x means x - 125
  static constexpr std::uint64_t kBytesPerValue = 4;          // canonical u32
  static constexpr std::uint64_t kExtensionBytes = kBytesPerValue * kExtensionDegree;
  static constexpr std::uint64_t kDigestValues = 8;
  static constexpr std::uint64_t kDigestBytes = kBytesPerValue * kDigestValues;
  static constexpr std::uint64_t kModelHeaderBytes = 184;
  static constexpr std::uint64_t kProofHeaderBytes = 16;                     // magic, version, bank count
  static constexpr std::uint64_t kOpeningHeaderBytes = 16;                   // magic, version, claim count
  static constexpr std::uint64_t kQueryOpeningWidth = 2 * kExtensionDegree;  // a pair of extension elements

  // ---- bit widths ----
  constexpr std::uint32_t row_bits() const { return shape_detail::floor_log2(rows); }
  constexpr std::uint32_t column_bits() const { return shape_detail::floor_log2(dimension); }
  constexpr std::uint32_t layer_bits() const { return shape_detail::floor_log2(layers_per_bank); }

  // ---- the replay ----
  constexpr std::uint32_t layers() const { return banks * layers_per_bank; }
  constexpr std::uint64_t activation_values() const { return std::uint64_t{rows} * dimension; }
  constexpr std::uint64_t final_activation_bytes() const { return activation_values() * kBytesPerValue; }
  constexpr std::uint32_t mask_coefficient_count() const { return 1 + row_bits() + column_bits(); }
  constexpr std::uint64_t mask_record_bytes() const { return mask_coefficient_count(); }
  constexpr std::uint32_t replay_coefficient_records() const { return layers() + 1; }
  constexpr std::uint64_t replay_coefficient_bytes() const {
    return mask_record_bytes() * replay_coefficient_records();
  }

  // ---- the model bank file ----
  constexpr std::uint64_t base_input_bytes() const { return activation_values(); }
  constexpr std::uint64_t bytes_per_layer() const { return std::uint64_t{dimension} * dimension; }
  constexpr std::uint64_t weight_bytes() const { return bytes_per_layer() * layers(); }
  constexpr std::uint64_t model_payload_bytes() const { return base_input_bytes() + weight_bytes(); }
  constexpr std::uint64_t model_file_bytes() const { return kModelHeaderBytes + model_payload_bytes(); }
  // One bank's weights: layers_per_bank layers, each dimension x dimension bytes.
  constexpr std::uint64_t bank_weight_bytes() const { return bytes_per_layer() * layers_per_bank; }
  constexpr std::uint64_t bank_offset(std::uint32_t bank) const {
    return kModelHeaderBytes + base_input_bytes() + std::uint64_t{bank} * bank_weight_bytes();
  }
  // The smallest model bank file that holds bank `bank` whole.
  constexpr std::uint64_t bank_end(std::uint32_t bank) const { return bank_offset(bank) + bank_weight_bytes(); }
  // Memory a prover must see available before it keeps the fixed data in memory: every bank's
  // tree and weights, with a fixed reserve left over.
  static constexpr std::uint64_t kPreloadReserveBytes = std::uint64_t{16} << 30;
  constexpr std::uint64_t preload_need_bytes() const {
    return banks * (tree_bytes() + bank_weight_bytes()) + kPreloadReserveBytes;
  }

  // ---- bank commitments ----
  constexpr std::uint32_t weight_variables() const { return layer_bits() + 2 * column_bits(); }
  constexpr std::uint32_t dynamic_variables() const {
    return 1 + layer_bits() + row_bits() + column_bits();  // one trace-kind bit
  }
  constexpr std::uint32_t weight_column_bits() const { return weight_variables() - column_log_height; }
  constexpr std::uint32_t dynamic_column_bits() const { return dynamic_variables() - column_log_height; }
  constexpr std::uint64_t weight_columns() const { return std::uint64_t{1} << weight_column_bits(); }
  constexpr std::uint64_t dynamic_columns() const { return std::uint64_t{1} << dynamic_column_bits(); }

  // ---- the dynamic trace of one bank (the replay's trace file) ----
  constexpr std::uint64_t trace_words() const { return std::uint64_t{1} << dynamic_variables(); }
  constexpr std::uint64_t trace_bytes() const { return trace_words() * kBytesPerValue; }
  // The activation that leaves the bank: the last layer of the activation half.
  constexpr std::uint64_t trace_outgoing_activation_word() const { return trace_words() - activation_values(); }
  constexpr std::uint64_t trace_column_height() const { return std::uint64_t{1} << column_log_height; }
  // The dense area of a bank's jagged trace: one zero preprocessed column, then the main columns.
  constexpr std::uint64_t trace_dense_values() const { return (1 + dynamic_columns()) * trace_column_height(); }
  constexpr std::uint64_t trace_dense_bytes() const { return trace_dense_values() * kBytesPerValue; }
  constexpr std::uint64_t trace_preprocessed_bytes() const { return trace_column_height() * kBytesPerValue; }

  // ---- relation sumchecks ----
  constexpr std::uint32_t matrix_rounds() const { return layer_bits() + column_bits(); }  // layer, common
  constexpr std::uint32_t shift_rounds() const { return layer_bits(); }
  constexpr std::uint32_t cubic_rounds() const { return layer_bits() + row_bits() + column_bits(); }

  // ---- BaseFold ----
  constexpr std::uint32_t opening_rounds() const { return column_log_height; }
  constexpr std::uint32_t fold_rounds() const { return column_log_height; }
  constexpr std::uint32_t component_log_height() const { return column_log_height + log_blowup; }
  constexpr std::uint32_t query_openings() const { return fold_rounds(); }
  // Log height of query opening i (i = 0 .. query_openings() - 1): column_log_height down to 1.
  constexpr std::uint32_t query_log_height(std::uint32_t i) const { return component_log_height() - 1 - i; }

  // ---- encodings ----
  static constexpr std::uint64_t sumcheck_bytes(std::uint64_t rounds, std::uint64_t degree) {
    return rounds * (degree + 1) * kExtensionBytes + kExtensionBytes + rounds * kExtensionBytes + kExtensionBytes;
  }
  constexpr std::uint64_t merkle_opening_bytes(std::uint64_t width, std::uint64_t log_height) const {
    return std::uint64_t{queries} * width * kBytesPerValue + kDigestBytes +
           std::uint64_t{queries} * log_height * kDigestBytes;
  }
  constexpr std::uint64_t matrix_relation_bytes() const {
    return sumcheck_bytes(matrix_rounds(), kMatrixDegree) + 3 * kExtensionBytes;
  }
  constexpr std::uint64_t shift_relation_bytes() const {
    return sumcheck_bytes(shift_rounds(), kShiftDegree) + 2 * kExtensionBytes;
  }
  constexpr std::uint64_t cubic_relation_bytes() const {
    return sumcheck_bytes(cubic_rounds(), kCubicDegree) + 2 * kExtensionBytes;
  }
  constexpr std::uint64_t repetition_bytes() const {
    return matrix_relation_bytes() + shift_relation_bytes() + cubic_relation_bytes();
  }
  constexpr std::uint64_t query_openings_bytes() const {
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < query_openings(); ++i)
      total += merkle_opening_bytes(kQueryOpeningWidth, query_log_height(i));
    return total;
  }
  constexpr std::uint64_t opening_reduction_bytes() const {
    return kOpeningHeaderBytes + sumcheck_bytes(opening_rounds(), kOpeningDegree) + weight_columns() * kExtensionBytes +
           dynamic_columns() * kExtensionBytes + std::uint64_t{fold_rounds()} * 2 * kExtensionBytes +  // round messages
           std::uint64_t{fold_rounds()} * kDigestBytes +  // fold commitments
           merkle_opening_bytes(weight_columns(), component_log_height()) +
           merkle_opening_bytes(dynamic_columns(), component_log_height()) + query_openings_bytes() +
           kExtensionBytes +    // final value
           2 * kBytesPerValue;  // proof-of-work and grinding witnesses
  }
  constexpr std::uint64_t bank_proof_bytes() const {
    return kDigestBytes + kRepetitions * repetition_bytes() + opening_reduction_bytes();
  }
  constexpr std::uint64_t transparent_proof_bytes() const {
    return kProofHeaderBytes + final_activation_bytes() + banks * bank_proof_bytes();
  }

  // ---- fixed artifacts (one codeword and one full Merkle tree per bank) ----
  constexpr std::uint64_t codeword_rows() const { return std::uint64_t{1} << component_log_height(); }
  constexpr std::uint64_t codeword_bytes() const { return codeword_rows() * weight_columns() * kBytesPerValue; }
  constexpr std::uint64_t tree_nodes() const { return 2 * codeword_rows() - 1; }
  constexpr std::uint64_t tree_bytes() const { return tree_nodes() * kDigestBytes; }

  // True when the numbers describe a geometry the formulas above hold for.
  constexpr bool valid() const {
    using shape_detail::is_power_of_two;
    return is_power_of_two(rows) && is_power_of_two(dimension) && is_power_of_two(layers_per_bank) && banks > 0 &&
           queries > 0 && column_log_height > 0 && column_log_height <= weight_variables() &&
           column_log_height <= dynamic_variables() && component_log_height() < 63;
  }

  constexpr bool operator==(const V4Shape&) const = default;
};

inline constexpr V4Shape kProductionV4Shape{
    .rows = 128,
    .dimension = 4096,
    .banks = 3,
    .layers_per_bank = 128,
    .column_log_height = 23,
    .log_blowup = 1,
    .queries = 270,
    .pow_bits = 16,
    .batching_grind_bits = 5,
};

namespace shape_checks {
constexpr V4Shape s = kProductionV4Shape;
static_assert(s.valid());
static_assert(s.layers() == 384);
static_assert(s.activation_values() == 524'288);
static_assert(s.final_activation_bytes() == 2'097'152);
static_assert(s.mask_coefficient_count() == 20);
static_assert(s.replay_coefficient_records() == 385);
static_assert(s.replay_coefficient_bytes() == 7'700);
static_assert(s.base_input_bytes() == 524'288);
static_assert(s.bytes_per_layer() == 16'777'216);
static_assert(s.model_payload_bytes() == 6'442'975'232);
static_assert(s.model_file_bytes() == 6'442'975'416);
static_assert(s.weight_variables() == 31 && s.dynamic_variables() == 27);
static_assert(s.weight_columns() == 256 && s.dynamic_columns() == 16);
static_assert(s.matrix_rounds() == 19 && s.shift_rounds() == 7 && s.cubic_rounds() == 26);
static_assert(s.component_log_height() == 24);
static_assert(s.query_log_height(0) == 23 && s.query_log_height(s.query_openings() - 1) == 1);
static_assert(V4Shape::sumcheck_bytes(19, 3) == 1'216 + 16 + 304 + 16);
static_assert(s.matrix_relation_bytes() == 1'600);
static_assert(s.shift_relation_bytes() == 512);
static_assert(s.cubic_relation_bytes() == 2'560);
static_assert(s.repetition_bytes() == 4'672);
static_assert(s.merkle_opening_bytes(256, 24) == 483'872);
static_assert(s.merkle_opening_bytes(16, 24) == 224'672);
static_assert(s.query_openings_bytes() == 2'584'096);
static_assert(s.opening_reduction_bytes() == 3'300'008);
static_assert(s.bank_proof_bytes() == 3'309'384);
static_assert(s.transparent_proof_bytes() == 12'025'320);
static_assert(s.codeword_rows() == 16'777'216);
static_assert(s.codeword_bytes() == 17'179'869'184);  // 16 GiB
static_assert(s.tree_nodes() == 33'554'431);
static_assert(s.tree_bytes() == 1'073'741'792);
static_assert(s.bank_weight_bytes() == 2'147'483'648);
static_assert(s.bank_end(0) == 2'148'008'120 && s.bank_end(1) == 4'295'491'768 && s.bank_end(2) == 6'442'975'416);
static_assert(s.bank_end(s.banks - 1) == s.model_file_bytes());
static_assert(s.preload_need_bytes() == 26'843'545'504);
static_assert(s.trace_words() == 134'217'728 && s.trace_bytes() == 536'870'912);
static_assert(s.trace_outgoing_activation_word() == 133'693'440);
static_assert(s.trace_column_height() == 8'388'608);
static_assert(s.trace_dense_values() == 142'606'336 && s.trace_dense_bytes() == 570'425'344);
static_assert(s.trace_preprocessed_bytes() == 33'554'432);
}  // namespace shape_checks

}  // namespace vask::consensus
