// One proof job: a frozen template, the replay's final activation and three dynamic trace files
// turned into the encoded transparent proof, written to the output path. The job keeps its own
// challenger in step with the verifier's transcript and checks every bank's relations and opening
// as it proves them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "consensus/v4_shape.h"
#include "field/challenger.h"
#include "field/koala_bear.h"
#include "gpu/prove/cuda/buffer.h"
#include "gpu/prove/cuda/task.h"
#include "pins/pins.h"
#include "prover/errors.h"
#include "prover/job_inputs.h"
#include "prover/prepared.h"
#include "verify/relations.h"

namespace vask::prover {

// The job's operands, used as given (the output is created, or written over in place).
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

// Refuses an OUTPUT that cannot take a proof, before any proving work is spent on it: a path
// whose directory does not exist, or anything but a regular file at the path (a directory, a
// FIFO, a socket, a device, or a symbolic link, which is not followed). The errors name OUTPUT:
// "create <path>: <system text> (os error N)" or "<path> is not a regular file".
ProverResult<void> check_output(const std::string& path);

// Writes a finished proof to OUTPUT in place (no temporary name, no sync), so hard links, owner
// and mode of an existing file stay: opened without following a final link and without
// blocking, refused unless a regular file, only then truncated. A failed write removes the
// incomplete file, so no partial proof is left at OUTPUT. Every error names OUTPUT.
ProverResult<void> write_output(const std::string& path, ByteSpan bytes);

// Runs the whole job inside `scope`. Report lines go to `report` (standard error); nothing is
// written to OUTPUT unless the job succeeds up to the write. The pins are those of the digests
// and of the verifier (a test flavour passes its test set).
ProverResult<void> prove_job(const PreparedProver& prepared, const Hash32& network, const JobOperands& operands,
                             const JobOptions& options, const gpu::prove::TaskScope& scope, std::ostream& report,
                             const consensus::V4Shape& shape = consensus::kProductionV4Shape,
                             const pins::Pins& pins = pins::production());

// Bank 0's input activation: at position i (row i / dimension, column i mod dimension) the cube of
// base byte − 125 + the input mask's value there, the sum taken as a signed integer. On the worker
// pool.
std::vector<field::kb31_t> build_initial_activation(const Hash32& challenge_digest, ByteSpan base_input,
                                                   const consensus::V4Shape& shape);

// The prover challenger's final point `index` on the last bank's activation: the tag, the last
// bank and the index observed, then the row coordinates and the column coordinates sampled.
verify::BrightweaveV4BoundaryPoint sample_final_point(field::Challenger& prover, std::uint32_t index,
                                                      const consensus::V4Shape& shape);

}  // namespace vask::prover
