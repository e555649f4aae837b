#include "prover/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(VASK_POOL_RACE_ANNOTATIONS)
#include <sanitizer/tsan_interface.h>
#endif

namespace vask::prover {
namespace {

// Work is split into blocks big enough to keep a worker busy for a while and small enough that a
// failure seen by one worker stops the others soon.
constexpr std::size_t kScanGrain = std::size_t{1} << 18;

// Runs `block_ok(begin, end)` over [0, n) on the pool; false as soon as any block fails.
template <class F>
bool parallel_all(std::size_t n, F block_ok) {
  std::atomic<bool> failed{false};
  tbb::task_group_context context;
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, n, kScanGrain),
      [&](const tbb::blocked_range<std::size_t>& r) {
        if (failed.load(std::memory_order_relaxed)) return;
        if (!block_ok(r.begin(), r.end())) {
          failed.store(true, std::memory_order_relaxed);
          context.cancel_group_execution();
        }
      },
      tbb::auto_partitioner(), context);
  return !failed.load();
}

// The order the pool gives its tasks, told to the race check: this file is not instrumented in
// the race check's build (oneTBB's own synchronisation lies in its uninstrumented library, and its
// inline code would be reported), so the caller's work before the call happens before every
// task, and every task before the caller's work after it.
#if defined(VASK_POOL_RACE_ANNOTATIONS)
void pool_release(const void* token) { __tsan_release(const_cast<void*>(token)); }
void pool_acquire(const void* token) { __tsan_acquire(const_cast<void*>(token)); }
#else
void pool_release(const void*) {}
void pool_acquire(const void*) {}
#endif

}  // namespace

void parallel_ranges(std::uint64_t n, std::uint64_t grain,
                     const std::function<void(std::uint64_t, std::uint64_t)>& body) {
  const char token = 0;
  pool_release(&token);
  tbb::parallel_for(
      tbb::blocked_range<std::uint64_t>(0, n, std::max<std::uint64_t>(grain, 1)),
      [&](const tbb::blocked_range<std::uint64_t>& r) {
        pool_acquire(&token);
        body(r.begin(), r.end());
        pool_release(&token);
      },
      tbb::simple_partitioner());
  pool_acquire(&token);
}

bool all_words_below(std::span<const std::uint32_t> words, std::uint32_t bound) {
  const std::uint32_t* w = words.data();
  return parallel_all(words.size(), [w, bound](std::size_t begin, std::size_t end) {
    // No branch in the loop, so the compiler vectorises it.
    std::uint32_t bad = 0;
    for (std::size_t i = begin; i < end; ++i) bad |= static_cast<std::uint32_t>(w[i] >= bound);
    return bad == 0;
  });
}

bool all_le_words_below(std::span<const std::uint8_t> bytes, std::uint32_t bound) {
  const std::uint8_t* b = bytes.data();
  return parallel_all(bytes.size() / 4, [b, bound](std::size_t begin, std::size_t end) {
    std::uint32_t bad = 0;
    for (std::size_t i = begin; i < end; ++i) {
      std::uint32_t v;
      std::memcpy(&v, b + 4 * i, 4);  // the host is little-endian (x86-64)
      bad |= static_cast<std::uint32_t>(v >= bound);
    }
    return bad == 0;
  });
}

bool all_bytes_at_most(std::span<const std::uint8_t> bytes, std::uint8_t max) {
  const std::uint8_t* b = bytes.data();
  return parallel_all(bytes.size(), [b, max](std::size_t begin, std::size_t end) {
    std::uint8_t bad = 0;
    for (std::size_t i = begin; i < end; ++i) bad |= static_cast<std::uint8_t>(b[i] > max);
    return bad == 0;
  });
}

void parallel_copy(std::span<const std::uint8_t> from, std::uint8_t* to, std::size_t chunk) {
  const std::size_t chunks = (from.size() + chunk - 1) / chunk;
  parallel_ranges(chunks, 1, [&](std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t i = first; i < last; ++i) {
      const std::size_t begin = i * chunk;
      const std::size_t length = std::min(chunk, from.size() - begin);
      std::memcpy(to + begin, from.data() + begin, length);
    }
  });
}

}  // namespace vask::prover
