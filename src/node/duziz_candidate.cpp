/*
 * Checks a mainnet launch plan against values compiled into the node and its pins, then builds the
 * network profile from it. The plan's rules must equal the compiled consensus, proof-of-work and
 * monetary parameters, and its artifact identities must match the pinned file sizes and hashes.
 * Its stated plan digest and network id must re-derive from the payload: SHA-256 over a tagged
 * compact JSON, then a BLAKE3 key derivation of that digest. parse_pinned adds a size bound, a
 * canonical-text check and an expected digest. authenticate_genesis and profile_after_launch
 * re-validate before verifying the beacon certificate or building the profile.
 */
#include "node/duziz_candidate.h"

#include <array>
#include <memory>

#include "common/blake3.h"
#include "common/hex.h"
#include "common/sha256.h"
#include "consensus/fixed_artifact.h"
#include "consensus/network_params.h"
#include "consensus/v4_digests.h"

namespace vask::node {
namespace {

// Indexed by the error kind's numeric value, so row order must match the kind enum. The
// constructors below attach a field named "0" to exactly the kinds whose text has "{0}".
constexpr std::array<VariantRow, 9> kCandidateRows{{
    {"InvalidFixedRecord", "ProductionV4 fixed artifact record is invalid: {0}"},
    {"InvalidModelBank", "ProductionV4 model bank is invalid: {0}"},
    {"Json", "launch candidate JSON is invalid: {0}"},
    {"Io", "launch candidate artifact could not be read or written: {0}"},
    {"NonCanonicalFixedRecord", "ProductionV4 fixed artifact record is not canonically encoded"},
    {"NonCanonicalCandidate", "DUZiz-1 launch candidate is not canonically encoded"},
    {"UnexpectedCompiledCandidate", "launch candidate is not the exact compiled DUZiz-1 Candidate V2"},
    {"InvalidField", "launch candidate field is invalid: {0}"},
    {"DerivedIdentityMismatch", "launch candidate derived identity does not match its payload"},
}};

// Given an explicit length so the terminating NUL belongs to the 28-byte tag hashed ahead of the
// payload.
constexpr std::string_view kPayloadDigestTag{"VASK/MAINNET/LAUNCH-PLAN/V2\0", 28};
constexpr std::string_view kNetworkIdContext = "VASK/MAINNET/NETWORK-ID/V2";
// 86,400 seconds, one day.
constexpr std::uint64_t kMaxFutureOffset = 86400;
constexpr std::uint64_t kBeaconGenesisTime = 1692803367;
constexpr std::uint64_t kBeaconPeriodSeconds = 3;

using E = DuzizCandidateError;
using K = DuzizCandidateErrorKind;

E invalid(std::string_view what) { return E::invalid_field(what); }

using pins::all_zero;

// Big-endian comparison of two 32-byte numbers: a <= b.
bool not_above(const Hash32& a, const Hash32& b) { return a <= b; }

}  // namespace

// ---- the error

DuzizCandidateError::DuzizCandidateError(Kind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held)
    : FieldError(kCandidateRows[static_cast<std::size_t>(kind)], std::move(fields), rule, std::move(held)),
      kind_(kind) {}

// Only the four payload-free kinds can be built this way; any other kind calls fatal.
DuzizCandidateError::DuzizCandidateError(Kind kind) : DuzizCandidateError(kind, {}, SourceRule::None) {
  switch (kind) {
    case K::NonCanonicalFixedRecord:
    case K::NonCanonicalCandidate:
    case K::UnexpectedCompiledCandidate:
    case K::DerivedIdentityMismatch: return;
    default: fatal("this DuzizCandidateError variant needs its payload");
  }
}

DuzizCandidateError DuzizCandidateError::invalid_field(std::string_view what) {
  return {K::InvalidField, {text_field("0", std::string(what))}, SourceRule::None};
}

// Only the four kinds whose message embeds a cause are allowed, and the cause must be non-null; it
// is kept as the held error and shown as field "0".
DuzizCandidateError DuzizCandidateError::with_cause(Kind kind, ErrorPtr cause) {
  if (kind != K::InvalidFixedRecord && kind != K::InvalidModelBank && kind != K::Json && kind != K::Io)
    fatal("this DuzizCandidateError variant carries no cause");
  if (!cause) fatal("DuzizCandidateError needs its cause");
  std::vector<Field> fields{error_field("0", *cause)};
  return {kind, std::move(fields), SourceRule::Held, std::move(cause)};
}

DuzizCandidateError DuzizCandidateError::json(json::JsonError error) {
  return with_cause(K::Json, share_error(std::move(error)));
}

// Empty for every kind except InvalidField, whose single field holds the text passed to
// invalid_field.
std::string DuzizCandidateError::field() const {
  return kind_ == K::InvalidField ? fields().front().display : std::string();
}

// ---- compiled records

ConsensusParameters ConsensusParameters::compiled() {
  return ConsensusParameters{
      .network_protocol_version = 2,
      .block_version = 1,
      .transaction_version = 1,
      .wire_version = 1,
      .maximum_future_offset_seconds = kMaxFutureOffset,
      .target_spacing_seconds = 60,
      .coinbase_maturity_blocks = 100,
      .median_time_window = 11,
      .max_block_transactions = 1024,
      .max_transaction_inputs = 128,
      .max_transaction_outputs = 128,
      .max_block_aggregate_inputs = 4096,
      .max_block_aggregate_outputs = 4096,
      .max_block_signature_checks = 2048,
      .max_coinbase_outputs = 3,
      .consensus_signature_bytes = 64,
      .dgw_window = 180,
      .wire_header_bytes = 16,
      .max_transaction_bytes = 65536,
      .max_proof_bytes = 13631488,
      .max_block_bytes = 16777216,
  };
}

// Only pow_limit varies. validate_payload_for_profile passes in the plan's own decoded limit, so
// the equality tests every other field against the compiled values.
ProofOfWorkParameters ProofOfWorkParameters::compiled(const Hash32& pow_limit) {
  return ProofOfWorkParameters{
      .selection = "ProductionV4",
      .wire_type = 4,
      .algorithm_version = 4,
      .proof_version = 1,
      .banks = 3,
      .layers_per_bank = 128,
      .exact_transparent_proof_bytes = 12025320,
      .pow_limit = to_hex(pow_limit),
  };
}

MonetaryPolicyParameters MonetaryPolicyParameters::compiled() {
  return MonetaryPolicyParameters{
      .atoms_per_coin = 100000000,
      .initial_subsidy_atoms = 50000000000,
      .tail_height = 2628001,
      .tail_subsidy_atoms = 500000000,
      .steward_percent = 25,
      .community_percent = 5,
  };
}

MainnetBeaconPolicy MainnetBeaconPolicy::compiled(const launch::BeaconIdentity& beacon) {
  return MainnetBeaconPolicy{
      .chain_hash = beacon.chain_hash_hex,
      .public_key = beacon.public_key_hex,
      .scheme = std::string(launch::kBeaconScheme),
      .genesis_time = kBeaconGenesisTime,
      .period_seconds = kBeaconPeriodSeconds,
      .round = launch::kLaunchRound,
  };
}

// ---- texts and digests

json::JsonResult<MainnetLaunchPlan> MainnetLaunchPlan::from_json(std::string_view text) {
  return json::from_json<MainnetLaunchPlan>(text);
}

CandidateResult<std::string> compact_payload_json(const MainnetLaunchPayload& payload) {
  return json::to_compact(payload);
}

CandidateResult<Hash32> payload_digest(const MainnetLaunchPayload& payload) {
  // The tag is hashed first and then the compact JSON, so any change in payload content or its
  // serialized form changes the digest.
  std::string compact = VASK_TRY(compact_payload_json(payload));
  Sha256 h;
  h.update(kPayloadDigestTag);
  h.update(compact);
  return h.finalize();
}

// The network id is a BLAKE3 key derivation of the payload digest under the network-id context
// string.
Hash32 derive(const Hash32& digest) { return blake3_derive_key(kNetworkIdContext, ByteSpan(digest.data(), 32)); }

CandidateResult<Hash32> decode_hex32(std::string_view text) {
  // Length is checked first; both failures carry the same message.
  if (text.size() != 64) return Err{invalid("32-byte lowercase hexadecimal value")};
  auto decoded = from_hex_fixed<32>(text, HexCase::LowerOnly);
  if (!decoded) return Err{invalid("32-byte lowercase hexadecimal value")};
  return *decoded;
}

CandidateResult<std::string> MainnetLaunchPlan::canonical_json(const NodePins& pins) const {
  // Validation runs first, so an invalid plan never yields canonical text; parse_pinned relies on
  // this.
  VASK_TRY(validate(pins));
  return json::to_pretty(*this);
}

// ---- validation

CandidateResult<void> validate_file_identity(const ArtifactFileIdentity& identity, std::string_view what) {
  // A malformed digest fails with the decoder's own text; a zero one with `what`.
  if (identity.bytes == 0) return Err{invalid(what)};
  Hash32 blake3 = VASK_TRY(decode_hex32(identity.blake3));
  if (all_zero(blake3)) return Err{invalid(what)};
  Hash32 sha256 = VASK_TRY(decode_hex32(identity.sha256));
  if (all_zero(sha256)) return Err{invalid(what)};
  return ok_void;
}

namespace {

// The key must be 64 lowercase hex digits, a valid x-only key, and none of the pinned development
// keys.
CandidateResult<void> validate_reward_key(std::string_view text, std::string_view what, const NodePins& pins) {
  Hash32 key = VASK_TRY(decode_hex32(text));
  if (!consensus::is_valid_xonly_public_key(key)) return Err{invalid(what)};
  for (const auto& development : pins.launch->development_reward_keys)
    if (key == development) return Err{invalid("known insecure development reward destination")};
  return ok_void;
}

}  // namespace

CandidateResult<void> validate_payload_for_profile(const DuzizLaunchPayload& rules, std::string_view profile_name,
                                                   const NodePins& pins) {
  if (rules.profile != profile_name) return Err{invalid("profile")};
  VASK_TRY(validate_file_identity(rules.artifacts.bank, "model bank file identity"));
  VASK_TRY(validate_file_identity(rules.artifacts.fixed_record, "fixed artifact record file identity"));
  const auto& a = rules.artifacts;
  // Compared as hex text against values derived from the pins, so the plan must use exactly
  // to_hex's spelling.
  if (a.fixed_record_version != 1 ||
      a.proof_system_digest != to_hex(consensus::brightweave_v4_proof_system_digest(*pins.consensus)) ||
      a.model_manifest_digest != to_hex(pins.consensus->v4_model_manifest_digest) ||
      a.fixed_artifact_format_digest != to_hex(consensus::brightweave_v4_fixed_artifact_format_digest()) ||
      a.fixed_artifact_record_digest != to_hex(pins.consensus->v4_fixed_artifact_record_digest))
    return Err{invalid("ProductionV4 artifact identity")};
  // The timestamp must be nonzero and leave room to add 86,400 without wrapping: UINT64_MAX -
  // 86,400 passes, one more is refused.
  if (rules.virtual_genesis_timestamp_unix_seconds == 0 ||
      rules.virtual_genesis_timestamp_unix_seconds > UINT64_MAX - kMaxFutureOffset)
    return Err{invalid("virtual genesis timestamp")};
  if (!(rules.consensus == ConsensusParameters::compiled())) return Err{invalid("consensus parameters")};
  Hash32 limit = VASK_TRY(decode_hex32(rules.proof_of_work.pow_limit));
  // A zero limit is refused before the parameter comparison.
  if (all_zero(limit) || !(rules.proof_of_work == ProofOfWorkParameters::compiled(limit)))
    return Err{invalid("proof-of-work parameters")};
  if (!(rules.monetary_policy == MonetaryPolicyParameters::compiled())) return Err{invalid("monetary policy")};
  VASK_TRY(validate_reward_key(rules.reward_destinations.steward_xonly_public_key, "steward reward destination", pins));
  VASK_TRY(
      validate_reward_key(rules.reward_destinations.community_xonly_public_key, "community reward destination", pins));
  return ok_void;
}

CandidateResult<void> MainnetLaunchPlan::validate(const NodePins& pins) const {
  if (schema != kPlanSchema) return Err{invalid("mainnet plan schema")};
  const auto& rules = payload.rules;
  VASK_TRY(validate_payload_for_profile(rules, kMainnetProfileName, pins));
  Hash32 target = VASK_TRY(decode_hex32(payload.initial_target));
  Hash32 limit = VASK_TRY(decode_hex32(rules.proof_of_work.pow_limit));
  // The initial target must be nonzero and no greater than the limit, compared as big-endian
  // 32-byte numbers.
  if (all_zero(target) || !not_above(target, limit)) return Err{invalid("mainnet initial target bounds")};
  if (payload.source_release_unix_seconds != kSourceReleaseUnixSeconds ||
      rules.virtual_genesis_timestamp_unix_seconds != kMainnetGenesisTimestamp ||
      !(payload.beacon == MainnetBeaconPolicy::compiled(*pins.beacon)) ||
      payload.minimum_transaction_fee_atoms != kMinimumTransactionFeeAtoms)
    return Err{invalid("mainnet launch policy")};
  const auto& a = rules.artifacts;
  const auto& lp = *pins.launch;
  // The bank's size and both hashes must equal the launch pins, and the fixed record is checked
  // the same way; every mismatch reports "mainnet artifact pin".
  if (a.bank.bytes != kBankBytes) return Err{invalid("mainnet artifact pin")};
  Hash32 bank_blake3 = VASK_TRY(decode_hex32(a.bank.blake3));
  Hash32 bank_sha256 = VASK_TRY(decode_hex32(a.bank.sha256));
  if (bank_blake3 != lp.bank_blake3 || bank_sha256 != lp.bank_sha256) return Err{invalid("mainnet artifact pin")};
  if (a.fixed_record.bytes != kFixedRecordBytes) return Err{invalid("mainnet artifact pin")};
  Hash32 record_blake3 = VASK_TRY(decode_hex32(a.fixed_record.blake3));
  Hash32 record_sha256 = VASK_TRY(decode_hex32(a.fixed_record.sha256));
  if (record_blake3 != lp.fixed_record_blake3 || record_sha256 != lp.fixed_record_sha256)
    return Err{invalid("mainnet artifact pin")};
  // Both the stated digest and the stated network id must re-derive from the payload; either
  // mismatch is DerivedIdentityMismatch.
  Hash32 digest = VASK_TRY(payload_digest(payload));
  Hash32 stated = VASK_TRY(decode_hex32(launch_plan_digest));
  if (digest != stated) return Err{E(K::DerivedIdentityMismatch)};
  Hash32 id = VASK_TRY(decode_hex32(network_id));
  if (id != derive(digest)) return Err{E(K::DerivedIdentityMismatch)};
  return ok_void;
}

CandidateResult<MainnetLaunchPlan> MainnetLaunchPlan::parse_pinned(ByteSpan bytes, const Hash32& expected_digest,
                                                                   const NodePins& pins) {
  // Oversized input or an all-zero expected digest is refused before any parsing.
  if (bytes.size() > kMaxPlanBytes || all_zero(expected_digest)) return Err{invalid("mainnet plan bounds or pin")};
  auto read = from_json(json::as_text(bytes));
  if (!read) return Err{E::json(std::move(read).error())};
  MainnetLaunchPlan plan = std::move(read).value();
  // A plan that parses but fails validation stops here with the validation error, so
  // NonCanonicalCandidate means valid content in a non-canonical spelling.
  std::string canonical = VASK_TRY(plan.canonical_json(pins));
  if (canonical != json::as_text(bytes)) return Err{E(K::NonCanonicalCandidate)};
  VASK_TRY(plan.validate(pins));
  Hash32 digest = VASK_TRY(decode_hex32(plan.launch_plan_digest));
  // validate has already tied the stated digest to the payload, so this ties the payload to the
  // caller's expected digest.
  if (digest != expected_digest) return Err{E(K::DerivedIdentityMismatch)};
  return plan;
}

Result<launch::VerifiedLaunchBeacon, ErrorPtr> MainnetLaunchPlan::authenticate_genesis(
    const launch::BeaconCertificate& certificate, std::uint64_t now, const NodePins& pins) const {
  // Wraps each step's typed error in a shared ErrorPtr so all three steps fit one result type.
  auto as_ptr = [](auto e) -> ErrorPtr { return share_error(std::move(e)); };
  VASK_TRY_MAP(validate(pins), as_ptr);
  Hash32 digest = VASK_TRY_MAP(decode_hex32(launch_plan_digest), as_ptr);
  return VASK_TRY_MAP(launch::verify_mainnet_launch(digest, certificate, now, *pins.beacon), as_ptr);
}

CandidateResult<NetworkProfile> MainnetLaunchPlan::profile_after_launch(const launch::VerifiedLaunchBeacon& verified,
                                                                        const NodePins& pins) const {
  VASK_TRY(validate(pins));
  Hash32 digest = VASK_TRY(decode_hex32(launch_plan_digest));
  // The verified beacon must be for this plan's digest and for the launch round.
  if (digest != verified.launch_plan_digest || verified.round != launch::kLaunchRound)
    return Err{E(K::DerivedIdentityMismatch)};
  VASK_TRY(validate(pins));
  // Starts from the compiled mainnet profile and overrides the plan-derived fields; the genesis
  // hash comes from the verified beacon.
  NetworkProfile profile = compiled_mainnet_profile(pins);
  profile.network_id = VASK_TRY(decode_hex32(network_id));
  profile.pow_limit = VASK_TRY(decode_hex32(payload.rules.proof_of_work.pow_limit));
  profile.initial_target = VASK_TRY(decode_hex32(payload.initial_target));
  profile.steward_reward_key = VASK_TRY(decode_hex32(payload.rules.reward_destinations.steward_xonly_public_key));
  profile.community_reward_key = VASK_TRY(decode_hex32(payload.rules.reward_destinations.community_xonly_public_key));
  profile.genesis_hash = verified.genesis_hash;
  return profile;
}

CandidateResult<void> MainnetLaunchPlan::validate_profile_template(const NetworkProfile& profile,
                                                                   const NodePins& pins) const {
  // Every disagreement reports the same message.
  const auto disagree = [] { return invalid("compiled mainnet profile disagrees with launch plan"); };
  VASK_TRY(validate(pins));
  if (profile.kind != kMainnetKind || profile.proof_profile != kProductionV4ProofProfile) return Err{disagree()};
  VASK_TRY(validate(pins));
  Hash32 id = VASK_TRY(decode_hex32(network_id));
  // The template must still carry an all-zero genesis hash; profile_after_launch is where the
  // verified genesis hash is filled in.
  if (id != profile.network_id || !all_zero(profile.genesis_hash) ||
      profile.genesis_timestamp != kMainnetGenesisTimestamp)
    return Err{disagree()};
  Hash32 limit = VASK_TRY(decode_hex32(payload.rules.proof_of_work.pow_limit));
  if (limit != profile.pow_limit) return Err{disagree()};
  Hash32 target = VASK_TRY(decode_hex32(payload.initial_target));
  // The profile's initial target is optional here and must be present and equal to the plan's.
  if (!profile.initial_target || *profile.initial_target != target) return Err{disagree()};
  Hash32 steward = VASK_TRY(decode_hex32(payload.rules.reward_destinations.steward_xonly_public_key));
  Hash32 community = VASK_TRY(decode_hex32(payload.rules.reward_destinations.community_xonly_public_key));
  if (steward != profile.steward_reward_key || community != profile.community_reward_key) return Err{disagree()};
  return ok_void;
}

}  // namespace vask::node
