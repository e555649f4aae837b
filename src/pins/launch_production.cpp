/*
 * Defines the production launch pin set and picks its contents at compile time: when the generated
 * include sets VASK_LAUNCH_RELEASE_PINS, the release values come from its macros; otherwise every
 * release-made value is an all-zero digest or key, an empty text or an absent optional. Both
 * branches share the two development reward keys, the four development network identities, the
 * evidence and approval schema names, and the producer's identity and key type. The set is a
 * function-local static built on the first call to production_launch(), which reads the consensus
 * pins through production() while initializing.
 */
#include "pins/launch.h"

// VASK_LAUNCH_RELEASE_PINS and, with a release's launch pin file, its values (generated at
// configure time).
#include "pins/launch_release_pins.inc"

namespace vask::pins {
namespace {

// The public keys of the secret keys 1 and 2 (the x-coordinates of G and 2G): keys anyone can
// spend from, used by development networks.
constexpr Bytes32 kDevelopmentRewardKey1{0x79, 0xbe, 0x66, 0x7e, 0xf9, 0xdc, 0xbb, 0xac, 0x55, 0xa0, 0x62,
                                         0x95, 0xce, 0x87, 0x0b, 0x07, 0x02, 0x9b, 0xfc, 0xdb, 0x2d, 0xce,
                                         0x28, 0xd9, 0x59, 0xf2, 0x81, 0x5b, 0x16, 0xf8, 0x17, 0x98};
constexpr Bytes32 kDevelopmentRewardKey2{0xc6, 0x04, 0x7f, 0x94, 0x41, 0xed, 0x7d, 0x6d, 0x30, 0x45, 0x40,
                                         0x6e, 0x95, 0xc0, 0x7c, 0xd8, 0x5c, 0x77, 0x8e, 0x4b, 0x8c, 0xef,
                                         0x3c, 0xa7, 0xab, 0xac, 0x09, 0xb9, 0x5c, 0x70, 0x9e, 0xe5};

// Two development networks besides the two fixed V4 networks of pins.h (the first of which is
// the release-candidate network).
constexpr Bytes32 kDevnetA{0x5e, 0x1d, 0x0b, 0x8a, 0x22, 0x94, 0x61, 0xc7, 0x0f, 0x3b, 0xd2,
                           0x48, 0x9e, 0x71, 0x05, 0xaa, 0x36, 0xc4, 0x17, 0xe9, 0x80, 0x5f,
                           0x2d, 0x63, 0xbb, 0x14, 0x79, 0xc0, 0x4e, 0x92, 0x0d, 0x3a};
// Together with kDevnetA, this follows the two fixed V4 identities from production() in
// development_network_ids, which therefore holds exactly four entries in that order.
constexpr Bytes32 kDevnetB{0xa9, 0x33, 0x4c, 0x07, 0xde, 0x58, 0x12, 0x8f, 0x6b, 0xe0, 0x95,
                           0x27, 0xc1, 0x0a, 0x7d, 0x44, 0xf8, 0x39, 0x6e, 0x03, 0x51, 0xbc,
                           0x8a, 0x1f, 0xd6, 0x62, 0x05, 0xe7, 0x90, 0x2b, 0xc4, 0x76};

}  // namespace

#if VASK_LAUNCH_RELEASE_PINS
// Only the three key digests come from the pin file; the identity and key type are the same
// literals the placeholder branch writes inline, so both builds name the same signer.
constexpr ActivationSignerPins kProducer{.signer_identity = "lanternhollow-mainnet-owner",
                                         .allowed_signers_sha256 = VASK_LAUNCH_PIN_PRODUCER_ALLOWED_SIGNERS_SHA256,
                                         .key_blob_sha256 = VASK_LAUNCH_PIN_PRODUCER_KEY_BLOB_SHA256,
                                         .key_fingerprint = VASK_LAUNCH_PIN_PRODUCER_KEY_FINGERPRINT,
                                         .key_type = "ssh-ed25519"};
#endif

// Initialization of the static happens once, on first call, and C++ makes that initialization
// thread-safe; later calls return the same object, so the reference outlives every caller.
const LaunchPins& production_launch() {
#if VASK_LAUNCH_RELEASE_PINS
  // Every artifact-dependent field here is a macro from the generated include, including the
  // optional manifest digest and source commit. The independent reproducer stays absent, as in the
  // placeholder branch.
  static const LaunchPins kLaunch{
      .launch_plan_digest = VASK_LAUNCH_PIN_LAUNCH_PLAN_DIGEST,
      .steward_reward_key = VASK_LAUNCH_PIN_STEWARD_REWARD_KEY,
      .community_reward_key = VASK_LAUNCH_PIN_COMMUNITY_REWARD_KEY,
      .development_reward_keys = {kDevelopmentRewardKey1, kDevelopmentRewardKey2},
      .development_network_ids = {production().first_v4_network_id, production().second_v4_network_id, kDevnetA,
                                  kDevnetB},
      .bank_blake3 = VASK_LAUNCH_PIN_BANK_BLAKE3,
      .bank_sha256 = VASK_LAUNCH_PIN_BANK_SHA256,
      .fixed_record_blake3 = VASK_LAUNCH_PIN_FIXED_RECORD_BLAKE3,
      .fixed_record_sha256 = VASK_LAUNCH_PIN_FIXED_RECORD_SHA256,
      .approval_manifest_sha256 = VASK_LAUNCH_PIN_APPROVAL_MANIFEST_SHA256,
      .evidence =
          {
              .schema = "VASK_MAINNET_SINGLE_SIGNER_PROOF_ACTIVATION_V1",
              .qualification_source_commit = VASK_LAUNCH_PIN_QUALIFICATION_SOURCE_COMMIT,
              .qualification_manifest_sha256 = VASK_LAUNCH_PIN_QUALIFICATION_MANIFEST_SHA256,
              .fresh_process_verifier_binary_sha256 = VASK_LAUNCH_PIN_FRESH_PROCESS_VERIFIER_BINARY_SHA256,
              .fresh_process_verifier_report_sha256 = VASK_LAUNCH_PIN_FRESH_PROCESS_VERIFIER_REPORT_SHA256,
              .core_spec_sha256 = VASK_LAUNCH_PIN_CORE_SPEC_SHA256,
              .core_vector_sha256 = VASK_LAUNCH_PIN_CORE_VECTOR_SHA256,
              .proof_algebra_sha256 = VASK_LAUNCH_PIN_PROOF_ALGEBRA_SHA256,
              .contract_schema = "VASK_MAINNET_SINGLE_SIGNER_APPROVAL_SUBJECT_V1",
              .qualification_binding_sha256 = VASK_LAUNCH_PIN_QUALIFICATION_BINDING_SHA256,
              .ssh_keygen_sha256 = VASK_LAUNCH_PIN_SSH_KEYGEN_SHA256,
              .producer = kProducer,
              .independent_reproducer = std::nullopt,
          },
      .source_commit = VASK_LAUNCH_PIN_SOURCE_COMMIT,
  };
#else
  // Fail-closed set: the zero digests and keys stand for "absent" as launch.h defines it, and each
  // empty evidence text lacks the 64 characters that is_nonzero_lower_hex requires, so no release
  // check can pass on these values.
  static const LaunchPins kLaunch{
      .launch_plan_digest = {},
      .steward_reward_key = {},
      .community_reward_key = {},
      .development_reward_keys = {kDevelopmentRewardKey1, kDevelopmentRewardKey2},
      .development_network_ids = {production().first_v4_network_id, production().second_v4_network_id, kDevnetA,
                                  kDevnetB},
      .bank_blake3 = {},
      .bank_sha256 = {},
      .fixed_record_blake3 = {},
      .fixed_record_sha256 = {},
      .approval_manifest_sha256 = std::nullopt,
      .evidence =
          {
              .schema = "VASK_MAINNET_SINGLE_SIGNER_PROOF_ACTIVATION_V1",
              .qualification_source_commit = {},
              .qualification_manifest_sha256 = {},
              .fresh_process_verifier_binary_sha256 = {},
              .fresh_process_verifier_report_sha256 = {},
              .core_spec_sha256 = {},
              .core_vector_sha256 = {},
              .proof_algebra_sha256 = {},
              .contract_schema = "VASK_MAINNET_SINGLE_SIGNER_APPROVAL_SUBJECT_V1",
              .qualification_binding_sha256 = {},
              .ssh_keygen_sha256 = {},
              .producer = {.signer_identity = "lanternhollow-mainnet-owner",
                           .allowed_signers_sha256 = {},
                           .key_blob_sha256 = {},
                           .key_fingerprint = {},
                           .key_type = "ssh-ed25519"},
              .independent_reproducer = std::nullopt,
          },
      .source_commit = std::nullopt,
  };
#endif
  // Both preprocessor branches define the same name, so this single return serves either build.
  return kLaunch;
}

}  // namespace vask::pins
