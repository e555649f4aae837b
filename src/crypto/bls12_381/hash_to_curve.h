// Hashing to G1 with the random-oracle suite BLS12381G1_XMD:SHA-256_SSWU_RO_: expand_message_xmd
// with SHA-256, hash_to_field into Fp, the simplified SWU map on the 11-isogenous curve E1', the
// 11-isogeny to E1 and cofactor clearing by h_eff.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "common/bytes.h"
#include "common/result.h"
#include "crypto/bls12_381/curve.h"
#include "crypto/bls12_381/error.h"

namespace vask::bls12_381 {

// `length` uniform bytes from `message` under the domain separation tag `dst`. Refuses a length
// above 255 * 32 and a tag longer than 255 bytes (the oversize-tag hashing is not needed here).
Result<Bytes, BlsError> expand_message_xmd(ByteSpan message, ByteSpan dst, std::size_t length);

// The two field elements u0, u1 that hash_to_curve maps (64 expanded bytes each).
Result<std::array<Fp, 2>, BlsError> hash_to_field(ByteSpan message, ByteSpan dst);

// The simplified SWU map onto E1' followed by the 11-isogeny onto E1 (not yet in G1).
G1Affine map_to_curve(const Fp& u);

// The full encoding: map both field elements, add, and clear the cofactor.
Result<G1Affine, BlsError> hash_to_g1(ByteSpan message, ByteSpan dst);

}  // namespace vask::bls12_381
