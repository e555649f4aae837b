// A Merkle tree built on the host with the field library's leaf hash and compression: the heap the
// device prover must reproduce digest for digest, and the openings it must give.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "consensus/v4_proof_records.h"
#include "field/koala_bear.h"
#include "field/poseidon2_hash.h"
#include "test_util.h"

namespace vask::gpu::prove::test {

using consensus::KbDigest;
using field::kb31_t;
using field::Poseidon2Digest;

// Copies sizeof(KbDigest) raw bytes out of d.values, so the two digest types must agree in element
// type, count and order for the comparison with device digests to mean anything.
inline KbDigest kb_digest(const Poseidon2Digest& d) {
  KbDigest out;
  std::memcpy(out.data(), d.values, sizeof(out));
  return out;
}

// `width` columns of 2^log_height random values, column after column.
inline std::vector<kb31_t> random_columns(std::uint64_t width, std::uint64_t log_height, std::uint64_t seed) {
  field::testing::FieldRng rng(seed);
  std::vector<kb31_t> values(width << log_height);
  for (kb31_t& v : values) v = rng.base();
  return values;
}

// Builds the whole tree in the constructor, so a HostHeap is complete and read-only once built.
// The nodes form an array heap: the root is at 0, the children of j are at 2j+1 and 2j+2, and leaf
// i is at 2^L - 1 + i.
struct HostHeap {
  std::uint64_t log_height;
  std::uint64_t width;
  std::vector<kb31_t> columns;  // column-major, as the device tensor [width, 2^L]
  // 2^(L+1) - 1 digests. For L = 2 that is 7: the root at 0, inner nodes at 1 and 2, and leaves at
  // 3..6.
  std::vector<Poseidon2Digest> nodes;

  HostHeap(std::vector<kb31_t> values, std::uint64_t width_, std::uint64_t log_height_)
      : log_height(log_height_), width(width_), columns(std::move(values)) {
    const std::uint64_t height = std::uint64_t{1} << log_height;
    nodes.resize(2 * height - 1);
    // Leaf i hashes row i, meaning one value from each column, not a run of one column's values.
    for (std::uint64_t i = 0; i < height; ++i) nodes[height - 1 + i] = field::leaf_hash(row(i));
    // Walks j from height - 2 down to 0, so both children of every node are already filled when it
    // is compressed. For L = 2, node 2 = compress(5, 6), then node 1 = compress(3, 4), then node 0
    // = compress(1, 2).
    for (std::uint64_t j = height - 1; j-- > 0;)
      nodes[j] = field::poseidon2_compress(nodes[2 * j + 1], nodes[2 * j + 2]);
  }

  std::vector<kb31_t> row(std::uint64_t i) const {
    std::vector<kb31_t> out(width);
    // Column c starts at c·2^L. For width 3 and L = 2, row 1 reads values 1, 5 and 9.
    for (std::uint64_t c = 0; c < width; ++c) out[c] = columns[(c << log_height) + i];
    return out;
  }
  KbDigest root() const { return kb_digest(nodes[0]); }
  // Unlike root(), this binds the tree's shape (log_height and width) into the digest alongside
  // the root.
  KbDigest commitment() const { return kb_digest(*field::merkle_commitment(nodes[0], log_height, width)); }

  // Every index must be below 2^log_height. Each query q gets its row in values(q, ·) and
  // log_height sibling digests in paths(q, ·), ordered from the leaf level up to the root's
  // children.
  consensus::MerkleOpening open(std::span<const std::uint64_t> indices) const {
    consensus::MerkleOpening o;
    o.values = consensus::RowMajorMatrix<kb31_t>(indices.size(), width);
    o.paths = consensus::RowMajorMatrix<KbDigest>(indices.size(), log_height);
    o.merkle_root = root();
    o.log_height = static_cast<std::uint32_t>(log_height);
    o.width = static_cast<std::uint32_t>(width);
    for (std::size_t q = 0; q < indices.size(); ++q) {
      const std::vector<kb31_t> r = row(indices[q]);
      for (std::uint64_t c = 0; c < width; ++c) o.values.at(q, c) = r[c];
      std::uint64_t node = (std::uint64_t{1} << log_height) - 1 + indices[q];
      for (std::uint64_t k = 0; k < log_height; ++k) {
        // Subtracting 1 makes the two children of a node differ only in their low bit, so XOR with
        // 1 gives the sibling. Sibling of 3: (2^1)+1 = 4; sibling of 4: (3^1)+1 = 3. For L = 2 and
        // index 1 the node is 4, the path is [3, 2], and the walk ends at 0.
        o.paths.at(q, k) = kb_digest(nodes[((node - 1) ^ 1) + 1]);
        // The parent of both 3 and 4 is 1, and the parent of 1 and 2 is 0.
        node = (node - 1) / 2;
      }
    }
    return o;
  }
};

}  // namespace vask::gpu::prove::test
