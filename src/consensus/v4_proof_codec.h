// The V4 transparent proof file, "VSV4PF01": its strict decoder and shape check.
//
// Layout: the 8-byte magic, u32 codec version 1, u32 bank count, then the record's values (each
// the canonical u32) in the order of `walk_v4_transparent_proof` (consensus/v4_proof_layout.h):
// the final activation, then per bank the dynamic commitment and the two relation repetitions,
// followed by the bank's opening reduction in the "VSV4BF01" encoding with claim count 16
// (consensus/v4_opening_codec.h), without a length prefix. No counts are written; the total
// length is exact: 12,025,320 bytes at the production shape. The encoder lives with the
// verifier (verify/v4_proof_encoder.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/error_fields.h"
#include "common/result.h"
#include "consensus/v4_opening_codec.h"
#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"

namespace vask::consensus {

inline constexpr std::array<std::uint8_t, 8> kV4ProofMagic = {'V', 'S', 'V', '4', 'P', 'F', '0', '1'};
inline constexpr std::uint32_t kV4ProofCodecVersion = 1;

// One small value: the variant, and for `Opening` the kind of the opening codec's error, whose
// message ends this error's message. It reports no source: the inner message is already part
// of its own.
class BrightweaveV4TransparentCodecError final : public FieldError {
 public:
  enum class Kind : std::uint8_t { Header, Version, Length, Field, Shape, Opening };

  // Any variant but `Opening` (which is built with `opening`).
  explicit BrightweaveV4TransparentCodecError(Kind kind);
  static BrightweaveV4TransparentCodecError opening(const BrightweaveV4ProofCodecError& inner);

  Kind kind() const { return kind_; }
  // The wrapped error of `Opening`; nothing for the other variants.
  std::optional<BrightweaveV4ProofCodecError> opening_error() const;

  friend bool operator==(const BrightweaveV4TransparentCodecError& a, const BrightweaveV4TransparentCodecError& b) {
    return a.kind_ == b.kind_ && a.inner_ == b.inner_;
  }

 private:
  BrightweaveV4TransparentCodecError(Kind kind, std::vector<Field> fields, BrightweaveV4ProofCodecError::Kind inner);

  Kind kind_;
  BrightweaveV4ProofCodecError::Kind inner_ = BrightweaveV4ProofCodecError::Kind::Header;  // `Opening` only
};

// The claim count of every bank opening inside a transparent proof.
inline constexpr std::uint32_t kV4BankOpeningClaimCount = V4Shape::kClaimsPerBank;

// Decodes a transparent proof file: exact length, canonical values, nothing trailing. The
// result has passed `validate_shape`.
Result<BrightweaveV4TransparentProof, BrightweaveV4TransparentCodecError> decode_brightweave_v4_transparent_proof(
    ByteSpan bytes, const V4Shape& shape = kProductionV4Shape);

// Checks every fixed count of a proof, bank after bank; each bank's opening is checked by
// encoding it with claim count 16 (its failure becomes `Opening`).
Result<void, BrightweaveV4TransparentCodecError> validate_shape(const BrightweaveV4TransparentProof& proof,
                                                                const V4Shape& shape = kProductionV4Shape);

}  // namespace vask::consensus
