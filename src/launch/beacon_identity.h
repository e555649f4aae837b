// The pinned identity of the randomness beacon whose single round opens mainnet, and the launch
// constants that no identity can change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pins/launcher.h"

namespace vask::launch {

// The mining start (pins/launcher.h). Not part of the identity: no caller can move it.
inline constexpr std::uint64_t kMiningStart = pins::kMiningStart;
// The single beacon round that opens mainnet.
inline constexpr std::uint64_t kLaunchRound = pins::kBeacon.round;
// The only signature scheme the verification implements.
inline constexpr std::string_view kBeaconScheme = pins::kBeacon.scheme;

// One beacon identity. The compiled one is the public "quicknet" beacon's; tests build their
// own with another key and chain hash (and, for tests of the verification itself, another
// round) so that every verification runs through the same code.
struct BeaconIdentity {
  std::string chain_name;      // the beacon network's published name
  std::string chain_hash_hex;  // 32 bytes as 64 lowercase hexadecimal characters
  std::string public_key_hex;  // compressed G2 group key: 192 lowercase hexadecimal characters
  std::string scheme;          // kBeaconScheme
  std::uint64_t round = kLaunchRound;

  bool operator==(const BeaconIdentity&) const = default;
};

// The identity compiled into the launcher and the miner program (identical in both).
const BeaconIdentity& compiled_beacon_identity();

}  // namespace vask::launch
