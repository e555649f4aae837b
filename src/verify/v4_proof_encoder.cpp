#include "verify/v4_proof_encoder.h"

#include "consensus/v4_opening_codec.h"

namespace vask::verify {

using consensus::BrightweaveV4ProofCodecError;
using consensus::write_extension;
using consensus::write_sumcheck;

Result<Bytes, BrightweaveV4TransparentCodecError> encode_brightweave_v4_transparent_proof(
    const BrightweaveV4TransparentProof& proof, const consensus::V4Shape& shape) {
  using Kind = BrightweaveV4TransparentCodecError::Kind;
  VASK_TRY(consensus::validate_shape(proof, shape));

  const std::uint64_t total = shape.transparent_proof_bytes();
  Bytes out;
  out.reserve(total);
  out.insert(out.end(), consensus::kV4ProofMagic.begin(), consensus::kV4ProofMagic.end());
  put_le<std::uint32_t>(out, consensus::kV4ProofCodecVersion);
  put_le<std::uint32_t>(out, shape.banks);
  for (consensus::kb31_t v : proof.final_activation) consensus::write_value(out, v);

  for (const consensus::BrightweaveV4BankProof& bank : proof.banks) {
    consensus::write_digest(out, bank.dynamic_commitment);
    for (const consensus::BrightweaveV4RelationRepetitionProof& rep : bank.repetitions) {
      write_sumcheck(out, rep.matrix.sumcheck);
      write_extension(out, rep.matrix.output_evaluation);
      write_extension(out, rep.matrix.weight_evaluation);
      write_extension(out, rep.matrix.input_evaluation);
      write_sumcheck(out, rep.shift.sumcheck);
      write_extension(out, rep.shift.boundary_evaluation);
      write_extension(out, rep.shift.evaluation);
      write_sumcheck(out, rep.cubic.sumcheck);
      write_extension(out, rep.cubic.input_evaluation);
      write_extension(out, rep.cubic.output_evaluation);
    }
    auto opening = consensus::encode_brightweave_v4_opening_reduction(bank.opening,
                                                                      consensus::kV4BankOpeningClaimCount, shape);
    if (!opening.ok()) return Err{BrightweaveV4TransparentCodecError::opening(opening.error())};
    out.insert(out.end(), opening->begin(), opening->end());
  }

  if (out.size() != total) return Err{BrightweaveV4TransparentCodecError(Kind::Shape)};
  return out;
}

BrightweaveV4TransparentProof deep_copy(const BrightweaveV4TransparentProof& proof) { return proof; }
BrightweaveV4OpeningReductionProof deep_copy(const BrightweaveV4OpeningReductionProof& proof) { return proof; }

}  // namespace vask::verify
