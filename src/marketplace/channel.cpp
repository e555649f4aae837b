/*
 * Gives the inference-channel records their byte encodings, diagnostic text and settlement witness
 * digest. append_state and append_channel_terms fix the layouts. encode_state reuses the
 * payment-state layout to feed a hasher, and witness_digest builds on encode_state, so changing a
 * layout changes the digests too. The debug forms compose: a signed state nests its payment
 * state's text, and a settlement nests the signed state's. ChannelError takes its identifier and
 * message from a table indexed by its kind.
 */
#include "marketplace/channel.h"

#include <array>
#include <string_view>

#include "marketplace/debug_text.h"

namespace vask::marketplace {

namespace {

constexpr std::string_view kSettlementWitnessContext = "VASK/MARKETPLACE/SETTLEMENT-WITNESS/V1";

// One row per Kind, in declaration order. A kind's index is its row, so reordering either side
// swaps the texts between kinds.
constexpr std::array<VariantRow, ChannelError::kKindCount> kChannelErrorRows{{
    {"Terms", "malformed channel terms"},
    {"AmountOverflow", "amount arithmetic overflow"},
    {"DepositExceeded", "price exceeds channel deposit"},
    {"ChannelId", "channel identifier mismatch"},
    {"Sequence", "sequence must increase by exactly one"},
    {"InputTokens", "input token count changed or exceeds its limit"},
    {"OutputTokens", "output authorization is not monotonic, exceeds its limit, or exceeds one chunk"},
    {"Payment", "payment allocation does not match the signed token authorization"},
    {"ReceiptLink", "previous provider receipt is missing or mismatched"},
    {"ReceiptDelivery", "provider receipt exceeds the signed authorization"},
    {"MalformedSignature", "malformed Schnorr key or signature"},
    {"InvalidSignature", "Schnorr signature is invalid"},
    {"RefundLocked", "refund is not yet available"},
}};

}  // namespace

// The 32-byte values render as decimal byte lists and the u64 amounts as plain numbers, in
// declaration order.
std::string ChannelTerms::debug() const {
  return DebugStruct("ChannelTerms")
      .field("network_id", network_id)
      .field("job_id", job_id)
      .field("customer_key", customer_key)
      .field("provider_key", provider_key)
      .field("model_digest", model_digest)
      .field("runtime_digest", runtime_digest)
      .field("input_digest", input_digest)
      .field("deposit", deposit)
      .field("close_fee_burn", close_fee_burn)
      .field("base_price", base_price)
      .field("input_price_per_1000", input_price_per_1000)
      .field("output_price_per_1000", output_price_per_1000)
      .field("max_input_tokens", max_input_tokens)
      .field("max_output_tokens", max_output_tokens)
      .field("output_chunk_tokens", output_chunk_tokens)
      .field("refund_height", refund_height)
      .finish();
}

std::string PaymentState::debug() const {
  return DebugStruct("PaymentState")
      .field("channel_id", channel_id)
      .field("sequence", sequence)
      .field("input_tokens", input_tokens)
      .field("authorized_output_tokens", authorized_output_tokens)
      .field("provider_payment", provider_payment)
      .field("customer_refund", customer_refund)
      .field("close_fee_burn", close_fee_burn)
      .field("previous_receipt", previous_receipt)
      .finish();
}

// The nested state is rendered first and passed as finished text, so it appears as "state:
// PaymentState { ... }".
std::string SignedPaymentState::debug() const {
  return DebugStruct("SignedPaymentState")
      .field("state", state.debug())
      .field("customer_signature", ByteSpan(customer_signature))
      .finish();
}

std::string Settlement::debug() const {
  return DebugStruct("Settlement")
      .field("state", state.debug())
      .field("provider_signature", ByteSpan(provider_signature))
      .finish();
}

// Layout: a 32-byte channel_id, six u64 values of 8 bytes each (48), then a 32-byte
// previous_receipt, 112 bytes in all. For example, sequence 1 is written as 01 00 00 00 00 00 00
// 00.
void append_state(Bytes& out, const PaymentState& s) {
  put_bytes(out, s.channel_id);
  put_le<std::uint64_t>(out, s.sequence);
  put_le<std::uint64_t>(out, s.input_tokens);
  put_le<std::uint64_t>(out, s.authorized_output_tokens);
  put_le<std::uint64_t>(out, s.provider_payment);
  put_le<std::uint64_t>(out, s.customer_refund);
  put_le<std::uint64_t>(out, s.close_fee_burn);
  put_bytes(out, s.previous_receipt);
}

// Seven 32-byte fields (224 bytes), then nine u64 values (72 bytes), 296 bytes in all, each group
// in declaration order.
void append_channel_terms(Bytes& out, const ChannelTerms& t) {
  for (const Hash32* h : {&t.network_id, &t.job_id, &t.customer_key, &t.provider_key, &t.model_digest,
                          &t.runtime_digest, &t.input_digest}) {
    put_bytes(out, *h);
  }
  for (std::uint64_t v : {t.deposit, t.close_fee_burn, t.base_price, t.input_price_per_1000, t.output_price_per_1000,
                          t.max_input_tokens, t.max_output_tokens, t.output_chunk_tokens, t.refund_height}) {
    put_le<std::uint64_t>(out, v);
  }
}

// Encodes the state into one buffer sized to its 112 bytes and hands it to the hasher in a single
// update.
void encode_state(const PaymentState& state, Blake3& hasher) {
  Bytes buf;
  buf.reserve(kPaymentStateBytes);
  append_state(buf, state);
  hasher.update(buf);
}

// The derive-key context keeps this digest apart from other BLAKE3 uses of the same bytes. Each
// signature follows its own length, so a 64-byte and an empty signature cannot hash like two
// 32-byte ones: the length words 64 and 0 differ from 32 and 32.
Hash32 Settlement::witness_digest() const {
  Blake3 h = Blake3::derive_key(kSettlementWitnessContext);
  encode_state(state.state, h);
  h.update_le<std::uint64_t>(state.customer_signature.size());
  h.update(state.customer_signature);
  h.update_le<std::uint64_t>(provider_signature.size());
  h.update(provider_signature);
  return h.finalize();
}

// These errors carry no fields and no source, so two of them compare equal exactly when their
// kinds do.
ChannelError::ChannelError(Kind kind)
    : FieldError(kChannelErrorRows[static_cast<std::size_t>(kind)], {}, SourceRule::None), kind_(kind) {}

}  // namespace vask::marketplace
