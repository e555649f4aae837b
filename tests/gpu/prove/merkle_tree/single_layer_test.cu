// The Merkle tree prover against a tree built on the host: commitments, stored digests, opened
// rows and paths, the whole-heap and top-only forms, the commitment's binding and the refusals.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "field/poseidon2_hash.h"
#include "gpu/prove/merkle_tree/single_layer.h"
#include "host_heap.h"
#include "support.h"
#include "verify/basefold_verifier.h"

namespace vask::gpu::prove::test {
namespace {

// Sets (or, for nullptr, removes) VASK_BASEFOLD_FULL_TREE for one test, removed again after it.
class FullTreeVariable {
 public:
  explicit FullTreeVariable(const char* value) {
    if (value == nullptr)
      unsetenv(BASEFOLD_FULL_TREE_VARIABLE);
    else
      setenv(BASEFOLD_FULL_TREE_VARIABLE, value, 1);
  }
  ~FullTreeVariable() { unsetenv(BASEFOLD_FULL_TREE_VARIABLE); }
  FullTreeVariable(const FullTreeVariable&) = delete;
  FullTreeVariable& operator=(const FullTreeVariable&) = delete;
};

DeviceTensor<kb31_t> upload(const HostHeap& heap, const TaskScope& scope) {
  auto tensor = DeviceTensor<kb31_t>::from_host(
      Tensor<kb31_t>(heap.columns, Dimensions{heap.width, std::uint64_t{1} << heap.log_height}), scope);
  if (!tensor.ok()) ADD_FAILURE() << "upload failed";
  return std::move(tensor).value();
}

// The first and last rows, rows spread over the tree (several in one 256-row subtree, so the
// top-only form rebuilds a subtree for each of them), and one row twice.
std::vector<std::uint64_t> query_rows(std::uint64_t log_height) {
  const std::uint64_t height = std::uint64_t{1} << log_height;
  std::vector<std::uint64_t> rows = {0, height - 1};
  for (std::uint64_t i : {1u, 2u, 255u, 256u, 12345u, 40000u, 65534u})
    if (i < height) rows.push_back(i);
  rows.push_back(height - 1);
  rows.push_back(height / 3);
  return rows;
}

// Commits `heap`'s tensor and checks everything against it: the commitment, the prover data, the
// stored digests (the whole heap or its top, as `stored_depth` says), the opened rows and paths.
// Returns the opening.
consensus::MerkleOpening commit_and_check(const HostHeap& heap, std::uint64_t stored_depth,
                                          std::span<const std::uint64_t> rows) {
  const std::uint64_t L = heap.log_height;
  return in_scope([&](const TaskScope& scope) {
    const MerkleTreeSingleLayerProver prover(scope);
    const DeviceTensor<kb31_t> tensor = upload(heap, scope);
    auto committed = prover.commit_tensors(tensor);
    if (!committed.ok()) {
      ADD_FAILURE() << committed.error().debug();
      return consensus::MerkleOpening{};
    }
    const auto& [commitment, data] = *committed;
    EXPECT_EQ(commitment, heap.commitment());
    EXPECT_EQ(data.root, heap.root());
    EXPECT_EQ(data.log_height, L);
    EXPECT_EQ(data.width, heap.width);
    EXPECT_EQ(data.tree.log_height, L);
    EXPECT_EQ(data.tree.stored_depth, stored_depth);

    auto digests = data.tree.digests.to_host();
    EXPECT_TRUE(digests.ok());
    const std::uint64_t stored = (std::uint64_t{2} << stored_depth) - 1;
    EXPECT_EQ(digests->size(), stored);
    for (std::uint64_t j = 0; j < std::min<std::uint64_t>(stored, digests->size()); ++j)
      if ((*digests)[j] != heap.nodes[j]) {
        ADD_FAILURE() << "digest " << j << " differs from the host heap";
        break;
      }
    if (heap.width == 0 && stored_depth == L) {
      for (std::uint64_t i = 0; i < (std::uint64_t{1} << L); ++i)
        EXPECT_EQ((*digests)[(std::uint64_t{1} << L) - 1 + i], Poseidon2Digest{}) << "a row of no values";
    }

    const Tensor<kb31_t> opened = prover.compute_openings_at_indices(tensor, rows);
    auto proof = prover.prove_openings_at_indices(data, tensor, rows);
    if (!proof.ok()) {
      ADD_FAILURE() << proof.error().debug();
      return consensus::MerkleOpening{};
    }
    consensus::MerkleOpening opening = merkle_opening(opened, std::move(proof).value());
    EXPECT_EQ(opening, heap.open(rows));
    for (std::size_t q = 0; q < rows.size(); ++q)
      EXPECT_TRUE(verify::verify_merkle_path(opening.values.row(q), rows[q], opening.paths.row(q), heap.root()))
          << "row " << rows[q];
    return opening;
  });
}

// Trees of one log height and several widths (one test process for them all).
struct Shapes {
  std::uint64_t log_height;
  std::vector<std::uint64_t> widths;
  std::string name;
};
void PrintTo(const Shapes& s, std::ostream* os) {
  *os << "L " << s.log_height << ", widths";
  for (std::uint64_t w : s.widths) *os << " " << w;
}

class MerkleTreeShapes : public ::testing::TestWithParam<Shapes> {};

// Without the variable a tree keeps its whole heap up to L = 14 and only layers 0 to L − 8 above.
TEST_P(MerkleTreeShapes, CommitmentAndOpeningsEqualTheHostHeap) {
  const std::uint64_t L = GetParam().log_height;
  FullTreeVariable unset(nullptr);
  const std::vector<std::uint64_t> rows = query_rows(L);
  for (std::uint64_t width : GetParam().widths) {
    SCOPED_TRACE("width " + std::to_string(width));
    const HostHeap heap(random_columns(width, L, 1000 * L + width), width, L);
    commit_and_check(heap, L > 14 ? L - 8 : L, rows);
  }
}

// L in {0, 1, 14, 15, 16} with widths 0, 1, 8, 9, 16 and 256 (one permutation per row at width 8,
// two at 9 and 16), at most 2^20 values per tensor. `Core` holds the short trees (one test per
// height) and one top-only tree, which between them launch every kernel in every grid form; the
// race check's quick subset leaves out `Tall`, the other tall trees (one test per tree).
std::vector<Shapes> shapes(bool core) {
  std::vector<Shapes> out;
  for (std::uint64_t L : {0u, 1u, 14u, 15u, 16u}) {
    Shapes short_trees{L, {}, std::string("L").append(std::to_string(L))};
    for (std::uint64_t width : {0u, 1u, 8u, 9u, 16u, 256u}) {
      if ((width << L) > (std::uint64_t{1} << 20)) continue;
      if (L <= 1)
        short_trees.widths.push_back(width);
      else if ((L == 15 && width == 9) == core)
        out.push_back({L, {width}, short_trees.name + "Width" + std::to_string(width)});
    }
    if (core && L <= 1) out.push_back(short_trees);
  }
  return out;
}

std::string shape_name(const ::testing::TestParamInfo<Shapes>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Core, MerkleTreeShapes, ::testing::ValuesIn(shapes(true)), shape_name);
INSTANTIATE_TEST_SUITE_P(Tall, MerkleTreeShapes, ::testing::ValuesIn(shapes(false)), shape_name);

// The variable set, even to an empty value, keeps the whole heap above L = 14 too; the proofs are
// those of the top-only form. The path of row 0 is the left spine's siblings: nodes 2^L, ..., 4, 2.
TEST(MerkleTree, WholeHeapAndTopGiveTheSameProofs) {
  for (std::uint64_t L : {15u, 16u}) {
    SCOPED_TRACE("L = " + std::to_string(L));
    const HostHeap heap(random_columns(1, L, L), 1, L);
    const std::vector<std::uint64_t> rows = query_rows(L);
    consensus::MerkleOpening top, whole;
    {
      FullTreeVariable unset(nullptr);
      top = commit_and_check(heap, L - 8, rows);
    }
    {
      FullTreeVariable empty("");
      whole = commit_and_check(heap, L, rows);
    }
    EXPECT_EQ(top, whole);
    ASSERT_EQ(whole.paths.cols(), L);
    ASSERT_EQ(rows[0], 0u);
    for (std::uint64_t k = 0; k < L; ++k)
      EXPECT_EQ(whole.paths.at(0, k), kb_digest(heap.nodes[std::uint64_t{1} << (L - k)]));
  }
}

// The commitment binds (L, width) in this order and the row's values in column order: swapping
// either gives another digest, which the verifier's check against the commitment refuses.
TEST(MerkleTree, CommitmentBindsTheShapeAndTheColumnOrder) {
  FullTreeVariable unset(nullptr);
  constexpr std::uint64_t L = 3, kWidth = 5;
  const HostHeap heap(random_columns(kWidth, L, 7), kWidth, L);
  std::vector<kb31_t> reversed;
  for (std::uint64_t c = kWidth; c-- > 0;)
    reversed.insert(reversed.end(), heap.columns.begin() + (c << L), heap.columns.begin() + ((c + 1) << L));
  const HostHeap reversed_heap(reversed, kWidth, L);

  in_scope([&](const TaskScope& scope) {
    const MerkleTreeSingleLayerProver prover(scope);
    const DeviceTensor<kb31_t> tensor = upload(heap, scope);
    const DeviceTensor<kb31_t> reversed_tensor = upload(reversed_heap, scope);
    auto committed = prover.commit_tensors(tensor);
    auto reversed_committed = prover.commit_tensors(reversed_tensor);
    ASSERT_TRUE(committed.ok() && reversed_committed.ok());
    const auto& [commitment, data] = *committed;

    // The verifier recomputes the commitment from the opening's root and shape.
    const std::uint64_t row = 6;
    auto proof = prover.prove_openings_at_indices(data, tensor, std::span(&row, 1));
    ASSERT_TRUE(proof.ok());
    consensus::MerkleOpening opening =
        merkle_opening(prover.compute_openings_at_indices(tensor, std::span(&row, 1)), std::move(proof).value());
    const auto bound = [](const consensus::MerkleOpening& o) {
      Poseidon2Digest root;
      std::memcpy(root.values, o.merkle_root.data(), sizeof(root.values));
      return kb_digest(*field::merkle_commitment(root, o.log_height, o.width));
    };
    EXPECT_EQ(bound(opening), commitment);
    std::swap(opening.log_height, opening.width);
    EXPECT_NE(bound(opening), commitment);

    // Another column order: another root and commitment, and the reordered row fails the path.
    EXPECT_NE(reversed_committed->first, commitment);
    EXPECT_NE(reversed_committed->second.root, data.root);
    std::vector<kb31_t> values = heap.row(row);
    EXPECT_TRUE(verify::verify_merkle_path(values, row, opening.paths.row(0), data.root));
    std::reverse(values.begin(), values.end());
    EXPECT_FALSE(verify::verify_merkle_path(values, row, opening.paths.row(0), data.root));
  });
}

TEST(MerkleTree, RefusesTensorsThatAreNotAPowerOfTwoHighOrNot2D) {
  struct Case {
    Dimensions sizes;
    const char* message;
  } cases[] = {
      {Dimensions{2, 3}, "fatal: Height must be a power of two"},
      {Dimensions{2, 0}, "fatal: argument of integer logarithm must be positive"},
      {Dimensions{2, 4, 2}, "fatal: Tensor must be 2D"},
      {Dimensions{8}, "fatal: dimension 1 out of range"},
  };
  in_scope([&](const TaskScope& scope) {
    const MerkleTreeSingleLayerProver prover(scope);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sizes.debug());
      const auto tensor = DeviceTensor<kb31_t>::zeros(c.sizes, scope);
      EXPECT_DEATH((void)prover.commit_tensors(tensor), c.message);
    }
  });
}

// Openings need the committed tensor's shape, and rows below 2^L: a row index past the tensor
// would be read on the device. (The prover data is made by hand: the refusals come before any
// device work, so nothing needs to be committed.)
TEST(MerkleTree, RefusesOpeningsOfAnotherTensorOrPastTheLastRow) {
  in_scope([&](const TaskScope& scope) {
    const MerkleTreeSingleLayerProver prover(scope);
    const auto tensor = DeviceTensor<kb31_t>::zeros(Dimensions{2, 4}, scope);
    const MerkleProverData data{MerkleTree{DeviceBuffer<Poseidon2Digest>::zeroed(7, scope), 2, 2}, KbDigest{}, 2, 2};
    const std::uint64_t last = 3, past = 4;
    for (const Dimensions& other : {Dimensions{2, 8}, Dimensions{3, 4}, Dimensions{2, 2}}) {
      const auto wrong = DeviceTensor<kb31_t>::zeros(other, scope);
      EXPECT_DEATH((void)prover.prove_openings_at_indices(data, wrong, std::span(&last, 1)),
                   "fatal: leaf tensor does not match the tree");
    }
    EXPECT_DEATH((void)prover.prove_openings_at_indices(data, tensor, std::span(&past, 1)),
                 "fatal: query index 4 is out of range for 4 rows");
    EXPECT_DEATH((void)prover.compute_openings_at_indices(tensor, std::span(&past, 1)),
                 "fatal: query index 4 is out of range for 4 rows");
  });
}

// The hasher of this system carries nothing to the device: its constants are in constant memory.
TEST(Poseidon2TQ5Field16Hasher, DescriptorIsEmptyWithMontyInverseOne) {
  const MerkleTreeHasher hasher = Poseidon2TQ5Field16Hasher::hasher();
  EXPECT_TRUE(hasher.internal_round_constants.empty());
  EXPECT_TRUE(hasher.external_round_constants.empty());
  EXPECT_TRUE(hasher.mat_internal_diag_m1.empty());
  EXPECT_EQ(hasher.monty_inverse.mont, 0x1fffffeu);
  in_scope([](const TaskScope& scope) {
    const MerkleTreeSingleLayerProver prover(scope);
    EXPECT_EQ(prover.hasher().monty_inverse, kb31_t::from_canonical(1));
    EXPECT_EQ(pool_bytes_in_use(), 0u);
  });
}

}  // namespace
}  // namespace vask::gpu::prove::test
