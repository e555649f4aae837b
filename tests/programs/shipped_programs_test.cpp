// The four shipped programs as built for release, not their test flavours: each starts, reads its
// command line and ends with its usage or refusal line and exit status, in the build tree and
// installed into a prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

namespace fs = std::filesystem;
using test_support::run_process;

// The release: each shipped program's file name and its place in the build tree.
struct ShippedProgram {
  const char* name;
  const char* built;
};
const ShippedProgram kShipped[] = {
    {"vask-miner", VASK_MINER_SHIPPED},
    {"vask_v4_replay", VASK_REPLAY_SHIPPED},
    {"vask_v4_prover", VASK_PROVER_SHIPPED},
    {"vask-launch", VASK_LAUNCH_SHIPPED},
};

// Starts each program (named by its file name, found at `path_of(name)`) with the commands that
// need no GPU and no release pins, and checks its usage or refusal line and exit status.
void expect_usage_and_refusals(const std::function<std::string(std::string_view)>& path_of) {
  struct Case {
    std::string_view program;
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
  const std::vector<std::string> prover_files = {
      "/nonexistent/model",  "/nonexistent/artifacts", "/nonexistent/template", "/nonexistent/trace",
      "/nonexistent/record", "/nonexistent/final",     "/nonexistent/proof"};
  auto prover_one_shot = [&](const std::string& network_id) {
    std::vector<std::string> args = {"--network-id", network_id};
    args.insert(args.end(), prover_files.begin(), prover_files.end());
    return args;
  };
  const Case cases[] = {
      {"vask-miner", {}, 2, "", "\nUsage: vask-miner [OPTIONS] SUBCOMMAND\n", true},
      {"vask-miner", {"bogus"}, 2, "", bad_subcommand},
      // No release pins and source commit yet: the shipped miner refuses even its network-info.
      {"vask-miner",
       {"network-info"},
       1,
       "",
       "Error: compiled build source commit is not nonzero lowercase 40- or 64-character hex\n"},
      {"vask-launch", {}, 2, "", "\nUsage: vask-launch [OPTIONS] SUBCOMMAND\n", true},
      {"vask-launch", {"bogus"}, 2, "", bad_subcommand},
      {"vask_v4_prover", {}, 1, "", prover_usage},
      {"vask_v4_prover", {"--network-id", "a"}, 1, "", prover_usage},
      {"vask_v4_prover", {"--server"}, 1, "", "Error: usage: --server EXPECTED_NETWORK_ID MODEL ARTIFACT_DIRECTORY\n"},
      {"vask_v4_prover", {"network-info"}, 0, "\"role\":\"vask_v4_prover\"", ""},
      // The network ID is checked before any file is opened.
      {"vask_v4_prover", prover_one_shot("xyz"), 1, "",
       "Error: expected network ID must contain exactly 64 lowercase hexadecimal characters\n"},
      {"vask_v4_prover", prover_one_shot(std::string(63, '0') + "1"), 1, "",
       "Error: expected network ID is not a compiled ProductionV4 network\n"},
      // The worker passes its start-up (device gate, backend choice, differential) before it reads
      // its arguments.
      {"vask_v4_replay", {"--server"}, 1, "small_differential=EXACT\n", "error: usage: --server MODEL\n"},
  };
  for (const Case& c : cases) {
    const std::string program = path_of(c.program);
    std::string command = program;
    for (const std::string& a : c.args) command += " " + a;
    SCOPED_TRACE(command);
    const test_support::ProcessResult r = run_process(program, c.args);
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

TEST(ShippedPrograms, StartAndGiveTheirUsageOrRefusal) {
  expect_usage_and_refusals([](std::string_view name) -> std::string {
    for (const ShippedProgram& p : kShipped) {
      if (name == p.name) return p.built;
    }
    ADD_FAILURE() << "not a shipped program: " << name;
    return std::string(name);
  });
}

// `cmake --install` of this test's own build tree puts exactly the four programs, as executable
// regular files, directly into the prefix (no bin/, lib/ or include/), and there they answer as
// in the build tree.
TEST(ShippedPrograms, InstallPutsExactlyTheFourProgramsInThePrefix) {
  const test_support::TempDir dir("vask-install");
  const fs::path prefix = dir / "prefix";
  // An inherited DESTDIR would move the whole installation under it.
  const test_support::ProcessResult installed =
      run_process(VASK_CMAKE_COMMAND, {"--install", VASK_BUILD_TREE, "--prefix", prefix.string()}, {{"DESTDIR", ""}});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  ASSERT_TRUE(fs::is_directory(prefix)) << "nothing was installed\n" << installed.out;

  std::set<std::string> expected;
  for (const ShippedProgram& p : kShipped) expected.insert(p.name);
  std::set<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(prefix)) {
    const std::string name = entry.path().filename().string();
    found.insert(name);
    const fs::file_status status = fs::symlink_status(entry.path());
    EXPECT_TRUE(fs::is_regular_file(status)) << name << " is not a regular file";
    EXPECT_NE(status.permissions() & fs::perms::owner_exec, fs::perms::none) << name << " is not executable";
  }
  EXPECT_EQ(found, expected);

  expect_usage_and_refusals([&](std::string_view name) { return (prefix / name).string(); });
}

}  // namespace
}  // namespace vask
