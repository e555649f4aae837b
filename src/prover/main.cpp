// vask_v4_prover: the shipped prover, with the production pins and shape.
#include <string>
#include <vector>

#include "common/process.h"
#include "prover/cli.h"

int main(int argc, char** argv) {
  vask::open_missing_standard_descriptors();
  vask::reset_inherited_signals();
  vask::prover::ignore_file_size_signal();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vask::prover::run_on_standard_streams(args, vask::pins::production(), vask::consensus::kProductionV4Shape);
}
