// The prover's command lines for a test world: one-shot mode writing `output`, and server mode.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/hex.h"
#include "prover_world.h"

namespace vask::prover::testing {

inline std::vector<std::string> one_shot_arguments(const ProverWorld& world, const std::filesystem::path& output) {
  const WorldPaths& p = world.paths;
  return {"--network-id", to_hex(world.pins.mainnet_network_id), p.model, p.artifact_directory, p.template_file,
          p.trace_prefix, p.dynamic_record, p.final_activation, output};
}

inline std::vector<std::string> server_arguments(const ProverWorld& world) {
  return {"--server", to_hex(world.pins.mainnet_network_id), world.paths.model, world.paths.artifact_directory};
}

}  // namespace vask::prover::testing
