/*
 * Streams transactions, coinbases and blocks into keyed BLAKE3 hashers whose context strings keep
 * the three identifiers apart. A transaction id hashes the unsigned encoding and then every
 * witness again with signatures. The coinbase commitment binds the network id, height and outputs.
 * The block id absorbs version, challenge and proof through a DigestSink.
 */
#include "consensus/hash_encoding.h"

#include <string_view>

#include "consensus/block.h"

namespace vask::consensus {

namespace {

constexpr std::string_view kTransactionIdContext = "VASK/TRANSACTION/ID/V1";
constexpr std::string_view kCoinbaseIdContext = "VASK/COINBASE/ID/V1";
constexpr std::string_view kBlockIdContext = "VASK/BLOCK/ID/V1";

// The u64 length prefix keeps adjacent variable-length signatures unambiguous; without it, moving
// bytes from the end of one signature to the start of the next would give the same stream.
void feed_byte_string(const Bytes& bytes, Blake3& h) {
  h.update_le<std::uint64_t>(bytes.size());
  h.update(bytes);
}

}  // namespace

void encode_outputs(const std::vector<TxOutput>& outputs, Blake3& h) {
  h.update_le<std::uint64_t>(outputs.size());
  for (const TxOutput& o : outputs) {
    h.update_le<std::uint64_t>(o.value);
    h.update_le<std::uint8_t>(static_cast<std::uint8_t>(o.lock.tag()));
    h.update(o.lock.body());
    h.update_le<std::uint64_t>(o.spendable_height);
  }
}

void encode_channel_terms(const ChannelTerms& t, Blake3& h) {
  for (const Hash32* v : {&t.network_id, &t.job_id, &t.customer_key, &t.provider_key, &t.model_digest,
                          &t.runtime_digest, &t.input_digest}) {
    h.update(*v);
  }
  for (std::uint64_t v : {t.deposit, t.close_fee_burn, t.base_price, t.input_price_per_1000, t.output_price_per_1000,
                          t.max_input_tokens, t.max_output_tokens, t.output_chunk_tokens, t.refund_height}) {
    h.update_le<std::uint64_t>(v);
  }
}

void encode_witness(const InputWitness& witness, bool with_signatures, Blake3& h) {
  // The variant number goes first, so witnesses of different kinds with equal content still hash
  // differently.
  h.update_le<std::uint8_t>(static_cast<std::uint8_t>(witness.tag()));
  if (const auto* k = std::get_if<InputWitness::Key>(&witness.value)) {
    h.update(k->public_key);
    if (with_signatures) feed_byte_string(k->signature, h);
  } else if (const auto* s = std::get_if<InputWitness::InferenceSettlement>(&witness.value)) {
    encode_channel_terms(s->terms, h);
    marketplace::encode_state(s->settlement.state.state, h);
    // Only with signatures are both signatures and the settlement's witness digest absorbed, so
    // the unsigned stream does not depend on any of them.
    if (with_signatures) {
      feed_byte_string(s->settlement.state.customer_signature, h);
      feed_byte_string(s->settlement.provider_signature, h);
      h.update(s->settlement.witness_digest());
    }
  } else {
    encode_channel_terms(std::get<InputWitness::InferenceRefund>(witness.value).terms, h);
  }
}

void encode_unsigned_transaction(const Transaction& tx, Blake3& h) {
  h.update(tx.network_id);
  h.update_le<std::uint32_t>(tx.version);
  h.update_le<std::uint64_t>(tx.inputs.size());
  for (const TxInput& in : tx.inputs) {
    h.update(in.previous.txid);
    h.update_le<std::uint32_t>(in.previous.index);
    encode_witness(in.witness, false, h);
  }
  encode_outputs(tx.outputs, h);
}

Hash32 Transaction::txid() const {
  Blake3 h = Blake3::derive_key(kTransactionIdContext);
  encode_unsigned_transaction(*this, h);
  // Each witness is absorbed twice: once inside the unsigned encoding without signatures, and once
  // here with them, in input order after the outputs.
  for (const TxInput& in : inputs) encode_witness(in.witness, true, h);
  return h.finalize();
}

Hash32 Coinbase::commitment(const Hash32& network_id) const {
  Blake3 h = Blake3::derive_key(kCoinbaseIdContext);
  // Absorbing network_id ties the commitment to one network, so identical coinbases on two
  // networks commit differently.
  h.update(network_id);
  h.update_le<std::uint64_t>(height);
  encode_outputs(outputs, h);
  return h.finalize();
}

void BlockChallenge::absorb(DigestSink& sink) const {
  sink.hash(network_id);
  sink.hash(previous_block);
  sink.hash(transaction_root);
  sink.u64(height);
  sink.u64(timestamp);
  sink.hash(target);
}

Hash32 Block::block_id() const {
  Blake3Sink h(kBlockIdContext);
  // The version goes in ahead of the challenge, so blocks that differ only in version get
  // different ids.
  h.u32(version);
  challenge.absorb(h);
  proof.absorb(h);
  return h.finalize();
}

}  // namespace vask::consensus
