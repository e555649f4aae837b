// The sumcheck provers on the host emulation: the triple Hadamard sumcheck at the matrix
// relation's production size, 19 variables (three tables of 524,288 extension elements).
// Emulated speed says nothing about a GPU; the number tracks the emulation's cost of the
// sumcheck kernels and the host work between the rounds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "field/challenger.h"
#include "field/extension.h"
#include "gpu/prove/cuda/tensor.h"
#include "gpu/prove/jagged_sumcheck/hadamard.h"

namespace {

using vask::field::Challenger;
using vask::field::kb31_extension_t;
using vask::field::kb31_t;
using namespace vask::gpu::prove;

// Deterministic values without a random generator: a multiplicative walk through the field.
std::vector<kb31_extension_t> walk_table(std::uint32_t len, std::uint32_t seed) {
  std::vector<kb31_extension_t> out(len);
  kb31_t x = kb31_t::from_canonical(seed);
  const kb31_t step = kb31_t::from_canonical(7);
  for (kb31_extension_t& e : out)
    for (kb31_t& c : e.c) c = x = x * step + kb31_t::one();
  return out;
}

void BM_TripleHadamardSumcheck2To19(benchmark::State& state) {
  constexpr std::uint32_t kLen = 1u << 19;
  const std::vector<kb31_extension_t> a = walk_table(kLen, 1), b = walk_table(kLen, 2), c = walk_table(kLen, 3);
  auto run = run_sync_in_place([&](const TaskScope& scope) {
    for (auto _ : state) {
      // The tables are consumed by the sumcheck: upload fresh ones outside the timing.
      state.PauseTiming();
      auto da = DeviceTensor<kb31_extension_t>::from_host(Tensor(a, Dimensions{1, kLen}), scope);
      auto db = DeviceTensor<kb31_extension_t>::from_host(Tensor(b, Dimensions{1, kLen}), scope);
      auto dc = DeviceTensor<kb31_extension_t>::from_host(Tensor(c, Dimensions{1, kLen}), scope);
      if (!da.ok() || !db.ok() || !dc.ok()) return state.SkipWithError("upload failed");
      Challenger challenger = Challenger::fresh();
      state.ResumeTiming();
      // The claim does not change the work; a wrong one only fails the verifier's last check.
      benchmark::DoNotOptimize(triple_hadamard_sumcheck(std::move(da).value(), std::move(db).value(),
                                                        std::move(dc).value(), challenger, kb31_extension_t::zero()));
    }
  });
  if (!run.ok()) state.SkipWithError("the final wait failed");
}
BENCHMARK(BM_TripleHadamardSumcheck2To19)->Unit(benchmark::kMillisecond);

}  // namespace
