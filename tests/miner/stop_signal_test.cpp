// The stop signal: SIGINT, SIGTERM and SIGHUP set the flag and never end the process while the
// handler is installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "miner/stop_signal.h"
#include "support/observe.h"

namespace vask::miner {
namespace {

bool pending(int signal_number) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, signal_number) == 1;
}

using test_support::kEventWait;

// Waits until the signal thread has taken the signal (it is no longer pending in the process).
bool taken(int signal_number) {
  return test_support::within(kEventWait, [signal_number] { return !pending(signal_number); });
}

TEST(StopSignal, TwoInterruptsLeaveTheFlagSetAndTheThreadWaiting) {
  auto installed = install_stop_signal_handler();
  ASSERT_TRUE(installed.ok()) << installed.error().message();
  StopSignal& handler = *installed;
  EXPECT_FALSE(handler.flag->load());

  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_TRUE(test_support::within(kEventWait, [&] { return handler.flag->load(); }));

  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_TRUE(taken(SIGINT));
  EXPECT_TRUE(handler.flag->load());
  // Still waiting: the next signals are taken as well, whichever of the three.
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    ASSERT_EQ(::kill(::getpid(), signal_number), 0);
    EXPECT_TRUE(taken(signal_number)) << signal_number;
  }
  EXPECT_TRUE(handler.flag->load());
}

}  // namespace
}  // namespace vask::miner
