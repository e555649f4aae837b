// Writes the launch sidecars of the block road's test world into <DIRECTORY>/production-mainnet/
// (a build step, after the prover world generator has written the world whose record it pins).
#include <cstdio>

#include "tiny_world.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const auto& world = vask::miner::testing::road_world();
  vask::node::testing::write_sidecars(argv[1], world.plan_text, world.beacon_text);
  return 0;
}
