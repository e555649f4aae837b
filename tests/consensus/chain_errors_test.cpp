/*
 * Checks the text and debug forms of the chain validation errors. One table maps each plain
 * ChainError kind, in declaration order, to its message. The kinds that carry data are tested
 * through their own constructors: the numeric ones for their formatting, and the wrapping ones for
 * the one-level cause each exposes through source(). The file ends with the DifficultyError
 * messages and names.
 */
#include "consensus/chain_errors.h"

#include <gtest/gtest.h>

namespace vask::consensus {
namespace {

using CK = ChainError::Kind;

TEST(ChainError, EveryVariantMessageInDeclarationOrder) {
  // Indexed by the numeric value of ChainError::Kind, so adding, removing or reordering a kind
  // means editing this table to match. A nullptr entry marks a kind that carries data and is
  // tested below.
  const std::vector<const char*> plain = {
      nullptr,  // Network
      nullptr,  // Proof
      "Brightweave v2 proof failed validation",
      "Brightweave Dory v3 candidate proof failed validation",
      "Brightweave v4 candidate proof failed validation",
      "block proof type does not match the configured proof-of-work algorithm",
      "proof verifier identity does not match the immutable network parameters",
      "preverified proof capability does not match this exact block",
      "process-local proof capability entropy is unavailable",
      nullptr,  // Economics
      nullptr,  // Channel
      nullptr,  // Difficulty
      nullptr,  // UnexpectedHeight
      "block belongs to another network",
      "unsupported block version",
      "unsupported transaction version",
      "previous block does not match the active chain tip",
      "validated block no longer applies to the active chain state",
      "block target does not equal the independently derived chain target",
      "block timestamp must be greater than median time past",
      "block timestamp is too far in the future",
      "validation time plus the configured future offset overflowed",
      "block height and challenge height differ",
      "transaction Merkle root mismatch",
      "transaction has no inputs",
      "transaction has no outputs",
      "zero-value outputs are not permitted",
      "input references a missing output",
      "an output is spent more than once in the block",
      nullptr,  // ImmatureInput
      "input public key does not own the referenced output",
      "input witness cannot spend the referenced output lock",
      "malformed Schnorr public key or signature",
      "Schnorr signature is invalid",
      "transaction outputs exceed transaction inputs",
      nullptr,  // FeeTooLow
      "amount arithmetic overflow",
      "block height leaves no representable coinbase maturity or successor height",
      "coinbase layout or destination is invalid",
      "transaction id collision",
      "an inference channel identifier cannot be reused",
      "inference channel funding value does not match its signed terms",
      "an inference channel close must have one input and its exact consensus outputs",
      "block contains too many transactions",
      "transaction contains too many inputs",
      "transaction contains too many outputs",
      "block exceeds an aggregate input or output limit",
      "block exceeds the signature verification limit",
      "coinbase contains too many outputs",
      "consensus signatures must use the canonical 64-byte encoding",
      "block does not have a canonical bounded wire encoding",
  };
  // Catches a kind added without a table entry.
  ASSERT_EQ(plain.size(), static_cast<std::size_t>(ChainError::kKindCount));
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == nullptr) continue;
    ChainError e(static_cast<CK>(i));
    EXPECT_EQ(e.message(), plain[i]) << i;
    // Plain kinds wrap nothing.
    EXPECT_EQ(e.source(), nullptr) << i;
  }
  // debug() of a plain kind is its enumerator name.
  EXPECT_EQ(ChainError(CK::MerkleRoot).debug(), "MerkleRoot");
  EXPECT_EQ(ChainError(CK::BlockEncoding).debug(), "BlockEncoding");
}

TEST(ChainError, VariantsWithNumbers) {
  // The arguments are required and then actual, while the message shows actual first.
  const auto fee = ChainError::fee_too_low(10'000'000, 5);
  EXPECT_EQ(fee.message(), "transaction fee is 5 atoms; minimum is 10000000 atoms (0.1 VASK on DUZiz-1)");
  EXPECT_EQ(fee.debug(), "FeeTooLow { required: 10000000, actual: 5 }");
  const auto height = ChainError::unexpected_height(10, 11);
  EXPECT_EQ(height.message(), "unexpected block height: expected 10, received 11");
  EXPECT_EQ(height.debug(), "UnexpectedHeight { expected: 10, actual: 11 }");
  // The largest height prints in full, as shown in the next line.
  const auto immature = ChainError::immature_input(UINT64_MAX);
  EXPECT_EQ(immature.message(), "input is locked until height 18446744073709551615");
  EXPECT_EQ(immature.debug(), "ImmatureInput(18446744073709551615)");
  EXPECT_EQ(immature.source(), nullptr);
}

TEST(ChainError, WrappedErrorsAreMessageAndCause) {
  struct Case {
    ChainError e;
    const char* message;
    const char* debug;
    const char* cause;
  };
  // Each wrapper prefixes its own text to the inner message, and source() exposes the inner error,
  // which has no cause of its own.
  const std::vector<Case> cases = {
      {ChainError::difficulty(DifficultyError(DifficultyError::Kind::WorkOverflow)),
       "difficulty calculation failed: cumulative proof-of-work overflowed 512 bits", "Difficulty(WorkOverflow)",
       "cumulative proof-of-work overflowed 512 bits"},
      {ChainError::channel(marketplace::ChannelError(marketplace::ChannelError::Kind::RefundLocked)),
       "inference channel validation failed: refund is not yet available", "Channel(RefundLocked)",
       "refund is not yet available"},
      {ChainError::economics(EconomicsError::steward(1, 2)),
       "economics validation failed: coinbase steward output is 1, expected 2",
       "Economics(Steward { actual: 1, expected: 2 })", "coinbase steward output is 1, expected 2"},
      {ChainError::network(NetworkError(NetworkError::Kind::ZeroGenesisHash)),
       "network parameters are invalid: genesis hash must be nonzero", "Network(ZeroGenesisHash)",
       "genesis hash must be nonzero"},
      {ChainError::proof(BrightweaveError(BrightweaveErrorKind::UncommittedModel)),
       "Brightweave proof failed: candidate production profile has no committed model seed", "Proof(UncommittedModel)",
       "candidate production profile has no committed model seed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_EQ(c.e.debug(), c.debug);
    ASSERT_NE(c.e.source(), nullptr);
    EXPECT_EQ(c.e.source()->message(), c.cause);
    EXPECT_EQ(c.e.source()->source(), nullptr);
  }
  // A printer of cause chains shows the wrapped message twice.
  const auto nested =
      ChainError::network(NetworkError::monetary_policy(EconomicsError(EconomicsError::Kind::ZeroTailSubsidy)));
  // The NetworkError message already includes its cause, and format_chain then appends each
  // source's message, so the inner text is repeated.
  EXPECT_EQ(format_chain(nested),
            "network parameters are invalid: monetary policy is invalid: monetary policy tail subsidy must be nonzero: "
            "monetary policy is invalid: monetary policy tail subsidy must be nonzero: "
            "monetary policy tail subsidy must be nonzero");
}

TEST(DifficultyError, MessagesAndNoCause) {
  const std::vector<std::pair<const char*, const char*>> table = {
      {"ZeroPowLimit", "proof-of-work limit cannot be zero"},
      {"ZeroTarget", "header target cannot be zero"},
      {"TimestampOrder", "timestamps must be ordered oldest to newest"},
      {"WorkOverflow", "cumulative proof-of-work overflowed 512 bits"},
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The table order must match the numeric values of DifficultyError::Kind.
    DifficultyError e(static_cast<DifficultyError::Kind>(i));
    EXPECT_EQ(e.debug(), table[i].first);
    EXPECT_EQ(e.message(), table[i].second);
    EXPECT_EQ(e.source(), nullptr);
  }
}

}  // namespace
}  // namespace vask::consensus
