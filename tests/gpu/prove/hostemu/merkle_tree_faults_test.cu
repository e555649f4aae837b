// Merkle tree prover failures, injected into the emulated runtime: failed launches and copies come
// back as the prover's errors with the call's memory freed; calls that need no device work make
// none.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/hostemu/control.h"
#include "gpu/prove/merkle_tree/single_layer.h"
#include "merkle_tree/host_heap.h"
#include "support.h"

namespace vask::gpu::prove::test {
namespace {

using field::kb31_t;

constexpr cudaError_t kLaunchFault = cudaErrorInvalidConfiguration;

// A zero tensor [width, 2^L] (its digests are as costly as any other's).
DeviceTensor<kb31_t> zeros(std::uint64_t width, std::uint64_t log_height, const TaskScope& scope) {
  return DeviceTensor<kb31_t>::zeros(Dimensions{width, std::uint64_t{1} << log_height}, scope);
}

std::uint64_t tensor_bytes(std::uint64_t width, std::uint64_t log_height) {
  return (width << log_height) * sizeof(kb31_t);
}

void expect_cuda_error(const SingleLayerMerkleTreeProverError& error) {
  const std::string text = cudaGetErrorString(kLaunchFault);
  EXPECT_EQ(error.kind(), SingleLayerMerkleTreeProverErrorKind::Cuda);
  EXPECT_EQ(error.message(), "cuda error: other CUDA error: cudaError: " + text);
  EXPECT_EQ(error.debug(), "Cuda(Other(cudaError: " + text + "))");
  ASSERT_NE(error.source(), nullptr);
  EXPECT_EQ(error.source()->message(), "other CUDA error: cudaError: " + text);
}

void expect_copy_error(const SingleLayerMerkleTreeProverError& error) {
  EXPECT_EQ(error.kind(), SingleLayerMerkleTreeProverErrorKind::Copy);
  EXPECT_EQ(error.message(), "copy error: copy error");
  EXPECT_EQ(error.debug(), "Copy(CopyError)");
  ASSERT_NE(error.source(), nullptr);
  EXPECT_EQ(error.source()->debug(), "CopyError");
}

// Launch 1 hashes the leaves, launches 2 to L + 1 compress layers L − 1 down to 0.
TEST(MerkleTreeFaults, FailedCommitLaunchReturnsCudaAndFreesTheDigests) {
  unsetenv(BASEFOLD_FULL_TREE_VARIABLE);
  struct Case {
    std::uint64_t log_height;
    unsigned launch;
  } cases[] = {{3, 1}, {3, 2}, {3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("L = " + std::to_string(c.log_height) + ", launch " + std::to_string(c.launch));
    in_scope([&](const TaskScope& scope) {
      const MerkleTreeSingleLayerProver prover(scope);
      const auto tensor = zeros(2, c.log_height, scope);
      hostemu::inject_fault("cudaLaunchKernel", c.launch, kLaunchFault);
      auto committed = prover.commit_tensors(tensor);
      hostemu::clear_injected_faults();
      ASSERT_FALSE(committed.ok());
      expect_cuda_error(committed.error());
      EXPECT_EQ(pool_bytes_in_use(), tensor_bytes(2, c.log_height));
    });
  }
}

// Height 1 is its own root: the leaf kernel is the only launch.
TEST(MerkleTreeFaults, HeightOneLaunchesNoCompression) {
  for (std::uint64_t L : {0u, 1u}) {
    SCOPED_TRACE("L = " + std::to_string(L));
    in_scope([&](const TaskScope& scope) {
      const MerkleTreeSingleLayerProver prover(scope);
      const auto tensor = zeros(3, L, scope);
      hostemu::inject_fault("cudaLaunchKernel", 2, kLaunchFault);
      auto committed = prover.commit_tensors(tensor);
      hostemu::clear_injected_faults();
      if (L == 0) {
        ASSERT_TRUE(committed.ok());
        const kb31_t zero_row[3] = {};
        const Poseidon2Digest leaf = field::leaf_hash(zero_row);
        EXPECT_EQ(committed->second.root, kb_digest(leaf));
        EXPECT_EQ(committed->first, kb_digest(*field::merkle_commitment(leaf, 0, 3)));
      } else {
        ASSERT_FALSE(committed.ok());
        expect_cuda_error(committed.error());
      }
    });
  }
}

// A top-only tree (L = 15): a failed copy of the top frees both digest buffers. In an opening,
// launch 1 rebuilds the bottom 8 path entries, launch 2 reads the rest from the tree and copy 1
// uploads the indices; each failure frees the paths.
TEST(MerkleTreeFaults, TopOnlyTreeFailuresReturnTheirErrorsAndFreeTheCallsMemory) {
  unsetenv(BASEFOLD_FULL_TREE_VARIABLE);
  in_scope([](const TaskScope& scope) {
    const MerkleTreeSingleLayerProver prover(scope);
    const auto tensor = zeros(0, 15, scope);
    hostemu::inject_fault("cudaMemcpyAsync", 1, cudaErrorInvalidValue);
    auto failed = prover.commit_tensors(tensor);
    hostemu::clear_injected_faults();
    ASSERT_FALSE(failed.ok());
    expect_copy_error(failed.error());
    EXPECT_EQ(pool_bytes_in_use(), 0u) << "a width-0 tensor holds no memory";

    auto committed = prover.commit_tensors(tensor);
    ASSERT_TRUE(committed.ok());
    ASSERT_EQ(committed->second.tree.stored_depth, 7u);
    const std::uint64_t in_use = pool_bytes_in_use();
    const std::vector<std::uint64_t> rows = {5, 30000};
    for (unsigned launch : {1u, 2u}) {
      hostemu::inject_fault("cudaLaunchKernel", launch, kLaunchFault);
      auto proof = prover.prove_openings_at_indices(committed->second, tensor, rows);
      hostemu::clear_injected_faults();
      ASSERT_FALSE(proof.ok());
      expect_cuda_error(proof.error());
      EXPECT_EQ(pool_bytes_in_use(), in_use);
    }
    hostemu::inject_fault("cudaMemcpyAsync", 1, cudaErrorInvalidValue);
    auto proof = prover.prove_openings_at_indices(committed->second, tensor, rows);
    hostemu::clear_injected_faults();
    ASSERT_FALSE(proof.ok());
    expect_copy_error(proof.error());
    EXPECT_EQ(pool_bytes_in_use(), in_use);
  });
}

// No query rows: empty results and no launch (a grid of no blocks would be refused).
TEST(MerkleTreeFaults, NoIndicesOpenNothingWithoutALaunch) {
  in_scope([](const TaskScope& scope) {
    const MerkleTreeSingleLayerProver prover(scope);
    const auto tensor = zeros(5, 4, scope);
    auto committed = prover.commit_tensors(tensor);
    ASSERT_TRUE(committed.ok());
    hostemu::inject_fault("cudaLaunchKernel", 1, kLaunchFault);
    const Tensor<kb31_t> rows = prover.compute_openings_at_indices(tensor, {});
    auto proof = prover.prove_openings_at_indices(committed->second, tensor, {});
    hostemu::clear_injected_faults();
    EXPECT_EQ(rows.sizes(), (Dimensions{0, 5}));
    ASSERT_TRUE(proof.ok());
    EXPECT_EQ(proof->paths.rows(), 0u);
    EXPECT_EQ(proof->paths.cols(), 4u);
    const consensus::MerkleOpening opening = merkle_opening(rows, std::move(proof).value());
    EXPECT_EQ(opening.values.rows(), 0u);
    EXPECT_EQ(opening.width, 5u);
    EXPECT_EQ(opening.log_height, 4u);
  });
}

}  // namespace
}  // namespace vask::gpu::prove::test
