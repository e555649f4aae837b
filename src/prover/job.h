// One proof job: a frozen template, the replay's final activation and three dynamic trace files
// turned into the encoded transparent proof, written to the output path. The job keeps its own
// challenger in step with the verifier's transcript and checks every bank's relations and opening
// as it proves them.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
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
  // The inputs read for the job before it started (the dynamic commitment record), as opened.
  OpenedInputs opened{};
};

// The files a job's OUTPUT must never be, lest the proof destroy an input.
struct ProtectedFiles {
  // Named by a path, compared with the file the path names now (links followed, so a hard link
  // or another spelling of it counts); a path that names nothing is passed over.
  struct Named {
    std::string_view role;
    std::string path;
  };
  // A file the server holds open or mapped, compared with the open file itself: the name may
  // meanwhile hold another.
  using Held = OpenedInput;
  std::vector<Named> named;
  std::vector<Held> held;
  // The artifact directory, whose artifact names (fixed_artifact_names) OUTPUT may not take
  // there, whether those files are present or not; empty: none.
  std::string artifact_directory;
};

// A job's inputs, in the order of their roles: the model bank, the template, the three dynamic
// traces, the dynamic commitment record (one-shot mode; empty: none), the final activation, and
// every fixed artifact the prover may open in the artifact directory.
ProtectedFiles job_input_files(const std::string& model, const std::string& artifact_directory,
                               const JobOperands& operands, const std::string& dynamic_record);

// The files the prepared material holds mapped (the model bank's weight banks unless pinned, each
// bank's codeword, its tree unless preloaded), by the mapped file itself.
std::vector<ProtectedFiles::Held> held_files(const PreparedProver& prepared);

// Refuses an OUTPUT that cannot take a proof, before any proving work is spent on it, in this
// order:
// - a path whose directory does not exist, or anything but a regular file at the path (a
//   directory, a FIFO, a socket, a device, or a symbolic link, which is not followed):
//   "create <path>: <system text> (os error N)" or "<path> is not a regular file";
// - one of the protected files: "OUTPUT <path> is the same file as the <role> <input>";
// - a file this process may not write, or for a new file a directory it may not write and search
//   (the effective ids; root only where the write would really fail, on a read-only file
//   system): "create <path>: Permission denied (os error 13)".
ProverResult<void> check_output(const std::string& path, const ProtectedFiles& inputs = {});

// Writes a finished proof to OUTPUT in place (no temporary name, no sync), so hard links, owner
// and mode of an existing file stay: opened without following a final link and without
// blocking, refused unless a regular file, refused when it is one of the `inputs` as they were
// opened ("OUTPUT <path> is the same file as the <role> <input>": a name planted at OUTPUT since
// the check, a hard link to an input or to a file the server holds, is left as it is, and so is
// the input), only then truncated. A failed write empties the file through its descriptor, then
// removes OUTPUT's name, so no name of the file (another hard link included) keeps a partial
// proof; its old content is not restored. Every error names OUTPUT.
ProverResult<void> write_output(const std::string& path, ByteSpan bytes, const OpenedInputs& inputs = {});

// Runs the whole job inside `scope`. Report lines go to `report` (standard error); nothing is
// written to OUTPUT unless the job succeeds up to the write, and never over a file the job or the
// prepared material read (write_output, with every input as it was opened). The pins are those of
// the digests and of the verifier (a test flavour passes its test set).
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
