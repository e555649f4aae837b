// The pool road's miner geometry: the replay worker's CI shape as the miner's search sees it,
// batches of two nonces (at the CI shape one nonce takes about a second in an optimised host
// build, a 32-nonce batch about half a minute), and waits that fit the road's faults.
#pragma once

#include <chrono>
#include <cstdint>

#include "consensus/v4_shape.h"
#include "replay/shape.h"
#include "support/replay_v4_shape.h"

namespace vask::miner::pool_road {

inline constexpr std::uint32_t kRoadBatch = 2;
// Long enough for the pool's own replay of a share and its slow verdict, short enough that the
// verdict that never comes costs the road little.
inline constexpr std::chrono::milliseconds kRoadShareVerdict{8'000};
// A batch of two through the emulated GPU under the sanitizers, with room for a loaded machine.
inline constexpr std::chrono::seconds kRoadWorkerRequest{180};

inline consensus::V4Shape road_shape() { return testing::v4_shape_of_replay(vask_v4_replay::kCiShape); }

}  // namespace vask::miner::pool_road
