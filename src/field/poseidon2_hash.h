// Hashing built on the width-16 Poseidon2 permutation: the leaf sponge, the two-to-one compression
// and the commitment binding of a Merkle tree root to its shape. A digest is 8 field elements.
//
// Leaf sponge (padding-free, overwrite mode, rate 8): the state starts as 16 zeros; input values go
// in chunks of 8, a full chunk overwrites lanes 0-7 and permutes; a final partial chunk of r values
// overwrites lanes 0..r-1 only (the other lanes keep what the last permutation left) and permutes once
// more. No padding and no length are absorbed. The digest is lanes 0-7; an empty input gives 8 zeros.
// Compression: permute (left ‖ right), keep lanes 0-7 (no feed-forward).
// Commitment: compress(root, leaf_sponge(log_height, width)).
//
// `LeafSponge` and `poseidon2_compress` with an explicit constant table are header-inline for host
// and device; the remaining functions are host forms over the host table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "field/koala_bear.h"
#include "field/poseidon2.h"
#include "gpu/runtime/qualifiers.h"

namespace vask::field {

inline constexpr int POSEIDON2_RATE = 8;
inline constexpr int POSEIDON2_DIGEST_ELEMS = 8;

struct Poseidon2Digest {
  kb31_t values[8];

  VASK_HD_INLINE friend constexpr bool operator==(const Poseidon2Digest& a, const Poseidon2Digest& b) {
    for (int i = 0; i < 8; ++i)
      if (a.values[i] != b.values[i]) return false;
    return true;
  }
  VASK_HD_INLINE friend constexpr bool operator!=(const Poseidon2Digest& a, const Poseidon2Digest& b) {
    return !(a == b);
  }
};

// The leaf sponge fed one value at a time: the value goes to lane `count`; at count 8 the state is
// permuted and the count restarts; `finish` permutes once more if the count is above zero.
struct LeafSponge {
  kb31_t state[16];
  int count;

  VASK_HD_INLINE static constexpr LeafSponge start() {
    LeafSponge s{};
    return s;
  }
  VASK_HD_INLINE constexpr void absorb(kb31_t x, const Poseidon2Constants& rc) {
    state[count++] = x;
    if (count == POSEIDON2_RATE) {
      poseidon2_permute(state, rc);
      count = 0;
    }
  }
  VASK_HD_INLINE constexpr Poseidon2Digest finish(const Poseidon2Constants& rc) {
    if (count > 0) {
      poseidon2_permute(state, rc);
      count = 0;
    }
    Poseidon2Digest d{};
    for (int i = 0; i < 8; ++i) d.values[i] = state[i];
    return d;
  }
};

// Two-to-one compression: lanes 0-7 of Poseidon2(left ‖ right).
VASK_HD_INLINE constexpr Poseidon2Digest poseidon2_compress(const Poseidon2Digest& left, const Poseidon2Digest& right,
                                                            const Poseidon2Constants& rc) {
  kb31_t state[16] = {};
  for (int i = 0; i < 8; ++i) {
    state[i] = left.values[i];
    state[8 + i] = right.values[i];
  }
  poseidon2_permute(state, rc);
  Poseidon2Digest d{};
  for (int i = 0; i < 8; ++i) d.values[i] = state[i];
  return d;
}

// Host forms over `POSEIDON2_CONSTANTS`.
Poseidon2Digest leaf_hash(std::span<const kb31_t> values);
Poseidon2Digest poseidon2_compress(const Poseidon2Digest& left, const Poseidon2Digest& right);

// The commitment of a tree of 2^log_height rows of `width` values with root `root`:
// compress(root, leaf_hash([log_height, width])). Nothing when log_height or width is p or more
// (such a shape has no field encoding; a verifier refuses it).
std::optional<Poseidon2Digest> merkle_commitment(const Poseidon2Digest& root, std::uint64_t log_height,
                                                 std::uint64_t width);

}  // namespace vask::field
