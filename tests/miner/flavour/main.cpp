// The test-flavour miner: the miner program's run() with the launch authority's test world (its
// pins and test source commit) and the sidecars beside this executable, shorter pool waits, and a clock whose wall
// time stands one hour after the test mining start while its monotonic time is real. A test
// target, never installed. Built a second time for the pool road (VASK_MINER_POOL_ROAD): the
// replay worker's CI shape, batches of two nonces and the road's waits.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/descriptor_output.h"
#include "common/process.h"
#include "miner/app.h"
#include "test_world.h"
#ifdef VASK_MINER_POOL_ROAD
#include "road_shape.h"
#endif

int main(int argc, char** argv) {
  vask::open_missing_standard_descriptors();
  vask::reset_inherited_signals();
  static vask::node::testing::AfterMiningStartClock clock;
  vask::miner::MinerConfig config;
  config.pins = vask::node::testing::test_world().pins();
  config.clock = &clock;
  // Short enough that a pool or worker test that hangs fails within its CTest limit.
  config.pool_share_verdict = std::chrono::seconds(10);
  config.pool_worker_request = std::chrono::seconds(20);
  // Above the slow start-up query the pool tests wait for (4 s), below every CTest limit.
  config.nvidia_smi_time_limit = std::chrono::seconds(8);
  // A pool test of a utility that never finishes asks for a shorter limit.
  if (const char* limit = std::getenv("VASK_TEST_NVIDIA_SMI_TIME_LIMIT")) {
    config.nvidia_smi_time_limit = std::chrono::seconds(std::stoul(limit));
  }
  // The pool batch size in nonces, when set: a small one (down to one nonce) gives many short
  // batches.
  if (const char* batch = std::getenv("VASK_TEST_POOL_BATCH_SIZE")) {
    config.pool_batch_size = static_cast<std::uint32_t>(std::stoul(batch));
  }
  // A pool test that needs a full output queue soon asks for a short one.
  if (const char* lines = std::getenv("VASK_TEST_POOL_OUTPUT_QUEUE_LINES")) {
    config.pool_output_queue_lines = std::stoul(lines);
  }
#ifdef VASK_MINER_POOL_ROAD
  config.pool_shape = vask::miner::pool_road::road_shape();
  config.pool_batch_size = vask::miner::pool_road::kRoadBatch;
  config.pool_share_verdict = vask::miner::pool_road::kRoadShareVerdict;
  config.pool_worker_request = vask::miner::pool_road::kRoadWorkerRequest;
#endif
  const std::vector<std::string> args(argv + 1, argv + argc);
  vask::DescriptorStream out(STDOUT_FILENO);
  vask::DescriptorStream err(STDERR_FILENO);
  return vask::miner::run(args, config, out, err);
}
