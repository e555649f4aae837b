// A replay worker geometry as the V4 shape the miner's search and the pool see: rows and width of
// one activation, the three trace banks and their layers. The proof parameters keep the shape's
// defaults; only the replay's sizes follow from it.
#pragma once

#include "consensus/v4_shape.h"
#include "replay/shape.h"

namespace vask::testing {

inline consensus::V4Shape v4_shape_of_replay(const vask_v4_replay::ReplayShape& replay) {
  consensus::V4Shape s;
  s.rows = replay.rows;
  s.dimension = replay.width;
  s.banks = vask_v4_replay::ReplayShape::kTraceBanks;
  s.layers_per_bank = replay.layers_per_bank();
  return s;
}

}  // namespace vask::testing
