// The hashed encodings behind the transaction identifier, the coinbase commitment and the block
// identifier. They stream straight into a BLAKE3 hasher, are never stored or sent, and are not
// the wire encoding: counts and signature lengths are u64 here, and nothing is limited or fails.
#pragma once

#include <vector>

#include "common/blake3.h"
#include "consensus/transaction.h"

namespace vask::consensus {

// The u64 count, then per output: value (u64), lock variant number (u8), the lock's 32 bytes,
// spendable_height (u64): 49 bytes each.
void encode_outputs(const std::vector<TxOutput>& outputs, Blake3& hasher);

// The seven 32-byte fields, then the nine u64 fields (296 bytes), as the wire carries them.
void encode_channel_terms(const ChannelTerms& terms, Blake3& hasher);

// The witness's variant number (u8) and its content; with `with_signatures` also every signature
// behind its u64 length and, for a settlement, its witness digest. A refund is the same either way.
void encode_witness(const InputWitness& witness, bool with_signatures, Blake3& hasher);

// network_id, version (u32), the u64 input count, per input the outpoint (txid, u32 index) and
// the witness without signatures, then the outputs.
void encode_unsigned_transaction(const Transaction& tx, Blake3& hasher);

}  // namespace vask::consensus
