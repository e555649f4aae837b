// Builders of chain records for the consensus tests: deterministic values and seeded random
// records that are valid for the wire codec.
#pragma once

#include <cstdint>
#include <random>

#include "consensus/block.h"

namespace vask::consensus::testing {

// A hash with all 32 bytes set to v.
inline Hash32 filled(std::uint8_t v) {
  Hash32 h;
  h.fill(v);
  return h;
}

// Two fixed network identifiers that differ from each other, used wherever a test needs a
// non-production network or a foreign one.
inline Hash32 net_a() { return filled(0xa1); }
inline Hash32 net_b() { return filled(0xb2); }

// A key-locked output with a spendable height of 0. Its encoding is 49 bytes, which the block
// tests rely on.
inline TxOutput key_output(std::uint64_t value, std::uint8_t key_byte = 0x22) {
  return TxOutput{value, OutputLock::key(filled(key_byte)), 0};
}

// Minimal terms on the given network. The digests, prices and token fields keep their defaults.
inline ChannelTerms terms_for(const Hash32& network) {
  ChannelTerms t;
  t.network_id = network;
  t.job_id = filled(3);
  t.customer_key = filled(4);
  t.provider_key = filled(5);
  t.deposit = 1000;
  t.refund_height = 77;
  return t;
}

// signature_bytes can be set to a length other than 64 to build inputs with non-canonical
// signatures.
inline TxInput key_input(std::size_t signature_bytes = 64) {
  return TxInput{OutPoint{filled(0x10), 1},
                 InputWitness{InputWitness::Key{filled(0x33), Bytes(signature_bytes, 0x44)}}};
}

// The two signature lengths can be set separately. The block tests count these inputs as two
// signature checks each.
inline TxInput settlement_input(const Hash32& network, std::size_t customer_sig = 64, std::size_t provider_sig = 64) {
  InputWitness::InferenceSettlement s;
  s.terms = terms_for(network);
  s.settlement.state.state.channel_id = filled(6);
  s.settlement.state.state.sequence = 9;
  s.settlement.state.customer_signature = Bytes(customer_sig, 0x55);
  s.settlement.provider_signature = Bytes(provider_sig, 0x66);
  return TxInput{OutPoint{filled(0x11), 2}, InputWitness{s}};
}

// The refund witness carries only the terms and no signature, so it adds no signature checks.
inline TxInput refund_input(const Hash32& network) {
  return TxInput{OutPoint{filled(0x12), 3}, InputWitness{InputWitness::InferenceRefund{terms_for(network)}}};
}

// No inputs and no outputs. The block codec still encodes and decodes such a transaction.
inline Transaction empty_transaction(const Hash32& network = net_a()) {
  Transaction tx;
  tx.network_id = network;
  tx.version = 1;
  return tx;
}

// Random records that the wire codec accepts (lists within their limits, 64-byte signatures).
class RandomChain {
 public:
  // A fixed seed gives the same sequence of records on every run.
  explicit RandomChain(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t u64() { return rng_(); }
  // Reduces modulo n, so n must be nonzero.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
  Hash32 hash() {
    Hash32 h;
    for (auto& b : h) b = static_cast<std::uint8_t>(rng_());
    return h;
  }
  Bytes bytes(std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
    return b;
  }

  TxOutput output() {
    TxOutput o;
    o.value = u64();
    // A key lock or an inference-channel lock with equal odds.
    o.lock = below(2) == 0 ? OutputLock::key(hash()) : OutputLock::inference_channel(hash());
    o.spendable_height = u64();
    return o;
  }

  ChannelTerms terms(const Hash32& network) {
    ChannelTerms t;
    t.network_id = network;
    for (Hash32* h : {&t.job_id, &t.customer_key, &t.provider_key, &t.model_digest, &t.runtime_digest, &t.input_digest})
      *h = hash();
    for (std::uint64_t* v :
         {&t.deposit, &t.close_fee_burn, &t.base_price, &t.input_price_per_1000, &t.output_price_per_1000,
          &t.max_input_tokens, &t.max_output_tokens, &t.output_chunk_tokens, &t.refund_height})
      *v = u64();
    return t;
  }

  TxInput input(const Hash32& network) {
    TxInput in;
    // The random 64-bit value is truncated to the u32 output index.
    in.previous = OutPoint{hash(), static_cast<std::uint32_t>(u64())};
    // Picks a key, settlement or refund witness with equal odds, and every signature is 64 bytes.
    switch (below(3)) {
      case 0: in.witness.value = InputWitness::Key{hash(), bytes(64)}; break;
      case 1: {
        InputWitness::InferenceSettlement s;
        s.terms = terms(network);
        auto& st = s.settlement.state.state;
        st.channel_id = hash();
        for (std::uint64_t* v : {&st.sequence, &st.input_tokens, &st.authorized_output_tokens, &st.provider_payment,
                                 &st.customer_refund, &st.close_fee_burn})
          *v = u64();
        st.previous_receipt = hash();
        s.settlement.state.customer_signature = bytes(64);
        s.settlement.provider_signature = bytes(64);
        in.witness.value = std::move(s);
        break;
      }
      default: in.witness.value = InputWitness::InferenceRefund{terms(network)};
    }
    return in;
  }

  Transaction transaction(const Hash32& network, std::uint32_t max_inputs = 6, std::uint32_t max_outputs = 6) {
    Transaction tx;
    tx.network_id = network;
    tx.version = static_cast<std::uint32_t>(u64());
    // Each count is drawn from 0 to its maximum inclusive, so a transaction may have no inputs or
    // no outputs.
    const std::uint32_t ni = below(max_inputs + 1), no = below(max_outputs + 1);
    for (std::uint32_t i = 0; i < ni; ++i) tx.inputs.push_back(input(network));
    for (std::uint32_t i = 0; i < no; ++i) tx.outputs.push_back(output());
    return tx;
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace vask::consensus::testing
