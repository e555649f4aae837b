/*
 * Tests the launcher's command-line entry point `run`, partly in-process with captured string
 * streams and partly by running the shipped program as a child. `launch` calls `run` with two
 * `ostringstream`s and returns the status and both texts as an `Outcome`, so each test can check
 * that exactly one stream got text. The `Verify` fixture gives each of its tests a temporary
 * certificate path, a fake clock and a config built from that clock, and each case rewrites the
 * file and resets the clock before calling `verify`. The `Fetch` tests pair a `FakeRelays` with a
 * `Package` and read `relays.calls()` to learn whether any relay was contacted.
 */
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/sha256.h"
#include "launch/cli.h"
#include "launch_test_support.h"

namespace vask::launch {
namespace {

using namespace testing;

// One hour after `kMiningStart`, so a run at this time is past the start and the "before launch"
// check does not fire.
const std::int64_t kAfterStart = static_cast<std::int64_t>(kMiningStart) + 3600;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// With no config given, a default `LaunchConfig` is used; the usage and help cases pass none and
// check only the argument handling.
Outcome launch(const std::vector<std::string>& args, const LaunchConfig& config = LaunchConfig{}) {
  std::ostringstream out, err;
  const int status = run(args, config, out, err);
  return {status, out.str(), err.str()};
}

TEST(Schedule, MatchesTheGoldenDocument) {
  const std::string golden = read_file(std::string(VASK_LAUNCH_FIXTURES_DIR) + "/schedule.json");
  ASSERT_FALSE(golden.empty());
  // The shipped program, twice: identical output, status 0, nothing on standard error.
  for (int i = 0; i < 2; ++i) {
    // Run twice so that a schedule that varied between runs, or wrote anything to standard error,
    // would show.
    const ProcessResult r = run_process(VASK_LAUNCH_SHIPPED, {"schedule"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, golden);
    EXPECT_EQ(r.err, "");
  }
  // Its members, in the printed (sorted) order, from the first to the last.
  const auto parsed = json::parse(golden);
  ASSERT_TRUE(parsed.ok());
  // 14 members, with the first and last keys pinned so that a change in order or count fails here.
  ASSERT_EQ(parsed->members().size(), 14u);
  EXPECT_EQ(parsed->members().front().key, "beacon_chain_hash");
  EXPECT_EQ(parsed->members().back().key, "source_release_utc");
  EXPECT_EQ(parsed->find("mining_start_unix_seconds")->as_number().as_u64(), 1791046800u);
  // The release time plus the preparation span must land exactly on the mining start, so the
  // printed fields agree with one another.
  EXPECT_EQ(parsed->find("source_release_unix_seconds")->as_number().as_u64() +
                parsed->find("preparation_seconds")->as_number().as_u64(),
            1791046800u);
}

// A document or a help that standard output does not take (here a full disk) fails the command
// with status 1 and the system's text.
TEST(CommandLine, StandardOutputThatFailsFailsTheCommand) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"schedule"}, {"--help"}, {"help", "verify"}, {"--version"}}) {
    // Every write to `/dev/full` fails with ENOSPC, errno 28, which the expected line shows as "os
    // error 28"; each of the four commands prints on success, so each must reach the failing
    // write.
    const ProcessResult r = test_support::run_process_writing_to("/dev/full", VASK_LAUNCH_SHIPPED, args);
    EXPECT_EQ(r.status, 1) << args.front();
    EXPECT_EQ(r.err, "Error: failed to write to standard output: No space left on device (os error 28)\n")
        << args.front();
  }
}

// A standard output whose open file another program left non-blocking is waited for as a
// blocking one: a pipe that is full when the command writes and is read later takes the whole
// text, and the command succeeds.
TEST(CommandLine, StandardOutputLeftNonBlockingIsWaitedFor) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"schedule"}, {"--help"}, {"help", "verify"}, {"--version"}}) {
    SCOPED_TRACE(args.front());
    // A normal run gives the reference text; the stalled-pipe run must produce the same bytes, so
    // no part of the output is lost when a write would block.
    const ProcessResult expected = test_support::run_process(VASK_LAUNCH_SHIPPED, args);
    ASSERT_EQ(expected.status, 0);
    const ProcessResult r = test_support::run_process_writing_to_a_stalled_pipe(VASK_LAUNCH_SHIPPED, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected.out);
  }
}

TEST(CommandLine, UsageHelpAndVersion) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool output_on_stdout;  // otherwise on standard error
    std::string contains;
  } cases[] = {
      {"no arguments: help text on standard error", {}, 2, false, "Usage: vask-launch"},
      {"unknown command", {"launch"}, 2, false, "launch"},
      {"fetch without --runtime", {"fetch"}, 2, false, "--runtime"},
      {"fetch --runtime without a value", {"fetch", "--runtime"}, 2, false, "--runtime"},
      {"verify without --launch-plan-digest", {"verify", "--certificate", "/x"}, 2, false, "--launch-plan-digest"},
      {"unknown option", {"schedule", "--json"}, 2, false, "--json"},
      {"short options do not exist", {"fetch", "-r", "/x"}, 2, false, "-r"},
      {"--help", {"--help"}, 0, true, "Lantern Hollow authenticated mainnet launch tooling"},
      {"-h", {"-h"}, 0, true, "schedule"},
      {"command help", {"fetch", "--help"}, 0, true, "Wait for launch and retry unavailable relays until Ctrl+C"},
      {"help command", {"help"}, 0, true, "verify"},
      {"help for a command", {"help", "verify"}, 0, true, "LAUNCH_PLAN_DIGEST"},
      {"help for an unknown command", {"help", "nothing"}, 2, false, "nothing"},
      {"version", {"--version"}, 0, true, "vask-launch 1.0.16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = launch(c.args);
    EXPECT_EQ(r.status, c.status);
    const std::string& shown = c.output_on_stdout ? r.out : r.err;
    const std::string& quiet = c.output_on_stdout ? r.err : r.out;
    EXPECT_NE(shown.find(c.contains), std::string::npos) << shown;
    EXPECT_EQ(quiet, "");
  }
  // The help lists the three commands in their order, with their help texts.
  const std::string help = launch({"--help"}).out;
  // `find` gives the first occurrence of each word, so these positions check the order in which
  // the commands are listed.
  const auto schedule = help.find("schedule"), fetch = help.find("fetch"), verify = help.find("verify");
  EXPECT_LT(schedule, fetch);
  EXPECT_LT(fetch, verify);
  EXPECT_NE(help.find("Print the exact release/start schedule and immutable beacon identity"), std::string::npos);
  // The shipped program exits with the same statuses.
  EXPECT_EQ(run_process(VASK_LAUNCH_SHIPPED, {}).status, 2);
  EXPECT_EQ(run_process(VASK_LAUNCH_SHIPPED, {"fetch"}).status, 2);
}

class Verify : public ::testing::Test {
 protected:
  TempDir dir;
  // Starts one hour past the mining start; `Failures` moves it per case with `set_unix_seconds`,
  // so each case states its own time.
  FakeClock clock{kAfterStart};
  LaunchConfig config = test_config(clock);
  std::string certificate = (dir.path() / "beacon.json").string();
  std::string digest = std::string(kTestPlanDigestHex);

  Outcome verify(const std::string& digest_text) {
    return launch({"verify", "--certificate", certificate, "--launch-plan-digest", digest_text}, config);
  }
};

TEST_F(Verify, PrintsTheAuthenticatedBeacon) {
  write_file(certificate, certificate_file());
  const Outcome r = verify(digest);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The expected beacon comes from calling `verify_mainnet_launch` directly with the same digest,
  // round, signature and time, so the printed JSON is checked against the library's result. Its
  // keys appear in sorted order, and the randomness is the SHA-256 of the decoded signature bytes.
  const auto expected = verify_mainnet_launch(test_plan_digest(), {kLaunchRound, std::string(kTestLaunchSignature)},
                                              static_cast<std::uint64_t>(kAfterStart), test_identity());
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(r.out,
            "{\n"
            "  \"genesis_hash\": \"" +
                to_hex(expected->genesis_hash) +
                "\",\n"
                "  \"launch_plan_digest\": \"" +
                digest +
                "\",\n"
                "  \"mainnet_activation_authorized\": false,\n"
                "  \"randomness\": \"" +
                to_hex(sha256(*from_hex(kTestLaunchSignature))) +
                "\",\n"
                "  \"round\": 32747812,\n"
                "  \"schema\": \"VASK_AUTHENTICATED_LAUNCH_BEACON_V1\"\n"
                "}\n");
}

TEST_F(Verify, Failures) {
  // The digest is checked before the file is read: the two malformed-digest cases leave no file at
  // the path and still get this message, not an open error.
  const std::string quoted_digest = "Error: \"launch-plan-digest must be 64 lowercase hexadecimal characters\"\n";
  std::string oversized = certificate_file();
  // Padding the valid certificate with spaces to 5000 bytes keeps it well-formed JSON, so only its
  // size can cause `DocumentTooLarge`.
  oversized.resize(5000, ' ');
  const struct {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file at the path
    std::string digest;
    std::int64_t now;
    std::string err;  // the whole failure line, or its beginning when it ends with "("
  } cases[] = {
      {"upper-case digest (the file is not opened)", std::nullopt,
       "5F3C0A1E2D4B6978A0B1C2D3E4F5061728394A5B6C7D8E9FA0B1C2D3E4F50617", kAfterStart, quoted_digest},
      {"63-character digest", std::nullopt, std::string(kTestPlanDigestHex.substr(1)), kAfterStart, quoted_digest},
      {"missing certificate file", std::nullopt, std::string(kTestPlanDigestHex), kAfterStart, "Error: open "},
      {"before the mining start", certificate_file(), std::string(kTestPlanDigestHex),
       static_cast<std::int64_t>(kMiningStart) - 1, "Error: BeforeLaunch\n"},
      {"clock before the epoch", certificate_file(), std::string(kTestPlanDigestHex), -5,
       "Error: system time is before the Unix epoch\n"},
      {"5000-byte file", oversized, std::string(kTestPlanDigestHex), kAfterStart, "Error: DocumentTooLarge\n"},
      {"not a certificate", std::string("{\"round\":32747812}"), std::string(kTestPlanDigestHex), kAfterStart,
       "Error: InvalidDocument(Error(\"missing field `signature`\""},
      {"zero digest", certificate_file(), std::string(64, '0'), kAfterStart, "Error: MissingPlanDigest\n"},
      {"another round", certificate_file(kLaunchRound + 1, kTestNextRoundSignature), std::string(kTestPlanDigestHex),
       kAfterStart, "Error: WrongRound\n"},
      {"tampered signature", certificate_file(kLaunchRound, std::string(kTestNextRoundSignature)),
       std::string(kTestPlanDigestHex), kAfterStart, "Error: InvalidSignature\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file first stops one case's certificate from carrying over into a later
    // `nullopt` case, which must find nothing at the path.
    std::filesystem::remove(certificate);
    if (c.file) write_file(certificate, *c.file);
    // May be negative: the -5 case puts the clock before the epoch, which must give its own
    // message.
    clock.set_unix_seconds(c.now);
    const Outcome r = verify(c.digest);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.err.ends_with("\n")) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    }
  }
}

// A named pipe at the certificate path is refused at once; reading it would wait for a writer.
TEST_F(Verify, NamedPipeIsRefusedWithoutBlocking) {
  // Opening a named pipe for reading waits until a writer opens it, so a launcher that just opened
  // the file would hang here.
  ASSERT_EQ(::mkfifo(certificate.c_str(), 0600), 0);
  auto run = std::async(std::launch::async, [&] { return verify(digest); });
  if (run.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
    // Release the blocked reader so the test ends.
    const int writer = ::open(certificate.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "verify blocked on the named pipe";
  }
  const Outcome r = run.get();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: " + certificate + " is not a regular file\n");
}

TEST(Fetch, ReadyLineForAnExistingBeacon) {
  FakeClock clock(kAfterStart);
  FakeRelays relays;
  Package package;
  // With the beacon already in place, `fetch` must report it ready without contacting any relay,
  // which the empty `calls()` confirms.
  write_file(package.beacon, certificate_file());
  const Outcome r = launch({"fetch", "--runtime", package.runtime.string()}, test_config(clock));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Verified launch beacon is ready: " + package.beacon.string() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(relays.calls().empty());
}

TEST(Fetch, FailureLineNamesTheError) {
  FakeClock clock(kAfterStart);
  FakeRelays relays;
  Package package;
  // No relay has been given anything to serve, so every attempt fails and a single run without
  // `--wait` ends with `Unavailable`.
  const Outcome unavailable = launch({"fetch", "--runtime", package.runtime.string()}, test_config(clock));
  EXPECT_EQ(unavailable.status, 1);
  EXPECT_EQ(unavailable.out, "");
  EXPECT_EQ(unavailable.err, "Error: Unavailable\n");

  // Built with `false`, this package's beacon cannot be written, and the publication error ends
  // with the system's "No such file or directory" text even though relay1 now serves a valid
  // certificate.
  Package no_directory(launch_info(), false);
  relays.serve("relay1.test", certificate_file());
  const Outcome publication = launch({"fetch", "--runtime", no_directory.runtime.string()}, test_config(clock));
  EXPECT_EQ(publication.status, 1);
  EXPECT_TRUE(publication.err.starts_with("Error: Publication(")) << publication.err;
  EXPECT_TRUE(publication.err.ends_with("No such file or directory (os error 2))\n")) << publication.err;
}

}  // namespace
}  // namespace vask::launch
