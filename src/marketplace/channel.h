// Inference-channel records: the terms a customer and a provider agree on, the channel's signed
// payment states and the settlement that closes it, with the settlement witness digest and the
// channel error vocabulary.
//
// Signatures are byte lists of any length here; only the consensus wire codec insists on 64.
#pragma once

#include <cstdint>
#include <string>

#include "common/blake3.h"
#include "common/bytes.h"
#include "common/error_fields.h"

namespace vask::marketplace {

struct ChannelTerms {
  Hash32 network_id{};
  Hash32 job_id{};
  Hash32 customer_key{};
  Hash32 provider_key{};
  Hash32 model_digest{};
  Hash32 runtime_digest{};
  Hash32 input_digest{};
  std::uint64_t deposit = 0;
  std::uint64_t close_fee_burn = 0;
  std::uint64_t base_price = 0;
  std::uint64_t input_price_per_1000 = 0;
  std::uint64_t output_price_per_1000 = 0;
  std::uint64_t max_input_tokens = 0;
  std::uint64_t max_output_tokens = 0;
  std::uint64_t output_chunk_tokens = 0;
  std::uint64_t refund_height = 0;

  bool operator==(const ChannelTerms&) const = default;
  // Diagnostic form: "ChannelTerms { network_id: [..], ... }".
  std::string debug() const;
};

struct PaymentState {
  Hash32 channel_id{};
  std::uint64_t sequence = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t authorized_output_tokens = 0;
  std::uint64_t provider_payment = 0;
  std::uint64_t customer_refund = 0;
  std::uint64_t close_fee_burn = 0;
  Hash32 previous_receipt{};

  bool operator==(const PaymentState&) const = default;
  std::string debug() const;
};

struct SignedPaymentState {
  PaymentState state;
  Bytes customer_signature;

  bool operator==(const SignedPaymentState&) const = default;
  std::string debug() const;
};

struct Settlement {
  SignedPaymentState state;
  Bytes provider_signature;

  bool operator==(const Settlement&) const = default;
  std::string debug() const;

  // BLAKE3 derive-key "VASK/MARKETPLACE/SETTLEMENT-WITNESS/V1" over the payment state (112 bytes),
  // then each signature behind its u64 little-endian length (customer first, then provider).
  Hash32 witness_digest() const;
};

// Byte size of the hashed (and wire) encoding of a PaymentState.
inline constexpr std::size_t kPaymentStateBytes = 112;
// Byte size of the hashed (and wire) encoding of ChannelTerms.
inline constexpr std::size_t kChannelTermsBytes = 296;

// Appends the 112-byte encoding of a payment state: channel_id, the six u64 fields little-endian,
// previous_receipt.
void append_state(Bytes& out, const PaymentState& state);
// Appends the 296-byte encoding of channel terms: the seven 32-byte fields, then the nine u64
// fields little-endian, in declaration order.
void append_channel_terms(Bytes& out, const ChannelTerms& terms);

// Feeds the 112-byte encoding of a payment state into an open hasher.
void encode_state(const PaymentState& state, Blake3& hasher);

class ChannelError final : public FieldError {
 public:
  enum class Kind : std::uint8_t {
    Terms,
    AmountOverflow,
    DepositExceeded,
    ChannelId,
    Sequence,
    InputTokens,
    OutputTokens,
    Payment,
    ReceiptLink,
    ReceiptDelivery,
    MalformedSignature,
    InvalidSignature,
    RefundLocked,
  };
  static constexpr int kKindCount = 13;

  explicit ChannelError(Kind kind);
  Kind kind() const { return kind_; }
  bool operator==(const ChannelError& o) const { return kind_ == o.kind_; }

 private:
  Kind kind_;
};

}  // namespace vask::marketplace
