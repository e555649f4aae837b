/*
 * Builds the compiled beacon identity once, on first call, copying each pinned string into an
 * owning std::string, and returns that same instance to every caller.
 */
#include "launch/beacon_identity.h"

namespace vask::launch {

const BeaconIdentity& compiled_beacon_identity() {
  static const BeaconIdentity identity{
      .chain_name = std::string(pins::kBeacon.chain_name),
      .chain_hash_hex = std::string(pins::kBeacon.chain_hash_hex),
      .public_key_hex = std::string(pins::kBeacon.public_key_hex),
      .scheme = std::string(pins::kBeacon.scheme),
      .round = pins::kBeacon.round,
  };
  return identity;
}

}  // namespace vask::launch
