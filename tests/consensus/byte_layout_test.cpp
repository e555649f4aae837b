// Byte layouts pinned against bytes assembled by hand from the layout tables, in both directions:
// the encoder gives the hand bytes, and the decoder turns the hand bytes into the value. Round
// trips alone cannot see two fields of the same width swapped in both the encoder and the decoder;
// every field here has its own value, so such a swap changes the bytes.
#include <gtest/gtest.h>

#include "chain_fixtures.h"
#include "consensus/block_codec.h"
#include "consensus/wire.h"

namespace vask::consensus {
namespace {

using namespace testing;

// 32 bytes first, first + 1, ..., so no two fields built from different starts are equal.
Hash32 run32(std::uint8_t first) {
  Hash32 h;
  for (int i = 0; i < 32; ++i) h[i] = static_cast<std::uint8_t>(first + i);
  return h;
}

Bytes run_bytes(std::size_t n, std::uint8_t first) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + 3 * i);
  return b;
}

// Appends little-endian integers and raw bytes, entry by entry as the tables list them.
struct Hand {
  Bytes b;
  Hand& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Hand& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Hand& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Hand& raw(ByteSpan bytes) {
    for (std::uint8_t x : bytes) b.push_back(x);
    return *this;
  }
};

// A transaction with one settlement input and no outputs: every field distinct, the two
// signatures different.
Transaction settlement_transaction() {
  InputWitness::InferenceSettlement s;
  ChannelTerms& t = s.terms;
  t.network_id = net_a();
  t.job_id = run32(0x01);
  t.customer_key = run32(0x21);
  t.provider_key = run32(0x41);
  t.model_digest = run32(0x61);
  t.runtime_digest = run32(0x81);
  t.input_digest = run32(0xa1);
  t.deposit = 0x1111'0000'0000'0001;
  t.close_fee_burn = 0x2222'0000'0000'0002;
  t.base_price = 0x3333'0000'0000'0003;
  t.input_price_per_1000 = 0x4444'0000'0000'0004;
  t.output_price_per_1000 = 0x5555'0000'0000'0005;
  t.max_input_tokens = 0x6666'0000'0000'0006;
  t.max_output_tokens = 0x7777'0000'0000'0007;
  t.output_chunk_tokens = 0x8888'0000'0000'0008;
  t.refund_height = 0x9999'0000'0000'0009;
  PaymentState& st = s.settlement.state.state;
  st.channel_id = run32(0xc1);
  st.sequence = 0x0101'0000'0000'0011;
  st.input_tokens = 0x0202'0000'0000'0012;
  st.authorized_output_tokens = 0x0303'0000'0000'0013;
  st.provider_payment = 0x0404'0000'0000'0014;
  st.customer_refund = 0x0505'0000'0000'0015;
  st.close_fee_burn = 0x0606'0000'0000'0016;
  st.previous_receipt = run32(0xe1);
  s.settlement.state.customer_signature = run_bytes(64, 0x07);
  s.settlement.provider_signature = run_bytes(64, 0x08);

  Transaction tx = empty_transaction(net_a());
  tx.version = 0x0a0b0c0d;
  tx.inputs.push_back(TxInput{OutPoint{run32(0x30), 0x01020304}, InputWitness{std::move(s)}});
  return tx;
}

// The same transaction payload, by hand: network id, version, input count, the input record
// (txid, index, witness tag 1, channel terms, payment state, customer signature, provider
// signature), output count.
Bytes settlement_transaction_by_hand() {
  Hand h;
  h.raw(net_a()).u32(0x0a0b0c0d).u32(1);
  h.raw(run32(0x30)).u32(0x01020304).u8(1);
  // Channel terms: seven 32-byte fields, then nine u64.
  h.raw(net_a()).raw(run32(0x01)).raw(run32(0x21)).raw(run32(0x41)).raw(run32(0x61)).raw(run32(0x81)).raw(run32(0xa1));
  h.u64(0x1111'0000'0000'0001).u64(0x2222'0000'0000'0002).u64(0x3333'0000'0000'0003);
  h.u64(0x4444'0000'0000'0004).u64(0x5555'0000'0000'0005).u64(0x6666'0000'0000'0006);
  h.u64(0x7777'0000'0000'0007).u64(0x8888'0000'0000'0008).u64(0x9999'0000'0000'0009);
  // Payment state: channel id, six u64, previous receipt.
  h.raw(run32(0xc1));
  h.u64(0x0101'0000'0000'0011).u64(0x0202'0000'0000'0012).u64(0x0303'0000'0000'0013);
  h.u64(0x0404'0000'0000'0014).u64(0x0505'0000'0000'0015).u64(0x0606'0000'0000'0016);
  h.raw(run32(0xe1));
  // The customer's signature first, then the provider's.
  h.raw(run_bytes(64, 0x07)).raw(run_bytes(64, 0x08));
  h.u32(0);
  return h.b;
}

TEST(ByteLayout, SettlementInputInBothDirections) {
  const Transaction tx = settlement_transaction();
  const Bytes hand = settlement_transaction_by_hand();
  ASSERT_EQ(hand.size(), 44u + 36u + 537u);  // outpoint 36, witness record with its tag 537
  ASSERT_NE(run_bytes(64, 0x07), run_bytes(64, 0x08));

  auto encoded = encode_transaction_payload(tx);
  ASSERT_TRUE(encoded.ok()) << encoded.error().debug();
  EXPECT_EQ(*encoded, hand);

  auto decoded = decode_transaction_payload(hand, net_a());
  ASSERT_TRUE(decoded.ok()) << decoded.error().debug();
  EXPECT_EQ(*decoded, tx);
  const auto& s = std::get<InputWitness::InferenceSettlement>(decoded->inputs.at(0).witness.value);
  EXPECT_EQ(s.settlement.state.customer_signature, run_bytes(64, 0x07));
  EXPECT_EQ(s.settlement.provider_signature, run_bytes(64, 0x08));
}

// A V4 block proof with five different digests, a nonce and proof bytes of their own.
BlockProof v4_block_proof() {
  BlockProof::V4 p;
  p.algorithm_version = 4;
  p.proof_version = 1;
  p.nonce = 0x0807060504030201;
  p.proof_system_digest = run32(0x10);
  p.model_manifest_digest = run32(0x40);
  p.challenge_digest = run32(0x70);
  p.final_activation_digest = run32(0xa0);
  p.work_digest = run32(0xd0);
  p.transparent_proof = run_bytes(11, 0x5a);
  return BlockProof{p};
}

// Tag 4, the block's network id, the two versions, the nonce, the proof-system, model-manifest,
// challenge, final-activation and work digests, the u32 proof length and the proof bytes.
Bytes v4_block_proof_by_hand(const Hash32& network) {
  Hand h;
  h.u8(4).raw(network).u32(4).u32(1).u64(0x0807060504030201);
  h.raw(run32(0x10)).raw(run32(0x40)).raw(run32(0x70)).raw(run32(0xa0)).raw(run32(0xd0));
  h.u32(11).raw(run_bytes(11, 0x5a));
  return h.b;
}

TEST(ByteLayout, V4BlockProofPayloadInBothDirections) {
  const Hash32 network = pins::production().first_v4_network_id;
  const BlockProof proof = v4_block_proof();
  const Bytes hand = v4_block_proof_by_hand(network);
  ASSERT_EQ(hand.size(), 213u + 11u);

  auto encoded = encode_brightweave_proof_payload(proof, network);
  ASSERT_TRUE(encoded.ok()) << encoded.error().debug();
  EXPECT_EQ(*encoded, hand);

  auto decoded = decode_brightweave_proof_payload(hand, network);
  ASSERT_TRUE(decoded.ok()) << decoded.error().debug();
  EXPECT_EQ(*decoded, proof);
}

}  // namespace
}  // namespace vask::consensus
