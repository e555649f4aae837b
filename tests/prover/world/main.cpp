// Writes a prover test world into a directory: vask_prover_test_world_gen DIRECTORY [SEED].
// The world has the tiny shape; its pins are printed as the digests they hold.
//
// vask_prover_test_world_gen --commit-traces TRACE_PREFIX OUTPUT writes the dynamic commitment
// record of a tiny-shape replay's three trace files (no shipped program writes one).
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/hex.h"
#include "prover_world.h"

int main(int argc, char** argv) {
  namespace world = vask::prover::testing;
  if (argc == 4 && std::string(argv[1]) == "--commit-traces") {
    const std::string record = world::dynamic_record_json(world::commit_dynamic_traces(argv[2], world::kTinyShape));
    world::write_file(argv[3], vask::as_bytes(record));
    std::cout << "dynamic_commitment_record=" << argv[3] << "\n";
    return 0;
  }
  if (argc < 2 || argc > 3 || std::string(argv[1]).starts_with("--")) {
    std::cerr << "usage: vask_prover_test_world_gen DIRECTORY [SEED]\n"
                 "       vask_prover_test_world_gen --commit-traces TRACE_PREFIX OUTPUT\n";
    return 2;
  }
  const std::uint64_t seed = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1;
  std::filesystem::create_directories(argv[1]);
  const auto w = world::write_prover_world(argv[1], world::kTinyShape, seed);
  std::cout << "mainnet_network_id=" << vask::to_hex(w.pins.mainnet_network_id) << "\n"
            << "v4_model_manifest_digest=" << vask::to_hex(w.pins.v4_model_manifest_digest) << "\n"
            << "v4_fixed_artifact_record_digest=" << vask::to_hex(w.pins.v4_fixed_artifact_record_digest) << "\n";
  return 0;
}
