/*
 * Checks a finished proof in a fixed order and stops at the first failure. The bytes must decode
 * and then re-encode to the same bytes. The decoded proof must pass the verifier. Three altered
 * deep copies, a truncated byte string and a bit-flipped byte string must all be refused. The
 * online time is read right after the real verification, so the mutation checks add nothing to it.
 */
#include "prover/self_check.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>

#include "consensus/v4_proof_codec.h"
#include "prover/device_steps.h"
#include "verify/v4_proof_encoder.h"
#include "verify/v4_verifier.h"

namespace vask::prover {
namespace {

using Clock = std::chrono::steady_clock;
using consensus::BrightweaveV4TransparentProof;

}  // namespace

ProverResult<double> self_check_complete_proof(const verify::BrightweaveV4TranscriptStatement& statement,
                                               std::span<const consensus::KbDigest> fixed_commitments,
                                               ByteSpan base_input, ByteSpan encoded, Clock::time_point online_start,
                                               std::ostream& report, const consensus::V4Shape& shape,
                                               const pins::Pins& pins) {
  // The codec must read the bytes back as exactly this proof.
  const BrightweaveV4TransparentProof proof =
      VASK_TRY_MAP(consensus::decode_brightweave_v4_transparent_proof(encoded, shape), ProverError::codec);
  // Re-encoding and comparing byte for byte refuses any second encoding of the same proof that the
  // decoder would still accept.
  const Bytes again = VASK_TRY_MAP(verify::encode_brightweave_v4_transparent_proof(proof, shape), ProverError::codec);
  if (!std::ranges::equal(again, encoded)) return Err{ProverError(ProverErrorKind::CodecNotCanonical)};

  // One closure checks every candidate against the same statement, commitments, base input, shape
  // and pins, so the mutations differ from the real proof only in their data.
  auto verify = [&](const BrightweaveV4TransparentProof& candidate) {
    return verify::verify_brightweave_v4_transparent_proof(statement, fixed_commitments, base_input, candidate, shape,
                                                           pins);
  };
  const Timer verify_start;
  VASK_TRY_MAP(verify(proof), ProverError::proof);
  fmt::print(report, "complete_cpu_verify_seconds={:.6f}\n", verify_start.seconds());
  // Read before the mutations run, so the returned seconds stop at the end of the real
  // verification.
  const double online_seconds = Timer{online_start}.seconds();

  // Each damaged copy must be refused; the proof and the bytes themselves stay as they are.
  {
    // Each damaged copy raises one field element by one, so it differs from the verified proof in
    // exactly that value.
    BrightweaveV4TransparentProof damaged = verify::deep_copy(proof);
    damaged.final_activation.at(0) += field::kb31_t::one();
    if (verify(damaged)) return Err{ProverError(ProverErrorKind::MutatedFinalAccepted)};
  }
  {
    BrightweaveV4TransparentProof damaged = verify::deep_copy(proof);
    auto& v = damaged.banks.at(0).repetitions[0].matrix.output_evaluation;
    v = v + field::kb31_t::one();
    if (verify(damaged)) return Err{ProverError(ProverErrorKind::MutatedMatrixAccepted)};
  }
  {
    BrightweaveV4TransparentProof damaged = verify::deep_copy(proof);
    auto& e = damaged.banks.at(1).opening.fixed_evaluations.at(0);
    e = e + field::kb31_t::one();
    if (verify(damaged)) return Err{ProverError(ProverErrorKind::MutatedOpeningAccepted)};
  }
  // Dropping the last byte must make decoding fail outright; the emptiness test keeps size() - 1
  // from wrapping.
  if (!encoded.empty() && consensus::decode_brightweave_v4_transparent_proof(encoded.first(encoded.size() - 1), shape))
    return Err{ProverError(ProverErrorKind::TruncatedProofAccepted)};
  {
    Bytes flipped(encoded.begin(), encoded.end());
    // Flips the lowest bit of the final byte.
    flipped.back() ^= 1;
    // Refused by the decoder, by the encoder or by the verifier: any of them will do.
    if (auto decoded = consensus::decode_brightweave_v4_transparent_proof(flipped, shape))
      if (verify::encode_brightweave_v4_transparent_proof(*decoded, shape) && verify(*decoded))
        return Err{ProverError(ProverErrorKind::MutatedByteAccepted)};
  }
  fmt::print(report, "complete_mutations=REJECTED final,matrix,opening,truncation,byte\n");
  // Reached only after all five mutations were refused.
  return online_seconds;
}

}  // namespace vask::prover
