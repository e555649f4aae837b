// Verification timings: the complete verifier on a tiny-shape proof from the host reference
// prover, and the production-shape public evaluations that run without a real proof (a layer
// mask over one bank, the initial activation, an activation vector).
#include <benchmark/benchmark.h>

#include <random>

#include "consensus/v4_shape.h"
#include "verify/v4_verifier.h"
#ifndef VASK_VERIFY_BENCH_NO_REFERENCE
#include "reference/v4_proof.h"
#include "verify_fixtures.h"
#endif

namespace {

using vask::field::kb31_extension_t;
using vask::field::kb31_t;
using vask::verify::Point;
constexpr auto kShape = vask::consensus::kProductionV4Shape;

std::mt19937_64& rng() {
  static std::mt19937_64 r(2024);
  return r;
}
kb31_t random_base() { return kb31_t::from_canonical(static_cast<std::uint32_t>(rng()() % vask::field::KB31_MODULUS)); }
Point random_point(std::size_t n) {
  Point p(n);
  for (auto& x : p) x = {{random_base(), random_base(), random_base(), random_base()}};
  return p;
}
vask::Hash32 digest() {
  vask::Hash32 h;
  h.fill(0x42);
  return h;
}

void BM_MaskEvaluationProduction(benchmark::State& state) {
  const Point layer = random_point(7), row = random_point(7), column = random_point(12);
  for (auto _ : state)
    benchmark::DoNotOptimize(vask::verify::brightweave_v4_mask_evaluation(digest(), 1, layer, row, column));
}
BENCHMARK(BM_MaskEvaluationProduction)->Unit(benchmark::kMillisecond);

void BM_InitialActivationEvaluationProduction(benchmark::State& state) {
  vask::Bytes base(kShape.base_input_bytes());
  for (auto& b : base) b = static_cast<std::uint8_t>(rng()() % 251);
  const Point row = random_point(7), column = random_point(12);
  for (auto _ : state)
    benchmark::DoNotOptimize(vask::verify::brightweave_v4_initial_activation_evaluation(digest(), base, row, column));
}
BENCHMARK(BM_InitialActivationEvaluationProduction)->Unit(benchmark::kMillisecond);

void BM_ActivationEvaluationProduction(benchmark::State& state) {
  std::vector<kb31_t> values(kShape.activation_values());
  for (auto& v : values) v = random_base();
  const Point row = random_point(7), column = random_point(12);
  for (auto _ : state)
    benchmark::DoNotOptimize(vask::verify::brightweave_v4_activation_evaluation(values, row, column));
}
BENCHMARK(BM_ActivationEvaluationProduction)->Unit(benchmark::kMillisecond);

#ifndef VASK_VERIFY_BENCH_NO_REFERENCE
using vask::verify::testing::kTinyShape;

void BM_CompleteVerificationTinyShape(benchmark::State& state) {
  const auto model = vask::verify::reference::Model::random(kTinyShape, 7);
  const auto instance = vask::verify::reference::prove_v4(kTinyShape, model, 8);
  for (auto _ : state) {
    auto r = vask::verify::verify_brightweave_v4_transparent_proof(instance.statement, instance.fixed_commitments,
                                                                   model.base_input, instance.proof, kTinyShape);
    if (!r.ok()) state.SkipWithError("the reference proof did not verify");
  }
}
BENCHMARK(BM_CompleteVerificationTinyShape)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
