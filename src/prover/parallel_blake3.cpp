#include "prover/parallel_blake3.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "common/blake3.h"
#include "prover/parallel.h"

// The library's own compression functions (its internal header, included here only). It is C;
// the x86 intrinsics header it includes is included first, outside the C-linkage block.
#include <immintrin.h>
extern "C" {
#include "blake3_impl.h"
}

namespace vask::prover {
namespace {

constexpr std::size_t kChunk = BLAKE3_CHUNK_LEN;
constexpr std::size_t kBlock = BLAKE3_BLOCK_LEN;
constexpr std::size_t kChunksPerSubtree = kBlake3SubtreeBytes / kChunk;
static_assert(kBlake3SubtreeBytes % kChunk == 0 && (kChunksPerSubtree & (kChunksPerSubtree - 1)) == 0);

using Cv = std::array<std::uint8_t, BLAKE3_OUT_LEN>;

// Chaining value of one chunk that is not the whole input: full chunks through the library's
// many-input routine, a short last chunk block by block.
void chunk_cvs(const std::uint8_t* data, std::size_t length, std::uint64_t first_chunk, Cv* out) {
  const std::size_t full = length / kChunk;
  // The many-input routine takes at most a few dozen inputs per call on its widest path; batches
  // of 64 keep the pointer array small.
  constexpr std::size_t kBatch = 64;
  std::array<const std::uint8_t*, kBatch> inputs{};
  for (std::size_t done = 0; done < full; done += kBatch) {
    const std::size_t n = std::min(kBatch, full - done);
    for (std::size_t i = 0; i < n; ++i) inputs[i] = data + (done + i) * kChunk;
    blake3_hash_many(inputs.data(), n, kChunk / kBlock, IV, first_chunk + done, true, 0, CHUNK_START, CHUNK_END,
                     out[done].data());
  }
  const std::size_t rest = length - full * kChunk;
  if (rest == 0) return;
  std::uint32_t cv[8];
  std::memcpy(cv, IV, sizeof cv);
  const std::uint8_t* chunk = data + full * kChunk;
  const std::size_t blocks = (rest + kBlock - 1) / kBlock;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint8_t block[kBlock] = {};
    const std::size_t n = std::min(kBlock, rest - b * kBlock);
    std::memcpy(block, chunk + b * kBlock, n);
    std::uint8_t flags = 0;
    if (b == 0) flags |= CHUNK_START;
    if (b + 1 == blocks) flags |= CHUNK_END;
    blake3_compress_in_place(cv, block, static_cast<std::uint8_t>(n), first_chunk + full, flags);
  }
  store_cv_words(out[full].data(), cv);
}

// Merges a row of chaining values pairwise, level by level (an odd last one moves up as it is),
// until two remain; returns their count (1 only for a single input value).
std::size_t reduce_to_two(std::vector<Cv>& cvs) {
  std::size_t n = cvs.size();
  while (n > 2) {
    const std::size_t pairs = n / 2;
    constexpr std::size_t kBatch = 64;
    std::array<const std::uint8_t*, kBatch> inputs{};
    std::vector<Cv> parents(pairs);
    for (std::size_t done = 0; done < pairs; done += kBatch) {
      const std::size_t k = std::min(kBatch, pairs - done);
      for (std::size_t i = 0; i < k; ++i) inputs[i] = cvs[2 * (done + i)].data();  // two adjacent values
      blake3_hash_many(inputs.data(), k, 1, IV, 0, false, PARENT, 0, 0, parents[done].data());
    }
    if (n % 2 == 1) parents.push_back(cvs[n - 1]);
    cvs = std::move(parents);
    n = cvs.size();
  }
  return n;
}

// The chaining value of one whole subtree (or of the input's last, shorter run of chunks).
Cv subtree_cv(const std::uint8_t* data, std::size_t length, std::uint64_t first_chunk) {
  std::vector<Cv> cvs((length + kChunk - 1) / kChunk);
  chunk_cvs(data, length, first_chunk, cvs.data());
  if (reduce_to_two(cvs) == 1) return cvs[0];
  std::uint32_t cv[8];
  std::memcpy(cv, IV, sizeof cv);
  blake3_compress_in_place(cv, cvs[0].data(), kBlock, 0, PARENT);
  Cv out;
  store_cv_words(out.data(), cv);
  return out;
}

}  // namespace

Hash32 parallel_blake3(std::span<const std::uint8_t> data) {
  // Within one subtree the one-stream hasher is as fast, and the root is then its own.
  if (data.size() <= kBlake3SubtreeBytes) return blake3_hash(data);
  // Subtrees start at multiples of a power-of-two number of chunks, so each is a whole subtree of
  // the input's tree, and pairwise merging of their values gives the tree's upper levels.
  const std::size_t subtrees = (data.size() + kBlake3SubtreeBytes - 1) / kBlake3SubtreeBytes;
  std::vector<Cv> cvs(subtrees);
  parallel_ranges(subtrees, 1, [&](std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t i = first; i < last; ++i) {
      const std::size_t begin = i * kBlake3SubtreeBytes;
      const std::size_t length = std::min(kBlake3SubtreeBytes, data.size() - begin);
      cvs[i] = subtree_cv(data.data() + begin, length, i * kChunksPerSubtree);
    }
  });
  reduce_to_two(cvs);  // two or more subtrees: exactly two values remain
  std::uint32_t root[8];
  std::memcpy(root, IV, sizeof root);
  blake3_compress_in_place(root, cvs[0].data(), kBlock, 0, PARENT | ROOT);
  Hash32 out;
  store_cv_words(out.data(), root);
  return out;
}

}  // namespace vask::prover
