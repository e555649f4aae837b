// Throughput of the field and hashing primitives that the provers and the verifier run most.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "field/challenger.h"
#include "field/extension.h"
#include "field/poly.h"
#include "field/poseidon2.h"
#include "field/poseidon2_hash.h"
#if __has_include("field/poseidon2_batch.h")
#include "field/poseidon2_batch.h"
// This is defined only when the batch header is present, and it turns on the two batch benchmarks
// below; builds without the header still run the rest.
#define VASK_FIELD_BENCH_BATCH 1
#endif

namespace {

using vask::field::kb31_extension_t;
using vask::field::kb31_t;

void BM_Poseidon2Permute(benchmark::State& state) {
  // A single state is permuted in place, so each iteration permutes the previous output; the
  // starting values 0..15 only seed it.
  std::array<kb31_t, 16> s{};
  for (int i = 0; i < 16; ++i) s[i] = kb31_t::from_canonical(static_cast<std::uint32_t>(i));
  for (auto _ : state) {
    vask::field::poseidon2_permute(s.data());
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Poseidon2Permute);

void BM_LeafHashWidth256(benchmark::State& state) {
  std::vector<kb31_t> row(256);
  // Element i is i*7919, so the largest is 255*7919 = 2,019,345.
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = kb31_t::from_canonical(static_cast<std::uint32_t>(i * 7919));
  // The same row is leaf-hashed on every iteration.
  for (auto _ : state) benchmark::DoNotOptimize(vask::field::leaf_hash(row));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LeafHashWidth256);

#ifdef VASK_FIELD_BENCH_BATCH
// Many independent permutations: 1024 states per call, through the backend given by the argument
// (0 scalar, 1 AVX2; skipped where the CPU has no AVX2). Items are permutations.
void BM_Poseidon2PermuteMany(benchmark::State& state) {
  using vask::field::Poseidon2Backend;
  // Any argument other than 1 selects the scalar backend.
  const auto backend = state.range(0) == 1 ? Poseidon2Backend::Avx2 : Poseidon2Backend::Scalar;
  // The AVX2 case runs only when poseidon2_backend() reports Avx2. Otherwise it is skipped, not
  // measured on the scalar path.
  if (backend == Poseidon2Backend::Avx2 && vask::field::poseidon2_backend() != Poseidon2Backend::Avx2) {
    state.SkipWithError("no AVX2 on this CPU");
    return;
  }
  std::vector<vask::field::Poseidon2State> states(1024);
  // State s, element i starts as s*16+i, so the 1024 states start distinct; for example, state 2
  // holds 32..47.
  for (std::size_t s = 0; s < states.size(); ++s)
    for (int i = 0; i < 16; ++i) states[s][i] = kb31_t::from_canonical(static_cast<std::uint32_t>(s * 16 + i));
  for (auto _ : state) {
    // The states are permuted in place, so later iterations permute earlier outputs.
    vask::field::poseidon2_permute_many(states, backend);
    benchmark::DoNotOptimize(states.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(states.size()));
}
BENCHMARK(BM_Poseidon2PermuteMany)->ArgName("avx2")->Arg(0)->Arg(1);

void BM_LeafHashManyWidth256(benchmark::State& state) {
  // 64 rows of width 256 lie end to end. leaf_hash_many is given the width and fills out, which is
  // sized for one digest per row, the unit counted as items.
  std::vector<kb31_t> rows(256 * 64);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = kb31_t::from_canonical(static_cast<std::uint32_t>(i * 7919));
  std::vector<vask::field::Poseidon2Digest> out(64);
  for (auto _ : state) {
    vask::field::leaf_hash_many(rows, 256, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_LeafHashManyWidth256);
#endif

void BM_BaseMul(benchmark::State& state) {
  kb31_t a = kb31_t::from_canonical(123456789), b = kb31_t::from_canonical(987654321);
  for (auto _ : state) {
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaseMul);

void BM_ExtensionMul(benchmark::State& state) {
  kb31_extension_t a = kb31_extension_t::from_canonical(1, 2, 3, 4);
  const kb31_extension_t b = kb31_extension_t::from_canonical(123456789, 987654321, 5555, 0x7f000000u);
  for (auto _ : state) {
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtensionMul);

void BM_ExtensionInverse(benchmark::State& state) {
  kb31_extension_t a = kb31_extension_t::from_canonical(1, 2, 3, 4);
  for (auto _ : state) {
    // Adding one after each inversion keeps a moving instead of swinging between a value and its
    // inverse.
    a = a.inverse() + kb31_t::one();
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtensionInverse);

void BM_EqTable(benchmark::State& state) {
  // The argument n sets the number of coordinates in the point.
  std::vector<kb31_extension_t> point(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < point.size(); ++i)
    point[i] = kb31_extension_t::from_canonical(static_cast<std::uint32_t>(i + 3), 1, 2, 3);
  for (auto _ : state) benchmark::DoNotOptimize(vask::field::eq_table(point));
  // Items are counted as 2^n per iteration: 1024 for n = 10 and 65,536 for n = 16.
  state.SetItemsProcessed(state.iterations() * (int64_t{1} << state.range(0)));
}
BENCHMARK(BM_EqTable)->Arg(10)->Arg(16);

void BM_ChallengerSampleExtension(benchmark::State& state) {
  auto ch = vask::field::Challenger::fresh();
  for (auto _ : state) {
    // Each sample follows a new observation, so the challenger takes in input before every
    // sample_extension call.
    ch.observe(kb31_extension_t::from_canonical(1, 2, 3, 4));
    benchmark::DoNotOptimize(ch.sample_extension());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChallengerSampleExtension);

}  // namespace
