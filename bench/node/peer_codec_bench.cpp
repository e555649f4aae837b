// Peer codec throughput on a production-size block: decoding a SubmitBlock frame (which decodes
// the consensus block and re-encodes it for the canonicality check) on version 4 and, compressed,
// on version 5; and the level-6 raw DEFLATE compression of the block frame. Bytes processed are
// those of the peer frame (decoding) or of the uncompressed block frame (compression).
//
// The block carries the largest V4 transparent proof a production network allows, filled with
// random canonical field values as real proofs are, and one transaction.
#include <benchmark/benchmark.h>

#include <random>

#include "consensus/block_codec.h"
#include "consensus/merkle.h"
#include "node/peer_message.h"

namespace {

using namespace vask;

Hash32 production_network() {
  Hash32 id;
  const auto& pinned = pins::production().first_v4_network_id;
  std::copy(pinned.begin(), pinned.end(), id.begin());
  return id;
}

consensus::Block production_block() {
  using namespace consensus;
  const Hash32 net = production_network();
  Block block;
  block.version = 1;
  block.challenge.network_id = net;
  block.challenge.height = 100;
  block.challenge.target.fill(0x0f);
  BlockProof::V4 proof;
  proof.nonce = 7;
  proof.transparent_proof.resize(kMaxTransparentProofBytes);
  std::mt19937 rng(2026);
  for (std::size_t i = 0; i + 4 <= proof.transparent_proof.size(); i += 4)
    store_le<std::uint32_t>(proof.transparent_proof.data() + i, rng() % 0x7f000001u);
  block.proof.value = std::move(proof);
  Hash32 key;
  key.fill(5);
  block.coinbase = Coinbase{100, {TxOutput{50, OutputLock::key(key), 200}}};
  Transaction tx;
  tx.network_id = net;
  tx.version = 1;
  tx.inputs = {TxInput{OutPoint{key, 0}, InputWitness{InputWitness::Key{key, Bytes(64, 9)}}}};
  tx.outputs = {TxOutput{10, OutputLock::key(key), 0}};
  block.transactions = {tx};
  block.challenge.transaction_root = transaction_root(net, block.coinbase, block.transactions);
  return block;
}

const consensus::Block& block() {
  static const consensus::Block b = production_block();
  return b;
}

Bytes frame(std::uint16_t version) {
  auto f = node::encode_peer_frame_for_network_version(node::PeerMessage{node::PeerMessage::SubmitBlock{block()}}, 1,
                                                       production_network(), version);
  if (!f) fatal(f.error().message());
  return std::move(f).value();
}

void BM_DecodeBlockFrame(benchmark::State& state) {
  const auto version = static_cast<std::uint16_t>(state.range(0));
  const Bytes f = frame(version);
  const Hash32 net = production_network();
  for (auto _ : state) {
    auto decoded = node::decode_peer_frame_with_version(f, net);
    if (!decoded) state.SkipWithError(decoded.error().message().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.size()));
  state.counters["frame_bytes"] = static_cast<double>(f.size());
}
BENCHMARK(BM_DecodeBlockFrame)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_CompressBlockPayload(benchmark::State& state) {
  const Bytes raw = consensus::encode_block(block()).value();
  for (auto _ : state) {
    auto compressed = node::compress_block_payload(raw);
    if (!compressed) state.SkipWithError(compressed.error().message().c_str());
    benchmark::DoNotOptimize(compressed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(raw.size()));
  state.counters["block_bytes"] = static_cast<double>(raw.size());
}
BENCHMARK(BM_CompressBlockPayload)->Unit(benchmark::kMillisecond);

}  // namespace
