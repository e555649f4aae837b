// CPU work of the prover: the trace word check (per worker thread), the parallel artifact hash
// against the one-stream hash, the host part of one bank relation repetition, and bank 0's input
// activation.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/blake3.h"
#include "common/koala_bear_modulus.h"
#include "field/poly.h"
#include "prover/bank_relations.h"
#include "prover/job.h"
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

namespace {

using vask::field::kb31_extension_t;
using vask::field::kb31_t;

std::vector<kb31_extension_t> random_exts(std::mt19937& rng, std::size_t n) {
  std::vector<kb31_extension_t> v(n);
  for (auto& x : v) x = kb31_extension_t::from_canonical(rng(), rng(), rng(), rng());
  return v;
}

// The host work of one repetition at the production shape on one worker: v over the 2^19
// batch-reduced preactivations, the boundary reduced over the rows (Bb), S and b at the common
// point, and the tables E and T (the device work and the uploads are not included).
void BM_RelationRepetitionHostWork(benchmark::State& state) {
  const vask::consensus::V4Shape& shape = vask::consensus::kProductionV4Shape;
  const std::uint64_t D = shape.dimension, L = shape.layers_per_bank;
  std::mt19937 rng(2);
  const auto reduced_pre = random_exts(rng, L * D), reduced_act = random_exts(rng, L * D);
  std::vector<kb31_t> boundary(shape.activation_values());
  for (auto& x : boundary) x = kb31_t::from_canonical(rng() % vask::kKoalaBearModulus);
  const auto layer = random_exts(rng, shape.layer_bits()), row = random_exts(rng, shape.row_bits()),
             column = random_exts(rng, shape.column_bits());
  std::vector<kb31_extension_t> layer_output = layer;
  layer_output.insert(layer_output.end(), column.begin(), column.end());
  tbb::task_arena arena(1);
  for (auto _ : state) {
    arena.execute([&] {
      using namespace vask::prover;
      benchmark::DoNotOptimize(evaluate_row(reduced_pre, layer_output));
      const auto bb = reduce_initial_activation(boundary, vask::field::eq_table(row), shape);
      const auto layer_eq = vask::field::eq_table(layer);
      std::vector<kb31_extension_t> e(L * D);
      for (std::uint64_t i = 0; i < e.size(); ++i) e[i] = layer_eq[i / D];
      benchmark::DoNotOptimize(e.data());
      for (std::uint64_t l = 0; l < L; ++l)
        benchmark::DoNotOptimize(
            evaluate_row(std::span<const kb31_extension_t>(reduced_act).subspan(l * D, D), column));
      benchmark::DoNotOptimize(evaluate_row(bb, column));
      for (std::uint64_t j = 0; j + 1 < L; ++j) benchmark::DoNotOptimize(equality_at_boolean(layer, j + 1));
    });
  }
}
BENCHMARK(BM_RelationRepetitionHostWork)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Bank 0's input activation at the production shape (524,288 values) with a pool of
// `threads` workers (state.range(0)); the target is under 50 ms on 4.
void BM_BuildInitialActivation(benchmark::State& state) {
  const vask::consensus::V4Shape& shape = vask::consensus::kProductionV4Shape;
  std::mt19937 rng(3);
  vask::Bytes base(shape.base_input_bytes());
  for (auto& b : base) b = static_cast<std::uint8_t>(rng() % 251);
  vask::Hash32 digest;
  for (auto& b : digest) b = static_cast<std::uint8_t>(rng());
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    arena.execute([&] { benchmark::DoNotOptimize(vask::prover::build_initial_activation(digest, base, shape)); });
  }
}
BENCHMARK(BM_BuildInitialActivation)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
