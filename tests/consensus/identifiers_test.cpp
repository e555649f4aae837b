// Identifiers and the Merkle root, checked against preimages assembled here byte by byte.
#include <gtest/gtest.h>

#include "chain_fixtures.h"
#include "common/hex.h"
#include "consensus/hash_encoding.h"
#include "consensus/merkle.h"

namespace vask::consensus {
namespace {

using namespace testing;

// Every identifier built in this file is a BLAKE3 derive-key hash under a context string.
Hash32 derive(std::string_view context, const Bytes& data) { return blake3_derive_key(context, data); }

void put_hash(Bytes& b, const Hash32& h) { put_bytes(b, h); }

// Seven 32-byte hashes, then nine u64 fields: 7·32 + 9·8 = 296 bytes, the size asserted in the
// transaction test.
Bytes terms_bytes(const ChannelTerms& t) {
  Bytes b;
  for (const Hash32* h : {&t.network_id, &t.job_id, &t.customer_key, &t.provider_key, &t.model_digest,
                          &t.runtime_digest, &t.input_digest})
    put_hash(b, *h);
  for (std::uint64_t v : {t.deposit, t.close_fee_burn, t.base_price, t.input_price_per_1000, t.output_price_per_1000,
                          t.max_input_tokens, t.max_output_tokens, t.output_chunk_tokens, t.refund_height})
    put_le<std::uint64_t>(b, v);
  return b;
}

// A u64 count, then for each output its value, one tag byte from the lock variant's index, the
// 32-byte lock body and the u64 spendable height: 8 + 1 + 32 + 8 = 49 bytes.
Bytes outputs_bytes(const std::vector<TxOutput>& outs) {
  Bytes b;
  put_le<std::uint64_t>(b, outs.size());
  for (const auto& o : outs) {
    put_le<std::uint64_t>(b, o.value);
    b.push_back(static_cast<std::uint8_t>(o.lock.value.index()));
    put_hash(b, o.lock.body());
    put_le<std::uint64_t>(b, o.spendable_height);
  }
  return b;
}

// The preimage walks the inputs twice. First come the outpoints with their witness tags and
// unsigned data, then the outputs, then each witness again with its signatures.
TEST(TransactionId, CommitsToUnsignedThenSignedWitnesses) {
  Transaction tx = empty_transaction(net_a());
  tx.version = 7;
  tx.inputs = {key_input(64), settlement_input(net_a()), refund_input(net_a())};
  tx.outputs = {key_output(5, 0x21), TxOutput{9, OutputLock::inference_channel(filled(0x31)), 44}};

  const auto& key = std::get<InputWitness::Key>(tx.inputs[0].witness.value);
  const auto& settle = std::get<InputWitness::InferenceSettlement>(tx.inputs[1].witness.value);
  const auto& refund = std::get<InputWitness::InferenceRefund>(tx.inputs[2].witness.value);
  Bytes state;
  // The channel state bytes go into both passes of the settlement input.
  marketplace::append_state(state, settle.settlement.state.state);

  Bytes pre;
  put_hash(pre, tx.network_id);
  put_le<std::uint32_t>(pre, 7);
  // Version 7 and the input count 3 follow the network id.
  put_le<std::uint64_t>(pre, 3);
  // Unsigned inputs.
  put_hash(pre, tx.inputs[0].previous.txid);
  put_le<std::uint32_t>(pre, tx.inputs[0].previous.index);
  pre.push_back(0);
  put_hash(pre, key.public_key);
  put_hash(pre, tx.inputs[1].previous.txid);
  put_le<std::uint32_t>(pre, tx.inputs[1].previous.index);
  // Tag 1 marks the settlement input. Its unsigned part holds terms and state but no signatures.
  pre.push_back(1);
  put_bytes(pre, terms_bytes(settle.terms));
  put_bytes(pre, state);
  put_hash(pre, tx.inputs[2].previous.txid);
  put_le<std::uint32_t>(pre, tx.inputs[2].previous.index);
  pre.push_back(2);
  put_bytes(pre, terms_bytes(refund.terms));
  put_bytes(pre, outputs_bytes(tx.outputs));
  // Signed witnesses.
  pre.push_back(0);
  put_hash(pre, key.public_key);
  put_le<std::uint64_t>(pre, 64);
  put_bytes(pre, key.signature);
  pre.push_back(1);
  put_bytes(pre, terms_bytes(settle.terms));
  put_bytes(pre, state);
  put_le<std::uint64_t>(pre, 64);
  put_bytes(pre, settle.settlement.state.customer_signature);
  put_le<std::uint64_t>(pre, 64);
  put_bytes(pre, settle.settlement.provider_signature);
  // The settlement ends with its witness digest, after both length-prefixed signatures.
  put_hash(pre, settle.settlement.witness_digest());
  pre.push_back(2);
  // The refund witness has no signatures, so it contributes only its terms in each pass.
  put_bytes(pre, terms_bytes(refund.terms));

  // An 8-byte count plus two 49-byte outputs.
  EXPECT_EQ(outputs_bytes(tx.outputs).size(), 8u + 2 * 49);
  EXPECT_EQ(terms_bytes(refund.terms).size(), 296u);
  EXPECT_EQ(tx.txid(), derive("VASK/TRANSACTION/ID/V1", pre));
}

TEST(TransactionId, EmptyKeySignatureFeedsAZeroLength) {
  Transaction tx = empty_transaction(net_a());
  tx.inputs = {key_input(0)};
  const auto& key = std::get<InputWitness::Key>(tx.inputs[0].witness.value);
  Bytes pre;
  put_hash(pre, tx.network_id);
  put_le<std::uint32_t>(pre, 1);
  put_le<std::uint64_t>(pre, 1);
  put_hash(pre, tx.inputs[0].previous.txid);
  put_le<std::uint32_t>(pre, tx.inputs[0].previous.index);
  pre.push_back(0);
  put_hash(pre, key.public_key);
  // With no outputs, this u64 0 is the output count from the outputs section.
  put_le<std::uint64_t>(pre, 0);
  pre.push_back(0);
  put_hash(pre, key.public_key);
  // Eight zero bytes: the u64 length 0 of the empty signature, with no signature bytes after it.
  pre.insert(pre.end(), 8, 0);
  EXPECT_EQ(tx.txid(), derive("VASK/TRANSACTION/ID/V1", pre));
}

// Each mutation is applied to a copy and must change the txid. Removing the last signature byte
// also changes the length prefix.
TEST(TransactionId, ChangesWithEverySignatureByteAndLength) {
  Transaction tx = empty_transaction(net_a());
  tx.inputs = {key_input(64), settlement_input(net_a())};
  const Hash32 id = tx.txid();
  std::vector<std::pair<const char*, void (*)(Transaction&)>> changes = {
      {"key signature byte",
       [](Transaction& t) { std::get<InputWitness::Key>(t.inputs[0].witness.value).signature[63] ^= 1; }},
      {"key signature length",
       [](Transaction& t) { std::get<InputWitness::Key>(t.inputs[0].witness.value).signature.pop_back(); }},
      {"customer signature byte",
       [](Transaction& t) {
         std::get<InputWitness::InferenceSettlement>(t.inputs[1].witness.value)
             .settlement.state.customer_signature[0] ^= 1;
       }},
      {"provider signature byte",
       [](Transaction& t) {
         std::get<InputWitness::InferenceSettlement>(t.inputs[1].witness.value).settlement.provider_signature[9] ^= 1;
       }},
      {"terms",
       [](Transaction& t) {
         std::get<InputWitness::InferenceSettlement>(t.inputs[1].witness.value).terms.base_price++;
       }},
      {"outpoint index", [](Transaction& t) { t.inputs[0].previous.index++; }},
      {"version", [](Transaction& t) { t.version++; }},
  };
  for (const auto& [what, change] : changes) {
    Transaction t = tx;
    change(t);
    EXPECT_NE(t.txid(), id) << what;
  }
}

// The coinbase preimage is the network id, the u64 height 12 and the outputs block. Because the
// network id is included, the same coinbase commits differently on another network.
TEST(CoinbaseCommitment, NetworkHeightAndOutputs) {
  Coinbase cb{12, {key_output(50), key_output(7, 0x44)}};
  Bytes pre;
  put_hash(pre, net_a());
  put_le<std::uint64_t>(pre, 12);
  put_bytes(pre, outputs_bytes(cb.outputs));
  EXPECT_EQ(cb.commitment(net_a()), derive("VASK/COINBASE/ID/V1", pre));
  EXPECT_NE(cb.commitment(net_b()), cb.commitment(net_a()));
}

// Reference hashes for the tree: a leaf hashes its value, an inner node hashes left||right, and
// the root hashes the u64 leaf count followed by the top node.
Hash32 leaf(const Hash32& v) { return derive("VASK/MERKLE/LEAF/V1", Bytes(v.begin(), v.end())); }
Hash32 node(const Hash32& l, const Hash32& r) {
  Bytes b(l.begin(), l.end());
  put_hash(b, r);
  return derive("VASK/MERKLE/NODE/V1", b);
}
Hash32 root(std::uint64_t n, const Hash32& top) {
  Bytes b;
  put_le<std::uint64_t>(b, n);
  put_hash(b, top);
  return derive("VASK/TRANSACTION-MERKLE/ROOT/V2", b);
}

TEST(MerkleRoot, StatedShapes) {
  const Hash32 a = filled(1), b = filled(2), c = filled(3), d = filled(4), e = filled(5);
  // An empty list uses the leaf hash of zero bytes as its top, under count 0.
  EXPECT_EQ(merkle_root({}), root(0, derive("VASK/MERKLE/LEAF/V1", {})));
  EXPECT_EQ(merkle_root(std::vector<Hash32>{a}), root(1, leaf(a)));
  EXPECT_EQ(merkle_root(std::vector<Hash32>{a, b}), root(2, node(leaf(a), leaf(b))));

  // With three leaves the last one is repeated to fill the pair. So a,b,c and a,b,c,c share a top,
  // and only the count in the root tells them apart.
  const Hash32 top3 = node(node(leaf(a), leaf(b)), node(leaf(c), leaf(c)));
  const Hash32 abc = merkle_root(std::vector<Hash32>{a, b, c});
  const Hash32 abcc = merkle_root(std::vector<Hash32>{a, b, c, c});
  EXPECT_EQ(abc, root(3, top3));
  EXPECT_EQ(abcc, root(4, top3));
  EXPECT_NE(abc, abcc);

  // Five values: the odd level of three nodes repeats its last node too.
  const Hash32 ee = node(leaf(e), leaf(e));
  // The root count stays 5 even though the padded level holds six leaves.
  const Hash32 top5 = node(node(node(leaf(a), leaf(b)), node(leaf(c), leaf(d))), node(ee, ee));
  EXPECT_EQ(merkle_root(std::vector<Hash32>{a, b, c, d, e}), root(5, top5));
}

// The coinbase commitment is always the first leaf, followed by the txids in block order, so
// swapping two transactions changes the root.
TEST(MerkleRoot, TransactionRootStartsWithTheCoinbase) {
  Coinbase cb{3, {key_output(1)}};
  EXPECT_EQ(transaction_root(net_a(), cb, {}), merkle_root(std::vector<Hash32>{cb.commitment(net_a())}));
  Transaction t1 = empty_transaction(net_a()), t2 = empty_transaction(net_a());
  t2.version = 2;
  EXPECT_EQ(transaction_root(net_a(), cb, {t1, t2}),
            merkle_root(std::vector<Hash32>{cb.commitment(net_a()), t1.txid(), t2.txid()}));
  EXPECT_NE(transaction_root(net_a(), cb, {t1, t2}), transaction_root(net_a(), cb, {t2, t1}));
}

// A block with a V4 proof whose digests are filled with 0x41 through 0x45 and whose transparent
// proof is three bytes. Its algorithm and proof versions are not set here.
Block sample_block() {
  Block blk;
  blk.version = 1;
  blk.challenge = BlockChallenge{net_a(), filled(7), filled(8), 100, 1'700'000'000, filled(0x0f)};
  BlockProof::V4 p;
  p.nonce = 0x1122334455667788ULL;
  p.proof_system_digest = filled(0x41);
  p.model_manifest_digest = filled(0x42);
  p.challenge_digest = filled(0x43);
  p.final_activation_digest = filled(0x44);
  p.work_digest = filled(0x45);
  p.transparent_proof = Bytes{1, 2, 3};
  blk.proof.value = p;
  blk.coinbase = Coinbase{100, {key_output(50)}};
  return blk;
}

TEST(BlockId, HeaderThenProofAbsorption) {
  const Block blk = sample_block();
  Bytes pre;
  // The header is version, three 32-byte hashes, height, timestamp and target: 4 + 96 + 8 + 8 + 32
  // = 148 bytes.
  put_le<std::uint32_t>(pre, 1);
  put_hash(pre, blk.challenge.network_id);
  put_hash(pre, blk.challenge.previous_block);
  put_hash(pre, blk.challenge.transaction_root);
  put_le<std::uint64_t>(pre, 100);
  put_le<std::uint64_t>(pre, 1'700'000'000);
  put_hash(pre, blk.challenge.target);
  ASSERT_EQ(pre.size(), 148u);
  // The proof part is the u16 variant tag 4, then the u32 values 4 and 1 the V4 variant feeds
  // although sample_block never sets them, the nonce, five digests and the length-prefixed proof.
  put_le<std::uint16_t>(pre, 4);
  put_le<std::uint32_t>(pre, 4);
  put_le<std::uint32_t>(pre, 1);
  put_le<std::uint64_t>(pre, 0x1122334455667788ULL);
  for (std::uint8_t v = 0x41; v <= 0x45; ++v) put_hash(pre, filled(v));
  put_le<std::uint64_t>(pre, 3);
  put_bytes(pre, Bytes{1, 2, 3});
  EXPECT_EQ(blk.block_id(), derive("VASK/BLOCK/ID/V1", pre));
}

TEST(BlockId, IgnoresBodyButNotProofOrHeader) {
  const Block blk = sample_block();
  const Hash32 id = blk.block_id();

  // Extra coinbase outputs and transactions leave the id unchanged; the body reaches the id only
  // through challenge.transaction_root, which is not recomputed here.
  Block body = blk;
  body.coinbase.outputs.push_back(key_output(1));
  body.transactions.push_back(empty_transaction(net_a()));
  EXPECT_EQ(body.block_id(), id);

  // Clearing the proof still changes the id, because its length prefix drops from 3 to 0.
  std::vector<std::pair<const char*, void (*)(Block&)>> changes = {
      {"version", [](Block& b) { b.version = 2; }},
      {"previous block", [](Block& b) { b.challenge.previous_block[0] ^= 1; }},
      {"timestamp", [](Block& b) { b.challenge.timestamp++; }},
      {"target", [](Block& b) { b.challenge.target[31] ^= 1; }},
      {"nonce", [](Block& b) { std::get<BlockProof::V4>(b.proof.value).nonce++; }},
      {"proof byte", [](Block& b) { std::get<BlockProof::V4>(b.proof.value).transparent_proof[2] ^= 1; }},
      {"empty proof", [](Block& b) { std::get<BlockProof::V4>(b.proof.value).transparent_proof.clear(); }},
  };
  for (const auto& [what, change] : changes) {
    Block b = blk;
    change(b);
    EXPECT_NE(b.block_id(), id) << what;
  }
}

TEST(BlockProofAbsorb, EveryVariantFeedsItsTagAndFields) {
  // Captures the exact bytes a proof variant feeds into a sink.
  auto absorbed = [](const BlockProof& p) {
    RecordingSink sink;
    p.absorb(sink);
    return sink.recorded();
  };
  BlockProof::V1 v1;
  v1.algorithm_version = 1;
  v1.model_version = 2;
  v1.nonce = 3;
  v1.model_root = filled(4);
  v1.output_digest = filled(5);
  v1.work_digest = filled(6);
  Bytes e1;
  // V1 stream: u16 tag 1, the algorithm and model versions as u32, the nonce, then three hashes.
  put_le<std::uint16_t>(e1, 1);
  put_le<std::uint32_t>(e1, 1);
  put_le<std::uint32_t>(e1, 2);
  put_le<std::uint64_t>(e1, 3);
  for (std::uint8_t v : {4, 5, 6}) put_hash(e1, filled(v));
  EXPECT_EQ(absorbed(BlockProof{v1}), e1);

  BlockProof::V2 v2;
  v2.algorithm_version = 2;
  v2.proof_version = 1;
  v2.nonce = 9;
  v2.model_manifest_digest = filled(1);
  v2.challenge_digest = filled(2);
  v2.final_activation_digest = filled(3);
  v2.work_digest = filled(4);
  Bytes e2;
  put_le<std::uint16_t>(e2, 2);
  put_le<std::uint32_t>(e2, 2);
  put_le<std::uint32_t>(e2, 1);
  put_le<std::uint64_t>(e2, 9);
  for (std::uint8_t v : {1, 2, 3, 4}) put_hash(e2, filled(v));
  EXPECT_EQ(absorbed(BlockProof{v2}), e2);

  BlockProof::V3 v3;
  v3.algorithm_version = 2;
  v3.proof_version = 1;
  v3.nonce = 9;
  v3.model_manifest_digest = filled(1);
  v3.challenge_digest = filled(2);
  v3.final_activation_digest = filled(3);
  v3.work_digest = filled(4);
  v3.structured_proof = {0xaa, 0xbb};
  // V3 is the V2 stream with a new tag and a length-prefixed structured proof appended.
  // Overwriting byte 0 works because the little-endian u16 tag stores its low byte first.
  Bytes e3 = e2;
  e3[0] = 3;
  put_le<std::uint64_t>(e3, 2);
  put_bytes(e3, Bytes{0xaa, 0xbb});
  EXPECT_EQ(absorbed(BlockProof{v3}), e3);

  // An empty V4 proof feeds the length 0 and no bytes.
  BlockProof::V4 v4;
  Bytes e4;
  put_le<std::uint16_t>(e4, 4);
  // A default-constructed V4 still feeds 4 and 1 after its tag.
  put_le<std::uint32_t>(e4, 4);
  put_le<std::uint32_t>(e4, 1);
  put_le<std::uint64_t>(e4, 0);
  // Five all-zero digests, then the u64 proof length 0. The u64 just above is the default nonce 0.
  e4.insert(e4.end(), 5 * 32 + 8, 0);
  EXPECT_EQ(absorbed(BlockProof{v4}), e4);
}

}  // namespace
}  // namespace vask::consensus
