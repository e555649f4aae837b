// Test-only model banks and their reference replay.
//
// The batch kernels need a base input and weight sums (there is no synthetic fallback), so tests
// generate small banks in the bank file's own layout: a 184-byte header, then R x W base-input
// bytes, then L layers of W x W weight bytes in file order (input i, output column n at
// i x W + n), each byte an int8 value plus 125. The reference replays such a bank directly in
// signed 64-bit dot products, with no limbs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "replay/shape.h"

namespace vask::vask_v4_replay::testing {

struct GeneratedBank {
  ReplayShape shape;
  std::vector<int8_t> base_input;  // R x W, row-major
  std::vector<int8_t> layers;      // L x W x W in file order

  // Layer l as stored in the file: input i, output n at i x W + n.
  std::span<const int8_t> file_layer(uint32_t layer) const;
  // Layer l transposed: output n, input k at n x W + k (the device layout).
  std::vector<int8_t> transposed_layer(uint32_t layer) const;
  // S_l[n] = sum over inputs of output column n's weights, at l x W + n.
  std::vector<int32_t> weight_sums() const;
  // The whole bank file.
  std::vector<uint8_t> file_bytes() const;
  void write_file(const std::filesystem::path& path) const;
};

// Deterministic bank: weights and base bytes drawn from the seed. Valid banks hold values -125 to
// 125 (bytes 0 to 250); with `extremes` the first layer's first row and column and the base
// input's first row take -128 and 127 so the limb bounds are reached.
GeneratedBank generate_bank(const ReplayShape& shape, uint64_t seed, bool extremes = false);

// Coefficient bytes 0..250 for `items` items, widened to u32 (what the coefficient reader yields).
std::vector<uint32_t> generate_coefficients(const ReplayShape& shape, uint32_t items, uint64_t seed);

// Encoding of one int8 value in a bank file.
uint8_t encode_bank_value(int8_t value);

// Reference replay of a bank for a batch of items (coefficients item after item, L + 1 records
// each). Returns every item's final activation, R x W values each; with `traces` it also keeps
// every preactivation and activation of every item.
struct BankReplay {
  std::vector<std::vector<uint32_t>> final_activations;    // per item
  std::vector<std::vector<uint32_t>> initial_activations;  // per item
  // traces only: [item][layer] preactivation and activation after the layer
  std::vector<std::vector<std::vector<uint32_t>>> preactivations;
  std::vector<std::vector<std::vector<uint32_t>>> activations;
};
BankReplay bank_reference_replay(const GeneratedBank& bank, std::span<const uint32_t> coefficients, uint32_t items,
                                 bool traces = false);

}  // namespace vask::vask_v4_replay::testing
