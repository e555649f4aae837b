// The release gate: checks that the release evidence compiled into a mainnet build is complete,
// well formed and consistent, and writes the canonical evidence texts. Every check returns the
// first failing rule's fixed message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/result.h"
#include "node/node_pins.h"

namespace vask::node {

struct ProductionV4ActivationSignerTrust {
  std::string signer_identity;
  std::string allowed_signers_sha256;
  std::string key_blob_sha256;
  std::string key_fingerprint;
  std::string key_type;
  bool operator==(const ProductionV4ActivationSignerTrust&) const = default;
};

struct ProductionV4ActivationApprovalTrust {
  std::string contract_schema;
  std::string qualification_binding_sha256;
  std::string ssh_keygen_sha256;
  ProductionV4ActivationSignerTrust producer;
  std::optional<ProductionV4ActivationSignerTrust> independent_reproducer;
  bool operator==(const ProductionV4ActivationApprovalTrust&) const = default;
};

struct ProductionV4ActivationEvidence {
  std::string schema;
  std::string qualification_source_commit;
  std::string qualification_manifest_sha256;
  std::string fresh_process_verifier_binary_sha256;
  std::string fresh_process_verifier_report_sha256;
  std::string core_spec_sha256;
  std::string core_vector_sha256;
  std::string proof_algebra_sha256;
  ProductionV4ActivationApprovalTrust activation_approval_trust;
  bool operator==(const ProductionV4ActivationEvidence&) const = default;
};

struct ProductionV4ArtifactPins {
  Hash32 bank_blake3{};
  Hash32 bank_sha256{};
  std::uint64_t bank_bytes = 0;
  Hash32 fixed_record_blake3{};
  Hash32 fixed_record_sha256{};
  std::uint64_t fixed_record_bytes = 0;
  bool operator==(const ProductionV4ArtifactPins&) const = default;
};

struct ActivationProfile {
  std::uint8_t kind = 0;
  std::uint8_t proof_profile = 0;
  std::optional<ProductionV4ArtifactPins> v4_artifact_pins;
  std::optional<ProductionV4ActivationEvidence> activation_evidence;
};

struct MainnetReleasePins {
  std::optional<std::string> approval_manifest_sha256;
  ProductionV4ActivationEvidence evidence;
  Hash32 launch_plan_digest{};
  Hash32 network_id{};
  Hash32 pow_limit{};
  Hash32 initial_target{};
  Hash32 steward_reward_key{};
  Hash32 community_reward_key{};
};

// The compiled inputs of the gate, built from the pins.
ProductionV4ActivationEvidence compiled_activation_evidence(const NodePins& pins = {});
ActivationProfile compiled_activation_profile(const NodePins& pins = {});
MainnetReleasePins compiled_release_pins(const NodePins& pins = {});
// The mainnet network identifier the consensus pins name (absent when they name none).
std::optional<Hash32> compiled_expected_network_id(const NodePins& pins = {});

using GateResult = Result<void, std::string>;

GateResult validate_mainnet_release(const ActivationProfile& profile, const MainnetReleasePins& release,
                                    const std::optional<Hash32>& expected_network_id, std::string_view source_commit,
                                    const NodePins& pins = {});
GateResult validate_v4_evidence_and_artifacts(const ActivationProfile& profile, std::string_view source_commit);
Result<std::string, std::string> canonical_v4_evidence_json(const ActivationProfile& profile,
                                                            std::string_view source_commit,
                                                            std::string_view network_profile);
Result<std::string, std::string> canonical_mainnet_activation_evidence_json(
    const ActivationProfile& profile, const MainnetReleasePins& release,
    const std::optional<Hash32>& expected_network_id, std::string_view source_commit, const NodePins& pins = {});

// Exactly 64 lowercase hexadecimal characters, not all "0".
bool is_nonzero_lower_hex(std::string_view text);
std::string lower_hex(const Hash32& bytes);
// Not all zero and not one byte value repeated 32 times.
bool valid_binary_identity_pin(const Hash32& bytes);

}  // namespace vask::node
