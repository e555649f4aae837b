/*
 * Builds NetworkError values from a message table, checks a network's parameters, and hashes them
 * into a consensus fingerprint. validate_without_pow runs the field rules; validate adds the
 * proof-of-work rules, and fingerprint absorbs the proof-of-work parameters, both mapping failures
 * through network_error_from_pow. The fingerprint also binds the library constants and the
 * network-dependent proof size, block size and minimum fee, so changing any constant hashed here
 * changes every network's fingerprint.
 */
#include "consensus/network_params.h"

#include "consensus/block_codec.h"

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>

#include <string_view>

namespace vask::consensus {

namespace {

// Rows follow NetworkError::Kind order because network_row indexes by the enum value; the
// static_assert below checks only the count.
constexpr VariantRow kNetworkErrorRows[] = {
    {"ZeroNetworkId", "network identifier must be nonzero"},
    {"UnsupportedProtocolVersion", "unsupported network protocol version"},
    {"ZeroGenesisHash", "genesis hash must be nonzero"},
    {"ZeroPowLimit", "proof-of-work limit must be nonzero"},
    {"InvalidInitialTarget", "initial work target must be nonzero and no easier than the proof-of-work limit"},
    {"ZeroFutureOffset", "maximum future timestamp offset must be nonzero"},
    {"FutureOffsetTooLarge", "maximum future timestamp offset exceeds the 24-hour implementation limit"},
    {"UnusableGenesisTimestamp", "genesis timestamp leaves no representable future timestamp range"},
    {"MonetaryPolicy", "monetary policy is invalid: {0}"},
    {"InvalidStewardDestination", "steward destination is not a valid Schnorr public key"},
    {"InvalidCommunityDestination", "community destination is not a valid Schnorr public key"},
    {"Brightweave", "Brightweave profile is invalid: {0}"},
    {"InvalidPowParameters", "proof-of-work parameters are invalid"},
    {"WrongPowNetwork", "proof-of-work parameters belong to another network"},
};
static_assert(std::size(kNetworkErrorRows) == static_cast<std::size_t>(NetworkError::Kind::WrongPowNetwork) + 1);

const VariantRow& network_row(NetworkError::Kind kind) { return kNetworkErrorRows[static_cast<std::size_t>(kind)]; }

}  // namespace

// MonetaryPolicy and Brightweave have a {0} placeholder, so they are refused here and built only
// by the factories that pass the inner error.
NetworkError::NetworkError(Kind kind) : FieldError(network_row(kind), {}, SourceRule::None), kind_(kind) {
  if (kind == Kind::MonetaryPolicy || kind == Kind::Brightweave) fatal("NetworkError variant needs its wrapped error");
}

NetworkError::NetworkError(Kind kind, ErrorPtr inner)
    : FieldError(network_row(kind), {error_field("0", *inner)}, SourceRule::Held, inner), kind_(kind) {}

NetworkError NetworkError::monetary_policy(EconomicsError e) {
  return {Kind::MonetaryPolicy, share_error(std::move(e))};
}

NetworkError NetworkError::brightweave(BrightweaveError e) { return {Kind::Brightweave, share_error(std::move(e))}; }

// Only parsing is needed, so the library's static context is used; the parsed key is discarded and
// only the success result matters.
bool is_valid_xonly_public_key(const Hash32& key) {
  secp256k1_xonly_pubkey parsed;
  return secp256k1_xonly_pubkey_parse(secp256k1_context_static, &parsed, key.data()) == 1;
}

}  // namespace vask::consensus

namespace vask::consensus {

namespace {

// The marker strings are hashed only when their optional value is present, so a network with an
// initial target or a fee feeds a different byte sequence than one without.
constexpr std::string_view kFingerprintContext = "VASK/NETWORK/PARAMS/V1";
constexpr std::string_view kInitialTargetMarker = "VASK/INITIAL-WORK-TARGET/V1";
constexpr std::string_view kMinimumFeeMarker = "VASK/MINIMUM-TRANSACTION-FEE/V1";

// Consensus limits fixed in the library, bound into every fingerprint.
constexpr std::uint64_t kMedianTimeWindow = 11;
constexpr std::uint64_t kDgwWindow = 180;
constexpr std::uint32_t kBlockVersion = 1;
constexpr std::uint32_t kTransactionVersion = 1;
constexpr std::uint64_t kCoinbaseMaturityBlocks = 100;
constexpr std::uint64_t kTargetSpacingSeconds = 60;

}  // namespace

// Only V1 keeps its inner error, and only when the carried error is a BrightweaveError; a V1
// failure carrying anything else becomes InvalidPowParameters.
NetworkError network_error_from_pow(const PowError& error) {
  switch (error.kind()) {
    case PowErrorKind::V1:
      if (const auto* inner = dynamic_cast<const BrightweaveError*>(error.carried().get())) {
        return NetworkError::brightweave(*inner);
      }
      return NetworkError(NetworkError::Kind::InvalidPowParameters);
    case PowErrorKind::WrongNetwork: return NetworkError(NetworkError::Kind::WrongPowNetwork);
    default: return NetworkError(NetworkError::Kind::InvalidPowParameters);
  }
}

Result<void, NetworkError> NetworkParams::validate_without_pow() const {
  using K = NetworkError::Kind;
  if (pins::all_zero(network_id)) return Err{NetworkError(K::ZeroNetworkId)};
  if (network_protocol_version != kNetworkProtocolVersion) return Err{NetworkError(K::UnsupportedProtocolVersion)};
  if (pins::all_zero(genesis_hash)) return Err{NetworkError(K::ZeroGenesisHash)};
  if (pins::all_zero(pow_limit)) return Err{NetworkError(K::ZeroPowLimit)};
  // An absent initial target stands for pow_limit itself, which passes the comparison because
  // equality is allowed.
  const Hash32& effective = initial_target ? *initial_target : pow_limit;
  // Lexicographic order of unsigned bytes is the order of the big-endian numbers.
  if (pins::all_zero(effective) || effective > pow_limit) return Err{NetworkError(K::InvalidInitialTarget)};
  if (maximum_future_offset_seconds == 0) return Err{NetworkError(K::ZeroFutureOffset)};
  if (maximum_future_offset_seconds > kMaxFutureOffsetSeconds) return Err{NetworkError(K::FutureOffsetTooLarge)};
  // Written as a subtraction so the check itself cannot overflow: with an offset of 86,400,
  // genesis_timestamp may be at most UINT64_MAX − 86,400.
  if (genesis_timestamp > UINT64_MAX - maximum_future_offset_seconds) {
    return Err{NetworkError(K::UnusableGenesisTimestamp)};
  }
  auto policy = monetary_policy.validate();
  if (!policy.ok()) return Err{NetworkError::monetary_policy(std::move(policy).error())};
  if (!is_valid_xonly_public_key(steward_destination)) return Err{NetworkError(K::InvalidStewardDestination)};
  if (!is_valid_xonly_public_key(community_destination)) return Err{NetworkError(K::InvalidCommunityDestination)};
  return ok_void;
}

Result<void, NetworkError> NetworkParams::validate(const pins::Pins& pins) const {
  // The rules without proof of work run first, so their errors win.
  VASK_TRY(validate_without_pow());
  VASK_TRY_MAP(pow.validate(network_id, pins), network_error_from_pow);
  return ok_void;
}

Result<Hash32, NetworkError> NetworkParams::fingerprint(const pins::Pins& pins) const {
  // pow.validate is not called here; failures from pow.absorb map through network_error_from_pow.
  VASK_TRY(validate_without_pow());
  Blake3Sink h(kFingerprintContext);
  h.hash(network_id);
  h.u32(network_protocol_version);
  h.hash(genesis_hash);
  h.u64(genesis_timestamp);
  h.hash(pow_limit);
  if (initial_target) {
    h.bytes(as_bytes(kInitialTargetMarker));
    h.hash(*initial_target);
  }
  // The order of every h call is part of the fingerprint, so moving any field, this one included,
  // changes every fingerprint.
  VASK_TRY_MAP(pow.absorb(network_id, h, pins), network_error_from_pow);
  h.u64(monetary_policy.initial_subsidy);
  h.u64(monetary_policy.tail_height);
  h.u64(monetary_policy.tail_subsidy);
  // Each percentage is a single byte and is hashed as one byte.
  h.bytes(ByteSpan(&monetary_policy.steward_percent, 1));
  h.bytes(ByteSpan(&monetary_policy.community_percent, 1));
  h.hash(steward_destination);
  h.hash(community_destination);
  h.u64(maximum_future_offset_seconds);

  // Library constants follow; none of them comes from the parameters.
  h.u64(kMedianTimeWindow);
  h.u64(kMaxBlockTransactions);
  h.u64(kMaxTransactionInputs);
  h.u64(kMaxTransactionOutputs);
  h.u64(kMaxBlockAggregateInputs);
  h.u64(kMaxBlockAggregateOutputs);
  h.u64(kMaxBlockSignatureChecks);
  h.u64(kMaxCoinbaseOutputs);
  h.u64(kConsensusSignatureBytes);
  h.u64(kDgwWindow);
  h.u64(kWireHeaderBytes);
  h.u64(kMaxTransactionBytes);
  // These two limits depend on network_id and the pins.
  h.u64(max_proof_bytes_for_network(network_id, pins));
  h.u64(max_block_bytes_for_network(network_id, pins));
  h.u32(kBlockVersion);
  h.u32(kTransactionVersion);
  h.u64(kCoinbaseMaturityBlocks);
  h.u64(kTargetSpacingSeconds);
  h.u16(kWireVersion);

  const std::uint64_t fee = minimum_transaction_fee(network_id, pins);
  // A zero fee adds nothing to the hash, so a fee-free network hashes as if the field did not
  // exist.
  if (fee != 0) {
    h.bytes(as_bytes(kMinimumFeeMarker));
    h.u64(fee);
  }
  return h.finalize();
}

}  // namespace vask::consensus
