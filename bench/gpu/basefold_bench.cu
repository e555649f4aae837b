// The BaseFold prover on the host emulation: a proof for 16 device-committed columns of 2^10
// values (blowup 2, 32 queries, 8 + 2 proof-of-work bits), the batching done on the host by the
// callback. Emulated speed says nothing about a GPU; the number tracks the emulation's cost of
// the prover.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "field/challenger.h"
#include "field/extension.h"
#include "field/poly.h"
#include "gpu/prove/basefold/fri.h"
#include "gpu/prove/commit/commit.h"
#include "gpu/prove/cuda/runtime.h"

namespace {

using vask::field::Challenger;
using vask::field::kb31_extension_t;
using vask::field::kb31_t;
using namespace vask::gpu::prove;

constexpr std::uint32_t kLogHeight = 10;
constexpr std::uint64_t kHeight = std::uint64_t{1} << kLogHeight;
constexpr std::uint64_t kColumns = 16;

void BM_BasefoldProofLogHeight10(benchmark::State& state) {
  std::vector<kb31_t> dense((kColumns + 1) * kHeight);
  for (std::uint32_t i = 0; i < dense.size(); ++i) dense[i] = kb31_t::from_canonical(3).pow(i + 1);
  std::vector<kb31_extension_t> point(kLogHeight);
  for (std::uint32_t i = 0; i < kLogHeight; ++i) point[i] = kb31_extension_t::from_base(kb31_t::from_canonical(i + 2));
  std::vector<kb31_extension_t> claims(kColumns);
  for (std::uint64_t c = 0; c < kColumns; ++c)
    claims[c] = *vask::field::mle_eval(std::span<const kb31_t>(dense).subspan((c + 1) * kHeight, kHeight), point);

  auto run = run_sync_in_place([&](const TaskScope& scope) {
    const FriCudaProver prover{MerkleTreeSingleLayerProver(scope), 1, 32, 8, kLogHeight, 2};
    const DeviceJaggedTraceMle trace =
        HostJaggedTraceMle::from_chip_layout(dense, {{"bank", 1, kColumns, kHeight}}, kLogHeight).into_device(scope);
    auto committed = commit_multilinears(trace, kLogHeight, false, false, prover);
    if (!committed.ok()) return state.SkipWithError("commit failed");
    const std::vector<std::shared_ptr<const CudaStackedPcsProverData>> components = {
        std::make_shared<const CudaStackedPcsProverData>(std::move(committed->pcs_data))};
    for (auto _ : state) {
      Challenger challenger = Challenger::fresh();
      auto proof = prover.prove_trusted_evaluations_basefold_with_component_openings(
          point, claims,
          [&](const Tensor<kb31_extension_t>& coefficients, const TaskScope& s) {
            std::vector<kb31_extension_t> poly(kHeight, kb31_extension_t::zero());
            for (std::uint64_t c = 0; c < kColumns; ++c)
              for (std::uint64_t x = 0; x < kHeight; ++x)
                poly[x] += coefficients.data()[c] * dense[(c + 1) * kHeight + x];
            return DeviceTensor<kb31_extension_t>::from_host(Tensor(poly, Dimensions{1, kHeight}), s).value();
          },
          components, std::nullopt, challenger);
      if (!proof.ok()) return state.SkipWithError("proof failed");
      benchmark::DoNotOptimize(proof->final_value);
    }
  });
  if (!run.ok()) state.SkipWithError("the final wait failed");
}
BENCHMARK(BM_BasefoldProofLogHeight10)->Unit(benchmark::kMillisecond);

}  // namespace
