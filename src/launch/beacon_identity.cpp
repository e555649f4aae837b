#include "launch/beacon_identity.h"

namespace vask::launch {

const BeaconIdentity& compiled_beacon_identity() {
  static const BeaconIdentity identity{
      .chain_name = "quicknet",
      .chain_hash_hex = "52db9ba70e0cc0f6eaf7803dd07447a1f5477735fd3f661792ba94600c84e971",
      .public_key_hex = "83cf0f2896adee7eb8b5f01fcad3912212c437e0073e911fb90022d3e760183c8c4b450b6a0a6c3ac6a5776a"
                        "2d1064510d1fec758c921cc22b0e17e63aaf4bcb5ed66304de9cf809bd274ca73bab4af5a6e9c76a4bc09e76"
                        "eae8991ef5ece45a",
      .scheme = std::string(kBeaconScheme),
      .round = kLaunchRound,
  };
  return identity;
}

}  // namespace vask::launch
