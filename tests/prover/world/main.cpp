// Writes a prover test world into a directory: vask_prover_test_world_gen DIRECTORY [SEED].
// The world has the tiny shape; its pins are printed as the digests they hold.
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/hex.h"
#include "prover_world.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: vask_prover_test_world_gen DIRECTORY [SEED]\n";
    return 2;
  }
  const std::uint64_t seed = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1;
  std::filesystem::create_directories(argv[1]);
  const auto world = vask::prover::testing::write_prover_world(argv[1], vask::prover::testing::kTinyShape, seed);
  std::cout << "mainnet_network_id=" << vask::to_hex(world.pins.mainnet_network_id) << "\n"
            << "v4_model_manifest_digest=" << vask::to_hex(world.pins.v4_model_manifest_digest) << "\n"
            << "v4_fixed_artifact_record_digest=" << vask::to_hex(world.pins.v4_fixed_artifact_record_digest) << "\n";
  return 0;
}
