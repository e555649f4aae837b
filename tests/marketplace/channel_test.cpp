/*
 * Tests the channel records' byte layouts and their witness digest. append_channel_terms and
 * append_state write fields in declaration order, hashes as 32 raw bytes and numbers as 8-byte
 * little-endian. Settlement::witness_digest runs blake3_derive_key under its context string over
 * the state bytes followed by each signature with its length in front. The error kinds' debug
 * names and messages are pinned in enum order, together with the diagnostic text of a Settlement.
 */
#include "marketplace/channel.h"

#include <gtest/gtest.h>

#include <numeric>

#include "common/hex.h"

namespace vask::marketplace {
namespace {

// 32 ascending bytes from first: counting(100) holds 100 to 131, so each position has its own
// value and a layout slip shows up.
Hash32 counting(std::uint8_t first) {
  Hash32 h{};
  std::iota(h.begin(), h.end(), first);
  return h;
}

Settlement sample_settlement() {
  Settlement s;
  s.state.state.channel_id = counting(1);
  s.state.state.sequence = 1;
  s.state.state.input_tokens = 2;
  s.state.state.authorized_output_tokens = 3;
  s.state.state.provider_payment = 4;
  s.state.state.customer_refund = 5;
  s.state.state.close_fee_burn = 6;
  s.state.state.previous_receipt = counting(100);
  s.state.customer_signature = Bytes(64, 7);
  // The two signatures have different lengths (64 and 63) so that the boundary case below can move
  // a byte from one to the other.
  s.provider_signature = Bytes(63, 9);
  return s;
}

TEST(Settlement, WitnessDigestMatchesIndependentlyAssembledBytes) {
  // Frozen from b3sum --derive-key over the state, then u64 64 + 64 x 0x07, u64 63 + 63 x 0x09.
  EXPECT_EQ(to_hex(sample_settlement().witness_digest()),
            "ce557022a48e0a1d4b61c5afa4c69484598482f6d7b9b156bf2f4f31a308e81a");
}

TEST(Settlement, EmptySignaturesAbsorbTwoZeroLengths) {
  Settlement s = sample_settlement();
  s.state.customer_signature.clear();
  s.provider_signature.clear();
  Bytes expected;
  append_state(expected, s.state.state);
  ASSERT_EQ(expected.size(), kPaymentStateBytes);
  // Two empty signatures add only two 8-byte zero lengths, 16 bytes in all.
  expected.insert(expected.end(), 16, 0);
  EXPECT_EQ(s.witness_digest(), blake3_derive_key("VASK/MARKETPLACE/SETTLEMENT-WITNESS/V1", expected));
}

TEST(Settlement, WitnessDigestCommitsToStateAndSignatures) {
  const Settlement base = sample_settlement();
  const Hash32 d = base.witness_digest();
  std::vector<std::pair<const char*, void (*)(Settlement&)>> changes = {
      {"customer signature byte", [](Settlement& s) { s.state.customer_signature[5] ^= 1; }},
      {"provider signature byte", [](Settlement& s) { s.provider_signature[62] ^= 1; }},
      {"customer signature length", [](Settlement& s) { s.state.customer_signature.push_back(7); }},
      // Moving a byte from one signature to the other keeps the total but not the lengths.
      {"signature boundary",
       [](Settlement& s) {
         // The customer signature drops to 63 bytes and the provider's grows to 64, so the 127
         // bytes in total are the same. Only the length prefixes tell the two cases apart.
         s.state.customer_signature.pop_back();
         s.provider_signature.insert(s.provider_signature.begin(), 7);
       }},
      {"channel_id", [](Settlement& s) { s.state.state.channel_id[0] ^= 1; }},
      {"sequence", [](Settlement& s) { s.state.state.sequence++; }},
      {"input_tokens", [](Settlement& s) { s.state.state.input_tokens++; }},
      {"authorized_output_tokens", [](Settlement& s) { s.state.state.authorized_output_tokens++; }},
      {"provider_payment", [](Settlement& s) { s.state.state.provider_payment++; }},
      {"customer_refund", [](Settlement& s) { s.state.state.customer_refund++; }},
      {"close_fee_burn", [](Settlement& s) { s.state.state.close_fee_burn++; }},
      {"previous_receipt", [](Settlement& s) { s.state.state.previous_receipt[31] ^= 1; }},
  };
  for (const auto& [what, change] : changes) {
    Settlement s = base;
    change(s);
    // Every single change must alter the digest, so each field and each signature byte is covered
    // by it.
    EXPECT_NE(s.witness_digest(), d) << what;
  }
}

TEST(ChannelEncoding, LayoutsAreFieldOrderLittleEndian) {
  ChannelTerms t;
  t.network_id = counting(0);
  t.input_digest = counting(200);
  t.deposit = 0x0102030405060708ULL;
  t.refund_height = UINT64_MAX;
  Bytes out;
  append_channel_terms(out, t);
  ASSERT_EQ(out.size(), kChannelTermsBytes);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[31], 31);
  // input_digest is the seventh hash, at 6 × 32 = 192, after six 32-byte hashes.
  EXPECT_EQ(out[6 * 32], 200);
  // The seven hashes take 224 bytes, so deposit starts at 224, and little-endian puts its low byte
  // 0x08 first.
  EXPECT_EQ(load_le<std::uint64_t>(&out[224]), t.deposit);
  EXPECT_EQ(out[224], 0x08);
  // refund_height is the ninth number, at 224 + 8 × 8 = 288.
  EXPECT_EQ(load_le<std::uint64_t>(&out[288]), UINT64_MAX);

  Bytes state;
  append_state(state, sample_settlement().state.state);
  ASSERT_EQ(state.size(), kPaymentStateBytes);
  // sequence follows the 32-byte channel_id. close_fee_burn is the sixth number, at 32 + 5 × 8 =
  // 72, and previous_receipt starts at 80 with the first byte of counting(100).
  EXPECT_EQ(load_le<std::uint64_t>(&state[32]), 1u);
  EXPECT_EQ(load_le<std::uint64_t>(&state[72]), 6u);
  EXPECT_EQ(state[80], 100);
}

TEST(ChannelError, MessagesAndDebugForms) {
  const std::vector<std::pair<std::string, std::string>> table = {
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
  };
  // The table rows follow the Kind values 0 to kKindCount − 1, so adding a kind without a row
  // fails here.
  ASSERT_EQ(table.size(), static_cast<std::size_t>(ChannelError::kKindCount));
  for (std::size_t i = 0; i < table.size(); ++i) {
    ChannelError e(static_cast<ChannelError::Kind>(i));
    EXPECT_EQ(e.debug(), table[i].first);
    EXPECT_EQ(e.message(), table[i].second);
    // No kind wraps another error, so source() is always null.
    EXPECT_EQ(e.source(), nullptr);
  }
}

TEST(ChannelRecords, DiagnosticFormNamesEveryField) {
  Settlement s;
  s.state.customer_signature = {1, 2};
  std::string zeros = "[0";
  for (int i = 1; i < 32; ++i) zeros += ", 0";
  zeros += "]";
  // The text names every field, nests the inner records, prints byte arrays as comma-separated
  // decimals, and shows an empty signature as [].
  EXPECT_EQ(s.debug(), "Settlement { state: SignedPaymentState { state: PaymentState { channel_id: " + zeros +
                           ", sequence: 0, input_tokens: 0, authorized_output_tokens: 0, provider_payment: 0, "
                           "customer_refund: 0, close_fee_burn: 0, previous_receipt: " +
                           zeros + " }, customer_signature: [1, 2] }, provider_signature: [] }");
}

}  // namespace
}  // namespace vask::marketplace
