// The final-activation digest at the production shape: from the 2 MiB of little-endian words a
// miner or node receives (word check, then derive-key BLAKE3), and from field values as the
// verifier holds them. bench/digest-vs-b3sum runs the byte form beside `b3sum` on the same bytes;
// it passes those bytes in the file named by VASK_DIGEST_BENCH_INPUT.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "consensus/v4_digests.h"
#include "consensus/v4_shape.h"

namespace {

using vask::field::kb31_t;
constexpr auto kShape = vask::consensus::kProductionV4Shape;

vask::Hash32 challenge() {
  vask::Hash32 h;
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(i + 100);
  return h;
}

std::vector<kb31_t> random_values() {
  std::mt19937_64 rng(31);
  std::vector<kb31_t> v(kShape.activation_values());
  for (auto& x : v) x = kb31_t::from_canonical(static_cast<std::uint32_t>(rng() % vask::field::KB31_MODULUS));
  return v;
}

vask::Bytes activation_bytes() {
  if (const char* path = std::getenv("VASK_DIGEST_BENCH_INPUT")) {
    std::ifstream in(path, std::ios::binary);
    return vask::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  vask::Bytes b;
  for (kb31_t x : random_values()) vask::put_le<std::uint32_t>(b, x.to_canonical());
  return b;
}

void BM_FinalActivationDigestFromBytes(benchmark::State& state) {
  const vask::Bytes bytes = activation_bytes();
  if (bytes.size() != kShape.final_activation_bytes()) {
    state.SkipWithError("the input is not a production final activation (2 MiB)");
    return;
  }
  for (auto _ : state) {
    auto r = vask::consensus::brightweave_v4_final_activation_digest_from_le_bytes(challenge(), bytes);
    if (!r.ok()) state.SkipWithError("the input holds a noncanonical word");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_FinalActivationDigestFromBytes)->Unit(benchmark::kMicrosecond);

void BM_FinalActivationDigestFromValues(benchmark::State& state) {
  const std::vector<kb31_t> values = random_values();
  for (auto _ : state)
    benchmark::DoNotOptimize(vask::consensus::brightweave_v4_final_activation_digest(challenge(), values));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kShape.final_activation_bytes()));
}
BENCHMARK(BM_FinalActivationDigestFromValues)->Unit(benchmark::kMicrosecond);

}  // namespace
