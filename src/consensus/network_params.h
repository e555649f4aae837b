// A network's consensus identity (NetworkParams): validation, the consensus fingerprint, and the
// error vocabulary NetworkError; BIP-340 x-only key checks for the reward destinations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/error.h"
#include "common/result.h"
#include "consensus/economics.h"
#include "consensus/model_manifest.h"

namespace vask::consensus {

class NetworkError final : public Error {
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
  explicit NetworkError(Kind kind) : kind_(kind) {}
  static NetworkError monetary_policy(EconomicsError e);
  static NetworkError brightweave(BrightweaveError e);

  Kind kind() const { return kind_; }
  // The wrapped error of MonetaryPolicy or Brightweave, null otherwise.
  const EconomicsError* economics_error() const { return economics_.get(); }
  const BrightweaveError* brightweave_error() const { return brightweave_.get(); }

  std::string message() const override;
  std::string debug() const override;
  const Error* source() const override;

 private:
  Kind kind_;
  std::shared_ptr<const EconomicsError> economics_;
  std::shared_ptr<const BrightweaveError> brightweave_;
};

// True when the 32 bytes parse as a BIP-340 x-only secp256k1 public key: an x-coordinate below
// the field prime whose point lies on the curve.
bool is_valid_xonly_public_key(const Hash32& key);

}  // namespace vask::consensus
