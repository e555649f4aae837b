/*
 * Tests NetworkParams validation and fingerprinting against fixed expectations. valid_params
 * builds a set that passes validate(), with V4 proof-of-work parameters derived from test pins.
 * Each test breaks one rule and compares the error's debug form, or rebuilds the fingerprint
 * preimage by hand and compares its derived key with fingerprint(). The ordered test starts from
 * an object that breaks every rule and mends them one at a time, so its list of expected errors
 * records the order in which validate() checks its rules. The fingerprint tests also show that
 * each field and each network class (fee, production, plain) changes the digest.
 */
#include "consensus/network_params.h"

#include <gtest/gtest.h>

#include <functional>

#include "chain_fixtures.h"
#include "common/hex.h"
#include "consensus/block_codec.h"
#include "consensus/v4_digests.h"

namespace vask::consensus {
namespace {

using namespace testing;
using NK = NetworkError::Kind;

// Dereferences the parse result without a check, so callers pass only complete 64-digit hex
// strings.
Hash32 key_from_hex(std::string_view hex) { return *from_hex_fixed<32>(hex); }
// x-coordinates of G and 2G.
Hash32 steward_key() { return key_from_hex("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"); }
Hash32 community_key() { return key_from_hex("c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5"); }

// Production pins with both V4 artifact digests set to nonzero fill values, so that for_network()
// can build V4 parameters; pow_params_test expects an all-zero pin to be refused.
pins::Pins v4_pins() {
  pins::Pins p = pins::production();
  p.v4_model_manifest_digest = filled(0x6d);
  p.v4_fixed_artifact_record_digest = filled(0x72);
  return p;
}

// Limit of 0x00 followed by 31 bytes of 0xff. RuleBoundaries rejects a target whose byte 0 is
// raised above this, so byte 0 is the most significant byte in the comparison.
Hash32 pow_limit() {
  Hash32 h;
  h.fill(0xff);
  h[0] = 0x00;
  return h;
}

// Parameters the tests expect to pass validate(): protocol version 2, a nonzero genesis hash, a
// 7,200-second future offset, valid destination keys and V4 pow parameters for the same network.
// initial_target stays unset. The dereference assumes that for_network succeeds for this network
// and these pins.
NetworkParams valid_params(const Hash32& network, const pins::Pins& p) {
  NetworkParams n;
  n.network_id = network;
  n.network_protocol_version = 2;
  n.genesis_hash = filled(9);
  n.genesis_timestamp = 1'791'046'800;
  n.pow_limit = pow_limit();
  n.pow.value = *BrightweaveV4CandidateParameters::for_network(network, p);
  // Field order, as fingerprint_input writes them: initial subsidy, tail height, tail subsidy,
  // steward percent, community percent.
  n.monetary_policy = MonetaryPolicy{5'000'000'000, 1'000'000, 100'000'000, 10, 5};
  n.steward_destination = steward_key();
  n.community_destination = community_key();
  n.maximum_future_offset_seconds = 7'200;
  return n;
}

// Folds success and failure into one string, so a single expected value covers both outcomes.
std::string outcome(const Result<void, NetworkError>& r) { return r.ok() ? "ok" : r.error().debug(); }

TEST(NetworkParams, ValidationOrderFixingOneRuleAtATime) {
  const pins::Pins p = v4_pins();
  BrightweaveV2Descriptor foreign_v2;
  foreign_v2.network_id = net_b();
  // Every rule broken at once; each step mends the rule that failed and exposes the next one.
  NetworkParams n;
  // Left at their defaults, network_id, genesis_hash, pow_limit, monetary_policy and the future
  // offset supply the Zero* errors below; version 3, an all-zero target, a timestamp at the u64
  // maximum, bad keys and foreign V2 pow supply the rest.
  n.network_protocol_version = 3;
  n.initial_target = Hash32{};
  n.genesis_timestamp = UINT64_MAX;
  n.steward_destination = filled(0xff);
  n.community_destination = Hash32{};
  n.pow.value = foreign_v2;
  const NetworkParams good = valid_params(net_a(), p);
  struct Step {
    std::function<void(NetworkParams&)> mend;
    const char* expected;
  };
  // Each mend runs before validation, so each expected string names the first rule still broken.
  // The empty first mend shows the network id is checked first. Offset 86,401 fails as too large.
  // Offset 1 with timestamp UINT64_MAX fails because their sum no longer fits in 64 bits, while
  // UINT64_MAX - 1 plus 1 fits exactly. A foreign V2 descriptor gives WrongPowNetwork, but V4
  // parameters built for net_b give InvalidPowParameters.
  const std::vector<Step> steps = {
      {[](NetworkParams&) {}, "ZeroNetworkId"},
      {[&](NetworkParams& x) { x.network_id = good.network_id; }, "UnsupportedProtocolVersion"},
      {[](NetworkParams& x) { x.network_protocol_version = 2; }, "ZeroGenesisHash"},
      {[&](NetworkParams& x) { x.genesis_hash = good.genesis_hash; }, "ZeroPowLimit"},
      {[&](NetworkParams& x) { x.pow_limit = good.pow_limit; }, "InvalidInitialTarget"},
      {[](NetworkParams& x) { x.initial_target.reset(); }, "ZeroFutureOffset"},
      {[](NetworkParams& x) { x.maximum_future_offset_seconds = 86'401; }, "FutureOffsetTooLarge"},
      {[](NetworkParams& x) { x.maximum_future_offset_seconds = 1; }, "UnusableGenesisTimestamp"},
      {[](NetworkParams& x) { x.genesis_timestamp = UINT64_MAX - 1; }, "MonetaryPolicy(ZeroInitialSubsidy)"},
      {[&](NetworkParams& x) { x.monetary_policy = good.monetary_policy; }, "InvalidStewardDestination"},
      {[&](NetworkParams& x) { x.steward_destination = good.steward_destination; }, "InvalidCommunityDestination"},
      {[&](NetworkParams& x) { x.community_destination = good.community_destination; }, "WrongPowNetwork"},
      {[&](NetworkParams& x) { x.pow.value = *BrightweaveV4CandidateParameters::for_network(net_b(), p); },
       "InvalidPowParameters"},
      {[&](NetworkParams& x) { x.pow = good.pow; }, "ok"},
  };
  // Mends accumulate on the same n, so reordering the steps would change which rule fails first.
  for (const auto& step : steps) {
    step.mend(n);
    EXPECT_EQ(outcome(n.validate(p)), step.expected);
  }
  // Without the proof-of-work rules the foreign parameters pass.
  n.pow.value = foreign_v2;
  // Every non-pow field has been mended by now, so this result isolates the pow check from the
  // other rules.
  EXPECT_EQ(outcome(n.validate_without_pow()), "ok");
}

TEST(NetworkParams, RuleBoundaries) {
  const pins::Pins p = v4_pins();
  struct Case {
    const char* name;
    std::function<void(NetworkParams&)> change;
    const char* expected;
  };
  // Each case changes one thing on fresh valid parameters, pinning one side of a rule's boundary.
  // Protocol 1 fails like 3. Offset 86,400 is the largest accepted value, since 86,401 fails in
  // the ordered test. UINT64_MAX - 7,200 plus the default offset of 7,200 equals UINT64_MAX and
  // passes.
  const std::vector<Case> cases = {
      {"protocol 1", [](NetworkParams& n) { n.network_protocol_version = 1; }, "UnsupportedProtocolVersion"},
      {"initial target equal to the limit", [](NetworkParams& n) { n.initial_target = n.pow_limit; }, "ok"},
      {"initial target just easier",
       [](NetworkParams& n) {
         // Byte 0 becomes 0x01, above the limit's 0x00, which makes the target easier than
         // pow_limit. Clearing byte 1 does not save it, because byte 0 decides the comparison.
         n.initial_target = n.pow_limit;
         (*n.initial_target)[0] = 0x01;
         (*n.initial_target)[1] = 0x00;
       },
       "InvalidInitialTarget"},
      {"initial target harder", [](NetworkParams& n) { n.initial_target = filled(0x00), (*n.initial_target)[31] = 1; },
       "ok"},
      {"offset 86400", [](NetworkParams& n) { n.maximum_future_offset_seconds = 86'400; }, "ok"},
      {"largest timestamp with offset 1",
       [](NetworkParams& n) {
         n.genesis_timestamp = UINT64_MAX;
         n.maximum_future_offset_seconds = 1;
       },
       "UnusableGenesisTimestamp"},
      {"timestamp plus offset exactly the largest u64",
       [](NetworkParams& n) { n.genesis_timestamp = UINT64_MAX - 7'200; }, "ok"},
      {"steward not on the curve",
       [](NetworkParams& n) {
         // A 32-byte value the test expects to be refused as a steward destination.
         n.steward_destination = key_from_hex("eefdea4cdb677750a420fee807eacf21eb9898ae79b9768766e4faa04a2d4a34");
       },
       "InvalidStewardDestination"},
      {"V1 profile without layers",
       [](NetworkParams& n) {
         // A profile with only a seed set and zero layers; the network error wraps the profile
         // error as Brightweave(EmptyProfile).
         BrightweaveProfile prof;
         prof.model_seed = filled(1);
         n.pow.value = prof;
       },
       "Brightweave(EmptyProfile)"},
  };
  for (const auto& c : cases) {
    NetworkParams n = valid_params(net_a(), p);
    c.change(n);
    EXPECT_EQ(outcome(n.validate(p)), c.expected) << c.name;
  }
  // An entirely default profile fails too. Its message chains the network-level prefix onto the
  // profile error text, and brightweave_error() exposes the inner error.
  NetworkParams v1 = valid_params(net_a(), p);
  v1.pow.value = BrightweaveProfile{};
  auto r = v1.validate(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Brightweave profile is invalid: profile dimensions must be nonzero");
  ASSERT_NE(r.error().brightweave_error(), nullptr);
}

// The fingerprint input assembled independently, field by field and limit by limit.
Bytes fingerprint_input(const NetworkParams& n, const pins::Pins& p, bool production, std::uint64_t fee) {
  // Preimage order: network header, optional tagged target, pow section, monetary policy,
  // destinations, offset, fixed limits, optional tagged fee.
  Bytes b;
  put_bytes(b, n.network_id);
  // The constant 2 is written instead of the field; valid_params always sets the field to 2.
  put_le<std::uint32_t>(b, 2);
  put_bytes(b, n.genesis_hash);
  put_le<std::uint64_t>(b, n.genesis_timestamp);
  put_bytes(b, n.pow_limit);
  // The tag and target are appended only when a target is set, so an unset target adds no bytes
  // and cannot collide with a set one.
  if (n.initial_target) {
    put_bytes(b, as_bytes("VASK/INITIAL-WORK-TARGET/V1"));
    put_bytes(b, *n.initial_target);
  }
  // The pow section matches the V4 absorption checked in pow_params_test: u16 tag 4, network id,
  // algorithm version 4, proof version 1, then the proof-system, manifest and artifact digests.
  put_le<std::uint16_t>(b, 4);
  put_bytes(b, n.network_id);
  put_le<std::uint32_t>(b, 4);
  put_le<std::uint32_t>(b, 1);
  put_bytes(b, brightweave_v4_proof_system_digest(p));
  put_bytes(b, p.v4_model_manifest_digest);
  put_bytes(b, p.v4_fixed_artifact_record_digest);
  put_le<std::uint64_t>(b, n.monetary_policy.initial_subsidy);
  put_le<std::uint64_t>(b, n.monetary_policy.tail_height);
  put_le<std::uint64_t>(b, n.monetary_policy.tail_subsidy);
  // Percent fields go in as single bytes, not as little-endian integers.
  b.push_back(n.monetary_policy.steward_percent);
  b.push_back(n.monetary_policy.community_percent);
  put_bytes(b, n.steward_destination);
  put_bytes(b, n.community_destination);
  put_le<std::uint64_t>(b, n.maximum_future_offset_seconds);
  // Twelve u64 values that are the same for every network class.
  for (std::uint64_t v : {11, 1024, 128, 128, 4096, 4096, 2048, 3, 64, 180, 16, 65536}) put_le<std::uint64_t>(b, v);
  // The only class-dependent values: production networks write 13,631,488 and 16,777,216, and
  // other networks write 262,144 and 1,048,576.
  put_le<std::uint64_t>(b, production ? 13'631'488 : 262'144);
  put_le<std::uint64_t>(b, production ? 16'777'216 : 1'048'576);
  put_le<std::uint32_t>(b, 1);
  put_le<std::uint32_t>(b, 1);
  put_le<std::uint64_t>(b, 100);
  put_le<std::uint64_t>(b, 60);
  put_le<std::uint16_t>(b, 1);
  // A zero fee leaves the whole tagged block out; below, only the first V4 network id is given a
  // fee of 10,000,000.
  if (fee != 0) {
    put_bytes(b, as_bytes("VASK/MINIMUM-TRANSACTION-FEE/V1"));
    put_le<std::uint64_t>(b, fee);
  }
  return b;
}

TEST(NetworkFingerprint, MatchesTheAssembledInput) {
  const pins::Pins p = v4_pins();
  NetworkParams other = valid_params(net_a(), p);
  // A target with 0x40 at byte 2 exercises the tagged-target branch on a non-production network
  // without a fee.
  other.initial_target = filled(0x00);
  (*other.initial_target)[2] = 0x40;
  EXPECT_EQ(*other.fingerprint(p), blake3_derive_key("VASK/NETWORK/PARAMS/V1", fingerprint_input(other, p, false, 0)));

  // first_v4_network_id is expected to be a production network with a fee of 10,000,000, and
  // second_v4_network_id a production network without a fee.
  const NetworkParams fee_net = valid_params(p.first_v4_network_id, p);
  EXPECT_EQ(*fee_net.fingerprint(p),
            blake3_derive_key("VASK/NETWORK/PARAMS/V1", fingerprint_input(fee_net, p, true, 10'000'000)));
  const NetworkParams plain_production = valid_params(p.second_v4_network_id, p);
  EXPECT_EQ(*plain_production.fingerprint(p),
            blake3_derive_key("VASK/NETWORK/PARAMS/V1", fingerprint_input(plain_production, p, true, 0)));
}

TEST(NetworkFingerprint, ChangesWithEveryFieldAndClass) {
  const pins::Pins p = v4_pins();
  const NetworkParams base = valid_params(net_a(), p);
  const Hash32 fp = *base.fingerprint(p);
  // Each change alters one fingerprinted input. The network_id case rebuilds the whole set,
  // because the V4 pow parameters carry the network id. The destination case swaps the two keys,
  // so both stay valid. The pow case takes its manifest digest from pins that differ from p.
  const std::vector<std::pair<const char*, std::function<void(NetworkParams&)>>> changes = {
      {"network_id", [&](NetworkParams& n) { n = valid_params(net_b(), p); }},
      {"genesis_hash", [](NetworkParams& n) { n.genesis_hash[3] ^= 1; }},
      {"genesis_timestamp", [](NetworkParams& n) { n.genesis_timestamp++; }},
      {"pow_limit", [](NetworkParams& n) { n.pow_limit[31] ^= 1; }},
      {"initial_target equal to pow_limit", [](NetworkParams& n) { n.initial_target = n.pow_limit; }},
      {"pow",
       [&](NetworkParams& n) {
         pins::Pins other = p;
         other.v4_model_manifest_digest[0] ^= 1;
         n.pow.value = *BrightweaveV4CandidateParameters::for_network(net_a(), other);
       }},
      {"initial_subsidy", [](NetworkParams& n) { n.monetary_policy.initial_subsidy++; }},
      {"tail_height", [](NetworkParams& n) { n.monetary_policy.tail_height++; }},
      {"tail_subsidy", [](NetworkParams& n) { n.monetary_policy.tail_subsidy++; }},
      {"steward_percent", [](NetworkParams& n) { n.monetary_policy.steward_percent++; }},
      {"community_percent", [](NetworkParams& n) { n.monetary_policy.community_percent++; }},
      {"steward_destination", [](NetworkParams& n) { std::swap(n.steward_destination, n.community_destination); }},
      {"maximum_future_offset_seconds", [](NetworkParams& n) { n.maximum_future_offset_seconds++; }},
  };
  for (const auto& [what, change] : changes) {
    NetworkParams n = base;
    change(n);
    auto f = n.fingerprint(p);
    // The assert stops at the first change whose fingerprint fails and reports its name and
    // message.
    ASSERT_TRUE(f.ok()) << what << ": " << f.error().message();
    EXPECT_NE(*f, fp) << what;
  }
  // The same identifier as a fee-and-production network and as a production network without fee.
  pins::Pins fee_pins = p, production_pins = p;
  fee_pins.first_v4_network_id = net_a();
  production_pins.second_v4_network_id = net_a();
  EXPECT_NE(*base.fingerprint(fee_pins), *base.fingerprint(production_pins));
  EXPECT_NE(*base.fingerprint(production_pins), fp);
}

TEST(NetworkFingerprint, ErrorsOfValidationWithoutPowAndOfAbsorption) {
  const pins::Pins p = v4_pins();
  NetworkParams n = valid_params(net_a(), p);
  // fingerprint() reports the non-pow validation error for a zero genesis hash.
  n.genesis_hash = Hash32{};
  EXPECT_EQ(n.fingerprint(p).error().kind(), NK::ZeroGenesisHash);
  n = valid_params(net_a(), p);
  // V4 parameters built for another network give InvalidPowParameters, while a foreign V2
  // descriptor gives WrongPowNetwork, as in the ordered validation test.
  n.pow.value = *BrightweaveV4CandidateParameters::for_network(net_b(), p);
  EXPECT_EQ(n.fingerprint(p).error().kind(), NK::InvalidPowParameters);
  BrightweaveV2Descriptor foreign;
  foreign.network_id = net_b();
  n.pow.value = foreign;
  EXPECT_EQ(n.fingerprint(p).error().kind(), NK::WrongPowNetwork);
}

}  // namespace
}  // namespace vask::consensus
