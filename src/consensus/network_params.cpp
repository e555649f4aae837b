#include "consensus/network_params.h"

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>

#include <array>
#include <string_view>

namespace vask::consensus {

namespace {

struct NetworkErrorText {
  std::string_view name;
  std::string_view message;
};

constexpr std::array<NetworkErrorText, 14> kNetworkErrorTexts{{
    {"ZeroNetworkId", "network identifier must be nonzero"},
    {"UnsupportedProtocolVersion", "unsupported network protocol version"},
    {"ZeroGenesisHash", "genesis hash must be nonzero"},
    {"ZeroPowLimit", "proof-of-work limit must be nonzero"},
    {"InvalidInitialTarget", "initial work target must be nonzero and no easier than the proof-of-work limit"},
    {"ZeroFutureOffset", "maximum future timestamp offset must be nonzero"},
    {"FutureOffsetTooLarge", "maximum future timestamp offset exceeds the 24-hour implementation limit"},
    {"UnusableGenesisTimestamp", "genesis timestamp leaves no representable future timestamp range"},
    {"MonetaryPolicy", "monetary policy is invalid: "},
    {"InvalidStewardDestination", "steward destination is not a valid Schnorr public key"},
    {"InvalidCommunityDestination", "community destination is not a valid Schnorr public key"},
    {"Brightweave", "Brightweave profile is invalid: "},
    {"InvalidPowParameters", "proof-of-work parameters are invalid"},
    {"WrongPowNetwork", "proof-of-work parameters belong to another network"},
}};

}  // namespace

NetworkError NetworkError::monetary_policy(EconomicsError e) {
  NetworkError out(Kind::MonetaryPolicy);
  out.economics_ = std::make_shared<const EconomicsError>(std::move(e));
  return out;
}

NetworkError NetworkError::brightweave(BrightweaveError e) {
  NetworkError out(Kind::Brightweave);
  out.brightweave_ = std::make_shared<const BrightweaveError>(std::move(e));
  return out;
}

const Error* NetworkError::source() const {
  if (economics_) return economics_.get();
  return brightweave_.get();
}

std::string NetworkError::message() const {
  std::string text(kNetworkErrorTexts[static_cast<std::size_t>(kind_)].message);
  if (const Error* inner = source()) text += inner->message();
  return text;
}

std::string NetworkError::debug() const {
  std::string text(kNetworkErrorTexts[static_cast<std::size_t>(kind_)].name);
  if (const Error* inner = source()) text += "(" + inner->debug() + ")";
  return text;
}

bool is_valid_xonly_public_key(const Hash32& key) {
  secp256k1_xonly_pubkey parsed;
  return secp256k1_xonly_pubkey_parse(secp256k1_context_static, &parsed, key.data()) == 1;
}

}  // namespace vask::consensus
