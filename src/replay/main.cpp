// vask_v4_replay: the GPU replay worker. The shipped program has the production shape; a test
// flavour of the same source is built with a small shape chosen at build time.
#include <string>
#include <vector>

#include "common/process.h"
#include "replay/program.h"
#include "replay/shape.h"

int main(int argc, char** argv) {
  vask::open_missing_standard_descriptors();
  vask::reset_inherited_signals();
  std::vector<std::string> args(argv + 1, argv + argc);
#if defined(VASK_REPLAY_CI_SHAPE)
  return vask::vask_v4_replay::run_program(args, vask::vask_v4_replay::kCiShape);
#elif defined(VASK_REPLAY_TINY_SHAPE)
  return vask::vask_v4_replay::run_program(args, vask::vask_v4_replay::kTinyProofShape);
#else
  return vask::vask_v4_replay::run_program(args, vask::vask_v4_replay::kProductionShape);
#endif
}
