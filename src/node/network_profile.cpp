/*
 * Builds the compiled mainnet profile from fixed names, codes and targets, plus the network id and
 * reward keys held in the pins; its genesis hash stays all zero until a verified launch supplies
 * it.
 */
#include "node/network_profile.h"

namespace vask::node {

// Byte 0 is zero, byte 1 is 0x3f (six one bits) and the other 30 bytes are 0xff, so 6 + 240 = 246
// one bits.
Hash32 mainnet_pow_limit() {
  Hash32 limit;
  limit.fill(0xff);
  limit[0] = 0x00;
  limit[1] = 0x3f;
  return limit;
}

// Dividing the limit's 0x3fff…ff pattern by five gives 0x0ccc…cc; lowering the last byte from 0xcc
// to 0xcb subtracts the one.
Hash32 mainnet_initial_target() {
  Hash32 target;
  target.fill(0xcc);
  target[0] = 0x00;
  target[1] = 0x0c;
  target[31] = 0xcb;
  return target;
}

NetworkProfile compiled_mainnet_profile(const NodePins& pins) {
  NetworkProfile p;
  p.display_name = "LanternHollow Mainnet";
  p.identifier = "lanternhollow-mainnet";
  p.short_name = "mainnet";
  p.network_id = pins.consensus->mainnet_network_id;
  // Left zero so that authenticate_mainnet_runtime can copy the proven genesis hash in and compare
  // all other fields.
  p.genesis_hash = {};
  p.genesis_timestamp = kMainnetGenesisTimestamp;
  p.pow_limit = mainnet_pow_limit();
  p.initial_target = mainnet_initial_target();
  p.steward_reward_key = pins.launch->steward_reward_key;
  p.community_reward_key = pins.launch->community_reward_key;
  p.profile_code = 4213438893u;
  p.profile_numbers = {29443, 29444, 29445};
  p.kind = kMainnetKind;
  p.proof_profile = kProductionV4ProofProfile;
  return p;
}

}  // namespace vask::node
