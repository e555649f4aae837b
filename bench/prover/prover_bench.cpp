// CPU work of the prover: the trace word check (per worker thread) and the parallel artifact hash
// against the one-stream hash.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/blake3.h"
#include "common/koala_bear_modulus.h"
#include "prover/parallel.h"
#include "prover/parallel_blake3.h"

namespace {

// 256 MiB of valid trace words (below the modulus).
const std::vector<std::uint32_t>& trace_words() {
  static const std::vector<std::uint32_t> words = [] {
    std::vector<std::uint32_t> w(std::size_t{1} << 26);
    std::mt19937 rng(1);
    for (auto& x : w) x = rng() % vask::kKoalaBearModulus;
    return w;
  }();
  return words;
}

// Bytes per second of the check with a pool of `threads` workers (state.range(0)).
void BM_TraceWordCheck(benchmark::State& state) {
  const auto& words = trace_words();
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    bool ok = false;
    arena.execute([&] { ok = vask::prover::all_words_below(words, vask::kKoalaBearModulus); });
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * words.size() * 4));
}
BENCHMARK(BM_TraceWordCheck)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

std::span<const std::uint8_t> artifact_bytes() {
  const auto& words = trace_words();
  return {reinterpret_cast<const std::uint8_t*>(words.data()), words.size() * 4};
}

void BM_ArtifactHashOneStream(benchmark::State& state) {
  const auto bytes = artifact_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(vask::blake3_hash(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ArtifactHashOneStream)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ArtifactHashParallel(benchmark::State& state) {
  const auto bytes = artifact_bytes();
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vask::Hash32 h;
    arena.execute([&] { h = vask::prover::parallel_blake3(bytes); });
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ArtifactHashParallel)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
