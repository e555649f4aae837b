// The tiny-shape miner: the miner program's run() at the block road's shape (its template tools
// and submission take 256-byte final activations, 20-byte coefficient records and that shape's
// proof length) with the road's test world, whose V4 pins are those of the prover's tiny-shape
// record, the sidecars beside this executable, and a clock whose wall time stands one hour after
// the test mining start. A test target, never installed.
#include <unistd.h>

#include <string>
#include <vector>

#include "common/descriptor_output.h"
#include "common/process.h"
#include "miner/app.h"
#include "tiny_world.h"

int main(int argc, char** argv) {
  vask::open_missing_standard_descriptors();
  vask::reset_inherited_signals();
  static vask::node::testing::AfterMiningStartClock clock;
  vask::miner::MinerConfig config;
  config.pins = vask::miner::testing::road_world().pins();
  config.shape = vask::miner::testing::kRoadShape;
  config.clock = &clock;
  config.package_directory = vask::miner::testing::road_package_directory().string();
  const std::vector<std::string> args(argv + 1, argv + argc);
  vask::DescriptorStream out(STDOUT_FILENO);
  vask::DescriptorStream err(STDERR_FILENO);
  return vask::miner::run(args, config, out, err);
}
