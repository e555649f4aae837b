#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "field/poseidon2.h"
#include "field/poseidon2_hash.h"
#include "test_util.h"

namespace vask::field {
namespace {

using testing::FieldRng;

std::vector<kb31_t> random_values(FieldRng& rng, std::size_t n) {
  std::vector<kb31_t> v(n);
  for (auto& x : v) x = rng.nonzero();
  return v;
}

Poseidon2Digest head(const std::array<kb31_t, 16>& s) {
  Poseidon2Digest d{};
  for (int i = 0; i < 8; ++i) d.values[i] = s[i];
  return d;
}

TEST(LeafSponge, EmptyInputIsEightZeros) {
  Poseidon2Digest d = leaf_hash({});
  for (auto v : d.values) EXPECT_TRUE(v.is_zero());
}

// Each width is checked against the chunk rule written out by hand: full chunks overwrite lanes 0-7
// and permute; a final partial chunk overwrites only its own lanes and permutes once more.
TEST(LeafSponge, ChunkRuleForWidthsAroundTheRate) {
  FieldRng rng(21);
  for (std::size_t width : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 256u}) {
    auto values = random_values(rng, width);
    std::array<kb31_t, 16> state{};
    std::size_t i = 0;
    while (i < width) {
      std::size_t r = std::min<std::size_t>(8, width - i);
      for (std::size_t k = 0; k < r; ++k) state[k] = values[i + k];
      poseidon2_permute(state.data());
      i += r;
    }
    EXPECT_EQ(leaf_hash(values), head(state)) << "width " << width;
  }
}

TEST(LeafSponge, PartialChunkKeepsTheOtherLanes) {
  // Width 9: after the first permutation only lane 0 is overwritten. Zeroing lanes 1..7 instead (as
  // a padded sponge would) must give a different digest.
  FieldRng rng(22);
  auto values = random_values(rng, 9);
  std::array<kb31_t, 16> state{};
  for (int k = 0; k < 8; ++k) state[k] = values[k];
  poseidon2_permute(state.data());
  std::array<kb31_t, 16> padded = state;
  state[0] = values[8];
  poseidon2_permute(state.data());
  for (int k = 1; k < 8; ++k) padded[k] = kb31_t::zero();
  padded[0] = values[8];
  poseidon2_permute(padded.data());
  EXPECT_EQ(leaf_hash(values), head(state));
  EXPECT_NE(leaf_hash(values), head(padded));
  // No length is absorbed: a trailing zero in a partial chunk hashes like the shorter input only when
  // the lane already held zero, which it does not here.
  auto longer = values;
  longer.push_back(kb31_t::zero());
  EXPECT_NE(leaf_hash(longer), leaf_hash(values));
}

TEST(Poseidon2Compress, TruncatedPermutationOfBothChildren) {
  FieldRng rng(23);
  Poseidon2Digest l{}, r{};
  for (int i = 0; i < 8; ++i) {
    l.values[i] = rng.base();
    r.values[i] = rng.base();
  }
  std::array<kb31_t, 16> state{};
  for (int i = 0; i < 8; ++i) {
    state[i] = l.values[i];
    state[8 + i] = r.values[i];
  }
  poseidon2_permute(state.data());
  EXPECT_EQ(poseidon2_compress(l, r), head(state));
  EXPECT_NE(poseidon2_compress(l, r), poseidon2_compress(r, l));
}

TEST(MerkleCommitment, BindsRootToShapeInOrder) {
  FieldRng rng(24);
  Poseidon2Digest root{};
  for (auto& v : root.values) v = rng.base();
  const kb31_t shape[2] = {kb31_t::from_canonical(24), kb31_t::from_canonical(256)};
  auto c = merkle_commitment(root, 24, 256);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, poseidon2_compress(root, leaf_hash(shape)));
  // Swapping log height and width changes the commitment.
  EXPECT_NE(*c, *merkle_commitment(root, 256, 24));
  // A single-leaf tree binds (0, width).
  const kb31_t single[2] = {kb31_t::zero(), kb31_t::from_canonical(5)};
  EXPECT_EQ(*merkle_commitment(root, 0, 5), poseidon2_compress(root, leaf_hash(single)));
  // Shapes without a field encoding are refused.
  EXPECT_TRUE(merkle_commitment(root, KB31_MODULUS - 1, KB31_MODULUS - 1).has_value());
  EXPECT_FALSE(merkle_commitment(root, KB31_MODULUS, 1).has_value());
  EXPECT_FALSE(merkle_commitment(root, 1, KB31_MODULUS).has_value());
  EXPECT_FALSE(merkle_commitment(root, 1, std::uint64_t{1} << 40).has_value());
}

}  // namespace
}  // namespace vask::field
