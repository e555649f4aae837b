/*
 * Builds BlsError values from a message table indexed by BlsErrorKind, so the order of the rows
 * must follow the order of the enum.
 */
#include "crypto/bls12_381/error.h"

namespace vask::bls12_381 {
namespace {

constexpr VariantRow kRows[] = {
    {"WrongLength", "BLS12-381 point encoding has {actual} bytes, expected {expected}"},
    {"MissingCompressionFlag", "BLS12-381 point encoding lacks the compression flag"},
    {"NonCanonicalInfinity", "BLS12-381 point at infinity is not in its canonical encoding"},
    {"CoordinateOutOfRange", "BLS12-381 point coordinate is not below the field modulus"},
    {"NotOnCurve", "BLS12-381 point is not on the curve"},
    {"NotInSubgroup", "BLS12-381 point is not in the prime-order subgroup"},
    {"ExpandLength", "expand_message_xmd output length or domain separation tag out of range"},
    {"IdentityPublicKey", "BLS12-381 public key is the point at infinity"},
};
// Fails the build if a kind is added without a row, since the table is indexed directly by the
// enum value.
static_assert(std::size(kRows) == static_cast<std::size_t>(BlsErrorKind::IdentityPublicKey) + 1);

}  // namespace

BlsError::BlsError(BlsErrorKind kind, std::vector<Field> fields)
    : FieldError(kRows[static_cast<std::size_t>(kind)], std::move(fields), SourceRule::None), kind_(kind) {}

BlsError BlsError::make(BlsErrorKind kind) {
  // The WrongLength message names the actual and expected fields, so building it without them is
  // fatal; callers use wrong_length instead.
  if (kind == BlsErrorKind::WrongLength) fatal("BlsError::make: variant needs fields");
  return BlsError(kind, {});
}

BlsError BlsError::wrong_length(std::size_t actual, std::size_t expected) {
  return BlsError(BlsErrorKind::WrongLength, {count_field("actual", actual), count_field("expected", expected)});
}

}  // namespace vask::bls12_381
