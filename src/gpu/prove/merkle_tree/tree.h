// The device digest tree of one commitment.
//
// `digests` is a heap of digests, root first: node j has children 2j + 1 and 2j + 2, layer d
// (0 = root, L = leaves) occupies nodes 2^d − 1 to 2^(d+1) − 2 and the leaf of row i is node
// 2^L − 1 + i. It holds either the whole heap (stored depth L) or only layers 0 to L − 8 (stored
// depth L − 8, 1/256 of the digests); the paths below the stored depth are then rebuilt from the
// committed tensor when openings are made.
#pragma once

#include <cstdint>

#include "field/poseidon2_hash.h"
#include "gpu/prove/cuda/buffer.h"

namespace vask::gpu::prove {

struct MerkleTree {
  DeviceBuffer<field::Poseidon2Digest> digests;
  std::uint64_t log_height;
  // The deepest layer held in `digests`.
  std::uint64_t stored_depth;
};

}  // namespace vask::gpu::prove
