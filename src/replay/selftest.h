// Start-up differential self-tests: the GPU path against the host reference.
#pragma once

namespace vask::vask_v4_replay {

// A miniature replay (synthetic model, 2 x 128, 3 layers) through the same kernels and backend
// that production uses, compared value by value with the host reference. Prints
// "small_differential=EXACT" or raises the first difference.
void run_small_differential();

// The portable dot-product kernel on four shapes covering short tails and the signed extremes,
// ending with depth 4096, against host sums. Prints
// "dp4a_differential=EXACT tails_and_signed_extremes production_k=4096" or raises.
void run_dp4a_differential();

}  // namespace vask::vask_v4_replay
