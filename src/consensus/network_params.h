// A network's consensus identity (NetworkParams): validation, the consensus fingerprint, and the
// error vocabulary NetworkError; BIP-340 x-only key checks for the reward destinations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/error_fields.h"
#include "common/result.h"
#include "consensus/economics.h"
#include "consensus/model_manifest.h"
#include "consensus/pow_params.h"
#include "pins/pins.h"

namespace vask::consensus {

class NetworkError final : public FieldError {
 public:
  enum class Kind : std::uint8_t {
    ZeroNetworkId,
    UnsupportedProtocolVersion,
    ZeroGenesisHash,
    ZeroPowLimit,
    InvalidInitialTarget,
    ZeroFutureOffset,
    FutureOffsetTooLarge,
    UnusableGenesisTimestamp,
    MonetaryPolicy,
    InvalidStewardDestination,
    InvalidCommunityDestination,
    Brightweave,
    InvalidPowParameters,
    WrongPowNetwork,
  };

  // Any variant but MonetaryPolicy and Brightweave.
  explicit NetworkError(Kind kind);
  static NetworkError monetary_policy(EconomicsError e);
  static NetworkError brightweave(BrightweaveError e);

  Kind kind() const { return kind_; }
  // The wrapped error of MonetaryPolicy or Brightweave, null otherwise.
  const EconomicsError* economics_error() const {
    return kind_ == Kind::MonetaryPolicy ? static_cast<const EconomicsError*>(held().get()) : nullptr;
  }
  const BrightweaveError* brightweave_error() const {
    return kind_ == Kind::Brightweave ? static_cast<const BrightweaveError*>(held().get()) : nullptr;
  }

 private:
  NetworkError(Kind kind, ErrorPtr inner);
  Kind kind_;
};

inline constexpr std::uint32_t kNetworkProtocolVersion = 2;
inline constexpr std::uint64_t kMaxFutureOffsetSeconds = 86'400;

// One network's consensus identity. Targets are 32-byte big-endian numbers compared byte by byte.
struct NetworkParams {
  Hash32 network_id{};
  std::uint32_t network_protocol_version = 0;
  Hash32 genesis_hash{};
  std::uint64_t genesis_timestamp = 0;  // Unix seconds
  Hash32 pow_limit{};
  std::optional<Hash32> initial_target;  // absent: the proof-of-work limit
  PowParameters pow;
  MonetaryPolicy monetary_policy;
  Hash32 steward_destination{};
  Hash32 community_destination{};
  std::uint64_t maximum_future_offset_seconds = 0;

  bool operator==(const NetworkParams&) const = default;

  // Every rule but the proof-of-work parameters, first failing rule wins: network_id,
  // network_protocol_version, genesis_hash, pow_limit, the effective initial target, the future
  // offset (zero, above 86,400, overflow of genesis_timestamp + offset), the monetary policy,
  // steward_destination, community_destination.
  Result<void, NetworkError> validate_without_pow() const;
  // validate_without_pow, then the proof-of-work parameters for network_id.
  Result<void, NetworkError> validate(const pins::Pins& pins = pins::production()) const;
  // BLAKE3 derive-key "VASK/NETWORK/PARAMS/V1" over the parameters, the consensus limits of the
  // library and the network's class (production V4 or not, minimum fee or not). Exists only for
  // parameters that validate.
  Result<Hash32, NetworkError> fingerprint(const pins::Pins& pins = pins::production()) const;
};

// How a proof-of-work failure reads as a network failure: V1 keeps its BrightweaveError,
// WrongNetwork becomes WrongPowNetwork, anything else InvalidPowParameters (inner error dropped).
NetworkError network_error_from_pow(const PowError& error);

// True when the 32 bytes parse as a BIP-340 x-only secp256k1 public key: an x-coordinate below
// the field prime whose point lies on the curve.
bool is_valid_xonly_public_key(const Hash32& key);

}  // namespace vask::consensus
