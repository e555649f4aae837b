// The block and block-proof wire codec, with the per-network block and proof limits and the
// running block limits (aggregate inputs and outputs, signature checks). Shares the frame,
// Reader, Writer and WireError of consensus/wire.h.
#pragma once

#include <cstdint>

#include "consensus/block.h"
#include "consensus/wire.h"
#include "pins/pins.h"

namespace vask::consensus {

inline constexpr std::uint64_t kMaxProductionBlockBytes = 16'777'216;  // 16 MiB frame
inline constexpr std::uint64_t kMaxOtherBlockBytes = 1'048'576;        // 1 MiB frame
inline constexpr std::uint64_t kMaxProductionProofBytes = 13'631'488;  // proof payload + 16
inline constexpr std::uint64_t kMaxOtherProofBytes = 262'144;          // proof payload + 16

inline constexpr std::uint32_t kMaxCoinbaseOutputs = 3;
inline constexpr std::uint32_t kMaxBlockTransactions = 1'024;
inline constexpr std::uint64_t kMaxBlockAggregateInputs = 4'096;
inline constexpr std::uint64_t kMaxBlockAggregateOutputs = 4'096;
inline constexpr std::uint64_t kMaxBlockSignatureChecks = 2'048;

// Fixed bytes of a block-proof payload ahead of the proof bytes: tag, network id, the two
// versions, the nonce, the digests and the u32 proof length.
inline constexpr std::uint64_t kV3ProofFixedBytes = 1 + 32 + 4 + 4 + 8 + 4 * 32 + 4;
inline constexpr std::uint64_t kV4ProofFixedBytes = 1 + 32 + 4 + 4 + 8 + 5 * 32 + 4;
// The largest proofs fill the proof payload limit to the byte.
inline constexpr std::uint64_t kMaxStructuredProofBytes = kMaxOtherProofBytes - kWireHeaderBytes - kV3ProofFixedBytes;
inline constexpr std::uint64_t kMaxTransparentProofBytes =
    kMaxProductionProofBytes - kWireHeaderBytes - kV4ProofFixedBytes;
static_assert(kV3ProofFixedBytes == 181 && kV4ProofFixedBytes == 213);
static_assert(kMaxStructuredProofBytes == 261'947 && kMaxTransparentProofBytes == 13'631'259);

// True for the two fixed production-V4 network identifiers and the compiled mainnet identifier
// (an all-zero mainnet pin matches nothing).
bool is_production_v4_network(const Hash32& network_id, const pins::Pins& pins = pins::production());
// Block frame limit, header included.
std::uint64_t max_block_bytes_for_network(const Hash32& network_id, const pins::Pins& pins = pins::production());
// Block-proof payload limit plus 16.
std::uint64_t max_proof_bytes_for_network(const Hash32& network_id, const pins::Pins& pins = pins::production());

// The signature checks a transaction input costs: Key 1, InferenceSettlement 2, InferenceRefund 0.
std::uint64_t signature_check_cost(const InputWitness& witness);

WireResult<BlockProof> decode_brightweave_proof_payload(ByteSpan payload, const Hash32& network_id,
                                                        const pins::Pins& pins = pins::production());
WireResult<Bytes> encode_brightweave_proof_payload(const BlockProof& proof, const Hash32& network_id,
                                                   const pins::Pins& pins = pins::production());

WireResult<Block> decode_block(ByteSpan frame, const Hash32& expected_network,
                               const pins::Pins& pins = pins::production());
// The frame is bound to the network of the block's own challenge.
WireResult<Bytes> encode_block(const Block& block, const pins::Pins& pins = pins::production());

}  // namespace vask::consensus
