// Failures of the BLS12-381 service: point decoding, hashing parameters, key checks.
#pragma once

#include <cstddef>
#include <string>

#include "common/error.h"

namespace vask::bls12_381 {

enum class BlsErrorKind {
  WrongLength,
  MissingCompressionFlag,
  NonCanonicalInfinity,
  CoordinateOutOfRange,
  NotOnCurve,
  NotInSubgroup,
  ExpandLength,
  IdentityPublicKey,
};

class BlsError final : public TypedError<BlsErrorKind> {
 public:
  using TypedError::TypedError;
  static BlsError make(BlsErrorKind kind);
  static BlsError wrong_length(std::size_t actual, std::size_t expected);
};

}  // namespace vask::bls12_381
