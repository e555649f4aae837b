// Start-up self-tests: the GPU path against the host reference, and the fused batch path
// against unfused single replays.
#pragma once

#include <cstdint>
#include <vector>

namespace vask::vask_v4_replay {

class ProductionModel;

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

// Compares the fused batch path with unfused single replays on the loaded model (a model bank);
// prints "fused_self_check=<outcome> fused_config=<n>" and sets `backend.fused_config` to -1
// unless the outcome is EXACT.
void run_fused_self_check(ProductionModel& model);

}  // namespace vask::vask_v4_replay
