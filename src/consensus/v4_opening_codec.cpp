/*
 * Encodes, decodes and shape-checks one bank's opening-reduction proof. Both directions go through
 * walk_v4_opening_reduction. Encoding first checks the record's counts with a ShapeCheck visitor,
 * then replays the walk with a CanonicalWriter, which accepts any count. Decoding checks the
 * magic, version and claim-count header and the exact length, fills a fresh record through a
 * RecordReader, then checks its shape again. Every failure maps to one Kind, whose message comes
 * from kRows.
 */
#include "consensus/v4_opening_codec.h"

#include <cstring>

#include "consensus/v4_codec_reader.h"
#include "field/encoding.h"

namespace vask::consensus {

namespace {

using CodecError = BrightweaveV4ProofCodecError;
using Kind = BrightweaveV4ProofCodecError::Kind;

// Indexed by Kind, in declaration order.
constexpr VariantRow kRows[] = {
    {"Header", "V4 opening proof has an invalid codec header"},
    {"Version", "V4 opening proof uses an unsupported codec version"},
    {"ClaimCount", "V4 opening proof has an invalid claim count"},
    {"Length", "V4 opening proof has the wrong exact byte length"},
    {"Field", "V4 opening proof contains a noncanonical field element"},
    {"Shape", "V4 opening proof does not have the pinned topology"},
};

// Wraps a kind in Err so that each check can return it directly as a failed Result.
Err<CodecError> fail(Kind kind) { return Err{CodecError(kind)}; }

}  // namespace

// The message row is picked by the kind's ordinal, so kRows must keep Kind's declaration order. No
// fields are attached and no source is reported.
BrightweaveV4ProofCodecError::BrightweaveV4ProofCodecError(Kind kind)
    : FieldError(kRows[static_cast<std::size_t>(kind)], {}, SourceRule::None), kind_(kind) {}

bool is_valid_v4_claim_count(std::uint32_t claim_count) {
  // The count must be nonzero and at most kClaimsPerBank. It must also be a power of two, which
  // holds when clearing the lowest set bit leaves zero: 8 & 7 is 0, so 8 is accepted, while 12 &
  // 11 is 8, so 12 is refused.
  return claim_count != 0 && claim_count <= V4Shape::kClaimsPerBank && (claim_count & (claim_count - 1)) == 0;
}

void write_value(Bytes& out, kb31_t value) { field::put_canonical(out, value); }
void write_extension(Bytes& out, const kb31_extension_t& element) {
  CanonicalWriter w(out);
  walk_v4_extension(element, w);
}
void write_digest(Bytes& out, const KbDigest& digest) {
  CanonicalWriter w(out);
  walk_v4_digest(digest, w);
}
void write_sumcheck(Bytes& out, const SumcheckProof& sumcheck) {
  // The writer takes the lists as they are, so the counts passed here are never looked at.
  CanonicalWriter w(out);
  walk_v4_sumcheck(sumcheck, sumcheck.point.size(), 0, w);
}

Result<void, CodecError> validate_opening(const MerkleOpening& opening, std::uint64_t width, std::uint32_t log_height,
                                          const V4Shape& shape) {
  codec_detail::ShapeCheck check;
  // Any count of the opening that differs from the given width, log height or the shape's query
  // count stops the walk and becomes Shape.
  if (!walk_v4_merkle_opening(opening, width, log_height, shape, check)) return fail(Kind::Shape);
  return ok_void;
}

Result<void, CodecError> validate_shape(const BrightweaveV4OpeningReductionProof& proof, std::uint32_t claim_count,
                                        const V4Shape& shape) {
  if (!is_valid_v4_claim_count(claim_count)) return fail(Kind::ClaimCount);
  codec_detail::ShapeCheck check;
  if (!walk_v4_opening_reduction(proof, shape, check)) return fail(Kind::Shape);
  return ok_void;
}

Result<Bytes, CodecError> encode_brightweave_v4_opening_reduction(const BrightweaveV4OpeningReductionProof& proof,
                                                                  std::uint32_t claim_count, const V4Shape& shape) {
  // This check must come first: the writer takes every count as it is, so an unchecked record
  // could emit a body of the wrong size.
  VASK_TRY(validate_shape(proof, claim_count, shape));

  const std::uint64_t total = shape.opening_reduction_bytes();
  Bytes out;
  out.reserve(total);
  put_bytes(out, kV4OpeningMagic);
  put_le<std::uint32_t>(out, kV4OpeningCodecVersion);
  put_le<std::uint32_t>(out, claim_count);

  CanonicalWriter w(out);
  walk_v4_opening_reduction(proof, shape, w);

  // Confirms that the header and the walked body add up to the shape's exact byte length.
  if (out.size() != total) return fail(Kind::Shape);
  return out;
}

Result<BrightweaveV4OpeningReductionProof, CodecError> decode_brightweave_v4_opening_reduction(
    ByteSpan bytes, std::uint32_t claim_count, const V4Shape& shape) {
  if (!is_valid_v4_claim_count(claim_count)) return fail(Kind::ClaimCount);
  // This check runs before the magic comparison and the u32 reads at offsets 8 and 12, which need
  // the whole header. A short buffer therefore reports Length even when its magic is wrong.
  if (bytes.size() < V4Shape::kOpeningHeaderBytes) return fail(Kind::Length);
  if (std::memcmp(bytes.data(), kV4OpeningMagic.data(), kV4OpeningMagic.size()) != 0) return fail(Kind::Header);
  if (load_le<std::uint32_t>(bytes.data() + 8) != kV4OpeningCodecVersion) return fail(Kind::Version);
  if (load_le<std::uint32_t>(bytes.data() + 12) != claim_count) return fail(Kind::ClaimCount);
  // The exact length is checked only after the header, so a full-length buffer with a bad magic
  // reports Header, not Length.
  if (bytes.size() != shape.opening_reduction_bytes()) return fail(Kind::Length);

  codec_detail::FieldReader<CodecError> r(bytes.subspan(V4Shape::kOpeningHeaderBytes));
  codec_detail::RecordReader<CodecError> reader(r);
  BrightweaveV4OpeningReductionProof proof;
  // The reader stops at its first failure, such as a noncanonical value, and keeps that error.
  if (!walk_v4_opening_reduction(proof, shape, reader)) return Err{*reader.error};

  // Body bytes left unread after the walk are reported as Length.
  if (!r.at_end()) return fail(Kind::Length);
  // The decoded record is checked again, so the caller always receives one that has passed
  // validate_shape.
  VASK_TRY(validate_shape(proof, claim_count, shape));
  return proof;
}

}  // namespace vask::consensus
