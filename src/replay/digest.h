// The final-activation digest on the GPU: BLAKE3 in derive-key mode under the final-activation
// context over the challenge digest, the value count (u64 LE) and the values (u32 LE), split
// into one thread per 1 KiB chunk and one block per item for the chunk tree.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gpu/runtime/cuda.h"
#include "gpu/runtime/qualifiers.h"

namespace vask::vask_v4_replay::fork_b3 {

inline constexpr uint32_t kChunkStart = 1;
inline constexpr uint32_t kChunkEnd = 2;
inline constexpr uint32_t kParent = 4;
inline constexpr uint32_t kRoot = 8;
inline constexpr uint32_t kDeriveKeyContext = 32;
inline constexpr uint32_t kDeriveKeyMaterial = 64;
inline constexpr char kFinalActivationContext[] = "LanternHollow/Brightweave/V4/FinalActivation/v1";

// The derive-key context key, passed to the kernels by value.
struct Key {
  uint32_t words[8];
};

VASK_HD_INLINE uint32_t rotate_right(uint32_t x, uint32_t n) { return (x >> n) | (x << (32 - n)); }

VASK_HD_INLINE void mix(uint32_t* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t y) {
  s[a] = s[a] + s[b] + x;
  s[d] = rotate_right(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotate_right(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + y;
  s[d] = rotate_right(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotate_right(s[b] ^ s[c], 7);
}

// The BLAKE3 compression function: out[0..7] = s[0..7] ^ s[8..15], out[8..15] = s[8..15] ^ cv.
VASK_HD_INLINE void compress(const uint32_t* chaining_value, const uint32_t* block, uint64_t counter,
                             uint32_t block_length, uint32_t flags, uint32_t* out) {
  uint32_t s[16] = {chaining_value[0],
                    chaining_value[1],
                    chaining_value[2],
                    chaining_value[3],
                    chaining_value[4],
                    chaining_value[5],
                    chaining_value[6],
                    chaining_value[7],
                    0x6A09E667u,
                    0xBB67AE85u,
                    0x3C6EF372u,
                    0xA54FF53Au,
                    static_cast<uint32_t>(counter),
                    static_cast<uint32_t>(counter >> 32),
                    block_length,
                    flags};
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = block[i];
  for (int round = 0; round < 7; ++round) {
    mix(s, 0, 4, 8, 12, m[0], m[1]);
    mix(s, 1, 5, 9, 13, m[2], m[3]);
    mix(s, 2, 6, 10, 14, m[4], m[5]);
    mix(s, 3, 7, 11, 15, m[6], m[7]);
    mix(s, 0, 5, 10, 15, m[8], m[9]);
    mix(s, 1, 6, 11, 12, m[10], m[11]);
    mix(s, 2, 7, 8, 13, m[12], m[13]);
    mix(s, 3, 4, 9, 14, m[14], m[15]);
    // The message permutation between rounds.
    const uint32_t p[16] = {m[2], m[6],  m[3],  m[10], m[7], m[0],  m[4],  m[13],
                            m[1], m[11], m[12], m[5],  m[9], m[14], m[15], m[8]};
    for (int i = 0; i < 16; ++i) m[i] = p[i];
  }
  for (int i = 0; i < 8; ++i) {
    out[i] = s[i] ^ s[i + 8];
    out[i + 8] = s[i + 8] ^ chaining_value[i];
  }
}

// The context key, computed once per process (thread-safe) on first use.
const Key& final_activation_key();

// Chunk c of item b = blockIdx.y: its chaining value at (b x chunks + c) x 8; any value word
// above p - 1 ORs 1 into the flag.
__global__ void chunk_cvs(const uint32_t* values, const uint32_t* challenges, uint32_t count, uint32_t chunks, Key key,
                          uint32_t* chaining_values, uint32_t* flag);

// One block of 1,024 threads per item folds the chunk chaining values into the root; defined for
// chunk counts n with n - 1 a power of two up to 2,048. Built for 1,024-thread blocks: the
// compiler must fit it into 64 registers per thread.
__global__ void __launch_bounds__(1024)
    tree_root(uint32_t* chaining_values, uint32_t chunks, Key key, uint32_t* digests);

// The digest step of the batch driver: the final-activation digests of `items` device activations
// of `count` values each (count + 10 words must fill 2^k + 1 chunks with 2^k <= 2,048), under
// the items' 32-byte challenge digests. Returns items x 32 bytes.
std::vector<uint8_t> final_activation_digests(const uint32_t* device_values, uint32_t items, uint32_t count,
                                              std::span<const uint8_t> challenges);

}  // namespace vask::vask_v4_replay::fork_b3
