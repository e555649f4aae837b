#include "consensus/chain_errors.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace vask::consensus {

namespace {

struct Text {
  std::string_view name;
  std::string_view message;
};

constexpr std::array<Text, 4> kDifficultyTexts{{
    {"ZeroPowLimit", "proof-of-work limit cannot be zero"},
    {"ZeroTarget", "header target cannot be zero"},
    {"TimestampOrder", "timestamps must be ordered oldest to newest"},
    {"WorkOverflow", "cumulative proof-of-work overflowed 512 bits"},
}};

// "{}" stands for the wrapped error's message or the variant's numbers.
constexpr std::array<Text, ChainError::kKindCount> kChainTexts{{
    {"Network", "network parameters are invalid: {}"},
    {"Proof", "Brightweave proof failed: {}"},
    {"InvalidV2Proof", "Brightweave v2 proof failed validation"},
    {"InvalidV3Proof", "Brightweave Dory v3 candidate proof failed validation"},
    {"InvalidV4Proof", "Brightweave v4 candidate proof failed validation"},
    {"WrongProofType", "block proof type does not match the configured proof-of-work algorithm"},
    {"PowParameterMismatch", "proof verifier identity does not match the immutable network parameters"},
    {"PreverifiedProofMismatch", "preverified proof capability does not match this exact block"},
    {"PreverificationUnavailable", "process-local proof capability entropy is unavailable"},
    {"Economics", "economics validation failed: {}"},
    {"Channel", "inference channel validation failed: {}"},
    {"Difficulty", "difficulty calculation failed: {}"},
    {"UnexpectedHeight", "unexpected block height: expected {}, received {}"},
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
    {"ImmatureInput", "input is locked until height {}"},
    {"WrongOwner", "input public key does not own the referenced output"},
    {"WrongWitness", "input witness cannot spend the referenced output lock"},
    {"MalformedSignature", "malformed Schnorr public key or signature"},
    {"InvalidSignature", "Schnorr signature is invalid"},
    {"CreatesValue", "transaction outputs exceed transaction inputs"},
    {"FeeTooLow", "transaction fee is {} atoms; minimum is {} atoms (0.1 VASK on DUZiz-1)"},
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

}  // namespace

std::string DifficultyError::message() const {
  return std::string(kDifficultyTexts[static_cast<std::size_t>(kind_)].message);
}

std::string DifficultyError::debug() const {
  return std::string(kDifficultyTexts[static_cast<std::size_t>(kind_)].name);
}

ChainError::ChainError(Kind kind) : ChainError(kind, nullptr, 0, 0) {}

ChainError ChainError::network(NetworkError e) { return {Kind::Network, share_error(std::move(e)), 0, 0}; }
ChainError ChainError::proof(BrightweaveError e) { return {Kind::Proof, share_error(std::move(e)), 0, 0}; }
ChainError ChainError::economics(EconomicsError e) { return {Kind::Economics, share_error(std::move(e)), 0, 0}; }
ChainError ChainError::channel(marketplace::ChannelError e) {
  return {Kind::Channel, share_error(std::move(e)), 0, 0};
}
ChainError ChainError::difficulty(DifficultyError e) { return {Kind::Difficulty, share_error(std::move(e)), 0, 0}; }
ChainError ChainError::unexpected_height(std::uint64_t expected, std::uint64_t actual) {
  return {Kind::UnexpectedHeight, nullptr, expected, actual};
}
ChainError ChainError::immature_input(std::uint64_t height) { return {Kind::ImmatureInput, nullptr, height, 0}; }
ChainError ChainError::fee_too_low(std::uint64_t required, std::uint64_t actual) {
  return {Kind::FeeTooLow, nullptr, required, actual};
}

std::string ChainError::message() const {
  const std::string_view text = kChainTexts[static_cast<std::size_t>(kind_)].message;
  switch (kind_) {
    case Kind::UnexpectedHeight:
      return fmt::format(fmt::runtime(text), first_, second_);
    case Kind::ImmatureInput:
      return fmt::format(fmt::runtime(text), first_);
    case Kind::FeeTooLow:
      // The paid fee first, then the minimum.
      return fmt::format(fmt::runtime(text), second_, first_);
    default:
      break;
  }
  if (inner_) return fmt::format(fmt::runtime(text), inner_->message());
  return std::string(text);
}

std::string ChainError::debug() const {
  const std::string_view name = kChainTexts[static_cast<std::size_t>(kind_)].name;
  switch (kind_) {
    case Kind::UnexpectedHeight:
      return fmt::format("{} {{ expected: {}, actual: {} }}", name, first_, second_);
    case Kind::FeeTooLow:
      return fmt::format("{} {{ required: {}, actual: {} }}", name, first_, second_);
    case Kind::ImmatureInput:
      return fmt::format("{}({})", name, first_);
    default:
      break;
  }
  if (inner_) return fmt::format("{}({})", name, inner_->debug());
  return std::string(name);
}

}  // namespace vask::consensus
