/*
 * Host reference of the replay, computed with plain integer loops on the synthetic model. It makes
 * the deterministic coefficients, computes one layer as exact dot products plus the coordinate
 * mask, then cubed, and chains the layers from the masked, cubed synthetic base value.
 */
#include "replay/reference.h"

#include <stdexcept>

#include "replay/field.h"
#include "replay/shape.h"

namespace vask::vask_v4_replay {

std::vector<uint32_t> make_coefficients(uint32_t layers) {
  const uint32_t records =
      layers + 1;  // wraps to 0 for 0xFFFFFFFF: the test pattern of the worker keeps 32-bit arithmetic
  const uint64_t count = uint64_t{records} * kRecordCoefficients;
  std::vector<uint32_t> out(count);
  for (uint64_t i = 0; i < count; ++i) {
    // Coefficient i is (1,000,100 + 1,000,003 i) mod p: i = 0 gives 1,000,100 and i = 1 gives
    // 2,000,103. Record l holds the entries l x 20 to l x 20 + 19.
    out[i] = static_cast<uint32_t>((1'000'100ull + 1'000'003ull * i) % kModulus);
  }
  return out;
}

void reference_layer(uint32_t rows, uint32_t width, std::span<const uint32_t> activation,
                     std::span<const int8_t> transposed_layer, const uint32_t* record,
                     std::span<uint32_t> preactivation, std::span<uint32_t> next_activation) {
  const uint64_t values = uint64_t{rows} * width;
  // Spans longer than the shape are accepted; only their first values are read or written.
  if (activation.size() < values || preactivation.size() < values || next_activation.size() < values ||
      transposed_layer.size() < uint64_t{width} * width) {
    throw std::invalid_argument("reference layer buffers are smaller than the shape");
  }
  const uint32_t row_bits = log2_exact(rows);
  const uint32_t column_bits = log2_exact(width);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t* act = activation.data() + uint64_t{r} * width;
    for (uint32_t n = 0; n < width; ++n) {
      // Row n of the transposed layer holds the weights into output column n, so the inner loop
      // reads contiguous bytes.
      const int8_t* wt = transposed_layer.data() + uint64_t{n} * width;
      int64_t dot = 0;
      // Activations are below 2^31 and weights fit in int8, so for W = 4096 the magnitude stays
      // below 2^50 and cannot overflow int64.
      for (uint32_t k = 0; k < width; ++k) dot += static_cast<int64_t>(act[k]) * wt[k];
      const uint32_t pre =
          add_canonical(coordinate_mask(record, r, n, row_bits, column_bits), canonicalize_signed(dot));
      preactivation[uint64_t{r} * width + n] = pre;
      next_activation[uint64_t{r} * width + n] = cube_field(pre);
    }
  }
}

std::vector<int8_t> synthetic_transposed_layer(uint32_t layer, uint32_t width) {
  std::vector<int8_t> out(uint64_t{width} * width);
  for (uint32_t n = 0; n < width; ++n) {
    for (uint32_t k = 0; k < width; ++k) {
      out[uint64_t{n} * width + k] = static_cast<int8_t>(synthetic_weight(layer, k, n));
    }
  }
  return out;
}

ReferenceReplay reference_replay(uint32_t rows, uint32_t width, uint32_t layers,
                                 std::span<const uint32_t> coefficients) {
  // coordinate_mask takes its bit counts from log2_exact, which counts trailing zeros and is exact
  // only for powers of two.
  if (!ReplayShape::is_power_of_two(rows) || !ReplayShape::is_power_of_two(width)) {
    throw std::invalid_argument("reference replay needs power-of-two rows and width");
  }
  // Record 0 masks the initial activation and record l + 1 masks layer l.
  if (coefficients.size() < (uint64_t{layers} + 1) * kRecordCoefficients) {
    throw std::invalid_argument("reference replay needs one coefficient record per layer and the input");
  }
  const uint64_t values = uint64_t{rows} * width;
  const uint32_t row_bits = log2_exact(rows);
  const uint32_t column_bits = log2_exact(width);
  ReferenceReplay out;
  out.initial_activation.resize(values);
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      const uint32_t pre =
          add_canonical(coordinate_mask(coefficients.data(), r, c, row_bits, column_bits), synthetic_base_value(r, c));
      out.initial_activation[uint64_t{r} * width + c] = cube_field(pre);
    }
  }
  out.preactivations.assign(layers, std::vector<uint32_t>(values));
  out.activations.assign(layers, std::vector<uint32_t>(values));
  for (uint32_t l = 0; l < layers; ++l) {
    const std::vector<int8_t> layer = synthetic_transposed_layer(l, width);
    // Layer 0 reads the initial activation and layer l reads layer l - 1's output, so the layers
    // must run in this order.
    const std::vector<uint32_t>& input = l == 0 ? out.initial_activation : out.activations[l - 1];
    reference_layer(rows, width, input, layer, coefficients.data() + (uint64_t{l} + 1) * kRecordCoefficients,
                    out.preactivations[l], out.activations[l]);
  }
  return out;
}

}  // namespace vask::vask_v4_replay
