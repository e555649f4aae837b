/*
 * Checks that the compiled launch pins describe a valid mainnet ProductionV4 release, and renders
 * the approved evidence as canonical JSON. The compiled_* functions copy values out of NodePins
 * into an ActivationProfile and MainnetReleasePins. validate_mainnet_release checks the
 * mainnet-only rules and ends in validate_v4_evidence_and_artifacts, which checks evidence common
 * to every supported schema row. Each check returns its first failure as an error string.
 * canonical_mainnet_activation_evidence_json validates before rendering, while
 * canonical_v4_evidence_json only checks that the optional parts are present.
 */
#include "node/release_gate.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "common/hex.h"
#include "common/utf8.h"
#include "node/network_profile.h"

namespace vask::node {
namespace {

// The three evidence schemas each pair with one contract schema. A row is accepted only when both
// belong to the same pair, and only the reproduced pair carries an independent reproducer.
constexpr std::string_view kMainnetEvidenceSchema = "VASK_MAINNET_SINGLE_SIGNER_PROOF_ACTIVATION_V1";
constexpr std::string_view kMainnetContractSchema = "VASK_MAINNET_SINGLE_SIGNER_APPROVAL_SUBJECT_V1";
constexpr std::string_view kReproducedEvidenceSchema = "VASK_PRODUCTION_V4_ACTIVATION_V1";
constexpr std::string_view kReproducedContractSchema = "VASK_PRODUCTION_V4_ACTIVATION_APPROVAL_SUBJECT_V1";
constexpr std::string_view kRcEvidenceSchema = "VASK_PRODUCTION_V4_RC_SINGLE_PRODUCER_ACTIVATION_V1";
constexpr std::string_view kRcContractSchema = "VASK_PRODUCTION_V4_RC_SINGLE_PRODUCER_APPROVAL_SUBJECT_V1";
// OpenSSH appends this to the key type names of certificates.
constexpr std::string_view kCertificateKeyTypeSuffix = "-cert-v01@openssh.com";

using pins::all_zero;

// Accepts only 0-9 and a-f, so uppercase hex fails; an empty string passes, so callers add their
// own length check.
bool is_lower_hex_text(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool not_all_zero_chars(std::string_view s) { return s.find_first_not_of('0') != std::string_view::npos; }

bool valid_commit(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) && is_lower_hex_text(s) && not_all_zero_chars(s);
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// 1 to 128 characters, the first a letter or digit, the others letters, digits or + - . @ _
bool valid_principal(std::string_view s) {
  // The first character is tested on its own because the loop below also allows + - . @ _ in every
  // position.
  if (s.empty() || s.size() > 128 || !ascii_alnum(s[0])) return false;
  for (char c : s)
    if (!ascii_alnum(c) && c != '+' && c != '-' && c != '.' && c != '@' && c != '_') return false;
  return true;
}

// The standard base64 alphabet without '='; padding is stripped before fingerprints are compared.
bool base64_char(char c) { return ascii_alnum(c) || c == '+' || c == '/'; }

std::string unpadded_base64(const Hash32& bytes) {
  unsigned char out[64] = {};
  // EVP_EncodeBlock turns 32 bytes into 44 characters, ending in one '=' because 32 leaves a
  // remainder of 2 after groups of 3. The 64-byte buffer holds these and the NUL, and stripping
  // leaves 43 characters.
  int n = EVP_EncodeBlock(out, bytes.data(), static_cast<int>(bytes.size()));
  std::string text(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

bool valid_fingerprint(std::string_view fingerprint, std::string_view key_blob_sha256) {
  // The fingerprint is "SHA256:" followed by the unpadded base64 of the 32 bytes that
  // key_blob_sha256 gives in hex, so 7 + 43 = 50 characters.
  if (fingerprint.size() != 50 || fingerprint.substr(0, 7) != "SHA256:") return false;
  for (char c : fingerprint.substr(7))
    if (!base64_char(c)) return false;
  auto blob = from_hex_fixed<32>(key_blob_sha256);
  // A key_blob_sha256 that does not decode to exactly 32 bytes makes the fingerprint invalid.
  if (!blob) return false;
  return fingerprint.substr(7) == unpadded_base64(*blob);
}

// Checks one signer's identity, trust digests, fingerprint and key type in that order, returning
// the message of the first failure.
GateResult check_signer(const ProductionV4ActivationSignerTrust& s) {
  if (!valid_principal(s.signer_identity))
    return Err{std::string("ProductionV4 activation approval signer identity is invalid")};
  if (!is_nonzero_lower_hex(s.allowed_signers_sha256) || !is_nonzero_lower_hex(s.key_blob_sha256))
    return Err{std::string("ProductionV4 activation approval trust digest is invalid")};
  if (!valid_fingerprint(s.key_fingerprint, s.key_blob_sha256))
    return Err{std::string("ProductionV4 activation approval key fingerprint is invalid")};
  // valid_principal allows '@', so a certificate key type containing kCertificateKeyTypeSuffix
  // would pass it. Certificate types and types starting with ssh-dss are therefore refused
  // separately.
  if (!valid_principal(s.key_type) || s.key_type.find(kCertificateKeyTypeSuffix) != std::string::npos ||
      s.key_type.starts_with("ssh-dss"))
    return Err{std::string("ProductionV4 activation approval key type is invalid")};
  return ok_void;
}

ProductionV4ActivationSignerTrust signer_from(const pins::ActivationSignerPins& p) {
  return {std::string(p.signer_identity), std::string(p.allowed_signers_sha256), std::string(p.key_blob_sha256),
          std::string(p.key_fingerprint), std::string(p.key_type)};
}

// Keys are written in ascending order, the same convention canonical_v4_evidence_json keeps at
// every level.
std::string signer_json(const ProductionV4ActivationSignerTrust& s) {
  return fmt::format(
      R"({{"allowed_signers_sha256":"{}","key_blob_sha256":"{}","key_fingerprint":"{}","key_type":"{}","signer_identity":"{}"}})",
      s.allowed_signers_sha256, s.key_blob_sha256, s.key_fingerprint, s.key_type, s.signer_identity);
}

GateResult fail(std::string_view message) { return Err{std::string(message)}; }

}  // namespace

// Exactly 64 lowercase hex characters, not all '0': the text form of a nonzero 32-byte digest.
bool is_nonzero_lower_hex(std::string_view text) {
  return text.size() == 64 && is_lower_hex_text(text) && not_all_zero_chars(text);
}

std::string lower_hex(const Hash32& bytes) { return to_hex(bytes); }

// Returns false for an all-zero pin and for any pin that repeats one byte, such as 32 copies of
// 0xff; one differing byte anywhere makes it valid.
bool valid_binary_identity_pin(const Hash32& bytes) {
  for (auto b : bytes)
    if (b != bytes[0]) return true;
  return false;  // all zero, or one value repeated
}

// Copies the compiled evidence field by field. pins.launch is dereferenced, so it must be set.
ProductionV4ActivationEvidence compiled_activation_evidence(const NodePins& pins) {
  const auto& e = pins.launch->evidence;
  ProductionV4ActivationEvidence out;
  out.schema = e.schema;
  out.qualification_source_commit = e.qualification_source_commit;
  out.qualification_manifest_sha256 = e.qualification_manifest_sha256;
  out.fresh_process_verifier_binary_sha256 = e.fresh_process_verifier_binary_sha256;
  out.fresh_process_verifier_report_sha256 = e.fresh_process_verifier_report_sha256;
  out.core_spec_sha256 = e.core_spec_sha256;
  out.core_vector_sha256 = e.core_vector_sha256;
  out.proof_algebra_sha256 = e.proof_algebra_sha256;
  auto& t = out.activation_approval_trust;
  t.contract_schema = e.contract_schema;
  t.qualification_binding_sha256 = e.qualification_binding_sha256;
  t.ssh_keygen_sha256 = e.ssh_keygen_sha256;
  t.producer = signer_from(e.producer);
  // The reproducer is copied only when the pins have one; otherwise the optional stays empty.
  if (e.independent_reproducer) t.independent_reproducer = signer_from(*e.independent_reproducer);
  return out;
}

ActivationProfile compiled_activation_profile(const NodePins& pins) {
  const auto& l = *pins.launch;
  ActivationProfile p;
  p.kind = kMainnetKind;
  p.proof_profile = kProductionV4ProofProfile;
  // The hashes come from the launch pins, while the two numeric members are literals in this call.
  p.v4_artifact_pins = ProductionV4ArtifactPins{l.bank_blake3,         l.bank_sha256,         6442975416,
                                                l.fixed_record_blake3, l.fixed_record_sha256, 6973};
  p.activation_evidence = compiled_activation_evidence(pins);
  return p;
}

MainnetReleasePins compiled_release_pins(const NodePins& pins) {
  const auto& l = *pins.launch;
  MainnetReleasePins r;
  // Left empty when the launch pins carry no approval manifest digest; validate_mainnet_release
  // then fails with its absent-pins message.
  if (l.approval_manifest_sha256) r.approval_manifest_sha256 = std::string(*l.approval_manifest_sha256);
  r.evidence = compiled_activation_evidence(pins);
  r.launch_plan_digest = l.launch_plan_digest;
  r.network_id = pins.consensus->mainnet_network_id;
  r.pow_limit = mainnet_pow_limit();
  r.initial_target = mainnet_initial_target();
  r.steward_reward_key = l.steward_reward_key;
  r.community_reward_key = l.community_reward_key;
  return r;
}

// An all-zero mainnet id is reported as no expected id, which validate_mainnet_release then
// rejects.
std::optional<Hash32> compiled_expected_network_id(const NodePins& pins) {
  if (all_zero(pins.consensus->mainnet_network_id)) return std::nullopt;
  return pins.consensus->mainnet_network_id;
}

// Checks run in a fixed order and only the earliest failure is reported. A release that passes the
// mainnet checks still has to pass every ProductionV4 check at the end.
GateResult validate_mainnet_release(const ActivationProfile& profile, const MainnetReleasePins& release,
                                    const std::optional<Hash32>& expected_network_id, std::string_view source_commit,
                                    const NodePins& pins) {
  if (profile.kind != kMainnetKind || profile.proof_profile != kProductionV4ProofProfile)
    return fail("compiled network/proof profile is not mainnet ProductionV4");
  if (!release.approval_manifest_sha256) return fail("final mainnet launch plan and approval pins are absent");
  for (const auto& development : pins.launch->development_network_ids)
    if (release.network_id == development) return fail("mainnet cannot reuse a development or RC network identity");
  // Both pins must be valid binary identities, the network id must equal the expected consensus
  // id, and the plan digest must differ from the network id.
  if (!valid_binary_identity_pin(release.launch_plan_digest) || !valid_binary_identity_pin(release.network_id) ||
      !expected_network_id || *expected_network_id != release.network_id ||
      release.launch_plan_digest == release.network_id)
    return fail("mainnet plan/network pins are invalid or disagree with consensus");
  if (all_zero(release.pow_limit)) return fail("mainnet proof-of-work limit is zero");
  // The initial target must be nonzero and not above the pow limit, as judged by Hash32's
  // operator>.
  if (all_zero(release.initial_target) || release.initial_target > release.pow_limit)
    return fail("mainnet initial proof-of-work target is zero or exceeds the limit");
  // Each reward key must be a valid binary identity that matches none of the development reward
  // keys.
  for (const Hash32* key : {&release.steward_reward_key, &release.community_reward_key}) {
    bool development = false;
    for (const auto& d : pins.launch->development_reward_keys) development = development || *key == d;
    if (!valid_binary_identity_pin(*key) || development)
      return fail("mainnet reward destination is invalid or a development key");
  }
  if (!is_nonzero_lower_hex(*release.approval_manifest_sha256))
    return fail("mainnet approval manifest pin is absent or invalid");
  const auto& trust = release.evidence.activation_approval_trust;
  // Mainnet accepts only the mainnet evidence and contract schemas with no reproducer, even though
  // the shared V4 check would also accept the RC and reproduced rows.
  if (release.evidence.schema != kMainnetEvidenceSchema || trust.contract_schema != kMainnetContractSchema ||
      trust.independent_reproducer)
    return fail("mainnet requires its explicit single-owner release approval");
  // The profile's evidence must equal the pinned evidence exactly, so the later checks, which read
  // only the profile, also cover the pin.
  if (!profile.activation_evidence || !(*profile.activation_evidence == release.evidence))
    return fail("mainnet activation profile does not match its release pin");
  return validate_v4_evidence_and_artifacts(profile, source_commit);
}

GateResult validate_v4_evidence_and_artifacts(const ActivationProfile& profile, std::string_view source_commit) {
  if (!profile.activation_evidence) return fail("ProductionV4 activation evidence is absent");
  const auto& e = *profile.activation_evidence;
  const auto& t = e.activation_approval_trust;
  // The schema is tested before any digest, so an unknown schema reports only the schema message.
  if (e.schema != kReproducedEvidenceSchema && e.schema != kMainnetEvidenceSchema && e.schema != kRcEvidenceSchema)
    return fail("ProductionV4 activation evidence schema is unsupported");
  if (!valid_commit(source_commit)) return fail("trusted production RC build source commit is invalid");
  if (!valid_commit(e.qualification_source_commit)) return fail("ProductionV4 qualification source commit is invalid");
  const std::pair<const std::string*, std::string_view> digests[] = {
      {&e.qualification_manifest_sha256, "ProductionV4 qualification manifest digest is invalid"},
      {&e.fresh_process_verifier_binary_sha256, "ProductionV4 fresh-process verifier binary digest is invalid"},
      {&e.fresh_process_verifier_report_sha256, "ProductionV4 fresh-process verifier report digest is invalid"},
      {&e.core_spec_sha256, "ProductionV4 core specification digest is invalid"},
      {&e.core_vector_sha256, "ProductionV4 core vector digest is invalid"},
      {&e.proof_algebra_sha256, "ProductionV4 proof algebra digest is invalid"},
  };
  for (const auto& [digest, message] : digests)
    if (!is_nonzero_lower_hex(*digest)) return fail(message);
  const std::size_t contract_length = t.contract_schema.size();
  // Contract schemas are told apart by length first. The mainnet name has 46 characters, the RC
  // name 57 and the reproduced name 49, so a 57-character schema is compared only with
  // kRcContractSchema, and any other length is unsupported.
  if (contract_length == kMainnetContractSchema.size() || contract_length == kRcContractSchema.size()) {
    std::string_view expected =
        contract_length == kRcContractSchema.size() ? kRcContractSchema : kMainnetContractSchema;
    if (t.contract_schema != expected) return fail("ProductionV4 activation approval contract schema is unsupported");
    if (t.independent_reproducer)
      return fail("ProductionV4 single-signer trust must not claim an independent reproducer");
  } else if (contract_length == kReproducedContractSchema.size()) {
    if (t.contract_schema != kReproducedContractSchema)
      return fail("ProductionV4 activation approval contract schema is unsupported");
    if (!t.independent_reproducer) return fail("ProductionV4 independent reproducer approval trust is absent");
  } else {
    return fail("ProductionV4 activation approval contract schema is unsupported");
  }
  if (!is_nonzero_lower_hex(t.qualification_binding_sha256))
    return fail("ProductionV4 qualification binding digest is invalid");
  if (!is_nonzero_lower_hex(t.ssh_keygen_sha256)) return fail("ProductionV4 OpenSSH verifier trust digest is invalid");
  VASK_TRY(check_signer(t.producer));
  if (t.independent_reproducer) {
    const auto& r = *t.independent_reproducer;
    VASK_TRY(check_signer(r));
    const auto& p = t.producer;
    // The two authorities must differ in identity, allowed-signers digest, key blob digest and
    // fingerprint; sharing any one of these fails, while key_type may be the same.
    if (r.signer_identity == p.signer_identity || r.allowed_signers_sha256 == p.allowed_signers_sha256 ||
        r.key_blob_sha256 == p.key_blob_sha256 || r.key_fingerprint == p.key_fingerprint)
      return fail("ProductionV4 producer and reproducer approval authorities are not distinct");
  }
  const bool reproducer = t.independent_reproducer.has_value();
  // The earlier checks accept each schema and each contract schema separately; this step ties them
  // together, so RC evidence with the mainnet contract schema fails here.
  const bool row_matches =
      (e.schema == kReproducedEvidenceSchema && t.contract_schema == kReproducedContractSchema && reproducer) ||
      (e.schema == kMainnetEvidenceSchema && t.contract_schema == kMainnetContractSchema && !reproducer) ||
      (e.schema == kRcEvidenceSchema && t.contract_schema == kRcContractSchema && !reproducer);
  if (!row_matches) return fail("ProductionV4 activation evidence and approval policy do not match");
  if (!profile.v4_artifact_pins) return fail("ProductionV4 artifact identity pins are absent");
  const auto& a = *profile.v4_artifact_pins;
  // Any zero byte count or all-zero hash makes the artifact pins invalid.
  if (a.bank_bytes == 0 || all_zero(a.bank_blake3) || all_zero(a.bank_sha256) || a.fixed_record_bytes == 0 ||
      all_zero(a.fixed_record_blake3) || all_zero(a.fixed_record_sha256))
    return fail("ProductionV4 artifact identity pins are invalid");
  return ok_void;
}

// Checks only that the evidence and artifact pins are present, not that they are valid;
// canonical_mainnet_activation_evidence_json validates first.
Result<std::string, std::string> canonical_v4_evidence_json(const ActivationProfile& profile,
                                                            std::string_view source_commit,
                                                            std::string_view network_profile) {
  if (!profile.activation_evidence) return Err{std::string("ProductionV4 activation evidence is absent")};
  if (!profile.v4_artifact_pins) return Err{std::string("ProductionV4 artifact identity pins are absent")};
  const auto& e = *profile.activation_evidence;
  const auto& t = e.activation_approval_trust;
  const auto& a = *profile.v4_artifact_pins;
  // A missing reproducer is written as the JSON literal null, and a present one as the object from
  // signer_json.
  std::string reproducer = t.independent_reproducer ? signer_json(*t.independent_reproducer) : std::string("null");
  // Keys appear in ascending order at every nesting level. Byte counts are written as quoted
  // strings and Hash32 artifact values as lowercase hex.
  std::string text = fmt::format(
      R"({{"activation_approval_trust":{{"contract_schema":"{}","independent_reproducer":{},"producer":{},)"
      R"("qualification_binding_sha256":"{}","ssh_keygen_sha256":"{}"}},)"
      R"("artifacts":{{"bank":{{"blake3":"{}","bytes":"{}","sha256":"{}"}},)"
      R"("fixed_record":{{"blake3":"{}","bytes":"{}","sha256":"{}"}}}},)"
      R"("core_spec_sha256":"{}","core_vector_sha256":"{}","fresh_process_verifier_binary_sha256":"{}",)"
      R"("fresh_process_verifier_report_sha256":"{}","network_profile":"{}","proof_algebra_sha256":"{}",)"
      R"("proof_selection":"ProductionV4","qualification_manifest_sha256":"{}","qualification_source_commit":"{}",)"
      R"("schema":"{}","source_commit":"{}"}})",
      t.contract_schema, reproducer, signer_json(t.producer), t.qualification_binding_sha256, t.ssh_keygen_sha256,
      lower_hex(a.bank_blake3), a.bank_bytes, lower_hex(a.bank_sha256), lower_hex(a.fixed_record_blake3),
      a.fixed_record_bytes, lower_hex(a.fixed_record_sha256), e.core_spec_sha256, e.core_vector_sha256,
      e.fresh_process_verifier_binary_sha256, e.fresh_process_verifier_report_sha256, network_profile,
      e.proof_algebra_sha256, e.qualification_manifest_sha256, e.qualification_source_commit, e.schema, source_commit);
  return text + "\n";
}

Result<std::string, std::string> canonical_mainnet_activation_evidence_json(
    const ActivationProfile& profile, const MainnetReleasePins& release,
    const std::optional<Hash32>& expected_network_id, std::string_view source_commit, const NodePins& pins) {
  // Validation runs first, so no text is produced for a release that fails any check.
  VASK_TRY(validate_mainnet_release(profile, release, expected_network_id, source_commit, pins));
  std::string text = VASK_TRY(canonical_v4_evidence_json(profile, source_commit, "Mainnet"));
  // The rendered inner text is checked for valid UTF-8 before it is wrapped.
  if (!valid_utf8(text)) return Err{std::string("invalid mainnet evidence encoding")};
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // The inner text's trailing newline is removed so that it nests as the proof_activation value,
  // and the outer object adds its own single newline. approval_manifest_sha256 is present here
  // because validation has passed.
  return fmt::format(
      R"({{"schema":"VASK_MAINNET_ACTIVATION_V1","launch_plan_digest":"{}","network_id":"{}","approval_manifest_sha256":"{}","proof_activation":{}}})"
      "\n",
      lower_hex(release.launch_plan_digest), lower_hex(release.network_id), *release.approval_manifest_sha256, text);
}

}  // namespace vask::node
