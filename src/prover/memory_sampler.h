// The GPU-memory sampler of a proof job: a thread that, while the job's online phase runs, queries
// the device's free memory every 50 ms and keeps the lowest value seen, so the job can report how
// much device memory the phase took beyond what was free when it began.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "prover/errors.h"

namespace vask::prover {

class GpuMemorySampler {
 public:
  // The device's free memory in bytes, or nothing when the query failed (that sample is skipped).
  using FreeQuery = std::function<std::optional<std::uint64_t>()>;

  static constexpr std::chrono::milliseconds kPeriod{50};

  // Starts sampling with `baseline` as the lowest free memory so far. A thread that cannot be
  // started ends the process ("failed to spawn thread").
  GpuMemorySampler(std::uint64_t baseline, FreeQuery query, std::chrono::milliseconds period = kPeriod);
  // Stops and joins the thread if stop() was not called (a job ending early).
  ~GpuMemorySampler();
  GpuMemorySampler(const GpuMemorySampler&) = delete;
  GpuMemorySampler& operator=(const GpuMemorySampler&) = delete;

  // Wakes the thread, waits for it to end and returns the peak, baseline minus the lowest free
  // memory seen (0 when nothing fell below the baseline), or "GPU memory sampler panicked" when
  // the thread ended by an exception. Call once.
  ProverResult<std::uint64_t> stop();

  std::uint64_t baseline() const { return baseline_; }

 private:
  void run(FreeQuery query, std::chrono::milliseconds period);
  void lower_min_free(std::uint64_t free_bytes);

  const std::uint64_t baseline_;
  std::atomic<bool> running_{true};
  std::atomic<std::uint64_t> min_free_;
  std::atomic<bool> panicked_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

// The device's free memory through the runtime; nothing when the query fails.
std::optional<std::uint64_t> device_free_memory();

}  // namespace vask::prover
