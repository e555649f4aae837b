// The replay geometry as one value: rows R and width W of one item's activation, layers L and the
// largest batch B. Every size the worker allocates, reads or writes follows from it.
//
// The shipped worker uses `kProductionShape` only; the small shapes exist so that the same code
// runs end to end in tests (the CI shape keeps the 7,700-byte coefficient record list per item and
// the three-bank trace layout).
#pragma once

#include <cstdint>

#include "replay/field.h"

namespace vask::vask_v4_replay {

struct ReplayShape {
  uint32_t rows = 0;       // R, a power of two
  uint32_t width = 0;      // W, a power of two and a multiple of 16
  uint32_t layers = 0;     // L
  uint32_t max_batch = 0;  // B, the largest batch of items

  static constexpr uint64_t kBankHeaderBytes = 184;
  static constexpr uint32_t kTraceBanks = 3;

  static constexpr bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

  // R and W powers of two, W a multiple of 16 (the synthetic column sum and the tensor-core
  // alignment rely on it), the mask bits fit one record, the layers split into three banks.
  constexpr bool valid() const {
    return is_power_of_two(rows) && is_power_of_two(width) && width % 16 == 0 && layers > 0 &&
           layers % kTraceBanks == 0 && max_batch > 0 &&
           1 + log2_exact(rows) + log2_exact(width) <= kRecordCoefficients;
  }

  constexpr uint32_t row_bits() const { return log2_exact(rows); }
  constexpr uint32_t column_bits() const { return log2_exact(width); }
  // Values of one activation (one item, one layer).
  constexpr uint64_t values_per_item() const { return uint64_t{rows} * width; }
  // Mask records per item: the input record, then one per layer.
  constexpr uint32_t records_per_item() const { return layers + 1; }
  constexpr uint64_t coefficients_per_item() const { return uint64_t{records_per_item()} * kRecordCoefficients; }
  // Bytes of one item in a replay coefficient file (one byte per coefficient).
  constexpr uint64_t coefficient_file_bytes_per_item() const { return coefficients_per_item(); }
  constexpr uint64_t layer_weight_bytes() const { return uint64_t{width} * width; }
  constexpr uint64_t weight_bytes() const { return uint64_t{layers} * layer_weight_bytes(); }
  constexpr uint64_t weight_sum_count() const { return uint64_t{layers} * width; }
  constexpr uint64_t base_input_bytes() const { return values_per_item(); }
  constexpr uint64_t limb_bytes_per_item() const { return 4 * values_per_item(); }
  constexpr uint64_t accumulator_bytes_per_item() const { return 16 * values_per_item(); }
  constexpr uint64_t activation_bytes_per_item() const { return 4 * values_per_item(); }
  // Model bank file: header, base input, then the weight layers.
  constexpr uint64_t bank_file_bytes() const { return kBankHeaderBytes + base_input_bytes() + weight_bytes(); }
  constexpr uint64_t bank_layer_offset(uint32_t layer) const {
    return kBankHeaderBytes + base_input_bytes() + uint64_t{layer} * layer_weight_bytes();
  }
  constexpr uint32_t layers_per_bank() const { return layers / kTraceBanks; }
  // One trace bank file: the preactivations, then the activations, of its layers.
  constexpr uint64_t trace_bank_bytes() const { return 2ull * layers_per_bank() * activation_bytes_per_item(); }
};

inline constexpr ReplayShape kProductionShape{128, 4096, 384, 64};
// The start-up differential's miniature replay.
inline constexpr ReplayShape kSmallSelfTestShape{2, 128, 3, 1};
// Small enough for the CPU emulation, yet with the production record list and bank structure.
inline constexpr ReplayShape kCiShape{32, 128, 384, 64};
// The tiny V4 shape of whole proofs (rows 4, width 16, 3 banks of 4 layers), for the block road's
// single replay only: the batch kernels address 385 records per item, which this shape lacks, so
// the batch driver refuses it.
inline constexpr ReplayShape kTinyProofShape{4, 16, 12, 1};

static_assert(kProductionShape.valid() && kSmallSelfTestShape.valid() && kCiShape.valid() && kTinyProofShape.valid());
static_assert(kProductionShape.row_bits() == 7 && kProductionShape.column_bits() == 12);
static_assert(kProductionShape.values_per_item() == 524'288);
static_assert(kProductionShape.coefficient_file_bytes_per_item() == 7'700);
static_assert(kProductionShape.weight_bytes() == 6'442'450'944);
static_assert(kProductionShape.weight_sum_count() * 4 == 6'291'456);
static_assert(kProductionShape.limb_bytes_per_item() == 2'097'152);
static_assert(kProductionShape.accumulator_bytes_per_item() == 8'388'608);
static_assert(kProductionShape.activation_bytes_per_item() == 2'097'152);
static_assert(kProductionShape.bank_file_bytes() == 6'442'975'416);
static_assert(kProductionShape.bank_layer_offset(0) == 524'472);
static_assert(kProductionShape.trace_bank_bytes() == 536'870'912);
static_assert(kSmallSelfTestShape.weight_bytes() == 49'152);
static_assert(kCiShape.coefficient_file_bytes_per_item() == 7'700);
static_assert(kCiShape.layers_per_bank() == 128);
static_assert(kTinyProofShape.layers_per_bank() == 4 && kTinyProofShape.coefficient_file_bytes_per_item() == 13 * 20);
// The batch kernels address 385 records per item; every shape that runs them keeps 384 layers.
static_assert(kCiShape.records_per_item() == kProductionShape.records_per_item());
static_assert(kBatchRecordsPerItem == kProductionShape.records_per_item());

}  // namespace vask::vask_v4_replay
