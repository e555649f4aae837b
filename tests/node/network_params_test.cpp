/*
 * Checks how the node derives its network parameters from an authenticated mainnet runtime and the
 * consensus pins of the shared test world. Each test authenticates a runtime from the world's plan
 * and beacon text at the mining-start time. Its profile then feeds network_params_for_profile,
 * which validates the initial target and reward keys. It also feeds
 * network_params_from_pow_with_launch, which additionally requires a mainnet profile to come with
 * its unchanged launch authority. A failure to form V4 parameters surfaces as a Pow error carrying
 * the consensus message, and checks that depend on the process-lifetime runtime run in child
 * processes.
 */
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "consensus/block_codec.h"
#include "consensus/economics.h"
#include "node/mainnet_runtime.h"
#include "node/network_params.h"
#include "test_world.h"

namespace vask::node {
namespace {

using testing::kAfterMiningStart;
using testing::test_world;

// Authenticates at kAfterMiningStart so the launch gate is open. Any failure goes to fatal with
// its message, since every test below needs a valid runtime and profile.
AuthenticatedMainnetRuntime test_runtime() {
  const auto& w = test_world();
  auto runtime = AuthenticatedMainnetRuntime::authenticate(as_bytes(w.plan_text), as_bytes(w.beacon_text),
                                                           w.launch.launch_plan_digest, kAfterMiningStart, w.pins());
  if (!runtime) fatal(runtime.error().message());
  return std::move(runtime).value();
}

TEST(NetworkParameters, TheTestNetworkIsAProductionV4Network) {
  const auto& w = test_world();
  const Hash32& id = w.consensus.mainnet_network_id;
  // Fixed limits of the test mainnet: 16 MiB blocks (16 × 1,048,576) and 13 MiB proofs (13 ×
  // 1,048,576).
  EXPECT_EQ(consensus::max_block_bytes_for_network(id, w.consensus), 16777216u);
  EXPECT_EQ(consensus::max_proof_bytes_for_network(id, w.consensus), 13631488u);
  EXPECT_EQ(consensus::minimum_transaction_fee(id, w.consensus), 10000000u);
  EXPECT_TRUE(consensus::BrightweaveV4CandidateParameters::for_network(id, w.consensus).ok());
}

TEST(NetworkParameters, BuiltFromTheAuthenticatedProfile) {
  const auto pins = test_world().pins();
  const AuthenticatedMainnetRuntime runtime = test_runtime();
  // network_parameters takes the pins apart from the runtime, so the same runtime can be tried
  // against altered consensus pins later.
  auto params = runtime.network_parameters(pins);
  ASSERT_TRUE(params.ok()) << params.error().message();
  const auto& p = runtime.profile;
  EXPECT_EQ(params->network_id, p.network_id);
  EXPECT_EQ(params->network_protocol_version, 2u);
  EXPECT_EQ(params->genesis_hash, p.genesis_hash);
  EXPECT_EQ(params->genesis_timestamp, 1791046800u);
  EXPECT_EQ(params->pow_limit, mainnet_pow_limit());
  EXPECT_EQ(params->initial_target, mainnet_initial_target());
  EXPECT_EQ(params->maximum_future_offset_seconds, 86400u);
  EXPECT_EQ(params->monetary_policy, (consensus::MonetaryPolicy{50000000000, 2628001, 500000000, 25, 5}));
  EXPECT_EQ(params->steward_destination, p.steward_reward_key);
  EXPECT_EQ(params->community_destination, p.community_reward_key);
  // The expected V4 parameters are formed independently from the network id and the consensus
  // pins, so any difference shows up in params->pow.
  auto v4 = consensus::BrightweaveV4CandidateParameters::for_network(p.network_id, *pins.consensus).value();
  EXPECT_EQ(params->pow, consensus::PowParameters{v4});

  // The shared builder gives the same parameters and fingerprint.
  auto built = network_params_for_profile(p, consensus::PowParameters{v4}, pins);
  ASSERT_TRUE(built.ok());
  // The runtime's method and the shared builder must agree both as values and in their consensus
  // fingerprint.
  EXPECT_EQ(*built, *params);
  // fingerprint can fail, so its value is read only after ok() is asserted.
  auto fingerprint = params->fingerprint(*pins.consensus);
  ASSERT_TRUE(fingerprint.ok()) << fingerprint.error().message();
  EXPECT_EQ(built->fingerprint(*pins.consensus).value(), *fingerprint);
}

TEST(NetworkParameters, ProfileValuesAreValidated) {
  const auto pins = test_world().pins();
  const AuthenticatedMainnetRuntime runtime = test_runtime();
  auto v4 =
      consensus::BrightweaveV4CandidateParameters::for_network(runtime.profile.network_id, *pins.consensus).value();
  const consensus::PowParameters pow{v4};

  // A profile without an initial target is accepted, and the optional passes through unset rather
  // than being filled in.
  NetworkProfile no_target = runtime.profile;
  no_target.initial_target.reset();
  auto without = network_params_for_profile(no_target, pow, pins);
  ASSERT_TRUE(without.ok()) << without.error().message();
  EXPECT_FALSE(without->initial_target.has_value());

  // Starts from the proof-of-work limit and overwrites two of its bytes. The builder must refuse
  // the result with the Network kind and the exact message below.
  NetworkProfile above = runtime.profile;
  above.initial_target = mainnet_pow_limit();
  (*above.initial_target)[31] = 0xff;
  (*above.initial_target)[1] = 0x40;
  auto refused = network_params_for_profile(above, pow, pins);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), NodeErrorKind::Network);
  EXPECT_EQ(refused.error().message(),
            "initial work target must be nonzero and no easier than the proof-of-work limit");

  // A community reward key made of 0xff bytes only is refused with the Network kind as well.
  NetworkProfile bad_key = runtime.profile;
  bad_key.community_reward_key.fill(0xff);
  EXPECT_EQ(network_params_for_profile(bad_key, pow, pins).error().kind(), NodeErrorKind::Network);
}

// Clearing the model-manifest digest in a copy of the consensus pins makes V4 parameter formation
// fail. The runtime reports this as a Pow error whose message is the consensus error's message
// word for word.
TEST(NetworkParameters, UnformableV4ParametersArePow) {
  // Consensus pins without a model-manifest digest cannot form V4 parameters.
  const auto& w = test_world();
  pins::Pins unset = w.consensus;
  unset.v4_model_manifest_digest = {};
  NodePins pins = w.pins();
  // pins.consensus is a pointer, so it is redirected to the local copy, which must outlive the
  // network_parameters call that follows.
  pins.consensus = &unset;
  auto params = test_runtime().network_parameters(pins);
  ASSERT_FALSE(params.ok());
  EXPECT_EQ(params.error().kind(), NodeErrorKind::Pow);
  auto direct = consensus::BrightweaveV4CandidateParameters::for_network(w.consensus.mainnet_network_id, unset);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(params.error().message(), direct.error().message());
}

TEST(NetworkParameters, FromPowWithTheLaunch) {
  const auto pins = test_world().pins();
  const AuthenticatedMainnetRuntime runtime = test_runtime();
  auto v4 =
      consensus::BrightweaveV4CandidateParameters::for_network(runtime.profile.network_id, *pins.consensus).value();
  const consensus::PowParameters pow{v4};

  // With the authenticated runtime as launch authority, the gated builder gives exactly what the
  // runtime's own method gives.
  auto params = network_params_from_pow_with_launch(runtime.profile, pow, &runtime, pins);
  ASSERT_TRUE(params.ok()) << params.error().message();
  EXPECT_EQ(*params, runtime.network_parameters(pins).value());

  // Maps each call to "ok" or to its error message, so success and each refusal compare as plain
  // strings.
  auto message = [&](const NetworkProfile& profile, const AuthenticatedMainnetRuntime* launch) {
    auto r = network_params_from_pow_with_launch(profile, pow, launch, pins);
    return r.ok() ? std::string("ok") : r.error().message();
  };
  // A mainnet profile with no launch authority is refused with the launch-required message.
  EXPECT_EQ(message(runtime.profile, nullptr),
            "mainnet awaits its verified launch beacon: October 3, 2026 at 17:00 UTC (noon US Central)");
  NetworkProfile changed = runtime.profile;
  // Moving the genesis timestamp by one second is enough to make the profile differ from the
  // authenticated one.
  changed.genesis_timestamp += 1;
  EXPECT_EQ(message(changed, &runtime),
            "mainnet launch evidence is invalid: network profile was changed after authentication");
  NetworkProfile other = runtime.profile;
  // A profile of another kind cannot borrow the mainnet runtime. Without a launch authority it is
  // accepted, but the ordinary initial-target check still applies to it.
  other.kind = kMainnetKind + 1;
  EXPECT_EQ(message(other, &runtime),
            "mainnet launch evidence is invalid: mainnet authority cannot be used for another network");
  EXPECT_EQ(message(other, nullptr), "ok");
  other.initial_target = mainnet_pow_limit();
  (*other.initial_target)[0] = 0x40;
  EXPECT_EQ(message(other, nullptr), "initial work target must be nonzero and no easier than the proof-of-work limit");
}

// The mainnet runtime, once proven, is kept for the life of the process; the refusal before the
// mining start is therefore checked in a process of its own.
TEST(NetworkParameters, ThinMinerParametersFollowTheLaunchGate) {
  // The threadsafe death-test style runs the child by re-executing the test binary. The child
  // therefore starts without any runtime that this process already holds, and can see the refusal
  // two hours before the start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code alone. The empty pattern matches any stderr, which
  // carries diagnostics only when a step fails.
  EXPECT_EXIT(
      {
        const auto pins = test_world().pins();
        FakeClock before(kAfterMiningStart - 7200);
        auto early = thin_miner_network_params(pins, before, VASK_NODE_FIXTURE_DIR);
        bool ok = !early.ok() && early.error().kind() == NodeErrorKind::MainnetLaunchRequired;
        if (!ok) std::fprintf(stderr, "before the start: %s\n", early.ok() ? "ok" : early.error().message().c_str());

        FakeClock after(kAfterMiningStart);
        auto thin = thin_miner_network_params(pins, after, VASK_NODE_FIXTURE_DIR);
        const AuthenticatedMainnetRuntime runtime = test_runtime();
        auto v4 = consensus::BrightweaveV4CandidateParameters::for_network(runtime.profile.network_id, *pins.consensus);
        auto direct =
            network_params_from_pow_with_launch(runtime.profile, consensus::PowParameters{v4.value()}, &runtime, pins);
        if (!thin.ok() || !direct.ok()) {
          // The text tells apart a failing thin-miner call from a failing direct construction,
          // printing the thin-miner error when that call failed.
          std::fprintf(stderr, "after the start: %s\n", thin.ok() ? "direct failed" : thin.error().message().c_str());
          // std::_Exit ends the child without running destructors or atexit handlers, so only the
          // code chosen here reaches the parent.
          std::_Exit(1);
        }
        auto a = thin->fingerprint(*pins.consensus);
        auto b = direct->fingerprint(*pins.consensus);
        ok = ok && a.ok() && b.ok() && *a == *b && *thin == *direct;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vask::node
