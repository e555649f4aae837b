// NetworkProfile: the identity and consensus anchors of one network, and the compiled mainnet
// profile.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "node/node_pins.h"
#include "pins/launcher.h"

namespace vask::node {

inline constexpr std::uint8_t kMainnetKind = 4;
inline constexpr std::uint8_t kProductionV4ProofProfile = 2;
// The genesis timestamp is the mining start.
inline constexpr std::uint64_t kMainnetGenesisTimestamp = pins::kMiningStart;

struct NetworkProfile {
  std::string display_name;
  std::string identifier;
  std::string short_name;
  Hash32 network_id{};
  Hash32 genesis_hash{};
  std::uint64_t genesis_timestamp = 0;
  Hash32 pow_limit{};                    // big-endian number
  std::optional<Hash32> initial_target;  // big-endian number
  Hash32 steward_reward_key{};
  Hash32 community_reward_key{};
  std::uint32_t profile_code = 0;
  std::array<std::uint16_t, 3> profile_numbers{};
  std::uint8_t kind = 0;
  std::uint8_t proof_profile = 0;

  bool operator==(const NetworkProfile&) const = default;
};

// 2^246 - 1 and floor((2^246 - 1) / 5) - 1, big-endian.
Hash32 mainnet_pow_limit();
Hash32 mainnet_initial_target();

// The compiled mainnet profile: network identifier and reward keys from the pins, genesis hash
// all zero (filled from the verified beacon at launch).
NetworkProfile compiled_mainnet_profile(const NodePins& pins = {});

}  // namespace vask::node
