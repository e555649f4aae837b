/*
 * Checks consensus economics and the network-parameter errors. MonetaryPolicy::validate must
 * report one error kind per bad policy, and the case table fixes which check wins when several
 * fail. Each EconomicsError and NetworkError kind has a pinned message, debug text and source.
 * minimum_transaction_fee charges only the pinned networks, and is_valid_xonly_public_key accepts
 * only the x-coordinates of curve points. Wrapping network errors expose the inner economics or
 * Brightweave error as their source.
 */
#include "consensus/economics.h"

#include <gtest/gtest.h>

#include <optional>

#include "consensus/network_params.h"

namespace vask::consensus {
namespace {

using K = EconomicsError::Kind;

TEST(MonetaryPolicy, ValidationRulesInOrder) {
  struct Case {
    const char* name;
    MonetaryPolicy policy;
    std::optional<K> expected;
  };
  constexpr std::uint64_t kMax = UINT64_MAX;
  // The policy fields are, in order: initial subsidy, tail height, tail subsidy, steward percent
  // and community percent, as the case names use them. Each named r equals initial subsidy divided
  // by (tail height − 1): {100, 11, ...} gives 100 / 10 = 10, so 5 percent rounds to zero. {98,
  // 100, ...} gives 98 / 99 = 0, the early-zero case. The first case fails every rule, yet only
  // the zero-subsidy kind is expected.
  const std::vector<Case> cases = {
      {"everything wrong: zero subsidy first", {0, 0, 0, 60, 41}, K::ZeroInitialSubsidy},
      {"tail height 1", {100, 1, 0, 60, 41}, K::InvalidEmissionWindow},
      {"zero tail subsidy", {100, 2, 0, 60, 41}, K::ZeroTailSubsidy},
      {"60 + 41 percent before any subsidy arithmetic", {1, kMax, 1, 60, 41}, K::InvalidPercentages},
      {"tail height 2 with subsidy 1 gives r = 1", {1, 2, 1, 0, 0}, std::nullopt},
      {"99 over 99 blocks gives r = 1", {99, 100, 1, 0, 0}, std::nullopt},
      {"r = 1 with the steward taking it all", {99, 100, 1, 100, 0}, K::VanishingPreTailReward},
      {"r = 1 with a steward share that rounds to zero", {99, 100, 1, 50, 0}, K::VanishingPreTailReward},
      {"emission reaches zero early", {98, 100, 1, 0, 0}, K::EmissionReachesZeroEarly},
      {"r = 10: the 5 percent community share rounds to zero", {100, 11, 1, 10, 5}, K::VanishingPreTailReward},
      {"r = 100 with 10 and 5 percent", {1000, 11, 1, 10, 5}, std::nullopt},
      {"100 percent split leaves nothing", {1000, 11, 1, 60, 40}, K::VanishingPreTailReward},
      // The largest values: r = UINT64_MAX, whose percentage products need 128 bits.
      {"largest subsidy", {kMax, 2, kMax, 99, 1}, std::nullopt},
      {"largest subsidy, even split", {kMax, 2, 1, 50, 49}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = c.policy.validate();
    if (!c.expected) {
      // The streamed r.error() is evaluated only if the expectation fails, so it is never called
      // on an ok result.
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    } else {
      // ASSERT returns from the whole test, so kind() is never read off a successful result.
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().kind(), *c.expected) << c.name << ": " << r.error().debug();
    }
  }
}

TEST(EconomicsError, MessagesAndDebugForms) {
  // Miner, Steward and Community take the actual amount first, then the expected one. The
  // remaining kinds carry nothing, and their debug text is just the kind name.
  const std::vector<std::tuple<EconomicsError, const char*, const char*>> table = {
      {EconomicsError::miner(5, 6), "coinbase miner output is 5, expected 6", "Miner { actual: 5, expected: 6 }"},
      {EconomicsError::steward(7, 8), "coinbase steward output is 7, expected 8", "Steward { actual: 7, expected: 8 }"},
      {EconomicsError::community(0, UINT64_MAX), "coinbase community output is 0, expected 18446744073709551615",
       "Community { actual: 0, expected: 18446744073709551615 }"},
      {EconomicsError(K::InvalidPercentages), "monetary policy percentages exceed 100", "InvalidPercentages"},
      {EconomicsError(K::ZeroInitialSubsidy), "monetary policy initial subsidy must be nonzero", "ZeroInitialSubsidy"},
      {EconomicsError(K::InvalidEmissionWindow),
       "monetary policy tail height must leave at least one declining-emission block", "InvalidEmissionWindow"},
      {EconomicsError(K::ZeroTailSubsidy), "monetary policy tail subsidy must be nonzero", "ZeroTailSubsidy"},
      {EconomicsError(K::EmissionReachesZeroEarly),
       "the declining emission reaches zero before the configured tail height", "EmissionReachesZeroEarly"},
      {EconomicsError(K::VanishingPreTailReward),
       "the final pre-tail block would contain a zero-valued configured reward", "VanishingPreTailReward"},
  };
  for (const auto& [e, message, debug] : table) {
    EXPECT_EQ(e.message(), message);
    EXPECT_EQ(e.debug(), debug);
    // No economics error has a source.
    EXPECT_EQ(e.source(), nullptr);
  }
}

TEST(MinimumTransactionFee, PinnedNetworksOnly) {
  pins::Pins p = pins::production();
  Hash32 other;
  other.fill(0x77);
  p.mainnet_network_id = Hash32{};
  // The fee is 10,000,000 for first_v4_network_id, and for mainnet_network_id once that is set to
  // a real id. second_v4_network_id and unlisted ids pay 0.
  EXPECT_EQ(minimum_transaction_fee(p.first_v4_network_id, p), 10'000'000u);
  EXPECT_EQ(minimum_transaction_fee(p.second_v4_network_id, p), 0u);
  EXPECT_EQ(minimum_transaction_fee(Hash32{}, p), 0u);  // an unset mainnet pin matches nothing
  EXPECT_EQ(minimum_transaction_fee(other, p), 0u);
  // Pointing the mainnet pin at the id that paid 0 above makes that id pay the fee, so the fee
  // follows the pins passed in.
  p.mainnet_network_id = other;
  EXPECT_EQ(minimum_transaction_fee(other, p), 10'000'000u);
}

TEST(XOnlyKeys, AcceptCurvePointsOnly) {
  // Turns 64 hex digits into 32 bytes, two digits per byte, using std::stoi in base 16. There is
  // no length check, so each argument must have exactly 64 digits.
  auto key = [](const char* hex) {
    Hash32 h{};
    for (int i = 0; i < 32; ++i) h[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return h;
  };
  // The generator's x-coordinate.
  EXPECT_TRUE(is_valid_xonly_public_key(key("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")));
  // x^3 + 7 is not a square modulo p for this x: no point.
  EXPECT_FALSE(is_valid_xonly_public_key(key("eefdea4cdb677750a420fee807eacf21eb9898ae79b9768766e4faa04a2d4a34")));
  // x at or above the field prime.
  EXPECT_FALSE(is_valid_xonly_public_key(key("fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f")));
  EXPECT_FALSE(is_valid_xonly_public_key(Hash32{}));
}

TEST(NetworkError, MessagesDebugFormsAndSources) {
  using NK = NetworkError::Kind;
  // Kinds without carried values. Each has a fixed message and no source.
  const std::vector<std::tuple<NK, const char*>> plain = {
      {NK::ZeroNetworkId, "network identifier must be nonzero"},
      {NK::UnsupportedProtocolVersion, "unsupported network protocol version"},
      {NK::ZeroGenesisHash, "genesis hash must be nonzero"},
      {NK::ZeroPowLimit, "proof-of-work limit must be nonzero"},
      {NK::InvalidInitialTarget, "initial work target must be nonzero and no easier than the proof-of-work limit"},
      {NK::ZeroFutureOffset, "maximum future timestamp offset must be nonzero"},
      {NK::FutureOffsetTooLarge, "maximum future timestamp offset exceeds the 24-hour implementation limit"},
      {NK::UnusableGenesisTimestamp, "genesis timestamp leaves no representable future timestamp range"},
      {NK::InvalidStewardDestination, "steward destination is not a valid Schnorr public key"},
      {NK::InvalidCommunityDestination, "community destination is not a valid Schnorr public key"},
      {NK::InvalidPowParameters, "proof-of-work parameters are invalid"},
      {NK::WrongPowNetwork, "proof-of-work parameters belong to another network"},
  };
  for (const auto& [kind, message] : plain) {
    NetworkError e(kind);
    EXPECT_EQ(e.message(), message);
    EXPECT_EQ(e.source(), nullptr);
  }
  EXPECT_EQ(NetworkError(NK::ZeroPowLimit).debug(), "ZeroPowLimit");

  // monetary_policy wraps an EconomicsError. Its message is "monetary policy is invalid: " plus
  // the inner message, its debug nests the inner debug in MonetaryPolicy(...), and source()
  // returns the inner error.
  const NetworkError policy = NetworkError::monetary_policy(EconomicsError::miner(1, 2));
  EXPECT_EQ(policy.message(), "monetary policy is invalid: coinbase miner output is 1, expected 2");
  EXPECT_EQ(policy.debug(), "MonetaryPolicy(Miner { actual: 1, expected: 2 })");
  ASSERT_NE(policy.source(), nullptr);
  EXPECT_EQ(policy.source()->message(), "coinbase miner output is 1, expected 2");

  const NetworkError bw = NetworkError::brightweave(BrightweaveError(BrightweaveErrorKind::EmptyProfile));
  EXPECT_EQ(bw.message(), "Brightweave profile is invalid: profile dimensions must be nonzero");
  EXPECT_EQ(bw.debug(), "Brightweave(EmptyProfile)");
  // format_chain prints the outer message and then each source's message after ": ". The inner
  // text therefore appears twice: inside the prefixed outer text and again as the cause.
  EXPECT_EQ(format_chain(bw),
            "Brightweave profile is invalid: profile dimensions must be nonzero: "
            "profile dimensions must be nonzero");
}

}  // namespace
}  // namespace vask::consensus
