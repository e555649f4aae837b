// The Merkle tree prover on the host emulation: the commitment of a tensor of 16 columns of 2^16
// rows (leaf hashing, the 16 compression layers and the copy of the tree's top, which is all a
// tree of this height keeps), and the opening of 64 of its rows, which rebuilds each row's
// 256-leaf subtree.
// Emulated speed says nothing about a GPU; these numbers track the emulation's cost of the kernels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "field/koala_bear.h"
#include "gpu/prove/cuda/runtime.h"
#include "gpu/prove/cuda/tensor.h"
#include "gpu/prove/merkle_tree/single_layer.h"

namespace {

using vask::field::kb31_t;
using namespace vask::gpu::prove;

constexpr std::uint64_t kLogHeight = 16;
constexpr std::uint64_t kWidth = 16;

// Deterministic values without a random generator: a multiplicative walk through the field.
std::vector<kb31_t> walk(std::uint64_t n) {
  std::vector<kb31_t> values(n);
  kb31_t x = kb31_t::from_canonical(3);
  for (kb31_t& v : values) v = x = x * kb31_t::from_canonical(5) + kb31_t::one();
  return values;
}

template <class F>
void with_tensor(benchmark::State& state, F&& body) {
  auto run = run_sync_in_place([&](const TaskScope& scope) {
    const MerkleTreeSingleLayerProver prover(scope);
    auto tensor = DeviceTensor<kb31_t>::from_host(
        Tensor<kb31_t>(walk(kWidth << kLogHeight), Dimensions{kWidth, std::uint64_t{1} << kLogHeight}), scope);
    if (!tensor.ok()) return state.SkipWithError("upload failed");
    body(prover, *tensor);
  });
  if (!run.ok()) state.SkipWithError("the final wait failed");
}

void BM_MerkleCommit2To16RowsOf16(benchmark::State& state) {
  unsetenv(BASEFOLD_FULL_TREE_VARIABLE);
  with_tensor(state, [&](const MerkleTreeSingleLayerProver& prover, const DeviceTensor<kb31_t>& tensor) {
    for (auto _ : state) {
      auto committed = prover.commit_tensors(tensor);
      if (!committed.ok()) return state.SkipWithError("commit failed");
      benchmark::DoNotOptimize(committed->first);
    }
  });
}
BENCHMARK(BM_MerkleCommit2To16RowsOf16)->Unit(benchmark::kMillisecond);

void BM_MerkleOpen64RowsTopOnly2To16(benchmark::State& state) {
  unsetenv(BASEFOLD_FULL_TREE_VARIABLE);
  std::vector<std::uint64_t> rows(64);
  for (std::uint64_t q = 0; q < rows.size(); ++q) rows[q] = (q * 40503) % (std::uint64_t{1} << kLogHeight);
  with_tensor(state, [&](const MerkleTreeSingleLayerProver& prover, const DeviceTensor<kb31_t>& tensor) {
    auto committed = prover.commit_tensors(tensor);
    if (!committed.ok()) return state.SkipWithError("commit failed");
    for (auto _ : state) {
      auto proof = prover.prove_openings_at_indices(committed->second, tensor, rows);
      if (!proof.ok()) return state.SkipWithError("opening failed");
      benchmark::DoNotOptimize(proof->paths);
    }
  });
}
BENCHMARK(BM_MerkleOpen64RowsTopOnly2To16)->Unit(benchmark::kMillisecond);

}  // namespace
