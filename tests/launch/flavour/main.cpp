// The test-flavour launcher: the launcher program with the test beacon identity, the fake curl
// and its three relays, and a clock that stands one day after the mining start (advancing only
// through its own waits). A test target, never shipped.
#include <unistd.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/descriptor_output.h"
#include "common/process.h"
#include "launch/cli.h"
#include "test_identity.h"

int main(int argc, char** argv) {
  vask::open_missing_standard_descriptors();
  vask::reset_inherited_signals();
  namespace launch = vask::launch;
  vask::FakeClock clock(static_cast<std::int64_t>(launch::kMiningStart + 86400));
  launch::LaunchConfig config;
  config.identity = launch::testing::test_identity();
  config.curl = std::string(VASK_LAUNCH_FIXTURES_DIR) + "/fake_curl.sh";
  config.relays.assign(std::begin(launch::testing::kTestRelays), std::end(launch::testing::kTestRelays));
  config.clock = &clock;
  const std::vector<std::string> args(argv + 1, argv + argc);
  vask::DescriptorStream out(STDOUT_FILENO);
  vask::DescriptorStream err(STDERR_FILENO);
  return launch::run(args, config, out, err);
}
