// The program through run() and as processes: network-info, mainnet-launch-info, the launch gate
// before the gated subcommands, the fixed messages of mine and full-node, the error report and
// the exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/hex.h"
#include "miner/app.h"
#include "node/mainnet_runtime.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "test_world.h"

namespace vask::miner {
namespace {

using test_support::run_process;
using test_support::TempDir;

constexpr const char* kFlavour = VASK_MINER_TEST_FLAVOUR;
constexpr const char* kShipped = VASK_MINER_SHIPPED;
constexpr std::string_view kMineMessage =
    "Error: ProductionV4 continuous mining is not yet installed; use snapshot-v4-template, the GPU prover, and "
    "submit-v4-template\n";
constexpr std::string_view kFullNodeMessage =
    "Error: ProductionV4 embedded mining is not supported; run a V4 node and use the template/prover submission "
    "flow\n";

struct Ran {
  int status;
  std::string out;
  std::string err;
};

Ran run_with(const MinerConfig& config, std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(args, config, out, err);
  return {status, out.str(), err.str()};
}

// The test world's pins with the sidecars of the test tree and a clock after the mining start.
MinerConfig world_config(const Clock& clock) {
  MinerConfig config;
  config.pins = node::testing::test_world().pins();
  config.clock = &clock;
  config.package_directory = VASK_MINER_FIXTURE_DIR;
  return config;
}

TEST(NetworkInfo, TestFlavourPrintsTheDocument) {
  const auto& world = node::testing::test_world();
  const std::string expected =
      R"({"format":"lanternhollow-miner-network-info","format_version":1,"network_id":")" +
      to_hex(world.consensus.mainnet_network_id) +
      R"(","network_name":"LanternHollow Mainnet","network_profile":"Mainnet","proof_selection":"ProductionV4",)"
      R"("build_source_commit":"0123456789abcdef0123456789abcdef01234567"})"
      "\n";
  const auto ran = run_process(kFlavour, {"network-info"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, expected);
  EXPECT_EQ(ran.err, "");
}

// Production placeholders: no release source commit is compiled in, so the build fails closed.
TEST(NetworkInfo, ProductionBuildFailsOnTheCommit) {
  const auto ran = run_process(kShipped, {"network-info"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "Error: compiled build source commit is not nonzero lowercase 40- or 64-character hex\n");
}

TEST(NetworkInfo, SourceCommitRule) {
  FakeClock clock(node::testing::kAfterMiningStart);
  MinerConfig config = world_config(clock);
  pins::LaunchPins launch = node::testing::test_world().launch;
  config.pins.launch = &launch;
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string(40, 'a'), true},        {std::string(64, '9'), true},        {std::string(39, 'a') + "1", true},
      {std::string(40, '0'), false},       {std::string(64, '0'), false},       {std::string(41, 'a'), false},
      {std::string(39, 'a') + "A", false}, {std::string(39, 'a') + "g", false}, {"", false},
  };
  for (const auto& [commit, accepted] : cases) {
    SCOPED_TRACE(commit);
    launch.source_commit = commit;
    const Ran ran = run_with(config, {"network-info"});
    EXPECT_EQ(ran.status, accepted ? 0 : 1);
    EXPECT_EQ(ran.out.empty(), !accepted);
  }
}

TEST(MainnetLaunchInfo, TestFlavourPrintsTheAuthorityDocument) {
  const auto expected =
      node::canonical_mainnet_launch_info_json(node::testing::test_world().pins(), std::string(VASK_MINER_FIXTURE_DIR));
  ASSERT_TRUE(expected.ok());
  const auto ran = run_process(kFlavour, {"mainnet-launch-info"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, *expected);
  EXPECT_EQ(ran.err, "");
}

// Without the plan beside the program: nothing on standard output, the NodeError reported with
// the common report printer and status 1.
TEST(ErrorReport, FailingSubcommandPrintsTheCommonReport) {
  TempDir empty("vask-miner-no-plan");
  FakeClock clock(node::testing::kAfterMiningStart);
  MinerConfig config = world_config(clock);
  config.package_directory = empty.path().string();
  const auto expected = node::canonical_mainnet_launch_info_json(config.pins, config.package_directory);
  ASSERT_FALSE(expected.ok());
  const Ran ran = run_with(config, {"mainnet-launch-info"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, format_report(expected.error()) + "\n");
  EXPECT_TRUE(ran.err.starts_with("Error: ")) << ran.err;
}

// The launch gate comes before every option of a gated subcommand is examined. In a fresh
// process, so no launch proven by another test is kept.
TEST(LaunchGate, GatedSubcommandBeforeTheMiningStartReportsTheLaunchError) {
  const auto gated = [](std::vector<std::string> args) {
    FakeClock clock(node::testing::kAfterMiningStart - 7200);  // an hour before the mining start
    MinerConfig config = world_config(clock);
    const auto expected = node::ensure_compiled_launch_ready(config.pins, clock, config.package_directory);
    if (expected.ok()) std::_Exit(3);
    const Ran ran = run_with(config, args);
    if (ran.out.empty() && ran.err == format_report(expected.error()) + "\n") std::_Exit(ran.status);
    std::fprintf(stderr, "unexpected: %s", ran.err.c_str());
    std::_Exit(4);
  };
  EXPECT_EXIT(gated({"mine"}), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(gated({"full-node", "--data-dir", "x"}), ::testing::ExitedWithCode(1), "");
  // A count the subcommand itself would refuse: the launch error comes first.
  EXPECT_EXIT(gated({"prepare-v4-search-batch", "--template", "/t", "--start-nonce", "0", "--count", "0",
                     "--fixed-record", "/r", "--coefficients-output", "/c"}),
              ::testing::ExitedWithCode(1), "");
  // network-info, mainnet-launch-info and devices are not gated.
  FakeClock before(node::testing::kAfterMiningStart - 7200);
  const Ran info = run_with(world_config(before), {"network-info"});
  EXPECT_EQ(info.status, 0) << info.err;
}

TEST(LaunchGate, MineAndFullNodeEndWithTheirFixedMessagesAfterLaunch) {
  TempDir dir("vask-miner-full-node");
  const auto mine = run_process(kFlavour, {"mine", "--batch-size", "70000"});
  EXPECT_EQ(mine.status, 1);
  EXPECT_EQ(mine.out, "");
  EXPECT_EQ(mine.err, kMineMessage);

  const std::string data_dir = (dir / "x").string();
  const auto full = run_process(kFlavour, {"full-node", "--data-dir", data_dir});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.err, kFullNodeMessage);
  EXPECT_FALSE(std::filesystem::exists(data_dir));
}

// The pool command and the template tools get past the launch check to their own input checks.
TEST(LaunchGate, PoolAndTheTemplateToolsRunPastTheGateToTheirOwnChecks) {
  const std::vector<std::string> pool{"pool",
                                      "--pool",
                                      "vask+tls://127.0.0.1:1?pin=00",
                                      "--miner",
                                      "m",
                                      "--worker",
                                      "w",
                                      "--production-v4-bank",
                                      "/b",
                                      "--production-v4-replay-worker",
                                      "/r",
                                      "--production-v4-scratch",
                                      "/s"};
  const auto ran = run_process(kFlavour, pool);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "Error: pool URL must be vask+tls://NUMERIC_IP:PORT?pin=64_HEX\n");
  // A template tool gets past the launch gate to its own input checks.
  const std::vector<std::string> inspect{"inspect-v4-work", "--template", "/t", "--final-activation", "/f",
                                         "--fixed-record", "/r"};
  const auto tool = run_process(kFlavour, inspect);
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.err, "Error: ProductionV4 template must be an existing absolute file: /t\n");
  // And the production build refuses both at the launch check.
  for (const auto& args : {pool, inspect}) {
    const auto shipped = run_process(kShipped, args);
    EXPECT_EQ(shipped.status, 1);
    EXPECT_EQ(shipped.err.find("pool URL"), std::string::npos) << shipped.err;
    EXPECT_EQ(shipped.err.find("existing absolute file"), std::string::npos) << shipped.err;
  }
}

// Commands whose whole work is writing standard output, help among them.
struct PrintingCommand {
  const char* program;
  std::vector<std::string> args;
};
const PrintingCommand kPrintingCommands[] = {
    {kFlavour, {"network-info"}}, {kShipped, {"--help"}}, {kShipped, {"help", "pool"}}, {kShipped, {"--version"}}};

// A standard output that takes nothing (here a full disk) fails a one-shot command and a help
// with status 1 and the system's text, where they used to end with success.
TEST(ExitStatus, StandardOutputThatFailsFailsTheCommand) {
  for (const auto& c : kPrintingCommands) {
    const auto ran = test_support::run_process_writing_to("/dev/full", c.program, c.args);
    EXPECT_EQ(ran.status, 1) << c.args.front();
    EXPECT_EQ(ran.err, "Error: failed to write to standard output: No space left on device (os error 28)\n")
        << c.args.front();
  }
}

// A standard output whose open file another program left non-blocking is waited for as a
// blocking one: a pipe that is full when the command writes and is read later takes the whole
// text, and the command succeeds.
TEST(ExitStatus, StandardOutputLeftNonBlockingIsWaitedFor) {
  for (const auto& c : kPrintingCommands) {
    SCOPED_TRACE(c.args.front());
    const auto expected = run_process(c.program, c.args);
    ASSERT_EQ(expected.status, 0);
    const auto ran = test_support::run_process_writing_to_a_stalled_pipe(c.program, c.args);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.out, expected.out);
  }
}

TEST(ExitStatus, ZeroOneAndTwoAsProcesses) {
  EXPECT_EQ(run_process(kShipped, {"-V"}).out, "vask-miner 1.0.16\n");
  EXPECT_EQ(run_process(kShipped, {"-V"}).status, 0);
  const auto none = run_process(kShipped, {});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("Usage: vask-miner"), std::string::npos);
  EXPECT_EQ(run_process(kShipped, {"mine", "--peer", "localhost:30444"}).status, 2);
  EXPECT_EQ(run_process(kShipped, {"network-info"}).status, 1);
  EXPECT_EQ(run_process(kFlavour, {"network-info"}).status, 0);
}

}  // namespace
}  // namespace vask::miner
