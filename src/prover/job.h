// One proof job: a frozen template, the replay's final activation and three dynamic trace files
// turned into the encoded transparent proof, written to the output path. The job keeps its own
// challenger in step with the verifier's transcript and checks every bank's relations and opening
// as it proves them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "common/bytes.h"
#include "consensus/v4_shape.h"
#include "gpu/prove/cuda/buffer.h"
#include "gpu/prove/cuda/task.h"
#include "pins/pins.h"
#include "prover/errors.h"
#include "prover/job_inputs.h"
#include "prover/prepared.h"

namespace vask::prover {

// The job's operands, used as given (the output is created or truncated).
struct JobOperands {
  std::string template_path;
  std::string trace_prefix;
  std::string final_activation;
  std::string output;
};

// What differs between the one-shot mode and the server.
struct JobOptions {
  // The dynamic commitments the job must reproduce (one-shot mode).
  std::optional<DynamicCommitments> expected;
  // Re-check the encoded proof before it is written (one-shot mode).
  bool self_check = false;
  // The three weight banks already in device memory (borrowed), or none.
  const std::array<gpu::prove::DeviceBuffer<std::uint8_t>, kBankCount>* resident = nullptr;
  // The page-locked trace staging (borrowed; the job overwrites its trace areas), or none.
  TraceStaging* staging = nullptr;
};

// Runs the whole job inside `scope`. Report lines go to `report` (standard error); nothing is
// written to OUTPUT unless the job succeeds up to the write. The pins are those of the digests
// and of the verifier (a test flavour passes its test set).
ProverResult<void> prove_job(const PreparedProver& prepared, const Hash32& network, const JobOperands& operands,
                             const JobOptions& options, const gpu::prove::TaskScope& scope, std::ostream& report,
                             const consensus::V4Shape& shape = consensus::kProductionV4Shape,
                             const pins::Pins& pins = pins::production());

}  // namespace vask::prover
