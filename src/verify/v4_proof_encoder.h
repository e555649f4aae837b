// The V4 transparent-proof encoder, and deep copies of the proof records.
//
// The encoder produces the exact "VSV4PF01" layout that consensus/v4_proof_codec.h decodes
// (12,025,320 bytes at the production shape): it checks the whole proof's shape before it writes
// anything, writes into one buffer reserved at the exact final size, and refuses to return a
// buffer of any other length.
#pragma once

#include "common/bytes.h"
#include "common/result.h"
#include "consensus/v4_proof_codec.h"
#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"

namespace vask::verify {

using consensus::BrightweaveV4OpeningReductionProof;
using consensus::BrightweaveV4TransparentCodecError;
using consensus::BrightweaveV4TransparentProof;

Result<Bytes, BrightweaveV4TransparentCodecError> encode_brightweave_v4_transparent_proof(
    const BrightweaveV4TransparentProof& proof, const consensus::V4Shape& shape = consensus::kProductionV4Shape);

// Independent copies: every list is duplicated, so damaging a copy never touches the original.
BrightweaveV4TransparentProof deep_copy(const BrightweaveV4TransparentProof& proof);
BrightweaveV4OpeningReductionProof deep_copy(const BrightweaveV4OpeningReductionProof& proof);

}  // namespace vask::verify
