// The launch road with the launch authority's test runtime: the test-flavour launcher asks it
// for its launch-info document, publishes the beacon beside it, and the launch authority then
// authenticates the package.
#include <gtest/gtest.h>

#include "common/hex.h"
#include "launch_test_support.h"
#include "node/mainnet_runtime.h"
#include "test_world.h"

namespace vask::launch {
namespace {

using namespace testing;

TEST(NodeEndToEnd, BothSidesUseOneTestBeaconIdentity) {
  EXPECT_EQ(test_identity(), node::testing::test_world().beacon);
}

TEST(NodeEndToEnd, FetchedBeaconAuthenticatesInTheRuntime) {
  const node::testing::TestWorld& world = node::testing::test_world();
  TempDir package;
  const auto runtime = package.path() / "vask-miner";
  std::filesystem::copy_file(VASK_TEST_LAUNCH_INFO, runtime);
  node::testing::write_sidecars(package.path().string(), world.plan_text, "");
  const auto beacon = package.path() / "production-mainnet" / "LAUNCH-BEACON.json";

  FakeRelays relays;
  relays.serve("relay1.test", world.beacon_text);

  // Before the beacon exists the runtime refuses to start.
  FakeClock clock(node::testing::kAfterMiningStart);
  EXPECT_FALSE(node::authenticate_mainnet_runtime(world.pins(), clock, package.path().string()).ok());

  const ProcessResult fetched = run_process(VASK_LAUNCH_TEST_FLAVOUR, {"fetch", "--runtime", runtime.string()});
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  EXPECT_EQ(fetched.out, "Verified launch beacon is ready: " + beacon.string() + "\n");
  EXPECT_EQ(read_file(beacon), world.beacon_text);
  EXPECT_EQ(relays.calls(), std::vector<std::string>{relay_url(1)});

  const auto authenticated = node::authenticate_mainnet_runtime(world.pins(), clock, package.path().string());
  ASSERT_TRUE(authenticated.ok()) << format_report(authenticated.error());
  EXPECT_EQ(authenticated->launch_plan_digest, *from_hex_fixed<32>(world.plan.launch_plan_digest));

  // verify accepts the published certificate with the plan digest and refuses a tampered one.
  const ProcessResult verified =
      run_process(VASK_LAUNCH_TEST_FLAVOUR,
                  {"verify", "--certificate", beacon.string(), "--launch-plan-digest", world.plan.launch_plan_digest});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.out.find("\"launch_plan_digest\": \"" + world.plan.launch_plan_digest + "\""), std::string::npos);

  std::string tampered = world.beacon_text;
  const auto at = tampered.find(kTestLaunchSignature) + 20;
  tampered[at] = tampered[at] == 'f' ? 'e' : 'f';
  const auto tampered_path = package.path() / "tampered.json";
  write_file(tampered_path, tampered);
  const ProcessResult refused = run_process(
      VASK_LAUNCH_TEST_FLAVOUR,
      {"verify", "--certificate", tampered_path.string(), "--launch-plan-digest", world.plan.launch_plan_digest});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: InvalidSignature\n");
}

}  // namespace
}  // namespace vask::launch
