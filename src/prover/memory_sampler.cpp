/*
 * Starts one thread that calls the free-memory query, folds each successful sample into an atomic
 * minimum, then sleeps on a condition variable for the period or until stop clears the running
 * flag. stop clears the flag under the wake mutex, wakes and joins the thread, and only then reads
 * the minimum and the panic flag. The destructor calls stop only while the thread is still
 * joinable.
 */
#include "prover/memory_sampler.h"

#include <pthread.h>

#include <system_error>

#include "common/error.h"
#include "gpu/prove/cuda/runtime.h"

namespace vask::prover {

GpuMemorySampler::GpuMemorySampler(std::uint64_t baseline, FreeQuery query, std::chrono::milliseconds period)
    : baseline_(baseline), min_free_(baseline) {
  try {
    thread_ = std::thread([this, query = std::move(query), period]() mutable { run(std::move(query), period); });
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  // Named so that a stack dump or a thread list shows what it is; a failure to name it is harmless.
  pthread_setname_np(thread_.native_handle(), "vask-gpu-memory");
}

GpuMemorySampler::~GpuMemorySampler() {
  if (thread_.joinable()) (void)stop();
}

void GpuMemorySampler::lower_min_free(std::uint64_t free_bytes) {
  // On failure compare_exchange_weak reloads `seen`, so the loop retries until this value is
  // stored or `seen` is already at or below it; the minimum can only fall.
  std::uint64_t seen = min_free_.load();
  while (free_bytes < seen && !min_free_.compare_exchange_weak(seen, free_bytes)) {
  }
}

void GpuMemorySampler::run(FreeQuery query, std::chrono::milliseconds period) {
  try {
    while (running_.load()) {
      if (const std::optional<std::uint64_t> free_bytes = query()) lower_min_free(*free_bytes);
      std::unique_lock lock(wake_mutex_);
      wake_.wait_for(lock, period, [this] { return !running_.load(); });
    }
  } catch (...) {
    panicked_.store(true);
  }
}

ProverResult<std::uint64_t> GpuMemorySampler::stop() {
  {
    const std::lock_guard lock(wake_mutex_);
    // Cleared under the mutex, so the thread cannot test the predicate, miss this store and then
    // sleep through the notification.
    running_.store(false);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (panicked_.load()) return Err{ProverError(ProverErrorKind::MemorySamplerPanicked)};
  const std::uint64_t min_free = min_free_.load();
  // Example: baseline 8 GiB and lowest sample 5 GiB give 3 GiB; a lowest sample above the baseline
  // is impossible, since min_free_ starts at the baseline.
  return min_free < baseline_ ? baseline_ - min_free : 0;
}

std::optional<std::uint64_t> device_free_memory() {
  std::size_t free_bytes = 0, total_bytes = 0;
  if (gpu::prove::cuda_mem_get_info(&free_bytes, &total_bytes) != gpu::prove::CUDA_SUCCESS_CSL) return std::nullopt;
  return free_bytes;
}

}  // namespace vask::prover
