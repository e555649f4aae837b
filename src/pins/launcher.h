// The chosen constants of the mainnet launch that the launcher and the miner program share: the
// mining start, the source release, the beacon whose single round opens mainnet and the relays
// it is fetched from, and the launcher's program version. Unlike the release pins (launch.h),
// these are fixed by this source, not by a release's pin file.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vask::pins {

// The mining start: 2026-10-03T17:00:00Z, seconds after the Unix epoch.
inline constexpr std::uint64_t kMiningStart = 1791046800;
// The source release: 2026-10-02T17:00:00Z, one day before the mining start.
inline constexpr std::uint64_t kSourceRelease = 1790960400;
static_assert(kMiningStart - kSourceRelease == 86400);

// The public "quicknet" randomness beacon and its round that opens mainnet.
struct BeaconPins {
  std::string_view chain_name;
  std::string_view chain_hash_hex;  // 32 bytes as 64 lowercase hexadecimal characters
  std::string_view public_key_hex;  // compressed G2 group key: 192 lowercase hexadecimal characters
  std::string_view scheme;
  std::uint64_t round;
};

inline constexpr BeaconPins kBeacon{
    .chain_name = "quicknet",
    .chain_hash_hex = "52db9ba70e0cc0f6eaf7803dd07447a1f5477735fd3f661792ba94600c84e971",
    .public_key_hex =
        "83cf0f2896adee7eb8b5f01fcad3912212c437e0073e911fb90022d3e760183c8c4b450b6a0a6c3ac6a5776a"
        "2d1064510d1fec758c921cc22b0e17e63aaf4bcb5ed66304de9cf809bd274ca73bab4af5a6e9c76a4bc09e76"
        "eae8991ef5ece45a",
    .scheme = "bls-unchained-g1-rfc9380",
    .round = 32747812,
};

// The beacon's public HTTPS relays, tried in this order.
inline constexpr std::array<std::string_view, 3> kBeaconRelays = {
    "https://api.drand.sh",
    "https://api2.drand.sh",
    "https://api3.drand.sh",
};

// The launcher's program version.
inline constexpr std::string_view kLauncherVersion = "1.0.16";

}  // namespace vask::pins
