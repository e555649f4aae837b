#include "verify/v4_proof_encoder.h"

#include <optional>

#include "consensus/v4_opening_codec.h"
#include "consensus/v4_proof_layout.h"

namespace vask::verify {

namespace {

// Writes the relations value by value and each bank's opening in its own encoding.
struct ProofWriter : consensus::CanonicalWriter {
  ProofWriter(Bytes& out, const consensus::V4Shape& shape) : CanonicalWriter(out), shape(shape) {}

  const consensus::V4Shape& shape;
  std::optional<BrightweaveV4TransparentCodecError> error;

  bool bank_opening(const BrightweaveV4OpeningReductionProof& opening) {
    auto encoded =
        consensus::encode_brightweave_v4_opening_reduction(opening, consensus::kV4BankOpeningClaimCount, shape);
    if (!encoded.ok()) {
      // Emplaced, not assigned: the walk stops at the first failure, so nothing is held yet, but
      // g++ 12 at -O2 follows the assignment into a held error and takes its members for possibly
      // uninitialised.
      error.emplace(BrightweaveV4TransparentCodecError::opening(encoded.error()));
      return false;
    }
    out.insert(out.end(), encoded->begin(), encoded->end());
    return true;
  }
};

}  // namespace

Result<Bytes, BrightweaveV4TransparentCodecError> encode_brightweave_v4_transparent_proof(
    const BrightweaveV4TransparentProof& proof, const consensus::V4Shape& shape) {
  using Kind = BrightweaveV4TransparentCodecError::Kind;
  VASK_TRY(consensus::validate_shape(proof, shape));

  const std::uint64_t total = shape.transparent_proof_bytes();
  Bytes out;
  out.reserve(total);
  put_bytes(out, consensus::kV4ProofMagic);
  put_le<std::uint32_t>(out, consensus::kV4ProofCodecVersion);
  put_le<std::uint32_t>(out, shape.banks);
  ProofWriter writer(out, shape);
  if (!consensus::walk_v4_transparent_proof(proof, shape, writer)) return Err{*writer.error};

  if (out.size() != total) return Err{BrightweaveV4TransparentCodecError(Kind::Shape)};
  return out;
}

BrightweaveV4TransparentProof deep_copy(const BrightweaveV4TransparentProof& proof) { return proof; }
BrightweaveV4OpeningReductionProof deep_copy(const BrightweaveV4OpeningReductionProof& proof) { return proof; }

}  // namespace vask::verify
