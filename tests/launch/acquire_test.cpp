/*
 * Tests how the launcher obtains the verified launch beacon certificate. It starts from a runtime
 * path or a package directory plus its launch info. It checks the launch plan digest in that info,
 * the clock against the mining start and any beacon file already present, then asks each relay in
 * turn and publishes the first certificate that verifies. FakeClock drives time without real
 * sleeps, FakeRelays stands in for the relay requests and records them in order, and Package lays
 * out a temporary install. Each test asserts the AcquireErrorKind it expects, plus side effects:
 * relay calls, the beacon file's content and mode, and leftover temporary files.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "launch/acquire.h"
#include "launch_test_support.h"
#include "support/observe.h"

namespace vask::launch {
namespace {

using namespace testing;

// One hour past the mining start, so the time check passes and relays are asked at once, with no
// waiting.
const std::int64_t kAfterStart = static_cast<std::int64_t>(kMiningStart) + 3600;

// Its text is what a successful publication writes, as PublishesBesideTheResolvedRuntime checks.
std::string valid_certificate() { return certificate_file(); }

// The ASSERT returns only from this helper, not from the test. On an unexpected success it prints
// the returned path.
void expect_error(const Result<std::string, AcquireError>& r, AcquireErrorKind kind) {
  ASSERT_FALSE(r.ok()) << "succeeded with " << *r;
  EXPECT_EQ(r.error().kind(), kind) << r.error().name_form();
}

TEST(LaunchInfo, ReportsThePlanDigest) {
  const auto digest = launch_plan_digest_from_info(as_bytes(launch_info()), test_identity());
  ASSERT_TRUE(digest.ok()) << digest.error().name_form();
  EXPECT_EQ(*digest, test_plan_digest());
}

// Each case changes one spot of an otherwise good document: a value, a type, a member name or the
// JSON shape. Every such refusal reports the same kind, RuntimeIdentity.
TEST(LaunchInfo, RefusedDocuments) {
  const std::string good = launch_info();
  // Edits the first occurrence only. The EXPECT names a fragment that is missing, so a stale case
  // cannot pass silently as the unchanged document.
  const auto replace = [&](std::string_view from, std::string_view to) {
    std::string out = good;
    const auto at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return out.replace(at, from.size(), to);
  };
  const struct {
    const char* name;
    std::string document;
  } cases[] = {
      {"format version 2", replace("\"format_version\":1", "\"format_version\":2")},
      {"format version 1.0", replace("\"format_version\":1", "\"format_version\":1.0")},
      {"format version as text", replace("\"format_version\":1", "\"format_version\":\"1\"")},
      {"another format", replace("lanternhollow-mainnet-launch-info", "lanternhollow-mainnet-launch-inf0")},
      {"another source release", replace("2026-10-02T17:00:00Z", "2026-10-02T17:00:01Z")},
      {"another mining start", replace("2026-10-03T17:00:00Z", "2026-10-03T17:00:01Z")},
      {"another genesis policy", replace("requires_verified_launch_beacon", "none")},
      {"the round before the pinned one", replace("32747812", "32747811")},
      {"negative round", replace("32747812", "-32747812")},
      {"upper-case plan digest", launch_info("5F3C0A1E2D4B6978A0B1C2D3E4F5061728394A5B6C7D8E9FA0B1C2D3E4F50617")},
      {"63-character plan digest", launch_info(kTestPlanDigestHex.substr(1))},
      {"all-zero plan digest", launch_info(std::string(64, '0'))},
      {"plan digest missing", replace("\"launch_plan_digest\"", "\"plan_digest\"")},
      {"launch plan not an object", replace("\"launch_plan\":{", "\"launch_plan\":[{")},
      {"genesis policy missing", replace("\"genesis_policy\"", "\"genesis_policy_\"")},
      {"text after the document", good + "x"},
      {"a repeated member", replace("{\"activation", "{\"format_version\":1,\"activation")},
      {"top level an array", "[" + good + "]"},
      {"empty output", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = launch_plan_digest_from_info(as_bytes(c.document), test_identity());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AcquireErrorKind::RuntimeIdentity);
  }
}

// The paths are a bare name, the package directory itself, a file that does not exist and the
// empty string. All of them are refused before any child runs, so the relays stay untouched.
TEST(AcquireForRuntime, RuntimePathIsCheckedBeforeAnythingRuns) {
  FakeClock clock(kAfterStart);
  FakeRelays relays;
  Package package;
  std::atomic<bool> cancel{false};
  const LaunchConfig config = test_config(clock);
  for (const std::string& path : {std::string("vask-miner"), package.dir.path().string(),
                                  (package.dir.path() / "missing").string(), std::string()}) {
    SCOPED_TRACE(path);
    expect_error(acquire_for_runtime(path, false, cancel, config), AcquireErrorKind::RuntimePath);
  }
  EXPECT_TRUE(relays.calls().empty());
}

// The runtime is a shell script. A non-zero exit is reported as ProcessFailed, whatever it
// printed.
TEST(AcquireForRuntime, RuntimeFailuresPassThrough) {
  FakeClock clock(kAfterStart);
  std::atomic<bool> cancel{false};
  const LaunchConfig config = test_config(clock);
  Package failing;
  write_file(failing.runtime, "#!/bin/sh\necho 'compiled mainnet release pin is absent' >&2\nexit 1\n");
  expect_error(acquire_for_runtime(failing.runtime.string(), false, cancel, config), AcquireErrorKind::ProcessFailed);

  Package oversized;
  // 131073 bytes, one more than 2^17, is refused as Oversized instead of being parsed.
  write_file(oversized.runtime, "#!/bin/sh\nhead -c 131073 /dev/zero\n");
  expect_error(acquire_for_runtime(oversized.runtime.string(), false, cancel, config), AcquireErrorKind::Oversized);

  // The plan digest is checked after the runtime has run and reported its info.
  Package wrong(launch_info(std::string(64, '0')));
  expect_error(acquire_for_runtime(wrong.runtime.string(), false, cancel, config), AcquireErrorKind::RuntimeIdentity);
}

// The directory must be absolute and must be a directory; the runtime file itself is refused.
// Launch info one byte over kLaunchInfoLimit is Oversized. A cancel flag that is already set ends
// the call as Cancelled.
TEST(AcquireForPackage, PackageDirectoryAndInfoBound) {
  FakeClock clock(kAfterStart);
  std::atomic<bool> cancel{false};
  const LaunchConfig config = test_config(clock);
  Package package;
  const std::string info = launch_info();
  expect_error(acquire_for_package("relative/dir", as_bytes(info), false, cancel, config),
               AcquireErrorKind::RuntimePath);
  expect_error(acquire_for_package(package.runtime.string(), as_bytes(info), false, cancel, config),
               AcquireErrorKind::RuntimePath);
  std::string big = info;
  big.resize(kLaunchInfoLimit + 1, ' ');
  expect_error(acquire_for_package(package.dir.path().string(), as_bytes(big), false, cancel, config),
               AcquireErrorKind::Oversized);
  cancel = true;
  expect_error(acquire_for_package(package.dir.path().string(), as_bytes(info), false, cancel, config),
               AcquireErrorKind::Cancelled);
}

// Without --wait, time is checked before the beacon file and the relays, so a valid file does not
// help. Both 0 and one second before the start give BeforeLaunch.
TEST(AcquireForRuntime, BeforeTheMiningStartWithoutWait) {
  FakeRelays relays;
  relays.serve("relay1.test", valid_certificate());
  Package package;
  write_file(package.beacon, valid_certificate());  // even a valid file does not help
  std::atomic<bool> cancel{false};
  for (std::int64_t now : {std::int64_t{0}, static_cast<std::int64_t>(kMiningStart) - 1}) {
    FakeClock clock(now);
    expect_error(acquire_for_runtime(package.runtime.string(), false, cancel, test_config(clock)),
                 AcquireErrorKind::BeforeLaunch);
  }
  // A clock before the Unix epoch is its own error, not BeforeLaunch.
  FakeClock before_epoch(-1);
  expect_error(acquire_for_runtime(package.runtime.string(), false, cancel, test_config(before_epoch)),
               AcquireErrorKind::Clock);
  EXPECT_TRUE(relays.calls().empty());
}

TEST(AcquireForRuntime, ExistingValidFileIsConfirmedWithoutRelays) {
  // The mining start itself is accepted, while one second earlier is refused in the previous test.
  FakeClock clock(static_cast<std::int64_t>(kMiningStart));
  FakeRelays relays;
  Package package;
  write_file(package.beacon, valid_certificate());
  std::atomic<bool> cancel{false};
  const auto r = acquire_for_runtime(package.runtime.string(), false, cancel, test_config(clock));
  ASSERT_TRUE(r.ok()) << r.error().name_form();
  // The result is the beacon file's path, and a valid existing file is confirmed without asking
  // any relay.
  EXPECT_EQ(*r, package.beacon.string());
  EXPECT_TRUE(relays.calls().empty());
}

TEST(AcquireForRuntime, ExistingInvalidFileIsRefusedAndKept) {
  FakeClock clock(kAfterStart);
  FakeRelays relays;
  relays.serve("relay1.test", valid_certificate());
  std::atomic<bool> cancel{false};
  // These cover another round, oversize by 5000 bytes or by one byte over 4096, text that is not
  // JSON, and a well-formed certificate with a signature that does not verify.
  const struct {
    const char* name;
    std::string content;
  } files[] = {
      {"another round", certificate_file(kLaunchRound + 1, kTestNextRoundSignature)},
      {"5000 bytes", std::string(5000, ' ')},
      {"a valid certificate padded to 4097 bytes",
       [] {
         std::string s = certificate_file();
         s.resize(4097, ' ');
         return s;
       }()},
      {"not JSON", "garbage\n"},
      {"a foreign signature", certificate_file(kLaunchRound, std::string(96, 'a'))},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    Package package;
    write_file(package.beacon, f.content);
    // With --wait too: an existing file that fails is never retried or replaced.
    expect_error(acquire_for_runtime(package.runtime.string(), true, cancel, test_config(clock)),
                 AcquireErrorKind::InvalidExisting);
    // The refused file is left exactly as it was.
    EXPECT_EQ(read_file(package.beacon), f.content);
  }
  {
    SCOPED_TRACE("a directory at the path");
    Package package;
    std::filesystem::create_directory(package.beacon);
    expect_error(acquire_for_runtime(package.runtime.string(), false, cancel, test_config(clock)),
                 AcquireErrorKind::InvalidExisting);
    EXPECT_TRUE(std::filesystem::is_directory(package.beacon));
  }
  {
    // A FIFO must be recognised without opening it for reading. A blocking open would hang this
    // test.
    SCOPED_TRACE("a named pipe at the path (must not block)");
    Package package;
    ASSERT_EQ(::mkfifo(package.beacon.c_str(), 0600), 0);
    expect_error(acquire_for_runtime(package.runtime.string(), false, cancel, test_config(clock)),
                 AcquireErrorKind::InvalidExisting);
  }
  // Across every invalid case, no relay was ever asked.
  EXPECT_TRUE(relays.calls().empty());
}

// Relay 1 fails outright and relay 2 answers the wrong round. Both are skipped in order, and relay
// 3's certificate is published.
TEST(AcquireForRuntime, SkipsFailingRelaysAndPublishes) {
  FakeClock clock(kAfterStart);
  FakeRelays relays;
  relays.fail("relay1.test");
  // A genuine certificate, but of another round: skipped.
  relays.serve("relay2.test", certificate_file(kLaunchRound + 1, kTestNextRoundSignature));
  relays.serve("relay3.test", valid_certificate());
  Package package;
  std::atomic<bool> cancel{false};
  const auto r = acquire_for_runtime(package.runtime.string(), false, cancel, test_config(clock));
  ASSERT_TRUE(r.ok()) << r.error().name_form();
  EXPECT_EQ(*r, package.beacon.string());
  EXPECT_EQ(relays.calls(), (std::vector<std::string>{relay_url(1), relay_url(2), relay_url(3)}));
  // The published file is the compact certificate followed by one line feed, whatever the relay
  // sent.
  EXPECT_EQ(read_file(package.beacon),
            "{\"round\":32747812,\"signature\":\"" + std::string(kTestLaunchSignature) + "\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat(package.beacon.c_str(), &st), 0);
  // The file is written with owner-only read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary file used for publication must not outlive a successful call.
  EXPECT_TRUE(package.stray_files().empty());
}

// The three failures are a body over 4096 bytes, a request exiting with status 22, and a signature
// that does not verify. Each relay is asked once, and the round ends as Unavailable with nothing
// written.
TEST(AcquireForRuntime, EveryKindOfRelayFailureIsUnavailable) {
  FakeClock clock(kAfterStart);
  FakeRelays relays;
  relays.serve("relay1.test", std::string(4097, ' '));                                // oversized
  relays.serve("relay2.test", valid_certificate(), /*exit_status=*/22);               // curl failed
  relays.serve("relay3.test", certificate_file(kLaunchRound, std::string(96, 'b')));  // bad signature
  Package package;
  std::atomic<bool> cancel{false};
  LaunchConfig config = test_config(clock);
  expect_error(acquire_for_runtime(package.runtime.string(), false, cancel, config), AcquireErrorKind::Unavailable);
  EXPECT_EQ(relays.calls().size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(package.beacon));
  EXPECT_TRUE(package.stray_files().empty());

  // A response without its signature is no different.
  relays.serve("relay1.test", "{\"round\":32747812}");
  expect_error(acquire_for_runtime(package.runtime.string(), false, cancel, config), AcquireErrorKind::Unavailable);
}

// The beacon directory is never created. The failed write surfaces as Publication carrying the
// system error ENOENT.
TEST(AcquireForRuntime, MissingBeaconDirectoryIsAPublicationFailure) {
  FakeClock clock(kAfterStart);
  FakeRelays relays;
  relays.serve("relay1.test", valid_certificate());
  Package package(launch_info(), /*with_beacon_directory=*/false);
  std::atomic<bool> cancel{false};
  const auto r = acquire_for_runtime(package.runtime.string(), false, cancel, test_config(clock));
  expect_error(r, AcquireErrorKind::Publication);
  ASSERT_NE(r.error().system_cause(), nullptr);
  EXPECT_EQ(r.error().system_cause()->code(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(package.beacon.parent_path()));
}

// The miner finds its directory from its resolved executable path; the launcher publishes there
// too when it is given a symbolic link to the runtime.
TEST(AcquireForRuntime, PublishesBesideTheResolvedRuntime) {
  FakeClock clock(kAfterStart);
  FakeRelays relays;
  relays.serve("relay1.test", valid_certificate());
  Package package;
  TempDir elsewhere;
  const auto link = elsewhere.path() / "vask-miner";
  std::filesystem::create_symlink(package.runtime, link);
  std::atomic<bool> cancel{false};
  const auto r = acquire_for_runtime(link.string(), false, cancel, test_config(clock));
  ASSERT_TRUE(r.ok()) << r.error().name_form();
  EXPECT_EQ(*r, package.beacon.string());
  EXPECT_EQ(read_file(package.beacon), valid_certificate());
}

// Relay 1 answers only after 30. The canceller waits until that request has been recorded, then
// cancels. Even with --wait the call ends as Cancelled after one request and writes no file.
TEST(AcquireForRuntime, CancelDuringARelayRequest) {
  FakeClock clock(kAfterStart);
  FakeRelays relays;
  relays.serve("relay1.test", valid_certificate());
  relays.delay("relay1.test", 30);
  Package package;
  std::atomic<bool> cancel{false};
  std::atomic<bool> requested{false};
  std::thread canceller([&] {
    requested = test_support::within(test_support::kEventWait, [&] { return !relays.calls().empty(); });
    cancel = true;
  });
  const auto r = acquire_for_runtime(package.runtime.string(), true, cancel, test_config(clock));
  canceller.join();
  // Without this, a cancel raised before any request would also pass the checks below.
  ASSERT_TRUE(requested) << "no relay request was seen";
  expect_error(r, AcquireErrorKind::Cancelled);
  EXPECT_EQ(relays.calls().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(package.beacon));
}

// Before the mining start the notice comes at once and then once a minute; relay rounds follow
// every 5 s with the retry notice at most every 30 s (one notice time for both).
TEST(AcquireForRuntime, WaitCadenceUnderAFakeClock) {
  // Starts 150 s before the start. Waiting notices come at monotonic 0, 60 and 120, and the start
  // is reached at 150.
  FakeClock clock(static_cast<std::int64_t>(kMiningStart) - 150);
  FakeRelays relays;
  relays.serve("relay1.test", valid_certificate());
  relays.fail("relay2.test");
  relays.fail("relay3.test");
  // The first six calls fail: at 150, relays 1 to 3 fail and the retry notice is given; at 155 all
  // three fail again. At 160 relay 1 succeeds, the 7th call. No second retry notice appears,
  // because 155 and 160 are within 30 s of the one at 150.
  relays.fail_first_calls(6);  // two whole relay rounds fail
  Package package;
  std::atomic<bool> cancel{false};
  std::vector<std::string> notices;
  const auto r = acquire_for_runtime(package.runtime.string(), true, cancel, test_config(clock, &notices));
  ASSERT_TRUE(r.ok()) << r.error().name_form();

  const std::string waiting =
      "Waiting for mainnet: October 3 at noon US Central (17:00 UTC). Ctrl+C stops this launcher.";
  const std::string retrying = "Waiting for verified launch round 32747812; retrying the same round.";
  // Each notice is prefixed by the monotonic seconds at which it was given.
  EXPECT_EQ(notices, (std::vector<std::string>{"0 " + waiting, "60 " + waiting, "120 " + waiting, "150 " + retrying}));
  // The first relay round at the mining start, then one every 5 s.
  EXPECT_EQ(relays.calls().size(), 7u);
  EXPECT_EQ(clock.monotonic(), std::chrono::seconds(160));
  EXPECT_EQ(clock.unix_seconds(), static_cast<std::int64_t>(kMiningStart) + 10);
  EXPECT_EQ(read_file(package.beacon), valid_certificate());
}

TEST(AcquireForRuntime, CancelWhileWaitingForTheStart) {
  FakeClock clock(0);
  FakeRelays relays;
  Package package;
  std::atomic<bool> cancel{false};
  std::atomic<bool> waiting{false};
  // The clock starts at 0, far before the mining start, so --wait begins with the long wait for
  // the start.
  std::thread canceller([&] {
    // The wait for the start sleeps on the clock, which then counts the time slept.
    waiting = test_support::within(test_support::kEventWait, [&] { return clock.slept() > Nanos(0); });
    cancel = true;
  });
  const auto r = acquire_for_runtime(package.runtime.string(), true, cancel, test_config(clock));
  canceller.join();
  ASSERT_TRUE(waiting) << "the wait for the start never began";
  expect_error(r, AcquireErrorKind::Cancelled);
  // Cancelling during the wait for the start means no relay is ever asked.
  EXPECT_TRUE(relays.calls().empty());
}

// A file already at the path decides the outcome: one equal to the certificate counts as success,
// and any other is refused and kept. In every case, including cancellation, no temporary file is
// left.
TEST(Publish, AnExistingFileDecidesAndTheTemporaryFileIsRemoved) {
  const BeaconCertificate certificate{kLaunchRound, std::string(kTestLaunchSignature)};
  const std::uint64_t now = static_cast<std::uint64_t>(kAfterStart);
  std::atomic<bool> cancel{false};
  {
    SCOPED_TRACE("another launcher already published the same certificate");
    Package package;
    write_file(package.beacon, valid_certificate());
    const auto r = publish(package.beacon.string(), certificate, test_plan_digest(), now, cancel, test_identity());
    EXPECT_TRUE(r.ok()) << r.error().name_form();
    EXPECT_TRUE(package.stray_files().empty());
  }
  {
    SCOPED_TRACE("a different file is in the way");
    Package package;
    write_file(package.beacon, "{}");
    const auto r = publish(package.beacon.string(), certificate, test_plan_digest(), now, cancel, test_identity());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AcquireErrorKind::InvalidExisting);
    EXPECT_EQ(read_file(package.beacon), "{}");
    EXPECT_TRUE(package.stray_files().empty());
  }
  {
    SCOPED_TRACE("cancelled before publication");
    Package package;
    std::atomic<bool> cancelled{true};
    const auto r = publish(package.beacon.string(), certificate, test_plan_digest(), now, cancelled, test_identity());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AcquireErrorKind::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(package.beacon));
    EXPECT_TRUE(package.stray_files().empty());
  }
}

// Two launchers publish into one directory at once, four times to give the race chances to show.
// Both must succeed, and the file must hold exactly one certificate.
TEST(AcquireForRuntime, ConcurrentPublishersBothSucceed) {
  FakeClock clock(kAfterStart);
  FakeRelays relays;
  relays.serve("relay1.test", valid_certificate());
  Package package;
  std::atomic<bool> cancel{false};
  const LaunchConfig config = test_config(clock);
  const std::string info = launch_info();
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::filesystem::remove(package.beacon);
    // Both results start as errors, so a thread that never assigned its result fails the
    // assertions below.
    Result<std::string, AcquireError> a = Err{AcquireError::make(AcquireErrorKind::Unavailable)};
    Result<std::string, AcquireError> b = a;
    std::thread first(
        [&] { a = acquire_for_package(package.dir.path().string(), as_bytes(info), false, cancel, config); });
    std::thread second(
        [&] { b = acquire_for_package(package.dir.path().string(), as_bytes(info), false, cancel, config); });
    first.join();
    second.join();
    ASSERT_TRUE(a.ok()) << a.error().name_form();
    ASSERT_TRUE(b.ok()) << b.error().name_form();
    EXPECT_EQ(read_file(package.beacon), valid_certificate());
    EXPECT_TRUE(package.stray_files().empty());
  }
}

// What the shipped launcher runs with: nothing here is configurable at run time, so a changed
// default would change every installation.
TEST(ShippedDefaults, CurlRelaysAndTimeLimit) {
  const LaunchConfig shipped;
  EXPECT_EQ(shipped.curl, "/usr/bin/curl");
  EXPECT_EQ(shipped.relays,
            (std::vector<std::string>{"https://api.drand.sh", "https://api2.drand.sh", "https://api3.drand.sh"}));
  EXPECT_EQ(shipped.child_time_limit_seconds, 11u);
  EXPECT_EQ(shipped.identity, compiled_beacon_identity());
  // The request's last argument is the relay's address for the pinned round only.
  const ChildCommand first = relay_request(shipped, shipped.relays.front());
  EXPECT_EQ(first.program, "/usr/bin/curl");
  EXPECT_EQ(first.args.back(), "https://api.drand.sh/v2/beacons/quicknet/rounds/32747812");
}

}  // namespace
}  // namespace vask::launch
