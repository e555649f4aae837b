// The test world of the block road: the launch authority's test world whose two V4 pins come from
// the fixed-artifact record of the prover's tiny-shape test world (seed 1), which the build writes
// beside the road's programs together with that world's launch sidecars. The tiny-shape miner and
// the road's fake node take their pins from here; the GPU prover's test flavour carries the
// prover world's pins, which are these (the road checks it). Test code only.
#pragma once

#include <filesystem>

#include "consensus/v4_shape.h"
#include "test_world.h"
#include "verify_fixtures.h"

namespace vask::miner::testing {

// The V4 shape of the road: rows 4, dimension 16, 3 banks of 4 layers, column log height 5.
inline constexpr consensus::V4Shape kRoadShape = verify::testing::kTinyShape;
// The seed of the prover world whose record the road's programs are pinned to.
inline constexpr std::uint64_t kRoadWorldSeed = 1;

// The directory of the road's programs: their launch sidecars and the pinned world lie here.
std::filesystem::path road_package_directory();
// The prover world written by the build (model bank, fixed artifacts and their record).
std::filesystem::path road_world_directory();

// Built on first use from the record in road_world_directory(); a missing or invalid record is
// fatal.
const node::testing::TestWorld& road_world();

}  // namespace vask::miner::testing
