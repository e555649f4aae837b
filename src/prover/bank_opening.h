// The opening of one bank: the bank's 16 evaluation claims about its committed data (the fixed
// weight columns, then the dynamic trace columns) reduced to one common row point with the
// multi-point Hadamard sumcheck, the columns evaluated there, and those evaluations proved with
// the BaseFold prover against the shipped fixed artifacts and the job's dynamic commitment.
//
// The fixed part is never expanded in memory: the kernels read the weight bytes (each the
// weight plus 125) and convert them as they go. Fixed column c, row t is the byte at offset
// c·2^h + t, h the column log height; dynamic column j, row t is the trace value j·2^h + t counted
// from the first dynamic column (dense offset `padded_preprocessed`).
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"
#include "field/challenger.h"
#include "field/extension.h"
#include "gpu/prove/basefold/fri.h"
#include "gpu/prove/cuda/task.h"
#include "gpu/prove/cuda/tensor.h"
#include "gpu/prove/utils/traces.h"
#include "prover/bank_relations.h"
#include "prover/errors.h"
#include "prover/fixed_artifacts.h"
#include "verify/relations.h"
#include "verify/transcript.h"

namespace vask::prover {

using consensus::KbDigest;
using gpu::prove::DeviceTensorView;

// Proves the bank's 16 opening claims (in their given order) on both transcripts, checks the
// result with the verifier at once and returns it. `fixed_commitment` is the record's expected
// commitment of the bank's fixed artifacts, `dynamic_commitment` the bank's dynamic commitment as
// the transcript holds it. Report lines go to `report`; device work is queued on `scope`'s stream.
ProverResult<consensus::BrightweaveV4OpeningReductionProof> prove_real_bank_opening(
    std::uint64_t bank, const FixedArtifactMaps& maps, const DeviceBank& weights, const DeviceJaggedTraceMle& trace,
    const KbDigest& fixed_commitment, const KbDigest& dynamic_commitment,
    std::span<const verify::BrightweaveV4OpeningClaim> claims, field::Challenger& prover, verify::Transcript& verifier,
    const TaskScope& scope, std::ostream& report, const V4Shape& shape = consensus::kProductionV4Shape);

// out[t] = Σ_c coefficients[c]·w(fixed column c, row t), a [1, 2^h] tensor; "wrong fixed RLC
// width" unless there is one coefficient per fixed column of the shape.
ProverResult<DeviceTensor<kb31_extension_t>> fixed_bank_rlc(const std::uint8_t* weights,
                                                            std::span<const kb31_extension_t> coefficients,
                                                            const TaskScope& scope, const V4Shape& shape);

// The values of the dynamic columns (a view [columns, 2^h]) at a row point of h coordinates, in
// column order.
ProverResult<std::vector<kb31_extension_t>> evaluate_dynamic_columns(const DeviceTensorView<kb31_t>& dynamic,
                                                                     std::span<const kb31_extension_t> point,
                                                                     const TaskScope& scope);

// The BaseFold prover's batching callback over the fixed columns and then the dynamic columns
// (a view [columns, 2^h]): Σ_i E[i]·column_i. Its failures are fatal.
gpu::prove::BatchingCallback batch_fixed_and_dynamic_rows(const std::uint8_t* weights, DeviceTensorView<kb31_t> dynamic,
                                                          const V4Shape& shape);

}  // namespace vask::prover
