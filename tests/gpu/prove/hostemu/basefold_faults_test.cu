// BaseFold prover failures injected into the emulated runtime: a failed Merkle commitment of a
// fold round is a commit-phase error, a failed opening a Merkle commitment error; no proof either
// way.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "field/challenger.h"
#include "field/koala_bear.h"
#include "gpu/hostemu/control.h"
#include "gpu/prove/basefold/fri.h"
#include "gpu/prove/commit/commit.h"
#include "support.h"

namespace vask::gpu::prove::test {
namespace {

using Ext = kb31_extension_t;

constexpr std::uint32_t kLogHeight = 5;
constexpr std::uint64_t kHeight = std::uint64_t{1} << kLogHeight;
constexpr cudaError_t kLaunchFault = cudaErrorInvalidConfiguration;

const std::string kCudaText =
    std::string("cuda error: other CUDA error: cudaError: ") + cudaGetErrorString(kLaunchFault);

// Proves the all-ones dynamic component (16 columns, one claim of 1 each) and a builder-opened
// fixed one of 32 columns; `in_callback` and `in_builder` run inside the batching callback and
// the builder.
Result<consensus::BaseFoldEvaluationProof, BasefoldError> prove(const std::function<void()>& in_callback,
                                                                const std::function<void()>& in_builder) {
  return in_scope([&](const TaskScope& scope) {
    const FriCudaProver prover{MerkleTreeSingleLayerProver(scope), 1, 6, 1, kLogHeight, 1};
    const DeviceJaggedTraceMle trace =
        HostJaggedTraceMle::from_chip_layout(std::vector<kb31_t>(17 * kHeight, kb31_t::one()),
                                             {{"bank", 1, 16, kHeight}}, kLogHeight)
            .into_device(scope);
    auto committed = commit_multilinears(trace, kLogHeight, false, false, prover);
    EXPECT_TRUE(committed.ok());
    const std::vector<std::shared_ptr<const CudaStackedPcsProverData>> components = {
        std::make_shared<const CudaStackedPcsProverData>(CudaStackedPcsProverData{
            MerkleProverData{MerkleTree{DeviceBuffer<field::Poseidon2Digest>::with_capacity(0, scope), 0, 0},
                             {},
                             kLogHeight + 1,
                             32},
            nullptr}),
        std::make_shared<const CudaStackedPcsProverData>(std::move(committed->pcs_data))};
    std::vector<ComponentOpeningBuilder> builders = {[&](std::span<const std::uint64_t> positions) {
                                                       in_builder();
                                                       consensus::MerkleOpening opening;
                                                       opening.values =
                                                           consensus::RowMajorMatrix<kb31_t>(positions.size(), 32);
                                                       return Result<consensus::MerkleOpening, ErrorPtr>(opening);
                                                     },
                                                     nullptr};
    std::vector<Ext> point(kLogHeight, Ext::one());
    field::Challenger challenger = field::Challenger::fresh();
    auto proof = prover.prove_trusted_evaluations_basefold_with_component_openings(
        point, std::vector<Ext>(48, Ext::one()),
        [&](const Tensor<Ext>&, const TaskScope& s) {
          in_callback();
          return DeviceTensor<Ext>::zeros(Dimensions{1, kHeight}, s);
        },
        components, std::move(builders), challenger);
    hostemu::clear_injected_faults();
    return proof;
  });
}

TEST(BasefoldProverFaults, FailedRoundCommitmentIsACommitPhaseError) {
  // After the callback: the flatten, the encoder's two launches, the round's equality table, its
  // dot product (two launches) and the pair transpose; launches 8 to 13 are then the first round's
  // Merkle leaf kernel and its five layers.
  for (unsigned launch = 8; launch <= 13; ++launch) {
    auto proof = prove([launch] { hostemu::inject_fault("cudaLaunchKernel", launch, kLaunchFault); }, [] {});
    ASSERT_FALSE(proof.ok()) << launch;
    EXPECT_EQ(proof.error().kind(), BasefoldErrorKind::CommitPhase);
    EXPECT_EQ(proof.error().message(), "Commit phase error: " + kCudaText);
    ASSERT_NE(proof.error().source(), nullptr);
    EXPECT_EQ(proof.error().source()->message(), kCudaText);
  }
}

TEST(BasefoldProverFaults, FailedOpeningIsAMerkleCommitmentError) {
  // After the fixed component's builder: the dynamic rows' gather, then its paths.
  auto proof = prove([] {}, [] { hostemu::inject_fault("cudaLaunchKernel", 2, kLaunchFault); });
  ASSERT_FALSE(proof.ok());
  EXPECT_EQ(proof.error().kind(), BasefoldErrorKind::MerkleCommitment);
  EXPECT_EQ(proof.error().message(), "Commit error: " + kCudaText);
}

}  // namespace
}  // namespace vask::gpu::prove::test
