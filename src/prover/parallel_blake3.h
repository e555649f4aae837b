// The plain BLAKE3 hash (no key, no context) of a large byte range, computed on the worker pool.
// The result equals the one-stream hash of the same bytes: the input is cut into whole subtrees
// of the hash tree, each subtree's chaining value is computed on its own with the BLAKE3
// library's compression code, and the subtree values are merged as the tree prescribes.
#pragma once

#include <span>

#include "common/bytes.h"

namespace vask::prover {

// Bytes of one subtree hashed by one task: 2^10 chunks of 1 KiB.
inline constexpr std::size_t kBlake3SubtreeBytes = std::size_t{1} << 20;

Hash32 parallel_blake3(std::span<const std::uint8_t> data);

}  // namespace vask::prover
