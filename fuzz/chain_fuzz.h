// The non-production network of the chain-record fuzz targets, and their seed inputs: valid
// transaction and block frames with every witness, lock and proof kind.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "consensus/block_codec.h"

namespace vask::fuzz {

// The network id that the block and peer fuzz targets pick when their first byte is even. The
// seeds encode against it whenever they do not use the production network.
inline constexpr Hash32 kChainFuzzNetwork{0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1,
                                          0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1,
                                          0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1};

// target names the fuzz target whose corpus the seed belongs to, name labels the seed within it,
// and bytes is the exact input handed to that target, including any leading choice byte.
struct ChainSeed {
  std::string target;
  std::string name;
  Bytes bytes;
};

// Builds a transaction whose three inputs carry a key witness, an inference settlement and an
// inference refund. Its two outputs carry a key lock and an inference-channel lock. The channel
// terms take the same network id as the transaction.
inline consensus::Transaction seed_transaction(const Hash32& network) {
  using namespace consensus;
  Transaction tx;
  tx.network_id = network;
  tx.version = 1;
  Hash32 h;
  h.fill(7);
  ChannelTerms terms;
  terms.network_id = network;
  terms.deposit = 1000;
  InputWitness::InferenceSettlement settle;
  settle.terms = terms;
  settle.settlement.state.state.sequence = 3;
  settle.settlement.state.customer_signature = Bytes(64, 1);
  settle.settlement.provider_signature = Bytes(64, 2);
  // The three inputs spend indices 0, 1 and 2 of the same hash, so their outpoints differ.
  tx.inputs = {TxInput{OutPoint{h, 0}, InputWitness{InputWitness::Key{h, Bytes(64, 3)}}},
               TxInput{OutPoint{h, 1}, InputWitness{settle}},
               TxInput{OutPoint{h, 2}, InputWitness{InputWitness::InferenceRefund{terms}}}};
  tx.outputs = {TxOutput{50, OutputLock::key(h), 0}, TxOutput{1000, OutputLock::inference_channel(h), 100}};
  return tx;
}

inline std::vector<ChainSeed> chain_seeds() {
  using namespace consensus;
  std::vector<ChainSeed> seeds;
  auto tx = encode_transaction(seed_transaction(kChainFuzzNetwork));
  // A seed whose encoding fails is dropped rather than aborting, so the list may hold fewer seeds.
  if (tx.ok()) seeds.push_back({"transaction_codec_fuzz", "mixed-witnesses", *tx});

  const Hash32 production = pins::production().first_v4_network_id;
  // The production network gets a V4 proof and the other network a V3 proof, so each block kind is
  // encoded under the network it is seeded for.
  for (const bool on_production : {false, true}) {
    const Hash32 network = on_production ? production : kChainFuzzNetwork;
    Block block;
    block.version = 1;
    block.challenge.network_id = network;
    block.challenge.height = 9;
    block.challenge.target.fill(0xff);
    if (on_production) {
      BlockProof::V4 proof;
      proof.nonce = 42;
      proof.transparent_proof = Bytes(64, 0x5a);
      block.proof.value = proof;
    } else {
      BlockProof::V3 proof;
      proof.algorithm_version = 2;
      proof.proof_version = 1;
      proof.structured_proof = Bytes(16, 0x33);
      block.proof.value = proof;
    }
    Hash32 key;
    key.fill(5);
    block.coinbase = Coinbase{9, {TxOutput{50, OutputLock::key(key), 109}}};
    block.transactions = {seed_transaction(network), seed_transaction(network)};
    auto frame = encode_block(block);
    if (!frame.ok()) continue;
    // The leading byte is 1 for production and 0 otherwise, matching the odd/even network choice
    // of block_codec_fuzz.
    Bytes input{static_cast<std::uint8_t>(on_production ? 1 : 0)};
    input.insert(input.end(), frame->begin(), frame->end());
    seeds.push_back({"block_codec_fuzz", on_production ? "production-v4" : "other-v3", std::move(input)});
  }
  return seeds;
}

}  // namespace vask::fuzz
