/*
 * Turns each message from road_failures into its own non-fatal GoogleTest failure, so one scenario
 * reports every broken check, not just the first.
 */
#include "pool_road_testing.h"

#include <gtest/gtest.h>

namespace vask::miner::pool_road {

void check_road(const RoadPool& pool, RoadMiner& miner, const test_support::ProcessResult& result,
                const RoadWorld& world, const std::string& ending) {
  const auto failures = road_failures(pool, miner, result, world, ending);
  if (failures.empty()) return;
  // Built only when something failed, then appended to every failure message.
  const std::string context = road_context(pool, result);
  for (const std::string& failure : failures) ADD_FAILURE() << failure << context;
}

}  // namespace vask::miner::pool_road
