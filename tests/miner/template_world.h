// Test support of the V4 template tools and block submission: frozen templates of the test
// world's mainnet, its fixed-artifact record file, final activations, and a scripted node that
// introduces itself as the test world's node.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "consensus/v4_digests.h"
#include "fake_node.h"
#include "miner/app.h"
#include "miner/frozen_template.h"
#include "node/network_params.h"
#include "node/peer_session.h"
#include "peer_fixtures.h"
#include "test_world.h"

namespace vask::miner::testing {

inline const Hash32 kPayout = node::testing::filled(0x9a);
inline const Hash32 kTip = node::testing::filled(0x7e);
inline constexpr std::uint64_t kTipHeight = 41;

inline const node::testing::TestWorld& world() { return node::testing::test_world(); }
inline const pins::Pins& world_pins() { return world().consensus; }
inline Hash32 network() { return world_pins().mainnet_network_id; }

// A target that about one work digest in sixteen meets.
inline Hash32 sixteenth_target() {
  Hash32 t;
  t.fill(0xff);
  t[0] = 0x0f;
  return t;
}

// The node's template for the test payout on top of the test tip, frozen with `nonce`.
inline FrozenProductionV4Template world_template(std::uint64_t nonce, const Hash32& target,
                                                 std::size_t transactions = 1) {
  node::MiningTemplate t = node::testing::sample_template(network(), kTip, kTipHeight + 1, kPayout, transactions);
  t.challenge.target = target;
  return {kFrozenTemplateFormatVersion, t.challenge, t.coinbase, t.transactions, nonce};
}

inline void write_file(const std::filesystem::path& path, ByteSpan bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}
inline void write_file(const std::filesystem::path& path, std::string_view text) { write_file(path, as_bytes(text)); }
inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The challenge digest of `nonce` under the template's header and the world's record.
inline Hash32 world_challenge_digest(const FrozenProductionV4Template& t, std::uint64_t nonce) {
  return consensus::brightweave_v4_challenge_digest(t.challenge, nonce, world().fixed_record.manifest_digest,
                                                    world_pins());
}

// A production final activation: zero words but the first, which is `first`.
inline Bytes activation(std::uint32_t first) {
  Bytes bytes(2'097'152, 0);
  store_le<std::uint32_t>(bytes.data(), first);
  return bytes;
}

inline Hash32 work_of(const FrozenProductionV4Template& t, std::uint64_t nonce, ByteSpan activation_bytes) {
  const Hash32 challenge = world_challenge_digest(t, nonce);
  const Hash32 final_activation =
      consensus::brightweave_v4_final_activation_digest_from_le_bytes(challenge, activation_bytes).value();
  return consensus::brightweave_v4_work_digest(world().fixed_record.manifest_digest, challenge, final_activation,
                                               world_pins());
}

struct Ran {
  int status;
  std::string out;
  std::string err;
};

// The miner program in this process with the test world (the flavour's configuration).
inline Ran run_in_world(const std::vector<std::string>& args) {
  static FakeClock clock(node::testing::kAfterMiningStart);
  MinerConfig config;
  config.pins = world().pins();
  config.clock = &clock;
  config.package_directory = VASK_MINER_FIXTURE_DIR;
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(args, config, out, err);
  return {status, out.str(), err.str()};
}

// The Hello of the test world's node at the test tip, as the miner expects it.
inline node::Hello node_hello() {
  FakeClock clock(node::testing::kAfterMiningStart);
  auto params = node::thin_miner_network_params(world().pins(), clock, VASK_MINER_FIXTURE_DIR).value();
  node::Hello h;
  h.network_id = params.network_id;
  h.consensus_fingerprint = params.fingerprint(world_pins()).value();
  h.node_nonce = node::testing::filled(0x4e);
  h.tip_id = kTip;
  h.tip_height = kTipHeight;
  return h;
}

// A node that answers the miner's Hello, reads one request and lets `answer` reply to it.
struct ScriptedNode {
  std::mutex mu;
  std::vector<node::PeerMessage> requests;
  std::function<void(node::testing::FakeNodeConnection&, const node::PeerMessage&)> answer;

  node::testing::FakeNode::Script script() {
    return [this](node::testing::FakeNodeConnection& c) {
      auto first = c.read_message();
      if (!first) return;
      if (!c.send(node::PeerMessage{node_hello()})) return;
      auto request = c.read_message();
      if (!request) return;
      {
        std::lock_guard lock(mu);
        requests.push_back(request->message);
      }
      if (answer) answer(c, request->message);
      c.finish();
    };
  }
};

}  // namespace vask::miner::testing
