// Start-up differential self-tests: the GPU path against the host reference.
#pragma once

#include <cstdint>
#include <vector>

namespace vask::vask_v4_replay {

// The operands of the dot-product differential for m rows and depth k: A (m x k) with rows of
// -128, of 127, then a pattern; B (k x k, row n = the weights of output n) cycling through rows
// of -128, of 127, alternating -128/127, and a pattern.
struct Dp4aDifferentialOperands {
  std::vector<int8_t> a;
  std::vector<int8_t> b;
};
Dp4aDifferentialOperands dp4a_differential_operands(uint32_t m, uint32_t k);

// A miniature replay (synthetic model, 2 x 128, 3 layers) through the same kernels and backend
// that production uses, compared value by value with the host reference. Prints
// "small_differential=EXACT" or raises the first difference.
void run_small_differential();

// The portable dot-product kernel on four shapes covering short tails and the signed extremes,
// ending with depth 4096, against host sums. Prints
// "dp4a_differential=EXACT tails_and_signed_extremes production_k=4096" or raises.
void run_dp4a_differential();

}  // namespace vask::vask_v4_replay
