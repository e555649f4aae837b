// The consensus rule vocabulary: ChainError names every way a block or a transaction can break a
// consensus rule, and DifficultyError the failures of the difficulty calculation. The rules are
// checked by the node; this module fixes only the values, messages and causes of the reports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error_fields.h"
#include "consensus/economics.h"
#include "consensus/model_manifest.h"
#include "consensus/network_params.h"
#include "marketplace/channel.h"

namespace vask::consensus {

class DifficultyError final : public FieldError {
 public:
  enum class Kind : std::uint8_t { ZeroPowLimit, ZeroTarget, TimestampOrder, WorkOverflow };

  explicit DifficultyError(Kind kind);
  Kind kind() const { return kind_; }
  bool operator==(const DifficultyError& o) const { return kind_ == o.kind_; }

 private:
  Kind kind_;
};

class ChainError final : public FieldError {
 public:
  enum class Kind : std::uint8_t {
    Network,
    Proof,
    InvalidV2Proof,
    InvalidV3Proof,
    InvalidV4Proof,
    WrongProofType,
    PowParameterMismatch,
    PreverifiedProofMismatch,
    PreverificationUnavailable,
    Economics,
    Channel,
    Difficulty,
    UnexpectedHeight,
    WrongNetwork,
    UnsupportedBlockVersion,
    UnsupportedTransactionVersion,
    PreviousBlock,
    StaleValidatedBlock,
    UnexpectedTarget,
    TimestampNotAfterMedian,
    TimestampTooFarInFuture,
    InvalidValidationTime,
    HeightMismatch,
    MerkleRoot,
    NoInputs,
    NoOutputs,
    ZeroValueOutput,
    MissingInput,
    DuplicateInput,
    ImmatureInput,
    WrongOwner,
    WrongWitness,
    MalformedSignature,
    InvalidSignature,
    CreatesValue,
    FeeTooLow,
    AmountOverflow,
    HeightExhausted,
    CoinbaseLayout,
    TxidCollision,
    DuplicateChannel,
    ChannelDeposit,
    ChannelCloseShape,
    BlockTransactionLimit,
    TransactionInputLimit,
    TransactionOutputLimit,
    BlockAggregateLimit,
    BlockSignatureLimit,
    CoinbaseOutputLimit,
    SignatureLength,
    BlockEncoding,
  };
  static constexpr int kKindCount = 51;

  // Any variant that carries nothing.
  explicit ChainError(Kind kind);
  static ChainError network(NetworkError e);
  static ChainError proof(BrightweaveError e);
  static ChainError economics(EconomicsError e);
  static ChainError channel(marketplace::ChannelError e);
  static ChainError difficulty(DifficultyError e);
  static ChainError unexpected_height(std::uint64_t expected, std::uint64_t actual);
  // `height`: the height until which the spent output is locked.
  static ChainError immature_input(std::uint64_t height);
  // Both in atoms.
  static ChainError fee_too_low(std::uint64_t required, std::uint64_t actual);

  Kind kind() const { return kind_; }
  // UnexpectedHeight.
  std::uint64_t expected() const { return first_; }
  // UnexpectedHeight and FeeTooLow.
  std::uint64_t actual() const { return second_; }
  // FeeTooLow.
  std::uint64_t required() const { return first_; }
  // ImmatureInput.
  std::uint64_t height() const { return first_; }

  // The source is the wrapped error of Network, Proof, Economics, Channel and Difficulty; null
  // otherwise.

 private:
  ChainError(Kind kind, ErrorPtr inner, std::uint64_t first, std::uint64_t second);

  Kind kind_;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
};

}  // namespace vask::consensus
