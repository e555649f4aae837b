// Failures of the BLS12-381 service: point decoding, hashing parameters, key checks.
#pragma once

#include <cstddef>
#include <string>

#include "common/error_fields.h"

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

class BlsError final : public FieldError {
 public:
  // Any variant but WrongLength, which needs its lengths.
  static BlsError make(BlsErrorKind kind);
  static BlsError wrong_length(std::size_t actual, std::size_t expected);

  BlsErrorKind kind() const { return kind_; }

 private:
  BlsError(BlsErrorKind kind, std::vector<Field> fields);
  BlsErrorKind kind_;
};

}  // namespace vask::bls12_381
