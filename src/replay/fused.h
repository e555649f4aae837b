// The fused layer path of the batch replay: one kernel per layer multiplies a tile of the stacked
// limb matrix by the transposed layer with warp-level int8 matrix fragments and applies the layer
// reduction in its epilogue, so the int32 accumulators never reach device memory.
#pragma once

#include <cstdint>

#include "gpu/runtime/cuda.h"

namespace vask::vask_v4_replay {
namespace fused {

struct LayerArgs {
  const int8_t* input_limbs;
  const int8_t* layer_weights;
  int8_t* output_limbs;
  uint32_t* final_activations;
  const int32_t* layer_row_sums;
  const uint32_t* batch_coefficients;
  uint32_t layer_index;
  uint32_t stacked_rows;
  // The geometry of one item; the shipped worker always passes 128 and 4096. Carried here so
  // that the same kernel runs at the small test shapes.
  uint32_t rows;
  uint32_t width;
};

// Compute capability 8.0 or later and configuration 0's kernel reports PTX 80 or later; a failed
// query gives false.
bool fused_available(const cudaDeviceProp& properties);

// Sets the configuration's shared-memory attribute on its first use, then launches it; the
// launch itself is not checked.
template <int Configuration>
void launch_config(const LayerArgs& args);

// Dispatches on the configuration (the batch driver passes `backend.fused_config`); an index
// outside 0..7 raises "unknown fused layer configuration".
void launch_fused_layer(int32_t configuration, const LayerArgs& args);

}  // namespace fused
}  // namespace vask::vask_v4_replay
