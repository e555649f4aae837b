// The tiny test world proved in one-shot mode through the prover's run(): preparation, the whole
// proof job on the emulated device and the self-check. Recorded without a target; production
// proving needs a GPU.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "prover/cli.h"
#include "prover_arguments.h"
#include "prover_world.h"
#include "support/temp_dir.h"

namespace {

using namespace vask;

void BM_TinyOneShot(benchmark::State& state) {
  const test_support::TempDir dir("prover-bench");
  const auto world = prover::testing::write_prover_world(dir.path());
  const auto args = prover::testing::one_shot_arguments(world, dir / "proof.bin");
  prover::RunContext context;
  context.environment = [](std::string_view) -> prover::EnvironmentValue { return std::nullopt; };
  for (auto _ : state) {
    std::istringstream in;
    std::ostringstream out, err;
    if (prover::run(args, world.pins, prover::testing::kTinyShape, context, in, out, err) != 0) {
      state.SkipWithError(err.str().c_str());
      break;
    }
  }
}
BENCHMARK(BM_TinyOneShot)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
