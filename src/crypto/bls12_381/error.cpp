#include "crypto/bls12_381/error.h"

#include <fmt/format.h>

#include "common/error.h"

namespace vask::bls12_381 {

BlsError BlsError::make(BlsErrorKind kind) {
  switch (kind) {
    case BlsErrorKind::WrongLength:
      break;  // needs its lengths: wrong_length()
    case BlsErrorKind::MissingCompressionFlag:
      return BlsError(kind, "BLS12-381 point encoding lacks the compression flag", "MissingCompressionFlag");
    case BlsErrorKind::NonCanonicalInfinity:
      return BlsError(kind, "BLS12-381 point at infinity is not in its canonical encoding", "NonCanonicalInfinity");
    case BlsErrorKind::CoordinateOutOfRange:
      return BlsError(kind, "BLS12-381 point coordinate is not below the field modulus", "CoordinateOutOfRange");
    case BlsErrorKind::NotOnCurve:
      return BlsError(kind, "BLS12-381 point is not on the curve", "NotOnCurve");
    case BlsErrorKind::NotInSubgroup:
      return BlsError(kind, "BLS12-381 point is not in the prime-order subgroup", "NotInSubgroup");
    case BlsErrorKind::ExpandLength:
      return BlsError(kind, "expand_message_xmd output length or domain separation tag out of range",
                      "ExpandLength");
    case BlsErrorKind::IdentityPublicKey:
      return BlsError(kind, "BLS12-381 public key is the point at infinity", "IdentityPublicKey");
  }
  fatal("BlsError::make: variant needs fields");
}

BlsError BlsError::wrong_length(std::size_t actual, std::size_t expected) {
  return BlsError(BlsErrorKind::WrongLength,
                  fmt::format("BLS12-381 point encoding has {} bytes, expected {}", actual, expected),
                  fmt::format("WrongLength {{ actual: {}, expected: {} }}", actual, expected));
}

}  // namespace vask::bls12_381
