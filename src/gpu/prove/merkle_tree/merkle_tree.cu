// Kernels of the Merkle tree prover (merkle_tree/single_layer.cpp launches them). They hash with
// the field library's own leaf sponge and compression over a constant-memory copy of the round
// constants, so every digest is the one the host (and the verifier) computes. Indices are 64-bit.
#include <cstdint>

#include "field/poseidon2.h"
#include "field/poseidon2_hash.h"
#include "gpu/prove/merkle_tree/merkle_tree_kernels.h"
#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove {
namespace {

using field::LeafSponge;

static __constant__ field::Poseidon2Constants kPoseidon2 = field::POSEIDON2_CONSTANTS;

#define VASK_FIRST_X() (std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x)
#define VASK_STEP_X() (std::uint64_t{blockDim.x} * gridDim.x)

// The leaf sponge over the `width` values of one row of a column-major tensor of `height` rows.
__device__ __forceinline__ Poseidon2Digest hash_row(const kb31_t* input, std::uint64_t width, std::uint64_t height,
                                                    std::uint64_t row) {
  LeafSponge sponge = LeafSponge::start();
  for (std::uint64_t c = 0; c < width; ++c) sponge.absorb(input[c * height + row], kPoseidon2);
  return sponge.finish(kPoseidon2);
}

// Leaf i of the tree (node 2^L − 1 + i) is the digest of row i.
__global__ void leafHashPacked(KoalaBear16Hasher, const kb31_t* input, Poseidon2Digest* digests, std::uint64_t width,
                               std::uint64_t log_height) {
  const std::uint64_t height = std::uint64_t{1} << log_height;
  for (std::uint64_t i = VASK_FIRST_X(); i < height; i += VASK_STEP_X())
    digests[height - 1 + i] = hash_row(input, width, height, i);
}

// Every node of layer `layer` from its two children in the layer below, which must be complete.
__global__ void compress(KoalaBear16Hasher, Poseidon2Digest* digests, std::uint64_t layer) {
  const std::uint64_t count = std::uint64_t{1} << layer;
  for (std::uint64_t j = VASK_FIRST_X(); j < count; j += VASK_STEP_X()) {
    const std::uint64_t node = count - 1 + j;
    digests[node] = field::poseidon2_compress(digests[2 * node + 1], digests[2 * node + 2], kPoseidon2);
  }
}

// The lowest x path entries of each query, rebuilt from the committed tensor: block b takes
// query b (striding by the grid), hashes the 2^x leaves of the subtree holding the query's row and
// climbs it level by level in shared memory (level 0 in slots 0 to 2^x − 1, each next level right
// after the one below; levels 0 to x − 1 are kept, 2^(x+1) − 2 digests).
__global__ void recomputeBottomPaths(KoalaBear16Hasher, const kb31_t* input, Poseidon2Digest* paths,
                                     const std::uint64_t* indices, std::uint64_t n, std::uint64_t width,
                                     std::uint64_t log_height, std::uint64_t x) {
  VASK_DYNAMIC_SHARED(Poseidon2Digest, levels);
  const std::uint64_t height = std::uint64_t{1} << log_height;
  const std::uint64_t leaves = std::uint64_t{1} << x;
  for (std::uint64_t b = blockIdx.x; b < n; b += gridDim.x) {
    const std::uint64_t q = indices[b];
    const std::uint64_t start = q & ~(leaves - 1);
    const std::uint64_t local = q - start;
    for (std::uint64_t j = threadIdx.x; j < leaves; j += blockDim.x)
      levels[j] = hash_row(input, width, height, start + j);
    Poseidon2Digest* level = levels;
    std::uint64_t size = leaves;
    for (std::uint64_t k = 0; k < x; ++k) {
      // The level is complete before its sibling is read and the next level is built from it.
      __syncthreads();
      if (threadIdx.x == 0) paths[b * log_height + k] = level[(local >> k) ^ 1];
      if (k + 1 < x) {
        Poseidon2Digest* next = level + size;
        for (std::uint64_t m = threadIdx.x; m < size / 2; m += blockDim.x)
          next[m] = field::poseidon2_compress(level[2 * m], level[2 * m + 1], kPoseidon2);
        level = next;
        size /= 2;
      }
      // Thread 0 has read this level before the next query's leaves overwrite it.
      __syncthreads();
    }
  }
}

// Path entries offset, offset + 1, ... of each query from the stored tree: the siblings of the
// query's node at the stored depth (its index shifted right by x) and of its ancestors.
__global__ void computePaths(Poseidon2Digest* paths, std::uint64_t log_height, std::uint64_t x,
                             const std::uint64_t* indices, std::uint64_t offset, std::uint64_t n,
                             const Poseidon2Digest* digests, std::uint64_t stored_depth) {
  for (std::uint64_t q = VASK_FIRST_X(); q < n; q += VASK_STEP_X()) {
    std::uint64_t node = (indices[q] >> x) + (std::uint64_t{1} << stored_depth) - 1;
    for (std::uint64_t k = 0; k < stored_depth; ++k) {
      paths[q * log_height + offset + k] = digests[((node - 1) ^ 1) + 1];
      node = (node - 1) / 2;
    }
  }
}

// output[q, offset_t + c] = column c of tensor t at row indices[q]: the queried rows of several
// column-major tensors of one height side by side (tensor t along the third grid dimension).
__global__ void computeOpenings(const kb31_t* const* inputs, kb31_t* output, const std::uint64_t* indices,
                                std::uint64_t n, std::uint64_t tensors, const std::uint64_t* widths,
                                const std::uint64_t* offsets, std::uint64_t height, std::uint64_t total_width) {
  for (std::uint64_t t = blockIdx.z; t < tensors; t += gridDim.z) {
    const kb31_t* in = inputs[t];
    const std::uint64_t width = widths[t];
    const std::uint64_t offset = offsets[t];
    for (std::uint64_t q = VASK_FIRST_X(); q < n; q += VASK_STEP_X()) {
      const std::uint64_t row = indices[q];
      for (std::uint64_t c = 0; c < width; ++c) output[q * total_width + offset + c] = in[c * height + row];
    }
  }
}

#undef VASK_FIRST_X
#undef VASK_STEP_X

}  // namespace

LeafHashKernelFn Poseidon2TQ5Field16Kernels::leaf_hash_kernel() { return leafHashPacked; }
CompressKernelFn Poseidon2TQ5Field16Kernels::compress_kernel() { return compress; }
RecomputeBottomPathsKernelFn Poseidon2TQ5Field16Kernels::recompute_bottom_paths_kernel() {
  return recomputeBottomPaths;
}
ComputePathsKernelFn Poseidon2TQ5Field16Kernels::compute_paths_kernel() { return computePaths; }
ComputeOpeningsKernelFn Poseidon2TQ5Field16Kernels::compute_openings_kernel() { return computeOpenings; }

const void* leaf_hash_merkle_tree_koala_bear_16_kernel() { return vask::gpu::kernel_handle(leafHashPacked); }
const void* compress_merkle_tree_koala_bear_16_kernel() { return vask::gpu::kernel_handle(compress); }
const void* compute_paths_merkle_tree_koala_bear_16_kernel() { return vask::gpu::kernel_handle(computePaths); }
const void* recompute_bottom_paths_merkle_tree_koala_bear_16_kernel() {
  return vask::gpu::kernel_handle(recomputeBottomPaths);
}
const void* compute_openings_merkle_tree_koala_bear_16_kernel() { return vask::gpu::kernel_handle(computeOpenings); }

}  // namespace vask::gpu::prove
