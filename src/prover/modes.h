// The two proving modes after the command line has chosen them: the fixed proving material
// prepared first, then every piece of device work inside one task scope entered once from the
// main thread: one proof job in one-shot mode, the persistent server in server mode.
#pragma once

#include <ostream>

#include "consensus/v4_shape.h"
#include "pins/pins.h"
#include "prover/cli.h"
#include "prover/errors.h"
#include "prover/server.h"

namespace vask::prover {

// The identifier, OUTPUT's check, the fixed material (never preloaded), the dynamic commitment
// record, then the job with the record's commitments and the self-check. Report lines go to `err`.
ProverResult<void> run_one_shot_mode(const Operands& operands, const pins::Pins& pins,
                                     const consensus::V4Shape& shape, const RunContext& context, std::ostream& err);

// The identifier, the preload request, the fixed material, then the persistent server; before
// each job, its OUTPUT and the fixed material's mapped files are checked.
ProverResult<void> run_server_mode(const Operands& operands, const pins::Pins& pins, const consensus::V4Shape& shape,
                                   const RunContext& context, const ServerStreams& streams);

}  // namespace vask::prover
