/*
 * Implements the real clock over the system and steady clocks, and a mutex-guarded fake clock
 * whose time moves only through advance, sleep or set_unix_seconds. sleep_unless_stopped polls a
 * stop flag between slices and works with either clock.
 */
#include "common/clock.h"

#include <algorithm>
#include <thread>

namespace vask {

std::int64_t SystemClock::unix_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
Nanos SystemClock::monotonic() const {
  return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch());
}
void SystemClock::sleep(Nanos d) {
  // A zero or negative duration returns at once.
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

std::int64_t FakeClock::unix_seconds() const {
  std::lock_guard lock(mu_);
  return std::chrono::duration_cast<std::chrono::seconds>(wall_).count();
}
Nanos FakeClock::monotonic() const {
  std::lock_guard lock(mu_);
  return mono_;
}
void FakeClock::advance(Nanos d) {
  std::lock_guard lock(mu_);
  wall_ += d;
  mono_ += d;
}
// Moves only the wall time; monotonic time and slept() stay where they were.
void FakeClock::set_unix_seconds(std::int64_t s) {
  std::lock_guard lock(mu_);
  wall_ = std::chrono::seconds(s);
}
Nanos FakeClock::slept() const { return monotonic(); }

bool sleep_unless_stopped(Clock& clock, Nanos total, Nanos slice, const std::atomic<bool>& stop) {
  const Nanos end = clock.monotonic() + total;
  for (;;) {
    // The flag is checked before the deadline, so a stop already set returns true even for a zero
    // total. With total 250 ms and slice 100 ms, the loop sleeps 100, 100 and then 50 ms, and
    // returns false.
    if (stop.load(std::memory_order_acquire)) return true;
    Nanos now = clock.monotonic();
    if (now >= end) return false;
    clock.sleep(std::min(slice, end - now));
  }
}

}  // namespace vask
