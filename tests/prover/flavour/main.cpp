// The test-flavour prover: the prover program's run() at the tiny shape with the pins of the
// prover test world of seed 1, the world that vask_prover_test_world_gen writes by default. The
// pins come from generating that world again in a private directory, so the program and the
// world's files agree by construction. A test target, never installed.
#include <string>
#include <vector>

#include "common/process.h"
#include "prover/cli.h"
#include "prover_world.h"
#include "support/temp_dir.h"

namespace {

constexpr std::uint64_t kWorldSeed = 1;

vask::pins::Pins world_pins() {
  const vask::test_support::TempDir dir("prover-flavour-pins");
  return vask::prover::testing::write_prover_world(dir.path(), vask::prover::testing::kTinyShape, kWorldSeed).pins;
}

}  // namespace

int main(int argc, char** argv) {
  vask::open_missing_standard_descriptors();
  vask::reset_inherited_signals();
  vask::prover::ignore_file_size_signal();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vask::prover::run_on_standard_streams(args, world_pins(), vask::prover::testing::kTinyShape);
}
