// The host work of one 32-nonce production pool-search batch: the replay coefficients of the 32
// nonces, and the inspection of 32 final activations of 2 MiB each (final-activation and work
// digests). No lane meets the share target, so every lane is digested.
#include <benchmark/benchmark.h>

#include <random>

#include "node/pool_search.h"

namespace {

using namespace vask;
using namespace vask::node;

constexpr std::uint64_t kBatch = 32;

PoolJob bench_job() {
  PoolJob job;
  job.job_id.fill(1);
  job.challenge.network_id.fill(0x5a);
  job.challenge.height = 1000;
  return job;  // share and chain targets zero: no lane qualifies
}

void BM_PoolSearchCoefficients(benchmark::State& state) {
  const PoolJob job = bench_job();
  std::uint64_t start = 0;
  for (auto _ : state) {
    Bytes c = search_coefficients(job, start, kBatch);
    benchmark::DoNotOptimize(c.data());
    start += kBatch;
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PoolSearchCoefficients)->Unit(benchmark::kMillisecond);

void BM_PoolSearchInspectBatch(benchmark::State& state) {
  const PoolJob job = bench_job();
  const PoolSearchSettings settings;
  Bytes activations(kBatch * settings.activation_bytes_per_nonce());
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> value(0, 0x7f000000u);
  for (std::size_t i = 0; i < activations.size(); i += 4) store_le<std::uint32_t>(activations.data() + i, value(rng));
  for (auto _ : state) {
    auto outcome = inspect_search_batch(job.challenge.network_id, job, 0, activations, settings);
    if (!outcome.ok()) {
      state.SkipWithError("the batch was refused");
      break;
    }
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(activations.size()));
}
BENCHMARK(BM_PoolSearchInspectBatch)->Unit(benchmark::kMillisecond);

}  // namespace
