// The kernels of the Merkle tree prover (merkle_tree/merkle_tree.cu), for the Poseidon2 KoalaBear
// width-16 hasher. Digests are `field::Poseidon2Digest` (8 values, 32 bytes); the digest array is
// the heap of a tree, root first (node j has children 2j + 1 and 2j + 2).
//
// Kernel parameters, in order:
//   leafHashPacked        hasher, input values, digests, width, L
//   compress              hasher, digests, layer
//   recomputeBottomPaths  hasher, input values, paths, indices, n, width, L, X
//                         (dynamic shared memory: 64·(2^X − 1) bytes, the levels 0 to X − 1)
//   computePaths          paths, L, X, indices, X again, n, digests, stored depth
//   computeOpenings       input pointers, output values, indices, n, number of tensors, widths,
//                         column offsets, height, total width
// The input values are column-major: the value of column c at row i is input[c·2^L + i]. Paths
// are [n, L] digests, row q the path of query q from the leaf's sibling upwards.
#pragma once

#include <cstdint>

#include "field/koala_bear.h"
#include "field/poseidon2_hash.h"

namespace vask::gpu::prove {

using field::kb31_t;
using field::Poseidon2Digest;

// The hasher argument of the KoalaBear width-16 kernels: empty, since their round constants live
// in constant memory and nothing of the host descriptor is needed on the device.
struct KoalaBear16Hasher {};

using LeafHashKernelFn = void (*)(KoalaBear16Hasher, const kb31_t*, Poseidon2Digest*, std::uint64_t, std::uint64_t);
using CompressKernelFn = void (*)(KoalaBear16Hasher, Poseidon2Digest*, std::uint64_t);
using RecomputeBottomPathsKernelFn = void (*)(KoalaBear16Hasher, const kb31_t*, Poseidon2Digest*, const std::uint64_t*,
                                              std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t);
using ComputePathsKernelFn = void (*)(Poseidon2Digest*, std::uint64_t, std::uint64_t, const std::uint64_t*,
                                      std::uint64_t, std::uint64_t, const Poseidon2Digest*, std::uint64_t);
using ComputeOpeningsKernelFn = void (*)(const kb31_t* const*, kb31_t*, const std::uint64_t*, std::uint64_t,
                                         std::uint64_t, const std::uint64_t*, const std::uint64_t*, std::uint64_t,
                                         std::uint64_t);

// The kernel set of the Poseidon2 KoalaBear width-16 tree.
struct Poseidon2TQ5Field16Kernels {
  static LeafHashKernelFn leaf_hash_kernel();
  static CompressKernelFn compress_kernel();
  static RecomputeBottomPathsKernelFn recompute_bottom_paths_kernel();
  static ComputePathsKernelFn compute_paths_kernel();
  static ComputeOpeningsKernelFn compute_openings_kernel();
};

// Getters.
const void* leaf_hash_merkle_tree_koala_bear_16_kernel();
const void* compress_merkle_tree_koala_bear_16_kernel();
const void* compute_paths_merkle_tree_koala_bear_16_kernel();
const void* recompute_bottom_paths_merkle_tree_koala_bear_16_kernel();
const void* compute_openings_merkle_tree_koala_bear_16_kernel();

}  // namespace vask::gpu::prove
