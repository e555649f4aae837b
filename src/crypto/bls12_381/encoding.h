// Compressed point encodings: big-endian x (for G2 the c1 coordinate first, then c0) with three
// flag bits on top of the first byte: 0x80 compressed (required), 0x40 infinity (then every other
// bit is zero), 0x20 sign (y is the lexicographically larger root).
//
// Decoding is strict: it refuses every non-canonical form and every point outside the
// prime-order subgroup.
#pragma once

#include <array>

#include "common/bytes.h"
#include "common/result.h"
#include "crypto/bls12_381/curve.h"
#include "crypto/bls12_381/error.h"

namespace vask::bls12_381 {

inline constexpr std::size_t kG1CompressedBytes = 48;
inline constexpr std::size_t kG2CompressedBytes = 96;

Result<G1Affine, BlsError> decode_g1(ByteSpan bytes);
Result<G2Affine, BlsError> decode_g2(ByteSpan bytes);

std::array<std::uint8_t, kG1CompressedBytes> encode_g1(const G1Affine& p);
std::array<std::uint8_t, kG2CompressedBytes> encode_g2(const G2Affine& q);

}  // namespace vask::bls12_381
