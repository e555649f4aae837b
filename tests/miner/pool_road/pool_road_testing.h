// The pool road's checks as GoogleTest failures, for the scenarios and the soak.
#pragma once

#include <string>

#include "pool_road.h"

namespace vask::miner::pool_road {

// The checks every scenario ends with (road_failures), each failure a test failure with the
// miner's output and the pool's ledger.
void check_road(const RoadPool& pool, RoadMiner& miner, const test_support::ProcessResult& result,
                const RoadWorld& world, const std::string& ending);

}  // namespace vask::miner::pool_road
