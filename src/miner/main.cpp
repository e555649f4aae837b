// vask-miner: the shipped miner program, with the compiled pins, the real clock and the process
// environment.
#include <iostream>
#include <string>
#include <vector>

#include "common/process.h"
#include "miner/app.h"

int main(int argc, char** argv) {
  vask::open_missing_standard_descriptors();
  vask::reset_inherited_signals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vask::miner::run(args, vask::miner::MinerConfig{}, std::cout, std::cerr);
}
