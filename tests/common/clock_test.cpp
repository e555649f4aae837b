/*
 * Tests FakeClock's wall and monotonic times, sleep_unless_stopped with both a fake and the system
 * clock, and that os_random fills its buffers.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "common/clock.h"
#include "common/random.h"
#include "support/observe.h"

namespace vask {
namespace {

TEST(FakeClock, SleepsAdvanceBothTimes) {
  FakeClock c(1791046800);
  c.sleep(std::chrono::seconds(2));
  EXPECT_EQ(c.unix_seconds(), 1791046802);
  EXPECT_EQ(c.monotonic(), std::chrono::seconds(2));
  // Setting the wall clock moves only unix_seconds.
  c.set_unix_seconds(5);
  EXPECT_EQ(c.unix_seconds(), 5);
  EXPECT_EQ(c.monotonic(), std::chrono::seconds(2)) << "setting the wall clock never moves monotonic time";
}

TEST(SlicedWait, RunsToTheEndInSlices) {
  FakeClock c;
  std::atomic<bool> stop{false};
  // Running the whole duration returns false, and the fake clock records the full second as slept.
  EXPECT_FALSE(sleep_unless_stopped(c, Millis(1000), Millis(25), stop));
  EXPECT_EQ(c.slept(), Millis(1000));
}

TEST(SlicedWait, StopsWithinOneSlice) {
  SystemClock& c = static_cast<SystemClock&>(system_clock());
  std::atomic<bool> stop{false};
  std::atomic<bool> asleep{false};
  // The waiting thread's id, taken before the setter starts, so the setter can watch this thread
  // enter its sleep.
  const pid_t waiter = ::gettid();
  std::thread setter([&] {
    // Stop is set only after the wait is seen asleep or the observation times out, so the test
    // stops the wait in the middle of a slice.
    asleep = test_support::within(test_support::kEventWait, [&] { return test_support::waits_in_sleep(waiter); });
    stop = true;
  });
  auto begin = c.monotonic();
  EXPECT_TRUE(sleep_unless_stopped(c, std::chrono::seconds(60), Millis(25), stop));
  setter.join();
  EXPECT_TRUE(asleep) << "the wait was never seen asleep";
  // Finishing well under the 60-second duration shows that the stop was noticed early.
  EXPECT_LT(c.monotonic() - begin, std::chrono::seconds(30));
}

TEST(SlicedWait, AlreadyStoppedReturnsAtOnce) {
  FakeClock c;
  std::atomic<bool> stop{true};
  // An already-set flag returns true without sleeping at all.
  EXPECT_TRUE(sleep_unless_stopped(c, std::chrono::seconds(5), Millis(100), stop));
  EXPECT_EQ(c.slept(), Nanos(0));
}

TEST(OsRandom, FillsAndDiffers) {
  std::array<uint8_t, 32> a{}, b{};
  os_random(a);
  os_random(b);
  // Two 32-byte draws that differ show that the buffer was actually filled.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vask
