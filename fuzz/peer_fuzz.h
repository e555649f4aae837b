// Seed inputs of the peer frame fuzz target: one valid frame of every message kind, the
// compressed block kinds included, each behind the network-choice byte of the target.
#pragma once

#include <string>
#include <vector>

#include "chain_fuzz.h"
#include "consensus/merkle.h"
#include "node/peer_message.h"

namespace vask::fuzz {

// Encodes one frame per listed message on the fuzz network, all with sequence 3. Any message that
// fails to encode is skipped.
inline std::vector<ChainSeed> peer_seeds() {
  using namespace node;
  using M = PeerMessage;
  const Hash32 net = kChainFuzzNetwork;
  Hash32 a, b, c;
  // Three distinct hashes fill every id and digest field, so the fields can be told apart in a
  // frame.
  a.fill(1), b.fill(2), c.fill(3);

  Hello hello;
  hello.network_id = net;
  hello.consensus_fingerprint = a;
  hello.node_nonce = b;
  hello.tip_id = c;
  hello.tip_height = 5;

  consensus::Block block;
  block.version = 1;
  block.challenge.network_id = net;
  block.challenge.height = 9;
  block.challenge.target.fill(0xff);
  consensus::BlockProof::V3 proof;
  proof.algorithm_version = 2;
  proof.proof_version = 1;
  proof.structured_proof = Bytes(16, 0x33);
  block.proof.value = proof;
  block.coinbase = consensus::Coinbase{9, {consensus::TxOutput{50, consensus::OutputLock::key(a), 109}}};
  block.transactions = {seed_transaction(net)};
  // The root is computed after the coinbase and transactions are set, so the seeded block's
  // challenge commits to its own contents.
  block.challenge.transaction_root = consensus::transaction_root(net, block.coinbase, block.transactions);

  MiningTemplate tmpl;
  tmpl.challenge = block.challenge;
  // The template starts from a copy of the block's challenge. Its root is recomputed below because
  // its coinbase differs, so the copied root would not match.
  tmpl.challenge.height = 10;
  tmpl.coinbase = consensus::Coinbase{10, {consensus::TxOutput{50, consensus::OutputLock::key(b), 110},
                                           consensus::TxOutput{1, consensus::OutputLock::inference_channel(c), 10}}};
  tmpl.transactions = {seed_transaction(net)};
  tmpl.challenge.transaction_root = consensus::transaction_root(net, tmpl.coinbase, tmpl.transactions);

  // The compressed-block entries reuse the Block and SubmitBlock messages but encode at version 5.
  // The other entries use version 4, except get-mempool, which is seeded at version 5.
  const struct {
    const char* name;
    M message;
    std::uint16_t version;
  } messages[] = {
      {"hello", M{hello}, 4},
      {"get-headers", M{M::GetHeaders{{a, b}, c}}, 4},
      {"inventory", M{M::Inventory{{a, b, c}}}, 4},
      {"get-block", M{M::GetBlock{a}}, 4},
      {"block", M{M::Block{block}}, 4},
      {"submit-block", M{M::SubmitBlock{block}}, 4},
      {"compressed-block", M{M::Block{block}}, 5},
      {"compressed-submit-block", M{M::SubmitBlock{block}}, 5},
      {"block-submission-result", M{BlockSubmissionResult{a, BlockSubmissionStatus::Busy, 7, b}}, 4},
      {"get-mempool", M{M::GetMempool{}}, 5},
      {"transaction-inventory", M{M::TransactionInventory{{c}}}, 4},
      {"get-transaction", M{M::GetTransaction{b}}, 4},
      {"transaction", M{M::Transaction{seed_transaction(net)}}, 4},
      {"get-mining-template", M{M::GetMiningTemplate{a}}, 4},
      {"mining-template", M{tmpl}, 4},
      {"get-peers", M{M::GetPeers{30444}}, 4},
      {"peers", M{M::Peers{{SocketAddress(IpAddress::v4({10, 0, 0, 1}), 30444),
                            SocketAddress(IpAddress::v6({0x20, 0x01, 0x48, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x88}), 1)}}},
       4},
  };
  std::vector<ChainSeed> seeds;
  for (const auto& m : messages) {
    auto frame = encode_peer_frame_for_network_version(m.message, 3, net, m.version);
    if (!frame.ok()) continue;
    Bytes input{0};  // even first byte: the fuzzing network
    input.insert(input.end(), frame->begin(), frame->end());
    seeds.push_back({"peer_frame_fuzz", m.name, std::move(input)});
  }
  return seeds;
}

}  // namespace vask::fuzz
