// Inputs for equality tests of the final-activation digests against the outside BLAKE3 program:
// word counts whose messages end around BLAKE3's chunk boundaries, random canonical words, and a
// run of `b3sum --derive-key` over whole messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vask::test_support {

// The hashed message is challenge (32) || u64 count (8) || words, so BLAKE3's 1024-byte chunks
// (and its 16-chunk SIMD batches) end at message lengths 1024k; these word counts put the message
// 4 bytes short of, at, and 4 bytes past such boundaries, up to the production 2 MiB.
std::vector<std::uint32_t> word_counts_around_chunk_boundaries();

// `words` little-endian words below p from a seeded generator.
std::vector<std::uint8_t> random_canonical_words(std::size_t words, std::uint64_t seed);

struct B3sumRun {
  bool installed = true;
  int status = -1;
  std::string err;
  std::vector<std::string> digests;  // one lowercase hex line per message
};

// `b3sum --num-threads 1 --no-names --derive-key context` over each message (written to files).
B3sumRun b3sum_derive_key(std::string_view context, const std::vector<std::vector<std::uint8_t>>& messages);

}  // namespace vask::test_support
