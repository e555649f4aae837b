/*
 * Encodes and decodes blocks and their proofs, with size limits chosen by whether the network is a
 * production V4 network. decode_block unwraps the frame and reads the challenge. It hands the
 * length-prefixed proof to decode_brightweave_proof_payload, then reads the coinbase outputs and
 * length-prefixed transaction payloads. encode_block checks the count limits and BlockLimits
 * first, then writes the same fields in the same order and frames them. Reader and writer field
 * orders must stay in step, including the shared V2 to V4 layout.
 */
#include "consensus/block_codec.h"

#include <string_view>

namespace vask::consensus {

namespace {

// Object names handed to WireError, so that an error names the part of the block that failed.
constexpr std::string_view kBlock = "block";
constexpr std::string_view kBlockChallenge = "block challenge";
constexpr std::string_view kBlockTransactions = "block transactions";
constexpr std::string_view kBlockAggregateInputs = "block aggregate inputs";
constexpr std::string_view kBlockAggregateOutputs = "block aggregate outputs";
constexpr std::string_view kBlockSignatureChecks = "block signature checks";
constexpr std::string_view kCoinbaseOutputs = "coinbase outputs";
constexpr std::string_view kBrightweaveProof = "Brightweave proof";
constexpr std::string_view kStructuredProof = "structured production proof";
constexpr std::string_view kTransparentProof = "transparent production proof";
constexpr std::string_view kTransaction = "transaction";

// Tag 4 is required on production V4 networks and refused on every other network.
constexpr std::uint8_t kTagV4 = 4;

// The running totals a block's transactions are held to, in the order they are checked.
class BlockLimits {
 public:
  WireResult<void> add(const Transaction& tx) {
    inputs_ += tx.inputs.size();
    if (inputs_ > kMaxBlockAggregateInputs) {
      return Err{WireError::count_limit(kBlockAggregateInputs, inputs_, kMaxBlockAggregateInputs)};
    }
    outputs_ += tx.outputs.size();
    if (outputs_ > kMaxBlockAggregateOutputs) {
      return Err{WireError::count_limit(kBlockAggregateOutputs, outputs_, kMaxBlockAggregateOutputs)};
    }
    // Signature checks are summed input by input, so the error fires at the first input that
    // crosses 2,048, even in the middle of a transaction.
    for (const TxInput& in : tx.inputs) {
      signature_checks_ += signature_check_cost(in.witness);
      if (signature_checks_ > kMaxBlockSignatureChecks) {
        return Err{WireError::count_limit(kBlockSignatureChecks, signature_checks_, kMaxBlockSignatureChecks)};
      }
    }
    return ok_void;
  }

 private:
  std::uint64_t inputs_ = 0;
  std::uint64_t outputs_ = 0;
  std::uint64_t signature_checks_ = 0;
};

// Serves V2, V3 and V4. Only V4 has proof_system_digest, read between the nonce and the manifest
// digest. That is where the encoder writes it and BlockProof::absorb hashes it.
template <class P>
WireResult<void> read_v2_fields(wire::Reader& r, P& p) {
  p.algorithm_version = VASK_TRY(r.u32());
  p.proof_version = VASK_TRY(r.u32());
  p.nonce = VASK_TRY(r.u64());
  if constexpr (std::is_same_v<P, BlockProof::V4>) p.proof_system_digest = VASK_TRY(r.array());
  p.model_manifest_digest = VASK_TRY(r.array());
  p.challenge_digest = VASK_TRY(r.array());
  p.final_activation_digest = VASK_TRY(r.array());
  p.work_digest = VASK_TRY(r.array());
  return ok_void;
}

// The u32 length is tested against max before any bytes are taken. A zero length is refused, like
// the empty-proof check in the encoder, so both sides agree on what may appear.
WireResult<Bytes> read_proof_bytes(wire::Reader& r, std::uint64_t max, std::string_view object) {
  const std::uint32_t length = VASK_TRY(r.u32());
  if (length > max) return Err{WireError::size_limit(object, length, max)};
  const ByteSpan bytes = VASK_TRY(r.bytes(length));
  if (bytes.empty()) return Err{WireError::empty_field(object)};
  return Bytes(bytes.begin(), bytes.end());
}

WireResult<void> write_proof_bytes(wire::Writer& w, const Bytes& bytes, std::uint64_t max, std::string_view object) {
  if (bytes.size() > max) return Err{WireError::size_limit(object, bytes.size(), max)};
  // The cast cannot truncate: size is at most max, and both proof maxima are far below 2^32.
  VASK_TRY(w.u32(static_cast<std::uint32_t>(bytes.size())));
  return w.bytes(bytes);
}

}  // namespace

bool is_production_v4_network(const Hash32& network_id, const pins::Pins& pins) {
  if (network_id == pins.first_v4_network_id) return true;
  if (network_id == pins.second_v4_network_id) return true;
  return !pins::all_zero(pins.mainnet_network_id) && network_id == pins.mainnet_network_id;
}

std::uint64_t max_block_bytes_for_network(const Hash32& network_id, const pins::Pins& pins) {
  // Example: production allows 16,777,216 frame bytes and other networks 1,048,576.
  return is_production_v4_network(network_id, pins) ? kMaxProductionBlockBytes : kMaxOtherBlockBytes;
}

std::uint64_t max_proof_bytes_for_network(const Hash32& network_id, const pins::Pins& pins) {
  // These limits count the 16 header bytes, so a production proof payload may reach 13,631,472
  // bytes.
  return is_production_v4_network(network_id, pins) ? kMaxProductionProofBytes : kMaxOtherProofBytes;
}

std::uint64_t signature_check_cost(const InputWitness& witness) {
  switch (witness.tag()) {
    case InputWitness::Tag::Key: return 1;
    case InputWitness::Tag::InferenceSettlement: return 2;
    case InputWitness::Tag::InferenceRefund: return 0;
  }
  // Reached only for a tag value outside the three enumerators.
  return 0;
}

WireResult<BlockProof> decode_brightweave_proof_payload(ByteSpan payload, const Hash32& network_id,
                                                        const pins::Pins& pins) {
  const std::uint64_t limit = max_proof_bytes_for_network(network_id, pins);
  // Example: off production the limit is 262,144, so payloads up to 262,128 bytes pass.
  if (payload.size() + kWireHeaderBytes > limit) {
    return Err{WireError::size_limit(kBrightweaveProof, payload.size() + kWireHeaderBytes, limit)};
  }
  wire::Reader r(payload);
  const std::uint8_t tag = VASK_TRY(r.u8());
  const Hash32 proof_network = VASK_TRY(r.array());
  if (proof_network != network_id) return Err{WireError::wrong_network_id(kBrightweaveProof)};
  // This test runs before the tag switch. On a production network, tag 7 reports a tag/network
  // mismatch. Off production, tag 7 reaches the default branch and reports an unknown tag.
  if ((tag == kTagV4) != is_production_v4_network(network_id, pins)) {
    return Err{WireError::proof_tag_network_mismatch(tag)};
  }
  BlockProof proof;
  switch (tag) {
    case 1: {
      BlockProof::V1 p;
      p.algorithm_version = VASK_TRY(r.u32());
      p.model_version = VASK_TRY(r.u32());
      p.nonce = VASK_TRY(r.u64());
      p.model_root = VASK_TRY(r.array());
      p.output_digest = VASK_TRY(r.array());
      p.work_digest = VASK_TRY(r.array());
      proof.value = p;
      break;
    }
    case 2: {
      BlockProof::V2 p;
      VASK_TRY(read_v2_fields(r, p));
      proof.value = p;
      break;
    }
    case 3: {
      BlockProof::V3 p;
      VASK_TRY(read_v2_fields(r, p));
      p.structured_proof = VASK_TRY(read_proof_bytes(r, kMaxStructuredProofBytes, kStructuredProof));
      proof.value = std::move(p);
      break;
    }
    case kTagV4: {
      BlockProof::V4 p;
      VASK_TRY(read_v2_fields(r, p));
      p.transparent_proof = VASK_TRY(read_proof_bytes(r, kMaxTransparentProofBytes, kTransparentProof));
      proof.value = std::move(p);
      break;
    }
    default: return Err{WireError::unknown_tag(kBrightweaveProof, tag)};
  }
  // Only after every field is read does r.finish() run, and its failure is returned in place of
  // the proof.
  VASK_TRY(r.finish());
  return proof;
}

WireResult<Bytes> encode_brightweave_proof_payload(const BlockProof& proof, const Hash32& network_id,
                                                   const pins::Pins& pins) {
  const std::uint8_t tag = proof.tag();
  if ((tag == kTagV4) != is_production_v4_network(network_id, pins)) {
    return Err{WireError::proof_tag_network_mismatch(tag)};
  }
  // Empty V3 or V4 proof bytes are refused here, since the decoder would reject them.
  if (const auto* p = std::get_if<BlockProof::V3>(&proof.value); p && p->structured_proof.empty()) {
    return Err{WireError::empty_field(kStructuredProof)};
  }
  if (const auto* p = std::get_if<BlockProof::V4>(&proof.value); p && p->transparent_proof.empty()) {
    return Err{WireError::empty_field(kTransparentProof)};
  }
  // The writer capacity is the proof limit less 16, the same bound the decoder applies to
  // payload.size() + 16.
  wire::Writer w(kBrightweaveProof, max_proof_bytes_for_network(network_id, pins) - kWireHeaderBytes);
  VASK_TRY(w.u8(tag));
  VASK_TRY(w.bytes(network_id));
  // V1 has its own fields and no proof_version, so it is written and returned here. The visitor's
  // if constexpr then skips V1 while still compiling for every alternative.
  if (const auto* p = std::get_if<BlockProof::V1>(&proof.value)) {
    VASK_TRY(w.u32(p->algorithm_version));
    VASK_TRY(w.u32(p->model_version));
    VASK_TRY(w.u64(p->nonce));
    VASK_TRY(w.bytes(p->model_root));
    VASK_TRY(w.bytes(p->output_digest));
    VASK_TRY(w.bytes(p->work_digest));
    return std::move(w).take();
  }
  VASK_TRY(std::visit(
      [&w](const auto& p) -> WireResult<void> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (!std::is_same_v<P, BlockProof::V1>) {
          VASK_TRY(w.u32(p.algorithm_version));
          VASK_TRY(w.u32(p.proof_version));
          VASK_TRY(w.u64(p.nonce));
          // The extra V4 digest goes right after the nonce, mirroring read_v2_fields.
          if constexpr (std::is_same_v<P, BlockProof::V4>) VASK_TRY(w.bytes(p.proof_system_digest));
          VASK_TRY(w.bytes(p.model_manifest_digest));
          VASK_TRY(w.bytes(p.challenge_digest));
          VASK_TRY(w.bytes(p.final_activation_digest));
          VASK_TRY(w.bytes(p.work_digest));
          if constexpr (std::is_same_v<P, BlockProof::V3>) {
            VASK_TRY(write_proof_bytes(w, p.structured_proof, kMaxStructuredProofBytes, kStructuredProof));
          }
          if constexpr (std::is_same_v<P, BlockProof::V4>) {
            VASK_TRY(write_proof_bytes(w, p.transparent_proof, kMaxTransparentProofBytes, kTransparentProof));
          }
        }
        return ok_void;
      },
      proof.value));
  return std::move(w).take();
}

WireResult<Block> decode_block(ByteSpan frame, const Hash32& expected_network, const pins::Pins& pins) {
  const std::uint64_t block_limit = max_block_bytes_for_network(expected_network, pins);
  const std::uint64_t proof_limit = max_proof_bytes_for_network(expected_network, pins);
  // The frame is checked against the expected network, the block kind and block_limit before any
  // field is read.
  const ByteSpan payload = VASK_TRY(decode_frame(frame, expected_network, kWireKindBlock, block_limit, kBlock));
  wire::Reader r(payload);
  Block block;
  block.version = VASK_TRY(r.u32());
  BlockChallenge& c = block.challenge;
  c.network_id = VASK_TRY(r.array());
  c.previous_block = VASK_TRY(r.array());
  c.transaction_root = VASK_TRY(r.array());
  c.height = VASK_TRY(r.u64());
  c.timestamp = VASK_TRY(r.u64());
  c.target = VASK_TRY(r.array());
  // The network test comes only after every challenge field is read, so a short frame fails as a
  // read error first.
  if (c.network_id != expected_network) return Err{WireError::wrong_network_id(kBlockChallenge)};

  // Held in u64 so that adding 16 to any u32 length cannot wrap. The proof decoder repeats the
  // same test on the payload.
  const std::uint64_t proof_length = VASK_TRY(r.u32());
  if (proof_length + kWireHeaderBytes > proof_limit) {
    return Err{WireError::size_limit(kBrightweaveProof, proof_length + kWireHeaderBytes, proof_limit)};
  }
  const ByteSpan proof_bytes = VASK_TRY(r.bytes(proof_length));
  block.proof = VASK_TRY(decode_brightweave_proof_payload(proof_bytes, c.network_id, pins));

  block.coinbase.height = VASK_TRY(r.u64());
  // Counts are bounded (3 coinbase outputs, 1,024 transactions) before reserve, so the reservation
  // never exceeds the limit.
  const std::uint32_t coinbase_outputs = VASK_TRY(r.count(kMaxCoinbaseOutputs, kCoinbaseOutputs));
  block.coinbase.outputs.reserve(coinbase_outputs);
  for (std::uint32_t i = 0; i < coinbase_outputs; ++i) block.coinbase.outputs.push_back(VASK_TRY(decode_output(r)));

  const std::uint32_t tx_count = VASK_TRY(r.count(kMaxBlockTransactions, kBlockTransactions));
  block.transactions.reserve(tx_count);
  BlockLimits limits;
  for (std::uint32_t i = 0; i < tx_count; ++i) {
    const std::uint64_t length = VASK_TRY(r.u32());
    if (length > kMaxTransactionPayloadBytes) {
      // The limit applies to the payload, but the error reports the framed size (length + 16)
      // against the whole-transaction limit.
      return Err{WireError::size_limit(kTransaction, length + kWireHeaderBytes, kMaxTransactionBytes)};
    }
    const ByteSpan tx_bytes = VASK_TRY(r.bytes(length));
    Transaction tx = VASK_TRY(decode_transaction_payload(tx_bytes, expected_network));
    // Totals are updated after each transaction decodes, so a limit error names the first
    // transaction that crosses a total.
    VASK_TRY(limits.add(tx));
    block.transactions.push_back(std::move(tx));
  }
  // Whatever r.finish() rejects in the rest of the payload fails the whole block.
  VASK_TRY(r.finish());
  return block;
}

WireResult<Bytes> encode_block(const Block& block, const pins::Pins& pins) {
  const Hash32& network = block.challenge.network_id;
  const std::uint64_t block_limit = max_block_bytes_for_network(network, pins);
  const std::uint64_t proof_limit = max_proof_bytes_for_network(network, pins);

  // All count, shape and running limits are checked before any byte is written.
  if (block.coinbase.outputs.size() > kMaxCoinbaseOutputs) {
    return Err{WireError::count_limit(kCoinbaseOutputs, block.coinbase.outputs.size(), kMaxCoinbaseOutputs)};
  }
  if (block.transactions.size() > kMaxBlockTransactions) {
    return Err{WireError::count_limit(kBlockTransactions, block.transactions.size(), kMaxBlockTransactions)};
  }
  BlockLimits limits;
  for (const Transaction& tx : block.transactions) {
    VASK_TRY(validate_transaction_shape(tx, network));
    VASK_TRY(limits.add(tx));
  }

  // Capacity is the frame limit less 16, leaving room for the header encode_frame adds.
  wire::Writer w(kBlock, block_limit - kWireHeaderBytes);
  VASK_TRY(w.u32(block.version));
  const BlockChallenge& c = block.challenge;
  VASK_TRY(w.bytes(c.network_id));
  VASK_TRY(w.bytes(c.previous_block));
  VASK_TRY(w.bytes(c.transaction_root));
  VASK_TRY(w.u64(c.height));
  VASK_TRY(w.u64(c.timestamp));
  VASK_TRY(w.bytes(c.target));

  const Bytes proof = VASK_TRY(encode_brightweave_proof_payload(block.proof, network, pins));
  // The proof payload is re-checked against proof_limit, which also bounds the u32 cast below.
  if (proof.size() + kWireHeaderBytes > proof_limit) {
    return Err{WireError::size_limit(kBrightweaveProof, proof.size() + kWireHeaderBytes, proof_limit)};
  }
  VASK_TRY(w.u32(static_cast<std::uint32_t>(proof.size())));
  VASK_TRY(w.bytes(proof));

  VASK_TRY(w.u64(block.coinbase.height));
  VASK_TRY(w.count(block.coinbase.outputs.size()));
  for (const TxOutput& o : block.coinbase.outputs) VASK_TRY(encode_output(w, o));

  VASK_TRY(w.count(block.transactions.size()));
  for (const Transaction& tx : block.transactions) {
    const Bytes payload = VASK_TRY(encode_transaction_payload(tx));
    // Same payload limit and error form as the decoder, so any block encoded here passes that
    // check on decode.
    if (payload.size() > kMaxTransactionPayloadBytes) {
      return Err{WireError::size_limit(kTransaction, payload.size() + kWireHeaderBytes, kMaxTransactionBytes)};
    }
    VASK_TRY(w.u32(static_cast<std::uint32_t>(payload.size())));
    VASK_TRY(w.bytes(payload));
  }
  // The frame is bound to the block's own challenge network, which decode_block later compares
  // with its expected network.
  return encode_frame(kWireKindBlock, network, w.data(), block_limit, kBlock);
}

}  // namespace vask::consensus
