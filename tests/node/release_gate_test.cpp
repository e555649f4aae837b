/*
 * Checks the mainnet release gate and the canonical evidence writers against inputs compiled from
 * the shared test world. Each case starts from compiled_inputs(), which the gate accepts. It
 * changes one thing and expects one exact error string, so the table also pins down which check
 * fires first. Evidence is held twice, in the release pins and in the activation profile, and the
 * evidence() helper edits both copies so that only the intended check trips, not the mismatch
 * check. The later tests cover the structural rules under the reproducer schema, the binary
 * identity pin predicate, and the byte-exact evidence JSON.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "node/release_gate.h"
#include "test_world.h"

namespace vask::node {
namespace {

using testing::test_world;

// The four gate arguments other than the node pins. Tests copy and change it by value, so each
// case starts from an untouched baseline.
struct GateInputs {
  ActivationProfile profile;
  MainnetReleasePins release;
  // Reset to empty to exercise the case where no expected network identifier is supplied.
  std::optional<Hash32> expected;
  std::string commit;
};

// Builds the baseline that every case must pass. The commit is copied by dereferencing the launch
// pins' source_commit, so the test world must set it.
GateInputs compiled_inputs() {
  const auto pins = test_world().pins();
  return {compiled_activation_profile(pins), compiled_release_pins(pins), compiled_expected_network_id(pins),
          std::string(*test_world().launch.source_commit)};
}

// Collapses the result to one string so each table row compares a single value: "ok" on success,
// otherwise the gate's error text.
std::string gate(const GateInputs& in) {
  auto r = validate_mainnet_release(in.profile, in.release, in.expected, in.commit, test_world().pins());
  return r.ok() ? "ok" : r.error();
}

// Changes the evidence in both places the gate compares it.
void evidence(GateInputs& in, const std::function<void(ProductionV4ActivationEvidence&)>& f) {
  f(in.release.evidence);
  // activation_evidence is dereferenced without a check, so this helper needs a profile whose
  // evidence is present, as compiled_inputs() provides.
  f(*in.profile.activation_evidence);
}

// A hash with every byte equal to v. filled(1) is a nonzero but repeated value, which both the
// gate and valid_binary_identity_pin refuse.
Hash32 filled(std::uint8_t v) {
  Hash32 h;
  h.fill(v);
  return h;
}

TEST(ReleaseGate, MessageTable) {
  // Guards the table: if the baseline itself failed, every row would report that same failure
  // instead of its own.
  ASSERT_EQ(gate(compiled_inputs()), "ok");
  using Mutation = std::function<void(GateInputs&)>;
  // Each row has a name for failure output, one change applied to a fresh baseline, and the single
  // exact message expected.
  struct Case {
    const char* name;
    Mutation mutate;
    std::string message;
  };
  const Case cases[] = {
      {"kind", [](auto& in) { in.profile.kind = 3; }, "compiled network/proof profile is not mainnet ProductionV4"},
      {"approval absent", [](auto& in) { in.release.approval_manifest_sha256.reset(); },
       "final mainnet launch plan and approval pins are absent"},
      {"development network",
       [](auto& in) {
         // The expected identifier follows the network id so the two still agree. That way the
         // development-identity check fires instead of the disagreement check.
         in.release.network_id = test_world().launch.development_network_ids[2];
         in.expected = in.release.network_id;
       },
       "mainnet cannot reuse a development or RC network identity"},
      {"repeated-byte plan digest", [](auto& in) { in.release.launch_plan_digest = filled(1); },
       "mainnet plan/network pins are invalid or disagree with consensus"},
      {"no expected identifier", [](auto& in) { in.expected.reset(); },
       "mainnet plan/network pins are invalid or disagree with consensus"},
      {"digest equals identifier", [](auto& in) { in.release.launch_plan_digest = in.release.network_id; },
       "mainnet plan/network pins are invalid or disagree with consensus"},
      {"zero limit", [](auto& in) { in.release.pow_limit = {}; }, "mainnet proof-of-work limit is zero"},
      {"target above limit",
       [](auto& in) {
         // Starts from the limit and sets byte 0 to 1. The expected message shows that the gate
         // reads the result as a target above the limit.
         in.release.initial_target = in.release.pow_limit;
         in.release.initial_target[0] = 1;
       },
       "mainnet initial proof-of-work target is zero or exceeds the limit"},
      {"development reward key",
       [](auto& in) { in.release.community_reward_key = test_world().launch.development_reward_keys[1]; },
       "mainnet reward destination is invalid or a development key"},
      {"zero reward key", [](auto& in) { in.release.steward_reward_key = {}; },
       "mainnet reward destination is invalid or a development key"},
      {"approval upper case", [](auto& in) { in.release.approval_manifest_sha256 = std::string(64, 'A'); },
       "mainnet approval manifest pin is absent or invalid"},
      {"rc schema",
       [](auto& in) {
         // The release-candidate schema goes into both evidence copies so the profile still
         // matches its release pin, leaving the single-owner approval rule to refuse it.
         evidence(in, [](auto& e) { e.schema = "VASK_PRODUCTION_V4_RC_SINGLE_PRODUCER_ACTIVATION_V1"; });
       },
       "mainnet requires its explicit single-owner release approval"},
      {"profile evidence differs",
       [](auto& in) { in.profile.activation_evidence->core_spec_sha256 = std::string(64, 'e'); },
       "mainnet activation profile does not match its release pin"},
      {"commit upper case", [](auto& in) { in.commit = "0123456789ABCDEF0123456789abcdef01234567"; },
       "trusted production RC build source commit is invalid"},
      {"commit 39", [](auto& in) { in.commit.pop_back(); }, "trusted production RC build source commit is invalid"},
      {"commit zero", [](auto& in) { in.commit = std::string(40, '0'); },
       "trusted production RC build source commit is invalid"},
      {"qualification commit", [](auto& in) { evidence(in, [](auto& e) { e.qualification_source_commit += "0"; }); },
       "ProductionV4 qualification source commit is invalid"},
      {"manifest digest",
       [](auto& in) { evidence(in, [](auto& e) { e.qualification_manifest_sha256 = std::string(64, '0'); }); },
       "ProductionV4 qualification manifest digest is invalid"},
      {"algebra digest", [](auto& in) { evidence(in, [](auto& e) { e.proof_algebra_sha256 = ""; }); },
       "ProductionV4 proof algebra digest is invalid"},
      {"binding digest",
       [](auto& in) {
         // Not = "x": g++ 12 at -O3 wrongly warns of an overlapping copy (-Wrestrict) there.
         evidence(in, [](auto& e) { e.activation_approval_trust.qualification_binding_sha256 = std::string(1, 'x'); });
       },
       "ProductionV4 qualification binding digest is invalid"},
      {"ssh-keygen digest",
       [](auto& in) { evidence(in, [](auto& e) { e.activation_approval_trust.ssh_keygen_sha256 = ""; }); },
       "ProductionV4 OpenSSH verifier trust digest is invalid"},
      {"signer begins with dash",
       [](auto& in) { evidence(in, [](auto& e) { e.activation_approval_trust.producer.signer_identity = "-owner"; }); },
       "ProductionV4 activation approval signer identity is invalid"},
      {"signer of 129",
       [](auto& in) {
         // An identity of 129 plain letters tests the length rule on its own, apart from the
         // character rule covered by the "-owner" row.
         evidence(in, [](auto& e) { e.activation_approval_trust.producer.signer_identity = std::string(129, 'a'); });
       },
       "ProductionV4 activation approval signer identity is invalid"},
      {"fingerprint padded",
       [](auto& in) { evidence(in, [](auto& e) { e.activation_approval_trust.producer.key_fingerprint += "="; }); },
       "ProductionV4 activation approval key fingerprint is invalid"},
      {"fingerprint of another blob",
       [](auto& in) {
         // The fingerprint text stays the same while the blob digest changes, so the fingerprint
         // no longer matches its blob and the fingerprint check is what refuses it.
         evidence(in, [](auto& e) { e.activation_approval_trust.producer.key_blob_sha256 = std::string(64, 'd'); });
       },
       "ProductionV4 activation approval key fingerprint is invalid"},
      {"key type dss",
       [](auto& in) { evidence(in, [](auto& e) { e.activation_approval_trust.producer.key_type = "ssh-dss"; }); },
       "ProductionV4 activation approval key type is invalid"},
      {"certificate key type",
       [](auto& in) {
         // A certificate key type is refused just as ssh-dss is, while the baseline's plain
         // ssh-ed25519 passes.
         evidence(in,
                  [](auto& e) { e.activation_approval_trust.producer.key_type = "ssh-ed25519-cert-v01@openssh.com"; });
       },
       "ProductionV4 activation approval key type is invalid"},
      {"artifact pins absent", [](auto& in) { in.profile.v4_artifact_pins.reset(); },
       "ProductionV4 artifact identity pins are absent"},
      {"artifact pin zero", [](auto& in) { in.profile.v4_artifact_pins->fixed_record_sha256 = {}; },
       "ProductionV4 artifact identity pins are invalid"},
  };
  for (const auto& c : cases) {
    // Every row changes its own fresh copy, so one case's change cannot leak into the next.
    GateInputs in = compiled_inputs();
    c.mutate(in);
    // Many rows share the same message, so the row name identifies which one failed.
    EXPECT_EQ(gate(in), c.message) << c.name;
  }
}

TEST(ReleaseGate, EvidenceStructureUnderTheReproducedSchema) {
  // The structural checks alone, under the schema that requires an independent reproducer.
  ActivationProfile profile = compiled_inputs().profile;
  // validate_v4_evidence_and_artifacts reads only the profile's evidence and the commit, so the
  // release pin copy is left as it is here.
  auto& e = *profile.activation_evidence;
  // The evidence schema and the trust contract schema move to the reproducer variants together.
  // They stay a matching pair, so the first refusal is about the missing reproducer.
  e.schema = "VASK_PRODUCTION_V4_ACTIVATION_V1";
  auto& t = e.activation_approval_trust;
  t.contract_schema = "VASK_PRODUCTION_V4_ACTIVATION_APPROVAL_SUBJECT_V1";
  const std::string commit(*test_world().launch.source_commit);
  auto check = [&] {
    auto r = validate_v4_evidence_and_artifacts(profile, commit);
    return r.ok() ? std::string("ok") : r.error();
  };
  EXPECT_EQ(check(), "ProductionV4 independent reproducer approval trust is absent");
  // A reproducer equal to the producer but for its key blob (and so its fingerprint).
  ProductionV4ActivationSignerTrust r = t.producer;
  r.key_blob_sha256 = "c7febd263304e3b98b301994f5ce04061296216165538d29fa62d67e2e158e51";
  r.key_fingerprint = "SHA256:x/69JjME47mLMBmU9c4EBhKWIWFlU40p+mLWfi4VjlE";
  // A distinct blob and fingerprint are not enough. The refusal lasts until the signer identity
  // and the allowed-signers digest differ as well.
  t.independent_reproducer = r;
  EXPECT_EQ(check(), "ProductionV4 producer and reproducer approval authorities are not distinct");
  // This identity mixes upper case, '.', '+' and '_' and is still accepted below, so those
  // characters are allowed in signer identities.
  t.independent_reproducer->signer_identity = "second.Reviewer+1@example_org";
  t.independent_reproducer->allowed_signers_sha256 = std::string(64, 'c');
  EXPECT_EQ(check(), "ok");
  // Single-signer evidence paired with the reproducer contract schema is refused as a policy
  // mismatch before any reproducer rule applies.
  e.schema = "VASK_MAINNET_SINGLE_SIGNER_PROOF_ACTIVATION_V1";
  EXPECT_EQ(check(), "ProductionV4 activation evidence and approval policy do not match");
  // The schemas now agree, but the reproducer set above is still present, and single-signer trust
  // forbids that.
  t.contract_schema = "VASK_MAINNET_SINGLE_SIGNER_APPROVAL_SUBJECT_V1";
  EXPECT_EQ(check(), "ProductionV4 single-signer trust must not claim an independent reproducer");
  // An unknown contract version is refused as unsupported rather than as a mismatch.
  t.contract_schema = "VASK_MAINNET_SINGLE_SIGNER_APPROVAL_SUBJECT_V2";
  EXPECT_EQ(check(), "ProductionV4 activation approval contract schema is unsupported");
}

TEST(ReleaseGate, BinaryIdentityPins) {
  // Every byte is 1, so the value is nonzero yet repeated, and the predicate refuses it just as it
  // refuses all zeros.
  Hash32 almost = filled(1);
  EXPECT_FALSE(valid_binary_identity_pin(Hash32{}));
  EXPECT_FALSE(valid_binary_identity_pin(almost));
  // Changing any single byte (17 here) breaks the repetition, and the pin is then accepted.
  almost[17] = 2;
  EXPECT_TRUE(valid_binary_identity_pin(almost));
  // One nonzero digit is enough for the hex predicate: 63 zeros followed by '1' passes, while 64
  // zeros does not.
  EXPECT_TRUE(is_nonzero_lower_hex(std::string(63, '0') + "1"));
  EXPECT_FALSE(is_nonzero_lower_hex(std::string(64, '0')));
}

TEST(ReleaseGate, EvidenceTextsEqualTheirTemplates) {
  const auto& w = test_world();
  const auto in = compiled_inputs();
  // The expected proof activation evidence: compact JSON with keys sorted at every level. Artifact
  // byte counts are written as JSON strings, not numbers.
  const std::string v4 =
      R"({"activation_approval_trust":{"contract_schema":"VASK_MAINNET_SINGLE_SIGNER_APPROVAL_SUBJECT_V1",)"
      R"("independent_reproducer":null,"producer":{"allowed_signers_sha256":"9999999999999999999999999999999999999999999999999999999999999999",)"
      R"("key_blob_sha256":"401b5cea4a686a093ec6f6d2681bc808375411ac8ac7b20877d1553a1aeb788b",)"
      R"("key_fingerprint":"SHA256:QBtc6kpoagk+xvbSaBvICDdUEayKx7IId9FVOhrreIs","key_type":"ssh-ed25519",)"
      R"("signer_identity":"lanternhollow-mainnet-owner"},)"
      R"("qualification_binding_sha256":"7777777777777777777777777777777777777777777777777777777777777777",)"
      R"("ssh_keygen_sha256":"8888888888888888888888888888888888888888888888888888888888888888"},)"
      R"("artifacts":{"bank":{"blake3":"1112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f30","bytes":"6442975416",)"
      R"("sha256":"12131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f3031"},)"
      R"("fixed_record":{"blake3":"131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132","bytes":"6973",)"
      R"("sha256":"1415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f30313233"}},)"
      R"("core_spec_sha256":"4444444444444444444444444444444444444444444444444444444444444444",)"
      R"("core_vector_sha256":"5555555555555555555555555555555555555555555555555555555555555555",)"
      R"("fresh_process_verifier_binary_sha256":"2222222222222222222222222222222222222222222222222222222222222222",)"
      R"("fresh_process_verifier_report_sha256":"3333333333333333333333333333333333333333333333333333333333333333",)"
      R"("network_profile":"Mainnet","proof_algebra_sha256":"6666666666666666666666666666666666666666666666666666666666666666",)"
      R"("proof_selection":"ProductionV4","qualification_manifest_sha256":"1111111111111111111111111111111111111111111111111111111111111111",)"
      R"("qualification_source_commit":"fedcba9876543210fedcba9876543210fedcba98",)"
      R"("schema":"VASK_MAINNET_SINGLE_SIGNER_PROOF_ACTIVATION_V1","source_commit":"0123456789abcdef0123456789abcdef01234567"})";
  // The writer appends exactly one newline after the object.
  EXPECT_EQ(canonical_v4_evidence_json(in.profile, in.commit, "Mainnet").value(), v4 + "\n");

  // The mainnet evidence embeds the proof evidence unchanged as proof_activation. Its own members
  // come in a fixed order starting with schema, not in sorted order.
  const std::string mainnet =
      R"({"schema":"VASK_MAINNET_ACTIVATION_V1","launch_plan_digest":")" + w.plan.launch_plan_digest +
      R"(","network_id":")" + w.plan.network_id +
      R"(","approval_manifest_sha256":"a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90",)"
      R"("proof_activation":)" +
      v4 + "}\n";
  auto text = canonical_mainnet_activation_evidence_json(in.profile, in.release, in.expected, in.commit, w.pins());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, mainnet);
  // The only newline is the last character, which shows the nested proof evidence is embedded
  // without its own terminator.
  EXPECT_EQ(text->find('\n'), text->size() - 1);

  GateInputs bad = in;
  // The mainnet writer runs the gate first, so a zero proof-of-work limit makes it fail with the
  // gate's message instead of producing text.
  bad.release.pow_limit = {};
  EXPECT_EQ(
      canonical_mainnet_activation_evidence_json(bad.profile, bad.release, bad.expected, bad.commit, w.pins()).error(),
      "mainnet proof-of-work limit is zero");
}

}  // namespace
}  // namespace vask::node
