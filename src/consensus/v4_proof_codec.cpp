#include "consensus/v4_proof_codec.h"

#include <cstring>
#include <optional>
#include <utility>

#include "common/error.h"
#include "consensus/v4_codec_reader.h"

namespace vask::consensus {

namespace {

using CodecError = BrightweaveV4TransparentCodecError;
using Kind = BrightweaveV4TransparentCodecError::Kind;

// Indexed by Kind, in declaration order.
constexpr VariantRow kRows[] = {
    {"Header", "V4 transparent proof has an invalid codec header"},
    {"Version", "V4 transparent proof uses an unsupported codec version"},
    {"Length", "V4 transparent proof has the wrong exact byte length"},
    {"Field", "V4 transparent proof contains a noncanonical field element"},
    {"Shape", "V4 transparent proof does not have the pinned topology"},
    {"Opening", "V4 transparent proof contains an invalid bank opening: {0}"},
};

Err<CodecError> fail(Kind kind) { return Err{CodecError(kind)}; }
CodecError wrap_opening(BrightweaveV4ProofCodecError inner) { return CodecError::opening(inner); }

// Checks the counts of the relations; each bank's opening is checked by encoding it, exactly as
// the file will hold it, and its failure is kept as `Opening`.
struct ProofShapeCheck : codec_detail::ShapeCheck {
  explicit ProofShapeCheck(const V4Shape& shape) : shape(shape) {}

  const V4Shape& shape;
  std::optional<CodecError> opening_error;

  bool bank_opening(const BrightweaveV4OpeningReductionProof& opening) {
    auto encoded = encode_brightweave_v4_opening_reduction(opening, kV4BankOpeningClaimCount, shape);
    if (encoded.ok()) return true;
    // Emplaced, not assigned: the walk stops at the first failure, so nothing is held yet, but
    // g++ 12 at -O2 follows the assignment into a held error and takes its members for possibly
    // uninitialised.
    opening_error.emplace(wrap_opening(encoded.error()));
    return false;
  }
};

// Reads the relations value by value; each bank's opening is its own encoding of a fixed length,
// decoded by the opening codec.
struct ProofReader : codec_detail::RecordReader<CodecError> {
  ProofReader(codec_detail::FieldReader<CodecError>& reader, const V4Shape& shape)
      : RecordReader(reader), shape(shape) {}

  const V4Shape& shape;

  bool bank_opening(BrightweaveV4OpeningReductionProof& opening) {
    auto bytes = reader.bytes(shape.opening_reduction_bytes());
    if (!bytes.ok()) return fail(bytes.error());
    auto decoded = decode_brightweave_v4_opening_reduction(*bytes, kV4BankOpeningClaimCount, shape);
    if (!decoded.ok()) return fail(wrap_opening(decoded.error()));
    opening = std::move(decoded).value();
    return true;
  }
};

}  // namespace

BrightweaveV4TransparentCodecError::BrightweaveV4TransparentCodecError(Kind kind, std::vector<Field> fields,
                                                                       BrightweaveV4ProofCodecError::Kind inner)
    : FieldError(kRows[static_cast<std::size_t>(kind)], std::move(fields), SourceRule::None),
      kind_(kind),
      inner_(inner) {}

BrightweaveV4TransparentCodecError::BrightweaveV4TransparentCodecError(Kind kind)
    : BrightweaveV4TransparentCodecError(kind, {}, BrightweaveV4ProofCodecError::Kind::Header) {
  if (kind == Kind::Opening) fatal("BrightweaveV4TransparentCodecError::Opening needs the opening codec's error");
}

BrightweaveV4TransparentCodecError BrightweaveV4TransparentCodecError::opening(
    const BrightweaveV4ProofCodecError& inner) {
  // The inner message ends this error's message; no source is reported.
  return BrightweaveV4TransparentCodecError(Kind::Opening, {error_field("0", inner)}, inner.kind());
}

std::optional<BrightweaveV4ProofCodecError> BrightweaveV4TransparentCodecError::opening_error() const {
  if (kind_ != Kind::Opening) return std::nullopt;
  return BrightweaveV4ProofCodecError(inner_);
}

Result<void, CodecError> validate_shape(const BrightweaveV4TransparentProof& proof, const V4Shape& shape) {
  ProofShapeCheck check(shape);
  if (!walk_v4_transparent_proof(proof, shape, check))
    return Err{check.opening_error.value_or(CodecError(Kind::Shape))};
  return ok_void;
}

Result<BrightweaveV4TransparentProof, CodecError> decode_brightweave_v4_transparent_proof(ByteSpan bytes,
                                                                                          const V4Shape& shape) {
  if (bytes.size() != shape.transparent_proof_bytes()) return fail(Kind::Length);
  if (std::memcmp(bytes.data(), kV4ProofMagic.data(), kV4ProofMagic.size()) != 0) return fail(Kind::Header);
  if (load_le<std::uint32_t>(bytes.data() + 8) != kV4ProofCodecVersion) return fail(Kind::Version);
  if (load_le<std::uint32_t>(bytes.data() + 12) != shape.banks) return fail(Kind::Shape);

  codec_detail::FieldReader<CodecError> r(bytes.subspan(V4Shape::kProofHeaderBytes));
  ProofReader reader(r, shape);
  BrightweaveV4TransparentProof proof;
  if (!walk_v4_transparent_proof(proof, shape, reader)) return Err{*reader.error};

  if (!r.at_end()) return fail(Kind::Length);
  VASK_TRY(validate_shape(proof, shape));
  return proof;
}

}  // namespace vask::consensus
