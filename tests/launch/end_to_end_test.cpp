// The test-flavour launcher as a program: fetch through the fake curl, then verify offline.
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "launch_test_support.h"
#include "support/observe.h"

namespace vask::launch {
namespace {

using namespace testing;

const std::string kLauncher = VASK_LAUNCH_TEST_FLAVOUR;

TEST(EndToEnd, FetchPublishesAndVerifyAuthenticates) {
  FakeRelays relays;
  relays.fail("relay1.test", 7);
  relays.serve("relay2.test", certificate_file());
  Package package;

  const ProcessResult fetched = run_process(kLauncher, {"fetch", "--runtime", package.runtime.string()});
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  EXPECT_EQ(fetched.out, "Verified launch beacon is ready: " + package.beacon.string() + "\n");
  EXPECT_EQ(fetched.err, "");
  EXPECT_EQ(read_file(package.beacon), certificate_file());
  EXPECT_EQ(relays.calls(), (std::vector<std::string>{relay_url(1), relay_url(2)}));

  // A second fetch finds the file and contacts no relay.
  const ProcessResult again = run_process(kLauncher, {"fetch", "--runtime", package.runtime.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, fetched.out);
  EXPECT_EQ(relays.calls().size(), 2u);

  const ProcessResult verified = run_process(kLauncher, {"verify", "--certificate", package.beacon.string(),
                                                         "--launch-plan-digest", std::string(kTestPlanDigestHex)});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.out.find("\"schema\": \"VASK_AUTHENTICATED_LAUNCH_BEACON_V1\""), std::string::npos);

  // One signature character changed: a valid encoding that no longer verifies.
  std::string tampered = read_file(package.beacon);
  const auto at = tampered.find(kTestLaunchSignature) + 10;
  tampered[at] = tampered[at] == '0' ? '1' : '0';
  const auto tampered_path = package.dir.path() / "tampered.json";
  write_file(tampered_path, tampered);
  const ProcessResult refused = run_process(kLauncher, {"verify", "--certificate", tampered_path.string(),
                                                        "--launch-plan-digest", std::string(kTestPlanDigestHex)});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Error: InvalidSignature\n");
}

// Each termination signal, sent while fetch waits for the relays, ends it as a cancel.
void expect_signal_cancels_waiting_fetch(int signal_number) {
  FakeRelays relays;  // no relay answers
  Package package;
  Child launcher(kLauncher, {"fetch", "--runtime", package.runtime.string(), "--wait"});
  const std::string notice = "Waiting for verified launch round 32747812; retrying the same round.\n";
  ASSERT_TRUE(vask::test_support::within(vask::test_support::kEventWait, [&] {
    return launcher.err().find(notice) != std::string::npos;
  })) << launcher.err();
  ASSERT_EQ(::kill(launcher.pid(), signal_number), 0);
  EXPECT_EQ(launcher.wait().status, 1);
  EXPECT_EQ(launcher.out(), "");
  const std::string err = launcher.err();
  EXPECT_TRUE(err.starts_with(notice)) << err;
  EXPECT_TRUE(err.ends_with("\nError: Cancelled\n")) << err;
  EXPECT_FALSE(std::filesystem::exists(package.beacon));
  EXPECT_TRUE(package.stray_files().empty());
}

TEST(EndToEnd, InterruptWhileWaitingCancels) { expect_signal_cancels_waiting_fetch(SIGINT); }

TEST(EndToEnd, TerminateAndHangupWhileWaitingCancel) {
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    expect_signal_cancels_waiting_fetch(signal_number);
  }
}

// A parent that ignores SIGCHLD (the kernel then reaps children by itself) must not break the
// runtime and curl children of fetch.
// As a parent that ignores SIGCHLD leaves its children.
const ChildOptions kIgnoringChildSignals{.env = {}, .input = {}, .ignored_signals = {SIGCHLD}};

TEST(EndToEnd, FetchWorksUnderAParentThatIgnoresChildSignals) {
  FakeRelays relays;
  relays.serve("relay1.test", certificate_file());
  Package package;
  const ProcessResult fetched =
      Child(kLauncher, {"fetch", "--runtime", package.runtime.string()}, kIgnoringChildSignals).wait();
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  EXPECT_EQ(fetched.out, "Verified launch beacon is ready: " + package.beacon.string() + "\n");
  EXPECT_EQ(read_file(package.beacon), certificate_file());
}

// The shipped launcher too: its first child, the runtime, is waited for and read (the test
// package's plan is not for the compiled beacon identity, so the run ends there).
TEST(EndToEnd, ShippedLauncherWaitsForItsChildrenUnderAParentThatIgnoresChildSignals) {
  Package package;
  const std::string shipped = VASK_LAUNCH_SHIPPED;
  const ProcessResult normal = run_process(shipped, {"fetch", "--runtime", package.runtime.string()});
  const ProcessResult ignoring =
      Child(shipped, {"fetch", "--runtime", package.runtime.string()}, kIgnoringChildSignals).wait();
  EXPECT_EQ(normal.err.find("os error"), std::string::npos) << normal.err;
  EXPECT_EQ(ignoring.status, normal.status);
  EXPECT_EQ(ignoring.err, normal.err);
}

}  // namespace
}  // namespace vask::launch
