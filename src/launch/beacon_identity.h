// The pinned identity of the randomness beacon whose single round opens mainnet, and the launch
// constants that no identity can change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vask::launch {

// The mining start: 2026-10-03T17:00:00Z, seconds after the Unix epoch. Not part of the
// identity: no caller can move it.
inline constexpr std::uint64_t kMiningStart = 1791046800;
// The single beacon round that opens mainnet.
inline constexpr std::uint64_t kLaunchRound = 32747812;
// The only signature scheme the verification implements.
inline constexpr std::string_view kBeaconScheme = "bls-unchained-g1-rfc9380";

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
