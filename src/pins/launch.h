// The compiled pins of the mainnet launch authority: the launch plan digest, the reward keys,
// the development identities that mainnet must not reuse, the artifact file pins, the release
// evidence and the release source commit.
//
// Like the consensus pins (pins.h), two sets exist. The production set (production_launch())
// holds the chosen constants (the development identities, the evidence's schema and signer
// names) and fail-closed placeholders for everything a release produces outside the system:
// all-zero digests and keys, empty evidence texts, and no approval manifest and no source commit,
// so that a build without a release's values refuses mainnet work. Test code builds its own set.
// The mainnet network identifier itself is Pins::mainnet_network_id.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "pins/pins.h"

namespace vask::pins {

// One approval signer as OpenSSH names it.
struct ActivationSignerPins {
  std::string_view signer_identity;
  std::string_view allowed_signers_sha256;  // 64 lowercase hexadecimal characters
  std::string_view key_blob_sha256;         // 64 lowercase hexadecimal characters
  std::string_view key_fingerprint;         // "SHA256:" and 43 base64 characters
  std::string_view key_type;

  bool operator==(const ActivationSignerPins&) const = default;
};

// The release's V4 activation evidence, as texts.
struct ActivationEvidencePins {
  std::string_view schema;
  std::string_view qualification_source_commit;
  std::string_view qualification_manifest_sha256;
  std::string_view fresh_process_verifier_binary_sha256;
  std::string_view fresh_process_verifier_report_sha256;
  std::string_view core_spec_sha256;
  std::string_view core_vector_sha256;
  std::string_view proof_algebra_sha256;
  // The approval trust.
  std::string_view contract_schema;
  std::string_view qualification_binding_sha256;
  std::string_view ssh_keygen_sha256;
  ActivationSignerPins producer;
  std::optional<ActivationSignerPins> independent_reproducer;

  bool operator==(const ActivationEvidencePins&) const = default;
};

struct LaunchPins {
  // The digest the shipped launch plan must carry; all zero: absent.
  Bytes32 launch_plan_digest;
  // The mainnet reward destinations (x-only keys); all zero: absent.
  Bytes32 steward_reward_key;
  Bytes32 community_reward_key;
  // Known insecure development reward keys that no mainnet destination may use.
  std::array<Bytes32, 2> development_reward_keys;
  // Development and release-candidate network identities that mainnet must not reuse.
  std::array<Bytes32, 4> development_network_ids;
  // The model bank and fixed-artifact record files: BLAKE3 and SHA-256 of each.
  Bytes32 bank_blake3;
  Bytes32 bank_sha256;
  Bytes32 fixed_record_blake3;
  Bytes32 fixed_record_sha256;
  // Digest of the mainnet approval manifest, 64 lowercase hexadecimal characters.
  std::optional<std::string_view> approval_manifest_sha256;
  ActivationEvidencePins evidence;
  // The release source commit, 40 lowercase hexadecimal characters: a chosen pin of the
  // release, never the version-control head. Absent in a build without release values.
  std::optional<std::string_view> source_commit;

  bool operator==(const LaunchPins&) const = default;
};

// The production launch set compiled into this build.
const LaunchPins& production_launch();

}  // namespace vask::pins
