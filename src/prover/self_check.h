// The one-shot mode's last look at a finished proof before it is written: the encoded bytes must
// decode and re-encode to themselves, the decoded proof must pass the complete verifier against
// the job's statement, and the verifier and the decoder must reject five damaged variants.
#pragma once

#include <chrono>
#include <ostream>
#include <span>

#include "common/bytes.h"
#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"
#include "pins/pins.h"
#include "prover/errors.h"
#include "verify/transcript.h"

namespace vask::prover {

// Checks the proof; writes "complete_cpu_verify_seconds=..." and then the mutations line to
// `report`, and returns the seconds from `online_start` to the end of the verification (the
// mutations do not count). The first failure is the error.
ProverResult<double> self_check_complete_proof(const verify::BrightweaveV4TranscriptStatement& statement,
                                               std::span<const consensus::KbDigest> fixed_commitments,
                                               ByteSpan base_input, ByteSpan encoded,
                                               std::chrono::steady_clock::time_point online_start,
                                               std::ostream& report,
                                               const consensus::V4Shape& shape = consensus::kProductionV4Shape,
                                               const pins::Pins& pins = pins::production());

}  // namespace vask::prover
