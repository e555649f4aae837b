// Wall and monotonic time behind an injectable interface, and waits that poll a stop flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace vask {

using Nanos = std::chrono::nanoseconds;
using Millis = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the Unix epoch (wall clock).
  virtual std::int64_t unix_seconds() const = 0;
  // Monotonic time since an arbitrary origin.
  virtual Nanos monotonic() const = 0;
  // Blocks for `d` (a fake clock advances instead).
  virtual void sleep(Nanos d) = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t unix_seconds() const override;
  Nanos monotonic() const override;
  void sleep(Nanos d) override;
};

// The process-wide real clock.
Clock& system_clock();

// A clock for tests: time moves only when the test (or a sleep) moves it.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t unix_seconds = 0) : wall_(std::chrono::seconds(unix_seconds)) {}
  std::int64_t unix_seconds() const override;
  Nanos monotonic() const override;
  void sleep(Nanos d) override { advance(d); }
  void advance(Nanos d);
  void set_unix_seconds(std::int64_t s);
  // Total time passed in sleep() and advance() since construction.
  Nanos slept() const;

 private:
  mutable std::mutex mu_;
  Nanos wall_;
  Nanos mono_{0};
};

// Waits for `total`, in slices of at most `slice`, returning early (true) once `stop` is set.
// Returns false when the whole time passed without a stop.
bool sleep_unless_stopped(Clock& clock, Nanos total, Nanos slice, const std::atomic<bool>& stop);

}  // namespace vask
