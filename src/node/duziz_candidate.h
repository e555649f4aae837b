// The launch-candidate records, their strict reader and canonical writers, the payload digest
// and derived network identifier, plan validation and beacon authentication.
//
// Every 32-byte value (and the 96-byte beacon key) is held as the hexadecimal text that was
// read, so re-encoding a plan reproduces its text; it is decoded only where it is used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/json.h"
#include "common/result.h"
#include "launch/certificate.h"
#include "launch/verification.h"
#include "common/error_fields.h"
#include "node/network_profile.h"
#include "node/node_pins.h"

namespace vask::node {

// Each kind is stored in the error's kind_ so callers can branch on it without reading the
// message; the constructor comments below say which kinds carry a cause, a field text or nothing.
enum class DuzizCandidateErrorKind : std::uint8_t {
  InvalidFixedRecord,
  InvalidModelBank,
  Json,
  Io,
  NonCanonicalFixedRecord,
  NonCanonicalCandidate,
  UnexpectedCompiledCandidate,
  InvalidField,
  DerivedIdentityMismatch,
};

// Builds on FieldError, so message, debug form and source come from the base's variant row, fields
// and SourceRule; this class adds only the kind.
class DuzizCandidateError final : public FieldError {
 public:
  using Kind = DuzizCandidateErrorKind;
  // NonCanonicalFixedRecord, NonCanonicalCandidate, UnexpectedCompiledCandidate or
  // DerivedIdentityMismatch.
  explicit DuzizCandidateError(Kind kind);
  // InvalidField naming the failed rule.
  static DuzizCandidateError invalid_field(std::string_view what);
  // The four variants that carry a cause: InvalidFixedRecord, InvalidModelBank, Json, Io.
  static DuzizCandidateError with_cause(Kind kind, ErrorPtr cause);
  // Takes the JsonError of json::JsonResult, the type from_json returns, so a reader failure can
  // be passed on as a CandidateResult failure.
  static DuzizCandidateError json(json::JsonError error);

  Kind kind() const { return kind_; }
  // The text of InvalidField, empty for the other variants.
  std::string field() const;

 private:
  // The public entry points name a kind and build the fields for it; held is the wrapped error and
  // defaults to none.
  DuzizCandidateError(Kind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held = nullptr);
  // Kept beside the base's row so kind() answers directly instead of mapping back from the
  // rendered text.
  Kind kind_;
};

// The shared result type of the candidate operations, so every failure here is one
// DuzizCandidateError with a kind.
template <class T>
using CandidateResult = Result<T, DuzizCandidateError>;

// ---- records

struct ArtifactFileIdentity {
  // A byte count, 64 bits wide so a file larger than 4294967295 bytes, such as kBankBytes, fits.
  std::uint64_t bytes = 0;
  std::string blake3;
  std::string sha256;
  // The defaulted equality compares the members in declaration order and compares digests as text;
  // since decode_hex32 accepts only lowercase, an uppercase digest can never compare equal to a
  // decodable one.
  bool operator==(const ArtifactFileIdentity&) const = default;
};

// The identities of the two artifact files together with the digests that bind them.
struct ProductionV4ArtifactIdentity {
  ArtifactFileIdentity bank;
  ArtifactFileIdentity fixed_record;
  // Sixteen bits wide, unlike the 32-byte digests beside it, which stay as hexadecimal text.
  std::uint16_t fixed_record_version = 0;
  std::string proof_system_digest;
  std::string model_manifest_digest;
  std::string fixed_artifact_format_digest;
  std::string fixed_artifact_record_digest;
  bool operator==(const ProductionV4ArtifactIdentity&) const = default;
};

// The defaulted equality lets a parsed block be checked against compiled() member by member in one
// comparison; a single differing limit makes the whole block unequal.
struct ConsensusParameters {
  std::uint32_t network_protocol_version = 0;
  std::uint32_t block_version = 0;
  std::uint32_t transaction_version = 0;
  std::uint16_t wire_version = 0;
  std::uint64_t maximum_future_offset_seconds = 0;
  std::uint64_t target_spacing_seconds = 0;
  std::uint64_t coinbase_maturity_blocks = 0;
  std::uint64_t median_time_window = 0;
  std::uint64_t max_block_transactions = 0;
  std::uint64_t max_transaction_inputs = 0;
  std::uint64_t max_transaction_outputs = 0;
  std::uint64_t max_block_aggregate_inputs = 0;
  std::uint64_t max_block_aggregate_outputs = 0;
  std::uint64_t max_block_signature_checks = 0;
  std::uint64_t max_coinbase_outputs = 0;
  std::uint64_t consensus_signature_bytes = 0;
  // Stored and compared like the other limits; it keeps its name as it stands.
  std::uint64_t dgw_window = 0;
  std::uint64_t wire_header_bytes = 0;
  std::uint64_t max_transaction_bytes = 0;
  std::uint64_t max_proof_bytes = 0;
  std::uint64_t max_block_bytes = 0;
  bool operator==(const ConsensusParameters&) const = default;

  // The mainnet's consensus limits.
  static ConsensusParameters compiled();
};

// Unlike the other blocks, compiled() here takes the limit from its caller, so only the remaining
// members are fixed by the code.
struct ProofOfWorkParameters {
  // A text member, so a comparison with compiled() is exact, including case.
  std::string selection;
  std::uint16_t wire_type = 0;
  std::uint32_t algorithm_version = 0;
  std::uint32_t proof_version = 0;
  std::uint32_t banks = 0;
  std::uint32_t layers_per_bank = 0;
  std::uint64_t exact_transparent_proof_bytes = 0;
  // Held as hexadecimal text like the other 32-byte values; compiled() receives it as a Hash32.
  std::string pow_limit;
  bool operator==(const ProofOfWorkParameters&) const = default;

  // The ProductionV4 selection with the given limit.
  static ProofOfWorkParameters compiled(const Hash32& pow_limit);
};

// All members are plain integers; nothing in the record itself relates the two percentages to each
// other.
struct MonetaryPolicyParameters {
  std::uint64_t atoms_per_coin = 0;
  std::uint64_t initial_subsidy_atoms = 0;
  std::uint64_t tail_height = 0;
  std::uint64_t tail_subsidy_atoms = 0;
  // Eight bits wide, so the JSON value must fit 0 to 255 for the member to hold it.
  std::uint8_t steward_percent = 0;
  std::uint8_t community_percent = 0;
  bool operator==(const MonetaryPolicyParameters&) const = default;

  // Takes no argument, so unlike ProofOfWorkParameters::compiled the whole block is fixed by the
  // code.
  static MonetaryPolicyParameters compiled();
};

// Both keys are kept as text and compared as text by the defaulted equality.
struct RewardDestinations {
  std::string steward_xonly_public_key;
  std::string community_xonly_public_key;
  bool operator==(const RewardDestinations&) const = default;
};

// The rule set that validate_payload_for_profile checks against a profile name given by its
// caller, so the same checks can serve a name other than kMainnetProfileName.
struct DuzizLaunchPayload {
  std::string profile;
  ProductionV4ArtifactIdentity artifacts;
  // A Unix time in seconds, stored as a plain integer with no range of its own.
  std::uint64_t virtual_genesis_timestamp_unix_seconds = 0;
  ConsensusParameters consensus;
  ProofOfWorkParameters proof_of_work;
  MonetaryPolicyParameters monetary_policy;
  RewardDestinations reward_destinations;
  bool operator==(const DuzizLaunchPayload&) const = default;
};

// compiled() takes its default argument afresh on each call, since C++ evaluates default arguments
// at every call site.
struct MainnetBeaconPolicy {
  std::string chain_hash;
  std::string public_key;
  std::string scheme;
  std::uint64_t genesis_time = 0;
  std::uint64_t period_seconds = 0;
  // An unsigned 64-bit count; the record itself sets no relation between it, genesis_time and
  // period_seconds.
  std::uint64_t round = 0;
  bool operator==(const MainnetBeaconPolicy&) const = default;

  // The pinned beacon (chain hash and key of the given identity).
  static MainnetBeaconPolicy compiled(const launch::BeaconIdentity& beacon = launch::compiled_beacon_identity());
};

// The unit that compact_payload_json renders and payload_digest hashes: the rules plus the values
// that only the launch adds, including the beacon policy, so changing any member here changes the
// digest.
struct MainnetLaunchPayload {
  DuzizLaunchPayload rules;
  // Text, like the other hexadecimal values, so canonical output reproduces it exactly as it was
  // read.
  std::string initial_target;
  std::uint64_t minimum_transaction_fee_atoms = 0;
  std::uint64_t source_release_unix_seconds = 0;
  MainnetBeaconPolicy beacon;
  bool operator==(const MainnetLaunchPayload&) const = default;
};

// The payload together with the schema text and two values computed from the payload:
// launch_plan_digest and network_id. The usual flow is parse_pinned (which reads, checks canonical
// form, validates and compares the digest), then authenticate_genesis, then profile_after_launch
// with the beacon that step verified.
struct MainnetLaunchPlan {
  std::string schema;
  MainnetLaunchPayload payload;
  // Outside the payload it covers, so the digest never hashes itself; payload_digest takes only
  // the MainnetLaunchPayload.
  std::string launch_plan_digest;
  // Computed by derive from the payload digest, so it changes whenever any payload member changes.
  std::string network_id;
  bool operator==(const MainnetLaunchPlan&) const = default;

  // The strict reader: every member exactly once, no unknown member, at every level.
  static json::JsonResult<MainnetLaunchPlan> from_json(std::string_view text);
  // Validates, then writes the canonical plan text (two-space indentation, member order, one
  // final line feed).
  CandidateResult<std::string> canonical_json(const NodePins& pins = {}) const;
  // The full validation against the compiled launch values; the first failing rule decides.
  CandidateResult<void> validate(const NodePins& pins = {}) const;
  // Reads the mainnet plan file: bounded, canonical, valid and carrying `expected_digest`.
  static CandidateResult<MainnetLaunchPlan> parse_pinned(ByteSpan bytes, const Hash32& expected_digest,
                                                         const NodePins& pins = {});
  // Binds the launch beacon to this plan. The failure is the plan's DuzizCandidateError or the
  // beacon's LaunchError.
  Result<launch::VerifiedLaunchBeacon, ErrorPtr> authenticate_genesis(const launch::BeaconCertificate& certificate,
                                                                      std::uint64_t now,
                                                                      const NodePins& pins = {}) const;
  // The launched mainnet's profile from this plan and its verified beacon.
  CandidateResult<NetworkProfile> profile_after_launch(const launch::VerifiedLaunchBeacon& verified,
                                                       const NodePins& pins = {}) const;
  // Checks this plan against a (compiled) profile that has no genesis hash yet.
  CandidateResult<void> validate_profile_template(const NetworkProfile& profile, const NodePins& pins = {}) const;
};

// The JSON forms: member names and order as declared; unknown members are refused.
inline auto json_record(json::Tag<ArtifactFileIdentity>) {
  // The first argument is a label for the type; Unknown::Refuse makes the reader reject members
  // that are not listed; each json::member pairs a JSON name with a pointer to the field it fills.
  return json::record(
      "struct ArtifactFileIdentity", json::Unknown::Refuse, json::member("bytes", &ArtifactFileIdentity::bytes),
      json::member("blake3", &ArtifactFileIdentity::blake3), json::member("sha256", &ArtifactFileIdentity::sha256));
}
// The two file identities are nested records read through the ArtifactFileIdentity form above, so
// unknown members are refused inside them too.
inline auto json_record(json::Tag<ProductionV4ArtifactIdentity>) {
  return json::record(
      "struct ProductionV4ArtifactIdentity", json::Unknown::Refuse,
      json::member("bank", &ProductionV4ArtifactIdentity::bank),
      json::member("fixed_record", &ProductionV4ArtifactIdentity::fixed_record),
      json::member("fixed_record_version", &ProductionV4ArtifactIdentity::fixed_record_version),
      json::member("proof_system_digest", &ProductionV4ArtifactIdentity::proof_system_digest),
      json::member("model_manifest_digest", &ProductionV4ArtifactIdentity::model_manifest_digest),
      json::member("fixed_artifact_format_digest", &ProductionV4ArtifactIdentity::fixed_artifact_format_digest),
      json::member("fixed_artifact_record_digest", &ProductionV4ArtifactIdentity::fixed_artifact_record_digest));
}
// Listing order is the order the writers use, so reordering or renaming an entry here changes the
// canonical text and, through the compact payload text, every digest and network identifier.
inline auto json_record(json::Tag<ConsensusParameters>) {
  return json::record(
      "struct ConsensusParameters", json::Unknown::Refuse,
      json::member("network_protocol_version", &ConsensusParameters::network_protocol_version),
      json::member("block_version", &ConsensusParameters::block_version),
      json::member("transaction_version", &ConsensusParameters::transaction_version),
      json::member("wire_version", &ConsensusParameters::wire_version),
      json::member("maximum_future_offset_seconds", &ConsensusParameters::maximum_future_offset_seconds),
      json::member("target_spacing_seconds", &ConsensusParameters::target_spacing_seconds),
      json::member("coinbase_maturity_blocks", &ConsensusParameters::coinbase_maturity_blocks),
      json::member("median_time_window", &ConsensusParameters::median_time_window),
      json::member("max_block_transactions", &ConsensusParameters::max_block_transactions),
      json::member("max_transaction_inputs", &ConsensusParameters::max_transaction_inputs),
      json::member("max_transaction_outputs", &ConsensusParameters::max_transaction_outputs),
      json::member("max_block_aggregate_inputs", &ConsensusParameters::max_block_aggregate_inputs),
      json::member("max_block_aggregate_outputs", &ConsensusParameters::max_block_aggregate_outputs),
      json::member("max_block_signature_checks", &ConsensusParameters::max_block_signature_checks),
      json::member("max_coinbase_outputs", &ConsensusParameters::max_coinbase_outputs),
      json::member("consensus_signature_bytes", &ConsensusParameters::consensus_signature_bytes),
      json::member("dgw_window", &ConsensusParameters::dgw_window),
      json::member("wire_header_bytes", &ConsensusParameters::wire_header_bytes),
      json::member("max_transaction_bytes", &ConsensusParameters::max_transaction_bytes),
      json::member("max_proof_bytes", &ConsensusParameters::max_proof_bytes),
      json::member("max_block_bytes", &ConsensusParameters::max_block_bytes));
}
// pow_limit is read as text here; nothing in the form itself checks that it is hexadecimal.
inline auto json_record(json::Tag<ProofOfWorkParameters>) {
  return json::record(
      "struct ProofOfWorkParameters", json::Unknown::Refuse,
      json::member("selection", &ProofOfWorkParameters::selection),
      json::member("wire_type", &ProofOfWorkParameters::wire_type),
      json::member("algorithm_version", &ProofOfWorkParameters::algorithm_version),
      json::member("proof_version", &ProofOfWorkParameters::proof_version),
      json::member("banks", &ProofOfWorkParameters::banks),
      json::member("layers_per_bank", &ProofOfWorkParameters::layers_per_bank),
      json::member("exact_transparent_proof_bytes", &ProofOfWorkParameters::exact_transparent_proof_bytes),
      json::member("pow_limit", &ProofOfWorkParameters::pow_limit));
}
// The percentages go into uint8_t members, so their JSON values are bound by that type's range.
inline auto json_record(json::Tag<MonetaryPolicyParameters>) {
  return json::record("struct MonetaryPolicyParameters", json::Unknown::Refuse,
                      json::member("atoms_per_coin", &MonetaryPolicyParameters::atoms_per_coin),
                      json::member("initial_subsidy_atoms", &MonetaryPolicyParameters::initial_subsidy_atoms),
                      json::member("tail_height", &MonetaryPolicyParameters::tail_height),
                      json::member("tail_subsidy_atoms", &MonetaryPolicyParameters::tail_subsidy_atoms),
                      json::member("steward_percent", &MonetaryPolicyParameters::steward_percent),
                      json::member("community_percent", &MonetaryPolicyParameters::community_percent));
}
inline auto json_record(json::Tag<RewardDestinations>) {
  return json::record("struct RewardDestinations", json::Unknown::Refuse,
                      json::member("steward_xonly_public_key", &RewardDestinations::steward_xonly_public_key),
                      json::member("community_xonly_public_key", &RewardDestinations::community_xonly_public_key));
}
// Each member of record type uses its own form above, which carries the refusal of unknown members
// down through every nesting level, as from_json requires.
inline auto json_record(json::Tag<DuzizLaunchPayload>) {
  return json::record("struct DuzizLaunchPayload", json::Unknown::Refuse,
                      json::member("profile", &DuzizLaunchPayload::profile),
                      json::member("artifacts", &DuzizLaunchPayload::artifacts),
                      json::member("virtual_genesis_timestamp_unix_seconds",
                                   &DuzizLaunchPayload::virtual_genesis_timestamp_unix_seconds),
                      json::member("consensus", &DuzizLaunchPayload::consensus),
                      json::member("proof_of_work", &DuzizLaunchPayload::proof_of_work),
                      json::member("monetary_policy", &DuzizLaunchPayload::monetary_policy),
                      json::member("reward_destinations", &DuzizLaunchPayload::reward_destinations));
}
// genesis_time, period_seconds and round are read as unsigned 64-bit numbers, beside three text
// members.
inline auto json_record(json::Tag<MainnetBeaconPolicy>) {
  return json::record("struct MainnetBeaconPolicy", json::Unknown::Refuse,
                      json::member("chain_hash", &MainnetBeaconPolicy::chain_hash),
                      json::member("public_key", &MainnetBeaconPolicy::public_key),
                      json::member("scheme", &MainnetBeaconPolicy::scheme),
                      json::member("genesis_time", &MainnetBeaconPolicy::genesis_time),
                      json::member("period_seconds", &MainnetBeaconPolicy::period_seconds),
                      json::member("round", &MainnetBeaconPolicy::round));
}
// rules comes first, then the launch-only members, matching the struct's declaration order.
inline auto json_record(json::Tag<MainnetLaunchPayload>) {
  return json::record(
      "struct MainnetLaunchPayload", json::Unknown::Refuse, json::member("rules", &MainnetLaunchPayload::rules),
      json::member("initial_target", &MainnetLaunchPayload::initial_target),
      json::member("minimum_transaction_fee_atoms", &MainnetLaunchPayload::minimum_transaction_fee_atoms),
      json::member("source_release_unix_seconds", &MainnetLaunchPayload::source_release_unix_seconds),
      json::member("beacon", &MainnetLaunchPayload::beacon));
}
// The top level puts the digest and identifier after the payload they are computed from, in the
// same order as the struct.
inline auto json_record(json::Tag<MainnetLaunchPlan>) {
  return json::record("struct MainnetLaunchPlan", json::Unknown::Refuse,
                      json::member("schema", &MainnetLaunchPlan::schema),
                      json::member("payload", &MainnetLaunchPlan::payload),
                      json::member("launch_plan_digest", &MainnetLaunchPlan::launch_plan_digest),
                      json::member("network_id", &MainnetLaunchPlan::network_id));
}

// 32768 bytes, i.e. 32 KiB, an upper bound on the size of the plan's bytes.
inline constexpr std::size_t kMaxPlanBytes = 32768;
// The text the plan's schema member carries; it is a different string from the digest's domain
// text "VASK/MAINNET/LAUNCH-PLAN/V2".
inline constexpr std::string_view kPlanSchema = "VASK_MAINNET_LAUNCH_PLAN_V2";
// The name that a plan's profile member is compared against when validate_payload_for_profile is
// called with this value.
inline constexpr std::string_view kMainnetProfileName = "LanternHollow Mainnet";
// A Unix time in seconds, of the same type as source_release_unix_seconds.
inline constexpr std::uint64_t kSourceReleaseUnixSeconds = 1790960400;
// Counted in atoms, the unit that minimum_transaction_fee_atoms uses.
inline constexpr std::uint64_t kMinimumTransactionFeeAtoms = 10000000;
// A byte count above the 32-bit range, which is why it and ArtifactFileIdentity::bytes are 64 bits
// wide.
inline constexpr std::uint64_t kBankBytes = 6442975416;
// A byte count, small enough to fit in 16 bits, unlike kBankBytes.
inline constexpr std::uint64_t kFixedRecordBytes = 6973;

// The compact payload text that the digest covers.
CandidateResult<std::string> compact_payload_json(const MainnetLaunchPayload& payload);
// SHA-256 of "VASK/MAINNET/LAUNCH-PLAN/V2", a zero byte and the compact payload text.
CandidateResult<Hash32> payload_digest(const MainnetLaunchPayload& payload);
// BLAKE3 derive-key "VASK/MAINNET/NETWORK-ID/V2" over a payload digest.
Hash32 derive(const Hash32& payload_digest);
// Exactly 64 characters 0-9 and a-f; otherwise InvalidField("32-byte lowercase hexadecimal value").
CandidateResult<Hash32> decode_hex32(std::string_view text);

// The rule checks of a plan's rules for a named profile.
CandidateResult<void> validate_payload_for_profile(const DuzizLaunchPayload& rules, std::string_view profile_name,
                                                   const NodePins& pins = {});
// Nonzero size, nonzero decodable digests; otherwise InvalidField(what).
CandidateResult<void> validate_file_identity(const ArtifactFileIdentity& identity, std::string_view what);

}  // namespace vask::node
