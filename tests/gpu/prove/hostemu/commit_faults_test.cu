// A failed Merkle commitment of a trace part comes back as the Merkle prover's error, with the
// encoded tensor freed.
#include <cstdint>
#include <string>
#include <vector>

#include "field/koala_bear.h"
#include "gpu/hostemu/control.h"
#include "gpu/prove/commit/commit.h"
#include "support.h"

namespace vask::gpu::prove::test {
namespace {

TEST(CommitMultilinears, MerkleFailureIsReturned) {
  constexpr std::uint32_t k = 5;
  const AbstractChipLayoutWithHeights tables = {{"bank", 1, 16, 32}};
  HostJaggedTraceMle host =
      HostJaggedTraceMle::from_chip_layout(std::vector<kb31_t>(17 * 32, kb31_t::one()), tables, k);
  in_scope([&](const TaskScope& scope) {
    const DeviceJaggedTraceMle trace = std::move(host).into_device(scope);
    const FriCudaProver prover{MerkleTreeSingleLayerProver(scope), 1, 6, 4, k};
    // Warms the encoder's twiddles of this size, so that the launches below are the same each time.
    ASSERT_TRUE(commit_multilinears(trace, k, false, false, prover).ok());
    const std::uint64_t in_use = pool_bytes_in_use();
    // Columns of 2^6 values take two encoder launches (the spread and the shared-memory stages);
    // the third is the Merkle prover's first.
    hostemu::inject_fault("cudaLaunchKernel", 3, cudaErrorInvalidConfiguration);
    auto failed = commit_multilinears(trace, k, false, false, prover);
    hostemu::clear_injected_faults();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), SingleLayerMerkleTreeProverErrorKind::Cuda);
    EXPECT_EQ(failed.error().message(), std::string("cuda error: other CUDA error: cudaError: ") +
                                            cudaGetErrorString(cudaErrorInvalidConfiguration));
    EXPECT_EQ(pool_bytes_in_use(), in_use) << "the encoded tensor is freed";
  });
}

}  // namespace
}  // namespace vask::gpu::prove::test
