/*
 * Builds the message rows and fields for difficulty and chain errors. An error's Kind picks its
 * row, a name and a message template. fields_of supplies the values that the template's
 * placeholders name, taken from the two stored numbers or the wrapped inner error. Factory
 * functions attach the payload for kinds that need one. The bare Kind constructor stops the
 * program for those kinds, so none of them exists without its values.
 */
#include "consensus/chain_errors.h"

#include <array>
#include <string_view>

namespace vask::consensus {

namespace {

// Indexed by the DifficultyError::Kind value, so rows must stay in enum order.
constexpr std::array<VariantRow, 4> kDifficultyRows{{
    {"ZeroPowLimit", "proof-of-work limit cannot be zero"},
    {"ZeroTarget", "header target cannot be zero"},
    {"TimestampOrder", "timestamps must be ordered oldest to newest"},
    {"WorkOverflow", "cumulative proof-of-work overflowed 512 bits"},
}};

// Indexed by the ChainError::Kind value in the same way. Templates using {0}, {expected}, {actual}
// or {required} rely on fields_of returning fields under those names.
constexpr std::array<VariantRow, ChainError::kKindCount> kChainRows{{
    {"Network", "network parameters are invalid: {0}"},
    {"Proof", "Brightweave proof failed: {0}"},
    {"InvalidV2Proof", "Brightweave v2 proof failed validation"},
    {"InvalidV3Proof", "Brightweave Dory v3 candidate proof failed validation"},
    {"InvalidV4Proof", "Brightweave v4 candidate proof failed validation"},
    {"WrongProofType", "block proof type does not match the configured proof-of-work algorithm"},
    {"PowParameterMismatch", "proof verifier identity does not match the immutable network parameters"},
    {"PreverifiedProofMismatch", "preverified proof capability does not match this exact block"},
    {"PreverificationUnavailable", "process-local proof capability entropy is unavailable"},
    {"Economics", "economics validation failed: {0}"},
    {"Channel", "inference channel validation failed: {0}"},
    {"Difficulty", "difficulty calculation failed: {0}"},
    {"UnexpectedHeight", "unexpected block height: expected {expected}, received {actual}"},
    {"WrongNetwork", "block belongs to another network"},
    {"UnsupportedBlockVersion", "unsupported block version"},
    {"UnsupportedTransactionVersion", "unsupported transaction version"},
    {"PreviousBlock", "previous block does not match the active chain tip"},
    {"StaleValidatedBlock", "validated block no longer applies to the active chain state"},
    {"UnexpectedTarget", "block target does not equal the independently derived chain target"},
    {"TimestampNotAfterMedian", "block timestamp must be greater than median time past"},
    {"TimestampTooFarInFuture", "block timestamp is too far in the future"},
    {"InvalidValidationTime", "validation time plus the configured future offset overflowed"},
    {"HeightMismatch", "block height and challenge height differ"},
    {"MerkleRoot", "transaction Merkle root mismatch"},
    {"NoInputs", "transaction has no inputs"},
    {"NoOutputs", "transaction has no outputs"},
    {"ZeroValueOutput", "zero-value outputs are not permitted"},
    {"MissingInput", "input references a missing output"},
    {"DuplicateInput", "an output is spent more than once in the block"},
    {"ImmatureInput", "input is locked until height {0}"},
    {"WrongOwner", "input public key does not own the referenced output"},
    {"WrongWitness", "input witness cannot spend the referenced output lock"},
    {"MalformedSignature", "malformed Schnorr public key or signature"},
    {"InvalidSignature", "Schnorr signature is invalid"},
    {"CreatesValue", "transaction outputs exceed transaction inputs"},
    {"FeeTooLow", "transaction fee is {actual} atoms; minimum is {required} atoms (0.1 VASK on DUZiz-1)"},
    {"AmountOverflow", "amount arithmetic overflow"},
    {"HeightExhausted", "block height leaves no representable coinbase maturity or successor height"},
    {"CoinbaseLayout", "coinbase layout or destination is invalid"},
    {"TxidCollision", "transaction id collision"},
    {"DuplicateChannel", "an inference channel identifier cannot be reused"},
    {"ChannelDeposit", "inference channel funding value does not match its signed terms"},
    {"ChannelCloseShape", "an inference channel close must have one input and its exact consensus outputs"},
    {"BlockTransactionLimit", "block contains too many transactions"},
    {"TransactionInputLimit", "transaction contains too many inputs"},
    {"TransactionOutputLimit", "transaction contains too many outputs"},
    {"BlockAggregateLimit", "block exceeds an aggregate input or output limit"},
    {"BlockSignatureLimit", "block exceeds the signature verification limit"},
    {"CoinbaseOutputLimit", "coinbase contains too many outputs"},
    {"SignatureLength", "consensus signatures must use the canonical 64-byte encoding"},
    {"BlockEncoding", "block does not have a canonical bounded wire encoding"},
}};

// Example: unexpected_height(10, 12) gives expected=10 and actual=12 for "expected {expected},
// received {actual}". Kinds without numbers show their inner error as field "0", or get no fields
// when there is none.
std::vector<Field> fields_of(ChainError::Kind kind, const ErrorPtr& inner, std::uint64_t first, std::uint64_t second) {
  using Kind = ChainError::Kind;
  switch (kind) {
    // These three kinds use only the numbers and never read inner.
    case Kind::UnexpectedHeight: return {count_field("expected", first), count_field("actual", second)};
    case Kind::ImmatureInput: return {count_field("0", first)};
    case Kind::FeeTooLow: return {count_field("required", first), count_field("actual", second)};
    default: break;
  }
  if (inner) return {error_field("0", *inner)};
  return {};
}

}  // namespace

DifficultyError::DifficultyError(Kind kind)
    : FieldError(kDifficultyRows[static_cast<std::size_t>(kind)], {}, SourceRule::None), kind_(kind) {}

// With an inner error, the source rule is Held and the error is passed on with it. first and
// second are also kept on the object.
ChainError::ChainError(Kind kind, ErrorPtr inner, std::uint64_t first, std::uint64_t second)
    : FieldError(kChainRows[static_cast<std::size_t>(kind)], fields_of(kind, inner, first, second),
                 inner ? SourceRule::Held : SourceRule::None, inner),
      kind_(kind),
      first_(first),
      second_(second) {}

// Delegates with no inner error and zero numbers. Every listed kind falls through to fatal,
// because its template or meaning needs a payload.
ChainError::ChainError(Kind kind) : ChainError(kind, nullptr, 0, 0) {
  switch (kind) {
    case Kind::Network:
    case Kind::Proof:
    case Kind::Economics:
    case Kind::Channel:
    case Kind::Difficulty:
    case Kind::UnexpectedHeight:
    case Kind::ImmatureInput:
    case Kind::FeeTooLow: fatal("this ChainError variant needs its payload");
    default: break;
  }
}

// Each wrapper moves the error into share_error and stores it as inner, with both numbers zero.
ChainError ChainError::network(NetworkError e) { return {Kind::Network, share_error(std::move(e)), 0, 0}; }
ChainError ChainError::proof(BrightweaveError e) { return {Kind::Proof, share_error(std::move(e)), 0, 0}; }
ChainError ChainError::economics(EconomicsError e) { return {Kind::Economics, share_error(std::move(e)), 0, 0}; }
ChainError ChainError::channel(marketplace::ChannelError e) { return {Kind::Channel, share_error(std::move(e)), 0, 0}; }
ChainError ChainError::difficulty(DifficultyError e) { return {Kind::Difficulty, share_error(std::move(e)), 0, 0}; }
ChainError ChainError::unexpected_height(std::uint64_t expected, std::uint64_t actual) {
  return {Kind::UnexpectedHeight, nullptr, expected, actual};
}
// The height goes into first and fills the {0} field. second stays 0.
ChainError ChainError::immature_input(std::uint64_t height) { return {Kind::ImmatureInput, nullptr, height, 0}; }
// required goes in first and actual second, the order in which fields_of names them.
ChainError ChainError::fee_too_low(std::uint64_t required, std::uint64_t actual) {
  return {Kind::FeeTooLow, nullptr, required, actual};
}

}  // namespace vask::consensus
