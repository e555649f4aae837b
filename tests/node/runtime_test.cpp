/*
 * Tests how a node authenticates the mainnet launch from two sidecar files, the plan and the
 * beacon, under production-mainnet/ in a package directory. authenticate_mainnet_runtime checks
 * the clock against the mining start, loads each sidecar only if it is a bounded regular file, and
 * checks the plan bytes against the release pin and the beacon's round and signature. It then
 * compares the proven profile with the compiled one. MainnetRuntimeCell keeps only a success and
 * gives every caller the same runtime. require_authenticated_profile guards each later use of a
 * profile, and canonical_mainnet_launch_info_json writes a sorted launch document from the plan
 * alone.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/sha256.h"
#include "node/mainnet_runtime.h"
#include "node/release_gate.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "test_world.h"

namespace vask::node {
namespace {

namespace fs = std::filesystem;
using testing::kAfterMiningStart;
using testing::test_world;
using testing::write_sidecars;

// Gives each test its own temporary package directory. The helpers write the plan and, when the
// beacon text is not empty, the beacon too; a plan-only publish leaves the beacon unpublished.
class PackageDir : public ::testing::Test {
 protected:
  // temp_ is constructed with the fixture, so its path is available here and stays fixed for the
  // whole test.
  void SetUp() override { dir_ = temp_.path().string(); }
  fs::path sidecar(std::string_view name) const { return fs::path(dir_) / "production-mainnet" / name; }
  void publish_plan_only() { write_sidecars(dir_, test_world().plan_text, ""); }
  void publish_both() { write_sidecars(dir_, test_world().plan_text, test_world().beacon_text); }

  test_support::TempDir temp_{"vask-node-test"};
  std::string dir_;
};

// Flattens the cell's shared result to "ok" or the error message, so assertions compare one
// string.
std::string failure(const NodeResult<std::shared_ptr<const AuthenticatedMainnetRuntime>>& r) {
  return r.ok() ? std::string("ok") : r.error().message();
}
// The same flattening for a runtime returned by value from authenticate_mainnet_runtime.
std::string failure(const NodeResult<AuthenticatedMainnetRuntime>& r) {
  return r.ok() ? std::string("ok") : r.error().message();
}

// The same text covers "too early", "no plan" and "no beacon yet", so the tests change one
// condition at a time to tell them apart.
const std::string kRequired =
    "mainnet awaits its verified launch beacon: October 3, 2026 at 17:00 UTC (noon US Central)";
// The refusal for anything at a sidecar path that is not a regular file within the size bound,
// whether a pipe, a directory or an oversized file.
const std::string kNotBounded = "mainnet launch evidence is invalid: launch sidecar is not a bounded regular file";

TEST_F(PackageDir, AuthenticatesThePublishedLaunch) {
  publish_both();
  FakeClock clock(kAfterMiningStart);
  const auto pins = test_world().pins();
  auto runtime = authenticate_mainnet_runtime(pins, clock, dir_);
  ASSERT_TRUE(runtime.ok()) << runtime.error().message();
  EXPECT_EQ(runtime->launch_plan_digest, test_world().launch.launch_plan_digest);
  // The expected profile is the compiled one plus the genesis hash, which only beacon
  // authentication provides. Equality shows that nothing else in the profile comes from the files.
  NetworkProfile expected = compiled_mainnet_profile(pins);
  auto verified = test_world().plan.authenticate_genesis(
      launch::BeaconCertificate{launch::kLaunchRound, testing::kTestRoundSignature}, kAfterMiningStart, pins);
  ASSERT_TRUE(verified.ok());
  expected.genesis_hash = verified->genesis_hash;
  EXPECT_EQ(runtime->profile, expected);
  // The freshly authenticated profile also passes the guard that later users of the runtime apply.
  EXPECT_TRUE(require_authenticated_profile(runtime->profile, &*runtime, pins).ok());

  // Exactly at the mining start it proceeds; one second before, it refuses without any file.
  clock.set_unix_seconds(1791046800);
  EXPECT_EQ(failure(authenticate_mainnet_runtime(pins, clock, dir_)), "ok");
  clock.set_unix_seconds(1791046799);
  EXPECT_EQ(failure(authenticate_mainnet_runtime(pins, clock, "/nonexistent/package")), kRequired);
  // A negative time is refused with its own message rather than treated as too early.
  clock.set_unix_seconds(-1);
  EXPECT_EQ(failure(authenticate_mainnet_runtime(pins, clock, dir_)), "system clock is before the Unix epoch");
}

TEST_F(PackageDir, SidecarFailures) {
  const auto pins = test_world().pins();
  FakeClock clock(kAfterMiningStart);
  // Each attempt reads the directory again, so writing or removing sidecars between attempts
  // changes the outcome.
  auto attempt = [&] { return failure(authenticate_mainnet_runtime(pins, clock, dir_)); };

  EXPECT_EQ(attempt(), kRequired);  // no plan
  publish_plan_only();
  EXPECT_EQ(attempt(), kRequired);  // no beacon yet

  // A named pipe at the beacon path: refused, never waited on.
  ASSERT_EQ(::mkfifo(sidecar("LAUNCH-BEACON.json").c_str(), 0600), 0);
  EXPECT_EQ(attempt(), kNotBounded);
  fs::remove(sidecar("LAUNCH-BEACON.json"));
  // A directory at the beacon path is refused with the same message.
  fs::create_directory(sidecar("LAUNCH-BEACON.json"));
  EXPECT_EQ(attempt(), kNotBounded);
  fs::remove(sidecar("LAUNCH-BEACON.json"));

  // A symbolic link to a regular file is followed.
  std::ofstream(fs::path(dir_) / "beacon-elsewhere.json") << test_world().beacon_text;
  fs::create_symlink(fs::path(dir_) / "beacon-elsewhere.json", sidecar("LAUNCH-BEACON.json"));
  EXPECT_EQ(attempt(), "ok");
  fs::remove(sidecar("LAUNCH-BEACON.json"));

  struct Case {
    const char* name;
    std::string plan;
    std::string beacon;
    std::string message;
  };
  const std::string& plan = test_world().plan_text;
  std::string oversized = plan;
  // Padding the valid plan with spaces to 32769 bytes leaves only the size bound to refuse it. The
  // 4097-byte beacon below tests the beacon's bound the same way.
  oversized.resize(32769, ' ');
  // The extra-space row shows the plan pin covers exact bytes, so even whitespace before the final
  // newline is a mismatch.
  const Case cases[] = {
      {"oversized plan", oversized, test_world().beacon_text, kNotBounded},
      {"oversized beacon", plan, std::string(4097, ' '), kNotBounded},
      {"plan with an extra space", plan.substr(0, plan.size() - 1) + " \n", test_world().beacon_text,
       "mainnet launch evidence is invalid: plan does not match the release pin"},
      {"beacon not a certificate", plan, "{\"round\":32747812}\n",
       "mainnet launch evidence is invalid: invalid beacon encoding"},
      {"beacon of the next round", plan,
       launch::certificate_to_json({launch::kLaunchRound + 1, testing::kTestNextRoundSignature}),
       "mainnet launch evidence is invalid: signature or round does not match"},
      {"beacon with a foreign signature", plan,
       launch::certificate_to_json({launch::kLaunchRound, testing::kTestNextRoundSignature}),
       "mainnet launch evidence is invalid: signature or round does not match"},
  };
  for (const auto& c : cases) {
    // Both files are rewritten for every row, so each case sees only its own plan and beacon.
    write_sidecars(dir_, c.plan, c.beacon);
    EXPECT_EQ(attempt(), c.message) << c.name;
  }
}

// The proven profile comes from the plan and the beacon; a build whose compiled mainnet profile
// differs from it (here: another community reward key pinned) must refuse the proven runtime.
TEST_F(PackageDir, RefusesAProvenProfileThatDiffersFromTheCompiledOne) {
  publish_both();
  FakeClock clock(kAfterMiningStart);
  pins::LaunchPins launch = test_world().launch;
  // Flipping one bit of the pinned community reward key changes the compiled parameters while the
  // published files stay valid, so only the comparison step can refuse.
  launch.community_reward_key[0] ^= 1;
  NodePins pins = test_world().pins();
  // pins.launch points at the local copy, which must outlive every use of pins in this test.
  pins.launch = &launch;
  EXPECT_EQ(failure(authenticate_mainnet_runtime(pins, clock, dir_)),
            "mainnet launch evidence is invalid: launch plan disagrees with compiled runtime parameters");
}

TEST_F(PackageDir, CellKeepsOnlySuccess) {
  const auto pins = test_world().pins();
  // Earlier than the mining start, so the first call is refused as too early.
  FakeClock clock(1791046000);
  MainnetRuntimeCell cell;
  publish_plan_only();
  EXPECT_EQ(failure(cell.get(pins, clock, dir_)), kRequired);  // too early
  clock.set_unix_seconds(kAfterMiningStart);
  EXPECT_EQ(failure(cell.get(pins, clock, dir_)), kRequired);  // beacon not published yet
  publish_both();
  auto first = cell.get(pins, clock, dir_);
  ASSERT_TRUE(first.ok()) << first.error().message();
  // Once kept, neither the files nor the clock are consulted again.
  fs::remove(sidecar("LAUNCH-BEACON.json"));
  clock.set_unix_seconds(0);
  auto second = cell.get(pins, clock, dir_);
  ASSERT_TRUE(second.ok());
  // The same object comes back, which shows the cell returns what it kept rather than
  // authenticating again.
  EXPECT_EQ(second->get(), first->get());
}

TEST_F(PackageDir, CellHandsOutOneRuntimeToConcurrentCallers) {
  publish_both();
  const auto pins = test_world().pins();
  FakeClock clock(kAfterMiningStart);
  MainnetRuntimeCell cell;
  // One slot per thread. Each thread writes only its own index, so the vector needs no lock.
  std::vector<const AuthenticatedMainnetRuntime*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      auto r = cell.get(pins, clock, dir_);
      // A failed get leaves nullptr in the slot, which the checks below catch.
      if (r) seen[i] = r->get();
    });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  // All four threads must hold the same runtime pointer, whichever call produced it.
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(RequireAuthenticatedProfile, Rules) {
  const auto pins = test_world().pins();
  NetworkProfile mainnet = compiled_mainnet_profile(pins);
  mainnet.genesis_hash[0] = 9;
  // The authority is built directly from this profile, bypassing the sidecars, so only the guard's
  // comparisons are under test.
  AuthenticatedMainnetRuntime authority{test_world().launch.launch_plan_digest, mainnet};
  NetworkProfile other = mainnet;
  other.kind = 3;
  auto check = [&](const NetworkProfile& p, const AuthenticatedMainnetRuntime* a) {
    auto r = require_authenticated_profile(p, a, pins);
    return r.ok() ? std::string("ok") : r.error().message();
  };
  // A profile of another kind needs no authority, but handing it a mainnet authority is refused.
  EXPECT_EQ(check(other, nullptr), "ok");
  EXPECT_EQ(check(other, &authority),
            "mainnet launch evidence is invalid: mainnet authority cannot be used for another network");
  // A mainnet profile without an authority gets the same refusal as an unpublished launch.
  EXPECT_EQ(check(mainnet, nullptr), kRequired);
  EXPECT_EQ(check(mainnet, &authority), "ok");
  NetworkProfile changed = mainnet;
  // Any field change after authentication, here one second of genesis time, breaks equality with
  // the authority's stored profile.
  changed.genesis_timestamp += 1;
  EXPECT_EQ(check(changed, &authority),
            "mainnet launch evidence is invalid: network profile was changed after authentication");
  // An authority whose plan digest is all zero is refused with the same message as a changed
  // profile.
  AuthenticatedMainnetRuntime no_digest{Hash32{}, mainnet};
  EXPECT_EQ(check(mainnet, &no_digest),
            "mainnet launch evidence is invalid: network profile was changed after authentication");
  // Under pins that do not name this network as the mainnet, its wire and fee policy is not pinned.
  pins::Pins unnamed = *pins.consensus;
  unnamed.mainnet_network_id = {};
  NodePins other_pins = pins;
  other_pins.consensus = &unnamed;
  // The profile still equals the authority's copy, yet the guard refuses because no wire and fee
  // policy is pinned to check it against.
  auto r = require_authenticated_profile(mainnet, &authority, other_pins);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "mainnet launch evidence is invalid: mainnet wire and fee policy is not pinned");
}

TEST_F(PackageDir, LaunchInfoDocument) {
  publish_plan_only();  // no beacon needed, and no clock
  const auto& w = test_world();
  auto doc = canonical_mainnet_launch_info_json(w.pins(), dir_);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  ASSERT_FALSE(doc->empty());
  // The document has exactly one newline, at its end.
  EXPECT_EQ(doc->find('\n'), doc->size() - 1);
  // The document is compact with sorted keys, so its first and last members are fixed.
  EXPECT_TRUE(doc->starts_with("{\"activation_evidence_sha256\":\""));
  EXPECT_TRUE(doc->ends_with(",\"source_release_utc\":\"2026-10-02T17:00:00Z\"}\n"));
  EXPECT_NE(doc->find(",\"launch_plan\":{\"launch_plan_digest\":\"" + to_hex(w.launch.launch_plan_digest) + "\","),
            std::string::npos);
  EXPECT_NE(doc->find("\"bank\":{\"blake3\":\""), std::string::npos);

  auto value = json::parse(*doc);
  ASSERT_TRUE(value.ok());
  // Sorted at every level.
  std::function<void(const json::Value&)> sorted = [&](const json::Value& v) {
    // Keys must strictly ascend within each object, which also rules out duplicate keys.
    for (std::size_t i = 1; i < v.members().size(); ++i) EXPECT_LT(v.members()[i - 1].key, v.members()[i].key);
    for (const auto& m : v.members()) sorted(m.value);
  };
  sorted(*value);
  auto evidence = canonical_mainnet_activation_evidence_json(
      compiled_activation_profile(w.pins()), compiled_release_pins(w.pins()), compiled_expected_network_id(w.pins()),
      std::string(*w.launch.source_commit), w.pins());
  ASSERT_TRUE(evidence.ok());
  // The document carries the SHA-256, as hex, of the full mainnet evidence text, trailing newline
  // included.
  EXPECT_EQ(value->find("activation_evidence_sha256")->as_string(), to_hex(sha256(*evidence)));
  EXPECT_EQ(value->find("beacon_round")->as_number().as_u64(), 32747812u);
  EXPECT_EQ(value->find("source_commit")->as_string(), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(value->find("mainnet_approval_manifest_sha256")->as_string(), *w.launch.approval_manifest_sha256);
  const json::Value* trust = value->find("proof_approval_trust");
  ASSERT_NE(trust, nullptr);
  EXPECT_TRUE(trust->find("independent_reproducer")->is_null());
  EXPECT_EQ(trust->find("producer")->find("signer_identity")->as_string(), "lanternhollow-mainnet-owner");
  // The embedded plan parses back to a value equal to the test world's plan.
  EXPECT_EQ(json::from_value<MainnetLaunchPlan>(*value->find("launch_plan")).value(), w.plan);

  // The same plan in another member order is not the pinned plan.
  json::Value reordered = json::to_value(w.plan);
  // Swapping the first two members gives the same plan content in different bytes, and the
  // byte-level pin refuses it.
  std::swap(reordered.members()[0], reordered.members()[1]);
  write_sidecars(dir_, json::write_pretty(reordered), "");
  auto refused = canonical_mainnet_launch_info_json(w.pins(), dir_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "mainnet launch evidence is invalid: plan does not match the release pin");
}

TEST(ProductionBuild, FailsClosed) {
  // The compiled production pins carry no release values: both gated entry points refuse with the
  // gate's message before looking at the clock or any file.
  FakeClock clock(kAfterMiningStart);
  const std::string absent = "mainnet launch evidence is invalid: compiled mainnet release pin is absent";
  // Default NodePins carries no launch pins. The clock is past the mining start, so time is not
  // why this is refused.
  auto ready = ensure_compiled_launch_ready(NodePins{}, clock, "/nonexistent");
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error().message(), absent);
  auto doc = canonical_mainnet_launch_info_json(NodePins{}, "/nonexistent");
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().message(), absent);

  // With a source commit alone, the gate itself refuses the placeholders.
  pins::LaunchPins with_commit = pins::production_launch();
  // production_launch() has no final plan or approval values. Adding only a commit moves the
  // refusal into the gate's own checks.
  with_commit.source_commit = "0123456789abcdef0123456789abcdef01234567";
  NodePins pins;
  pins.launch = &with_commit;
  auto gated = ensure_compiled_launch_ready(pins, clock, "/nonexistent");
  ASSERT_FALSE(gated.ok());
  EXPECT_EQ(gated.error().message(),
            "mainnet launch evidence is invalid: final mainnet launch plan and approval pins are absent");
}

TEST(TestLaunchInfoProgram, PrintsTheDocumentOfItsPackage) {
  // The generated sidecars beside the test programs are the test world's.
  std::ifstream plan(std::string(VASK_NODE_FIXTURE_DIR) + "/production-mainnet/MAINNET-PLAN.json", std::ios::binary);
  std::string plan_text((std::istreambuf_iterator<char>(plan)), std::istreambuf_iterator<char>());
  EXPECT_EQ(plan_text, test_world().plan_text);

  // Runs the separate launch-info program with no arguments. Its stdout must equal the document
  // computed in this process for the same package.
  const auto printed = test_support::run_process(VASK_TEST_LAUNCH_INFO, {});
  // If the program exits nonzero, its stderr is shown with the failure.
  EXPECT_EQ(printed.status, 0) << printed.err;
  auto expected = canonical_mainnet_launch_info_json(test_world().pins(), VASK_NODE_FIXTURE_DIR);
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(printed.out, *expected);
}

}  // namespace
}  // namespace vask::node
