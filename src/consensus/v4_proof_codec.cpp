#include "consensus/v4_proof_codec.h"

#include <algorithm>
#include <cstring>

#include "common/error.h"
#include "consensus/v4_codec_reader.h"

namespace vask::consensus {

namespace {

using CodecError = BrightweaveV4TransparentCodecError;
using Kind = BrightweaveV4TransparentCodecError::Kind;

struct Text {
  const char* name;
  const char* message;
};
// Indexed by Kind, in declaration order; `Opening`'s message is followed by the inner message.
constexpr Text kTexts[] = {
    {"Header", "V4 transparent proof has an invalid codec header"},
    {"Version", "V4 transparent proof uses an unsupported codec version"},
    {"Length", "V4 transparent proof has the wrong exact byte length"},
    {"Field", "V4 transparent proof contains a noncanonical field element"},
    {"Shape", "V4 transparent proof does not have the pinned topology"},
    {"Opening", "V4 transparent proof contains an invalid bank opening: "},
};

Err<CodecError> fail(Kind kind) { return Err{CodecError(kind)}; }
CodecError wrap_opening(BrightweaveV4ProofCodecError inner) { return CodecError::opening(inner); }

bool sumcheck_has_shape(const SumcheckProof& s, std::uint32_t rounds, std::uint32_t degree) {
  return s.round_polynomials.size() == rounds && s.point.size() == rounds &&
         std::all_of(s.round_polynomials.begin(), s.round_polynomials.end(),
                     [&](const auto& p) { return p.size() == std::size_t{degree} + 1; });
}

}  // namespace

BrightweaveV4TransparentCodecError::BrightweaveV4TransparentCodecError(Kind kind) : kind_(kind) {
  if (kind == Kind::Opening) fatal("BrightweaveV4TransparentCodecError::Opening needs the opening codec's error");
}

BrightweaveV4TransparentCodecError BrightweaveV4TransparentCodecError::opening(
    const BrightweaveV4ProofCodecError& inner) {
  return BrightweaveV4TransparentCodecError(Kind::Opening, inner.kind());
}

std::optional<BrightweaveV4ProofCodecError> BrightweaveV4TransparentCodecError::opening_error() const {
  if (kind_ != Kind::Opening) return std::nullopt;
  return BrightweaveV4ProofCodecError(inner_);
}

std::string BrightweaveV4TransparentCodecError::message() const {
  std::string m = kTexts[static_cast<int>(kind_)].message;
  if (kind_ == Kind::Opening) m += BrightweaveV4ProofCodecError(inner_).message();
  return m;
}

std::string BrightweaveV4TransparentCodecError::debug() const {
  std::string d = kTexts[static_cast<int>(kind_)].name;
  if (kind_ == Kind::Opening) d += "(" + BrightweaveV4ProofCodecError(inner_).debug() + ")";
  return d;
}

Result<void, CodecError> validate_shape(const BrightweaveV4TransparentProof& proof, const V4Shape& shape) {
  if (proof.final_activation.size() != shape.activation_values()) return fail(Kind::Shape);
  if (proof.banks.size() != shape.banks) return fail(Kind::Shape);
  for (const BrightweaveV4BankProof& bank : proof.banks) {
    for (const BrightweaveV4RelationRepetitionProof& rep : bank.repetitions) {
      if (!sumcheck_has_shape(rep.matrix.sumcheck, shape.matrix_rounds(), V4Shape::kMatrixDegree) ||
          !sumcheck_has_shape(rep.shift.sumcheck, shape.shift_rounds(), V4Shape::kShiftDegree) ||
          !sumcheck_has_shape(rep.cubic.sumcheck, shape.cubic_rounds(), V4Shape::kCubicDegree))
        return fail(Kind::Shape);
    }
    // The opening's shape is checked by encoding it, exactly as the file will hold it.
    VASK_TRY_MAP(encode_brightweave_v4_opening_reduction(bank.opening, kV4BankOpeningClaimCount, shape),
                 wrap_opening);
  }
  return ok_void;
}

Result<BrightweaveV4TransparentProof, CodecError> decode_brightweave_v4_transparent_proof(ByteSpan bytes,
                                                                                          const V4Shape& shape) {
  if (bytes.size() != shape.transparent_proof_bytes()) return fail(Kind::Length);
  if (std::memcmp(bytes.data(), kV4ProofMagic.data(), kV4ProofMagic.size()) != 0) return fail(Kind::Header);
  if (load_le<std::uint32_t>(bytes.data() + 8) != kV4ProofCodecVersion) return fail(Kind::Version);
  if (load_le<std::uint32_t>(bytes.data() + 12) != shape.banks) return fail(Kind::Shape);

  codec_detail::FieldReader<CodecError> r(bytes.subspan(V4Shape::kProofHeaderBytes), shape);
  BrightweaveV4TransparentProof proof;
  proof.final_activation.reserve(shape.activation_values());
  for (std::uint64_t i = 0; i < shape.activation_values(); ++i) proof.final_activation.push_back(VASK_TRY(r.value()));

  proof.banks.reserve(shape.banks);
  for (std::uint32_t b = 0; b < shape.banks; ++b) {
    BrightweaveV4BankProof& bank = proof.banks.emplace_back();
    bank.dynamic_commitment = VASK_TRY(r.digest());
    for (BrightweaveV4RelationRepetitionProof& rep : bank.repetitions) {
      rep.matrix.sumcheck = VASK_TRY(r.sumcheck(shape.matrix_rounds(), V4Shape::kMatrixDegree));
      rep.matrix.output_evaluation = VASK_TRY(r.extension());
      rep.matrix.weight_evaluation = VASK_TRY(r.extension());
      rep.matrix.input_evaluation = VASK_TRY(r.extension());
      rep.shift.sumcheck = VASK_TRY(r.sumcheck(shape.shift_rounds(), V4Shape::kShiftDegree));
      rep.shift.boundary_evaluation = VASK_TRY(r.extension());
      rep.shift.evaluation = VASK_TRY(r.extension());
      rep.cubic.sumcheck = VASK_TRY(r.sumcheck(shape.cubic_rounds(), V4Shape::kCubicDegree));
      rep.cubic.input_evaluation = VASK_TRY(r.extension());
      rep.cubic.output_evaluation = VASK_TRY(r.extension());
    }
    const ByteSpan opening = VASK_TRY(r.bytes(shape.opening_reduction_bytes()));
    bank.opening = VASK_TRY_MAP(decode_brightweave_v4_opening_reduction(opening, kV4BankOpeningClaimCount, shape),
                                wrap_opening);
  }

  if (!r.at_end()) return fail(Kind::Length);
  VASK_TRY(validate_shape(proof, shape));
  return proof;
}

}  // namespace vask::consensus
