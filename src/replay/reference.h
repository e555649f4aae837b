// Host side of the replay arithmetic: the synthetic coefficients and the host reference replay.
//
// The reference forms no limbs: it computes every dot product directly in signed 64 bits. It is
// the definition the kernels' limb path must reproduce bit for bit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vask::vask_v4_replay {

// (layers + 1) x 20 synthetic coefficients, value i = (1,000,100 + 1,000,003 i) mod p. The count
// layers + 1 wraps in 32 bits, so 0xFFFFFFFF layers give an empty list.
std::vector<uint32_t> make_coefficients(uint32_t layers);

// Outputs of a reference replay, each activation R x W values row-major.
struct ReferenceReplay {
  std::vector<uint32_t> initial_activation;
  std::vector<std::vector<uint32_t>> preactivations;  // one per layer
  std::vector<std::vector<uint32_t>> activations;     // after each layer
};

// One layer: pre[r][n] = mask(record, r, n) + sum_k act[r][k] x Wt[n][k] (mod p) and
// next[r][n] = pre^3, with the transposed layer Wt (row n holds output column n's weights).
void reference_layer(uint32_t rows, uint32_t width, std::span<const uint32_t> activation,
                     std::span<const int8_t> transposed_layer, const uint32_t* record,
                     std::span<uint32_t> preactivation, std::span<uint32_t> next_activation);

// Layer l of the synthetic model in the transposed layout the matrix product expects.
std::vector<int8_t> synthetic_transposed_layer(uint32_t layer, uint32_t width);

// The host reference replay of the synthetic model over R x W, L layers and the coefficient list
// (at least L + 1 records). R and W must be powers of two.
ReferenceReplay reference_replay(uint32_t rows, uint32_t width, uint32_t layers,
                                 std::span<const uint32_t> coefficients);

}  // namespace vask::vask_v4_replay
