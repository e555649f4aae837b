/*
 * Checks how MainnetLaunchPlan validates itself against the pins from test_world. A table of
 * one-field mutations maps each broken rule to the text of its first failure. Each case can be
 * rederived first, so that only the mutated rule fails. Further tests show that canonical_json
 * returns the validation error, and that parse_pinned refuses bad size, pin, canonical encoding
 * and JSON. They also cover genesis authentication, profile_after_launch and
 * validate_profile_template. Every test copies the shared world's plan before changing it, so the
 * shared plan is never altered between tests.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "node/duziz_candidate.h"
#include "node/network_profile.h"
#include "test_world.h"

namespace vask::node {
namespace {

using testing::rederive;
using testing::test_world;

// Expected field text when a 64-character hex field fails to decode, as upper-case digits or one
// extra character do in the cases below.
const std::string kDecode = "32-byte lowercase hexadecimal value";
// Expected debug name of the mismatch variant, for cases that leave derived members stale on
// purpose.
const std::string kMismatch = "DerivedIdentityMismatch";

// The failure of `plan.validate` as a short text: the InvalidField text, or the variant name.
std::string failure_of(const CandidateResult<void>& r) {
  // A passing plan maps to "ok", so a case that must succeed can sit in the same table as the
  // refusals.
  if (r.ok()) return "ok";
  // InvalidField errors are compared by their field text alone, which names the rule that failed
  // without the surrounding message.
  if (r.error().kind() == DuzizCandidateErrorKind::InvalidField) return r.error().field();
  // Every other kind falls back to debug(), which the table compares with variant names such as
  // kMismatch.
  return r.error().debug();
}

TEST(LaunchPlanValidation, OneFieldMutations) {
  const auto& w = test_world();
  // The unmutated plan must pass first; otherwise every case below would report the plan's own
  // failure instead of the mutated rule.
  ASSERT_TRUE(w.plan.validate(w.pins()).ok());
  using Mutation = std::function<void(MainnetLaunchPlan&)>;
  struct Case {
    const char* name;
    Mutation mutate;
    bool rederive;  // recompute the derived members so only the mutated rule fails
    // One of three forms, as failure_of produces them: an InvalidField text, "ok", or a variant's
    // debug name.
    std::string expected;
  };
  // Well-formed lowercase hex that matches no pinned digest, so it decodes but fails the identity
  // and pin checks.
  const std::string other_hex(64, '7');
  const Case cases[] = {
      {"schema", [](auto& p) { p.schema = "VASK_MAINNET_LAUNCH_PLAN_V3"; }, false, "mainnet plan schema"},
      {"schema before profile",
       [](auto& p) {
         // Both the schema and the profile are broken here, and the expected schema text shows
         // that the schema rule is checked before the profile.
         p.schema = "";
         // Not = "x": g++ 12 at -O3 wrongly warns of an overlapping copy (-Wrestrict) there.
         p.payload.rules.profile = std::string(1, 'x');
       },
       false, "mainnet plan schema"},
      {"profile", [](auto& p) { p.payload.rules.profile = "LanternHollow Mainnet "; }, true, "profile"},
      {"bank bytes zero", [](auto& p) { p.payload.rules.artifacts.bank.bytes = 0; }, true, "model bank file identity"},
      {"bank blake3 zero", [](auto& p) { p.payload.rules.artifacts.bank.blake3 = std::string(64, '0'); }, true,
       "model bank file identity"},
      {"bank sha256 upper case", [](auto& p) { p.payload.rules.artifacts.bank.sha256 = std::string(64, 'A'); }, true,
       kDecode},
      {"record sha256 zero", [](auto& p) { p.payload.rules.artifacts.fixed_record.sha256 = std::string(64, '0'); },
       true, "fixed artifact record file identity"},
      {"record version", [](auto& p) { p.payload.rules.artifacts.fixed_record_version = 2; }, true,
       "ProductionV4 artifact identity"},
      {"proof-system digest", [&](auto& p) { p.payload.rules.artifacts.proof_system_digest = other_hex; }, true,
       "ProductionV4 artifact identity"},
      {"record digest in upper case",
       [](auto& p) {
         // Upper-casing keeps the digest's hex value but not its lowercase form; the expected text
         // is the artifact-identity rule, not kDecode.
         auto& d = p.payload.rules.artifacts.fixed_artifact_record_digest;
         for (auto& c : d) c = static_cast<char>(std::toupper(c));
       },
       true, "ProductionV4 artifact identity"},
      {"genesis zero", [](auto& p) { p.payload.rules.virtual_genesis_timestamp_unix_seconds = 0; }, true,
       "virtual genesis timestamp"},
      {"genesis overflows",
       [](auto& p) { p.payload.rules.virtual_genesis_timestamp_unix_seconds = 18446744073709465216u; }, true,
       "virtual genesis timestamp"},
      {"genesis just fits",
       [](auto& p) { p.payload.rules.virtual_genesis_timestamp_unix_seconds = 18446744073709465215u; }, true,
       "mainnet launch policy"},
      {"consensus", [](auto& p) { p.payload.rules.consensus.dgw_window = 181; }, true, "consensus parameters"},
      {"pow limit upper case",
       [](auto& p) {
         // The pow limit in upper case is refused by the hex decoder (kDecode) before any bound
         // applies; the lowercase all-zero limit in the next case decodes and fails the
         // proof-of-work rule instead.
         p.payload.rules.proof_of_work.pow_limit = "003FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
       },
       true, kDecode},
      {"pow limit zero", [](auto& p) { p.payload.rules.proof_of_work.pow_limit = std::string(64, '0'); }, true,
       "proof-of-work parameters"},
      {"pow banks", [](auto& p) { p.payload.rules.proof_of_work.banks = 4; }, true, "proof-of-work parameters"},
      {"monetary", [](auto& p) { p.payload.rules.monetary_policy.steward_percent = 26; }, true, "monetary policy"},
      {"steward off curve",
       [](auto& p) { p.payload.rules.reward_destinations.steward_xonly_public_key = std::string(64, 'f'); }, true,
       "steward reward destination"},
      {"steward development key",
       [](auto& p) {
         // Unlike the all-'f' key above, this value gets past the off-curve check and is refused
         // by name as a known development destination.
         p.payload.rules.reward_destinations.steward_xonly_public_key =
             "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
       },
       true, "known insecure development reward destination"},
      {"community off curve",
       [](auto& p) { p.payload.rules.reward_destinations.community_xonly_public_key = std::string(64, 'f'); }, true,
       "community reward destination"},
      {"community development key",
       [](auto& p) {
         // Same as the steward case: the community key is refused as a development destination,
         // not as an off-curve point.
         p.payload.rules.reward_destinations.community_xonly_public_key =
             "c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
       },
       true, "known insecure development reward destination"},
      {"initial target zero", [](auto& p) { p.payload.initial_target = std::string(64, '0'); }, true,
       "mainnet initial target bounds"},
      {"initial target equal to the limit",
       [](auto& p) { p.payload.initial_target = p.payload.rules.proof_of_work.pow_limit; }, true, "ok"},
      {"initial target above the limit by one",
       [](auto& p) {
         // The limit is lowered to end in 'e' while the target keeps 'f', so the target exceeds
         // the limit by exactly one; with the equal case above, this shows the bound is target <=
         // limit.
         p.payload.rules.proof_of_work.pow_limit = "003ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe";
         p.payload.initial_target = "003fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
       },
       true, "mainnet initial target bounds"},
      {"source release", [](auto& p) { p.payload.source_release_unix_seconds += 1; }, true, "mainnet launch policy"},
      {"beacon round", [](auto& p) { p.payload.beacon.round += 1; }, true, "mainnet launch policy"},
      {"beacon key", [](auto& p) { p.payload.beacon.public_key[5] = 'a'; }, true, "mainnet launch policy"},
      {"fee", [](auto& p) { p.payload.minimum_transaction_fee_atoms = 0; }, true, "mainnet launch policy"},
      {"bank size", [](auto& p) { p.payload.rules.artifacts.bank.bytes = 6442975417; }, true, "mainnet artifact pin"},
      {"bank digest", [&](auto& p) { p.payload.rules.artifacts.bank.blake3 = other_hex; }, true,
       "mainnet artifact pin"},
      {"record size", [](auto& p) { p.payload.rules.artifacts.fixed_record.bytes = 6974; }, true,
       "mainnet artifact pin"},
      {"record digest", [&](auto& p) { p.payload.rules.artifacts.fixed_record.sha256 = other_hex; }, true,
       "mainnet artifact pin"},
      {"stale plan digest", [](auto& p) { p.launch_plan_digest[63] = p.launch_plan_digest[63] == '0' ? '1' : '0'; },
       false, kMismatch},
      {"malformed plan digest", [](auto& p) { p.launch_plan_digest += "0"; }, false, kDecode},
      {"network id", [&](auto& p) { p.network_id = other_hex; }, false, kMismatch},
  };
  for (const auto& c : cases) {
    // A fresh copy for every case, so mutations never pile up from one row to the next.
    MainnetLaunchPlan plan = w.plan;
    c.mutate(plan);
    // Rederiving recomputes the derived members, so that the digest and network-ID checks pass and
    // only the mutated rule shows; rows with rederive false instead expect those derived checks to
    // fail.
    if (c.rederive) rederive(plan);
    // The case name goes to the failure message, so a failing row can be found in the table.
    EXPECT_EQ(failure_of(plan.validate(w.pins())), c.expected) << c.name;
  }
}

TEST(LaunchPlanValidation, CanonicalJsonOfAnInvalidPlanIsTheValidationError) {
  const auto& w = test_world();
  MainnetLaunchPlan plan = w.plan;
  // Any schema other than the expected one makes canonical_json refuse to encode the plan.
  plan.schema = "VASK_MAINNET_LAUNCH_PLAN_V1";
  auto text = plan.canonical_json(w.pins());
  ASSERT_FALSE(text.ok());
  // The encoder's error is the validation error itself, with the field text inside the
  // InvalidField message.
  EXPECT_EQ(text.error().message(), "launch candidate field is invalid: mainnet plan schema");
}

TEST(LaunchPlanValidation, ParsePinned) {
  const auto& w = test_world();
  // The pin is the world's real launch-plan digest, so a canonical text with this pin must parse.
  const Hash32 pin = w.launch.launch_plan_digest;
  const std::string& text = w.plan_text;
  // The parsed plan must equal w.plan exactly; each refusal case below changes one thing: the
  // input, its size, or the pin.
  auto good = MainnetLaunchPlan::parse_pinned(as_bytes(text), pin, w.pins());
  ASSERT_TRUE(good.ok()) << good.error().message();
  EXPECT_EQ(*good, w.plan);

  std::string big = text;
  // Padding with spaces to 32769 bytes is expected to fail the bounds check before any parsing,
  // under the same field as a bad pin.
  big.resize(32769, ' ');
  struct Case {
    const char* name;
    std::string input;
    Hash32 pin;
    std::string message;
  };
  Hash32 other_pin = pin;
  // Flipping one bit of the first byte gives a pin that differs from the real digest. The text is
  // still canonical, so this case reaches the derived-identity comparison.
  other_pin[0] ^= 1;
  const Case cases[] = {
      {"32769 bytes", big, pin, "launch candidate field is invalid: mainnet plan bounds or pin"},
      {"zero pin", text, Hash32{}, "launch candidate field is invalid: mainnet plan bounds or pin"},
      {"one extra space", text.substr(0, text.size() - 1) + " \n", pin,
       "DUZiz-1 launch candidate is not canonically encoded"},
      {"no final line feed", text.substr(0, text.size() - 1), pin,
       "DUZiz-1 launch candidate is not canonically encoded"},
      {"two final line feeds", text + "\n", pin, "DUZiz-1 launch candidate is not canonically encoded"},
      {"carriage returns",
       [&] {
         // Puts a carriage return before every line feed: the same content in CRLF form, which
         // must be refused as non-canonical.
         std::string t;
         for (char c : text) {
           if (c == '\n') t += '\r';
           t += c;
         }
         return t;
       }(),
       pin, "DUZiz-1 launch candidate is not canonically encoded"},
      {"wrong digest pin", text, other_pin, "launch candidate derived identity does not match its payload"},
      {"reader error", "{", pin, "launch candidate JSON is invalid: EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = MainnetLaunchPlan::parse_pinned(as_bytes(c.input), c.pin, w.pins());
    // ASSERT stops at the first case that unexpectedly parses, since a success has no error
    // message to compare.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

TEST(LaunchPlanValidation, GenesisAndProfile) {
  const auto& w = test_world();
  const auto pins = w.pins();
  // A certificate for the pinned launch round, with the test signature for that round.
  launch::BeaconCertificate certificate{launch::kLaunchRound, testing::kTestRoundSignature};
  // kAfterMiningStart is a time the beacon accepts; the same certificate at the earlier time below
  // is refused.
  auto verified = w.plan.authenticate_genesis(certificate, testing::kAfterMiningStart, pins);
  ASSERT_TRUE(verified.ok()) << verified.error()->message();

  // As the expectation shows, the profile after launch is the compiled mainnet profile with only
  // genesis_hash taken from the verified beacon.
  auto profile = w.plan.profile_after_launch(*verified, pins);
  ASSERT_TRUE(profile.ok());
  NetworkProfile expected = compiled_mainnet_profile(pins);
  expected.genesis_hash = verified->genesis_hash;
  EXPECT_EQ(*profile, expected);
  // Guards against the equality above holding only because both genesis hashes are empty.
  EXPECT_NE(profile->genesis_hash, Hash32{});

  // The beacon's own refusals come through as its LaunchError.
  auto early = w.plan.authenticate_genesis(certificate, 1791046799, pins);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error()->message(), "mainnet mining opens at 2026-10-03T17:00:00Z (noon US Central)");
  // The round after the pinned one, correctly signed and at an accepted time, is still refused.
  launch::BeaconCertificate next{launch::kLaunchRound + 1, testing::kTestNextRoundSignature};
  EXPECT_EQ(w.plan.authenticate_genesis(next, testing::kAfterMiningStart, pins).error()->message(),
            "launch beacon must use the single pinned round");

  // A verified beacon of another plan.
  launch::VerifiedLaunchBeacon foreign = *verified;
  // Flipping one bit of the beacon's plan digest is enough for profile_after_launch to reject it
  // as a mismatch.
  foreign.launch_plan_digest[31] ^= 1;
  EXPECT_EQ(w.plan.profile_after_launch(foreign, pins).error().kind(),
            DuzizCandidateErrorKind::DerivedIdentityMismatch);

  // The template check against the compiled profile.
  NetworkProfile compiled = compiled_mainnet_profile(pins);
  // The plan's template must match the compiled profile; each variant below changes one member and
  // must be reported under the same field.
  EXPECT_TRUE(w.plan.validate_profile_template(compiled, pins).ok());
  const std::string disagree = "compiled mainnet profile disagrees with launch plan";
  NetworkProfile with_genesis = compiled;
  with_genesis.genesis_hash[0] = 1;
  EXPECT_EQ(w.plan.validate_profile_template(with_genesis, pins).error().field(), disagree);
  NetworkProfile without_target = compiled;
  // initial_target is optional, and a profile without it also disagrees with the plan.
  without_target.initial_target.reset();
  EXPECT_EQ(w.plan.validate_profile_template(without_target, pins).error().field(), disagree);
  NetworkProfile other_kind = compiled;
  // Any other kind value breaks the match.
  other_kind.kind = 3;
  EXPECT_EQ(w.plan.validate_profile_template(other_kind, pins).error().field(), disagree);
}

TEST(LaunchPlanValidation, ProductionPinsRefuseTheTestPlan) {
  // The production artifact pins are fail-closed placeholders: no plan matches them.
  const auto& w = test_world();
  // A default NodePins carries the production placeholders; only the beacon pin is copied from the
  // test world, so the beacon is the same as in passing runs.
  NodePins production;
  production.beacon = w.pins().beacon;
  EXPECT_FALSE(w.plan.validate(production).ok());
}

}  // namespace
}  // namespace vask::node
