// The four shipped programs as built for release, not their test flavours: each starts, reads its
// command line and ends with its usage or refusal line and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace vask {
namespace {

using test_support::run_process;

TEST(ShippedPrograms, StartAndGiveTheirUsageOrRefusal) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string out;  // a text standard output holds; empty: standard output is empty
    std::string err;  // the whole of standard error, or with `err_contains` a text it holds
    bool err_contains = false;
  };
  const std::string bad_subcommand = "error: unrecognized subcommand 'bogus'\nFor more information, try '--help'.\n";
  const std::string prover_usage =
      "Error: usage: --network-id EXPECTED_NETWORK_ID MODEL ARTIFACT_DIRECTORY TEMPLATE TRACE_PREFIX DYNAMIC_RECORD "
      "FINAL OUTPUT\n";
  const std::vector<std::string> prover_files = {"/nonexistent/model", "/nonexistent/artifacts", "/nonexistent/template",
                                                 "/nonexistent/trace", "/nonexistent/record",    "/nonexistent/final",
                                                 "/nonexistent/proof"};
  auto prover_one_shot = [&](const std::string& network_id) {
    std::vector<std::string> args = {"--network-id", network_id};
    args.insert(args.end(), prover_files.begin(), prover_files.end());
    return args;
  };
  const Case cases[] = {
      {VASK_MINER_SHIPPED, {}, 2, "", "\nUsage: vask-miner [OPTIONS] SUBCOMMAND\n", true},
      {VASK_MINER_SHIPPED, {"bogus"}, 2, "", bad_subcommand},
      // No release pins and source commit yet: the shipped miner refuses even its network-info.
      {VASK_MINER_SHIPPED,
       {"network-info"},
       1,
       "",
       "Error: compiled build source commit is not nonzero lowercase 40- or 64-character hex\n"},
      {VASK_LAUNCH_SHIPPED, {}, 2, "", "\nUsage: vask-launch [OPTIONS] SUBCOMMAND\n", true},
      {VASK_LAUNCH_SHIPPED, {"bogus"}, 2, "", bad_subcommand},
      {VASK_PROVER_SHIPPED, {}, 1, "", prover_usage},
      {VASK_PROVER_SHIPPED, {"--network-id", "a"}, 1, "", prover_usage},
      {VASK_PROVER_SHIPPED, {"--server"}, 1, "", "Error: usage: --server EXPECTED_NETWORK_ID MODEL ARTIFACT_DIRECTORY\n"},
      {VASK_PROVER_SHIPPED, {"network-info"}, 0, "\"role\":\"vask_v4_prover\"", ""},
      // The network ID is checked before any file is opened.
      {VASK_PROVER_SHIPPED,
       prover_one_shot("xyz"),
       1,
       "",
       "Error: expected network ID must contain exactly 64 lowercase hexadecimal characters\n"},
      {VASK_PROVER_SHIPPED,
       prover_one_shot(std::string(63, '0') + "1"),
       1,
       "",
       "Error: expected network ID is not a compiled ProductionV4 network\n"},
      // The worker passes its start-up (device gate, backend choice, differential) before it reads
      // its arguments.
      {VASK_REPLAY_SHIPPED, {"--server"}, 1, "small_differential=EXACT\n", "error: usage: --server MODEL\n"},
  };
  for (const Case& c : cases) {
    std::string command = c.program;
    for (const std::string& a : c.args) command += " " + a;
    SCOPED_TRACE(command);
    const test_support::ProcessResult r = run_process(c.program, c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (c.err_contains) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

}  // namespace
}  // namespace vask
