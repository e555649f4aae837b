// vask-launch: the shipped launcher, with the compiled beacon identity, relays and curl.
#include <iostream>
#include <string>
#include <vector>

#include "common/process.h"
#include "launch/cli.h"

int main(int argc, char** argv) {
  vask::open_missing_standard_descriptors();
  vask::reset_inherited_signals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vask::launch::run(args, vask::launch::LaunchConfig{}, std::cout, std::cerr);
}
