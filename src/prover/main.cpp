// vask_v4_prover: the shipped prover, with the production pins and shape.
#include <iostream>
#include <string>
#include <vector>

#include "common/process.h"
#include "prover/cli.h"

int main(int argc, char** argv) {
  vask::reset_inherited_signals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vask::prover::run(args, vask::pins::production(), vask::consensus::kProductionV4Shape,
                           vask::prover::process_context(), std::cout, std::cerr);
}
