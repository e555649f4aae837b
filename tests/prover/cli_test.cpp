/*
 * Drives the prover's command-line entry point, run, in-process. It uses pins whose network IDs
 * hold known bytes, an environment lookup backed by a map, and string streams for the three
 * standard streams. The tests cover argument shapes and network-ID refusals, all decided before
 * any file is opened. They also check the exact network-info document, a write to a closed pipe,
 * and the parsers behind the preload, resident-bank and pinned-trace environment settings.
 */
#include "prover/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include "common/hex.h"

namespace vask::prover {
namespace {

using consensus::kProductionV4Shape;

// Starts from the production pins and fills the three network IDs with recognisable bytes: all
// 0x11, all 0x22, and 0xa0 rising to 0xbf for mainnet, which network-info prints as a0a1…bebf.
pins::Pins network_pins() {
  pins::Pins p = pins::production();
  p.first_v4_network_id.fill(0x11);
  p.second_v4_network_id.fill(0x22);
  for (int i = 0; i < 32; ++i) p.mainnet_network_id[i] = static_cast<std::uint8_t>(0xa0 + i);
  return p;
}

RunContext context_with(std::map<std::string, std::string> env) {
  RunContext c;
  // The map is captured by copy, so the lookup stays valid after the caller's map is gone; absent
  // names read as unset.
  c.environment = [env](std::string_view name) -> EnvironmentValue {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  // A path that names no file, so the run never reads the test machine's own memory information.
  c.meminfo_path = "/nonexistent/meminfo";
  return c;
}

struct RunOutput {
  int status;
  std::string out, err;
};

// Runs with empty input and an empty environment, and captures status and both outputs; the pins
// default to network_pins().
RunOutput run_with(const std::vector<std::string>& args, const pins::Pins& pins = network_pins()) {
  std::ostringstream out, err;
  std::istringstream in;
  const int status = run(args, pins, kProductionV4Shape, context_with({}), in, out, err);
  return {status, out.str(), err.str()};
}

const std::string kUsage =
    "Error: usage: --network-id EXPECTED_NETWORK_ID MODEL ARTIFACT_DIRECTORY TEMPLATE TRACE_PREFIX DYNAMIC_RECORD "
    "FINAL OUTPUT\n";
const std::string kServerUsage = "Error: usage: --server EXPECTED_NETWORK_ID MODEL ARTIFACT_DIRECTORY\n";

// Argument forms and identifier checks, all decided before any file is touched: MODEL and the
// other paths name nothing, so a run that got as far as opening a file would fail differently.
TEST(ProverCommandLine, ArgumentListsGiveTheirMessages) {
  // Sixty-four '1' characters are the hex of first_v4_network_id (every byte 0x11), a known ID, so
  // only the argument shape decides the count cases.
  const std::string legacy1(64, '1');
  const std::string missing = "/nonexistent/model";
  auto one_shot = [&](std::string id) {
    return std::vector<std::string>{"--network-id", id, missing, "/nonexistent/dir", "t", "p", "r", "f", "o"};
  };
  // Upper-casing one character of a known ID shows that letter case alone triggers the hex
  // refusal.
  std::string upper = legacy1;
  upper[10] = 'A';
  std::string upper_legacy2(64, '2');
  // Well-formed hex that matches none of the three IDs in network_pins.
  std::string unknown(64, '3');
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  // Accepted shapes are network-info alone, --server followed by exactly three arguments, and
  // --network-id followed by exactly eight. A wrong count after --server gets the server usage;
  // look-alike first words and wrong counts after --network-id get the one-shot usage.
  const std::vector<Case> cases = {
      {"nothing", {}, kUsage},
      {"network-info and another argument", {"network-info", "x"}, kUsage},
      {"twelve bytes that are not network-info", {"network-infO"}, kUsage},
      {"one other argument", {"x"}, kUsage},
      {"server alone", {"--server"}, kServerUsage},
      {"server with five arguments", {"--server", legacy1, missing, "d", "e"}, kServerUsage},
      {"eight bytes other than --server", {"--serverx", legacy1, missing, "d"}, kUsage},
      {"eight-byte first argument", {"--SERVER", legacy1, missing, "d"}, kUsage},
      {"network-id with eight arguments", {"--network-id", legacy1, missing, "a", "b", "c", "d", "e"}, kUsage},
      {"network-id with ten arguments", {"--network-id", legacy1, missing, "a", "b", "c", "d", "e", "f", "g"}, kUsage},
      {"nine arguments, another first", {"--network-iD", legacy1, missing, "a", "b", "c", "d", "e", "f"}, kUsage},
      {"upper-case hexadecimal", one_shot(upper),
       "Error: expected network ID must contain exactly 64 lowercase hexadecimal characters\n"},
      {"63 characters", one_shot(legacy1.substr(1)),
       "Error: expected network ID must contain exactly 64 lowercase hexadecimal characters\n"},
      {"65 characters", one_shot(legacy1 + "1"),
       "Error: expected network ID must contain exactly 64 lowercase hexadecimal characters\n"},
      {"not UTF-8", one_shot(std::string(63, '1') + "\xff"), "Error: expected network ID is not valid UTF-8\n"},
      {"well-formed unknown identifier", one_shot(unknown),
       "Error: expected network ID is not a compiled ProductionV4 network\n"},
      {"unknown identifier in server mode",
       {"--server", unknown, missing, "d"},
       "Error: expected network ID is not a compiled ProductionV4 network\n"},
  };
  // Every case must exit with status 1, write exactly its message to standard error and write
  // nothing to standard output.
  for (const auto& c : cases) {
    const RunOutput r = run_with(c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

TEST(ProverCommandLine, ExpectedNetworkIdAcceptsTheThreeCompiledNetworks) {
  const pins::Pins p = network_pins();
  // Each compiled ID's lowercase hex must parse back to the same bytes.
  for (const auto& id : {p.first_v4_network_id, p.second_v4_network_id, p.mainnet_network_id}) {
    auto parsed = parse_expected_network_id(to_hex(id), p);
    ASSERT_TRUE(parsed.ok()) << to_hex(id);
    EXPECT_EQ(*parsed, id);
  }
  // The production set has no mainnet identifier: all zero matches nothing.
  EXPECT_EQ(parse_expected_network_id(std::string(64, '0'), pins::production()).error().kind(),
            ProverErrorKind::NetworkIdUnknown);
}

TEST(ProverCommandLine, NetworkInfoPrintsTheCompactDocument) {
  const RunOutput r = run_with({"network-info"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Compact JSON with the keys in alphabetical order, no white space and one final line feed; the
  // legacy IDs and the mainnet ID come from network_pins.
  EXPECT_EQ(r.out,
            "{\"legacy_network_ids\":[\"" + std::string(64, '1') + "\",\"" + std::string(64, '2') +
                "\"],\"mainnet_network_id\":\"a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf\","
                "\"role\":\"vask_v4_prover\",\"schema\":\"VASK_PRODUCTION_V4_PROOF_WORKER_NETWORK_V1\"}\n");
}

// A reader of standard output that went away is a write error reported like any other, not a
// silent end by signal.
TEST(ProverCommandLine, NetworkInfoToAClosedPipeIsAWriteError) {
  // Ignoring SIGPIPE makes a write to the reader-less pipe fail with an error instead of ending
  // the process; the previous handler is put back afterwards.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::istringstream in;
  std::ostringstream err;
  int status;
  {
    // The read end is already closed, so this stream writes into a pipe with no reader; the block
    // closes the stream before the descriptor itself is closed.
    std::ofstream out("/dev/fd/" + std::to_string(fds[1]));
    ASSERT_TRUE(out.is_open());
    status =
        run(std::vector<std::string>{"network-info"}, network_pins(), kProductionV4Shape, context_with({}), in, out,
            err);
  }
  ::close(fds[1]);
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(status, 1);
  // The error names the failed write and carries the operating system's text and error number.
  EXPECT_EQ(err.str(), "Error: write standard output: Broken pipe (os error 32)\n");
}

TEST(ProverEnvironment, PreloadRequest) {
  // Values that trim to off, false, 0 or no, in any letter case and around any Unicode white
  // space, turn preloading off. Unset, empty, other words, inner spaces and invalid UTF-8 all
  // leave it on.
  const std::vector<std::pair<EnvironmentValue, bool>> cases = {
      {std::nullopt, true},
      {" OFF ", false},
      {"FALSE", false},
      {"0", false},
      {"no", false},
      {"\tNo\n", false},
      {"", true},
      {"2", true},
      {"offf", true},
      {"o ff", true},
      {"1", true},
      {std::string("\xff"), true},
      // White space is Unicode's: a no-break and an ideographic space around the word go too.
      {"\xc2\xa0Off\xe3\x80\x80", false},
      {"o\xc2\xa0" "ff", true},
      {"\xe3\x80\x80", true},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(preload_requested(value), expected) << (value ? "\"" + *value + "\"" : "unset");
}

TEST(ProverEnvironment, ResidentBanksAndPinnedTraces) {
  // Resident banks need exactly "1": no trimming, and no other word counts as true.
  EXPECT_FALSE(resident_banks_enabled(std::nullopt));
  EXPECT_FALSE(resident_banks_enabled("true"));
  EXPECT_FALSE(resident_banks_enabled(" 1"));
  EXPECT_FALSE(resident_banks_enabled("1 "));
  EXPECT_TRUE(resident_banks_enabled("1"));
  // Only exactly "1" or "0" chooses a setting; unset, padded, empty, other words and invalid UTF-8
  // all fall back to Automatic.
  const std::vector<std::pair<EnvironmentValue, PinnedTraces>> cases = {
      {"1", PinnedTraces::On},
      {"0", PinnedTraces::Off},
      {std::nullopt, PinnedTraces::Automatic},
      {" 1", PinnedTraces::Automatic},
      {"true", PinnedTraces::Automatic},
      {"00", PinnedTraces::Automatic},
      {"", PinnedTraces::Automatic},
      {std::string("\xff"), PinnedTraces::Automatic},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(pinned_traces_setting(value), expected);
}

}  // namespace
}  // namespace vask::prover
