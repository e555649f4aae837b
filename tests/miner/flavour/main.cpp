// The test-flavour miner: the miner program's run() with the launch authority's test world (its
// pins and test source commit) and the sidecars beside this executable, shorter pool waits, and a clock whose wall
// time stands one hour after the test mining start while its monotonic time is real. A test
// target, never installed.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "common/process.h"
#include "miner/app.h"
#include "test_world.h"

int main(int argc, char** argv) {
  vask::reset_inherited_signals();
  static vask::node::testing::AfterMiningStartClock clock;
  vask::miner::MinerConfig config;
  config.pins = vask::node::testing::test_world().pins();
  config.clock = &clock;
  // Short enough that a pool or worker test that hangs fails within its CTest limit.
  config.pool_share_verdict = std::chrono::seconds(10);
  config.pool_worker_request = std::chrono::seconds(20);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vask::miner::run(args, config, std::cout, std::cerr);
}
