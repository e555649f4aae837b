// vask_v4_prover: the shipped prover, with the production pins and shape.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "common/process.h"
#include "prover/cli.h"
#include "prover/server.h"

int main(int argc, char** argv) {
  vask::open_missing_standard_descriptors();
  vask::reset_inherited_signals();
  vask::prover::ignore_file_size_signal();
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Standard input through a buffer that reports read errors, so none is taken for end of input.
  vask::prover::FdReadBuffer input_buffer(STDIN_FILENO);
  std::istream input(&input_buffer);
  return vask::prover::run(args, vask::pins::production(), vask::consensus::kProductionV4Shape,
                           vask::prover::process_context(), input, std::cout, std::cerr);
}
