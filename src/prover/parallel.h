// The data-parallel scans and copies of the prover on the worker pool (oneTBB): each scan stops
// early once any worker has seen a failing value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace vask::prover {

// True when every word is below `bound` (the field modulus for trace words).
bool all_words_below(std::span<const std::uint32_t> words, std::uint32_t bound);
// The same over little-endian words read from bytes of any alignment (size a multiple of 4).
bool all_le_words_below(std::span<const std::uint8_t> bytes, std::uint32_t bound);
// True when every byte is at most `max` (model bytes).
bool all_bytes_at_most(std::span<const std::uint8_t> bytes, std::uint8_t max);
// Runs body(begin, end) over [0, n) in ranges of about `grain` on the pool; returns when all ran.
void parallel_ranges(std::uint64_t n, std::uint64_t grain,
                     const std::function<void(std::uint64_t, std::uint64_t)>& body);
// Copies `from` to `to` (same size) in chunks of `chunk` bytes, chunks in parallel.
void parallel_copy(std::span<const std::uint8_t> from, std::uint8_t* to, std::size_t chunk);

}  // namespace vask::prover
