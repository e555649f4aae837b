// The error types of V4 proof verification, from the consensus error vocabulary, under the
// names this library uses.
#pragma once

#include "consensus/errors_v4_proof.h"

namespace vask::verify {

using consensus::BrightweaveV4ProofError;
using consensus::BrightweaveV4RelationError;
using consensus::BrightweaveV4VerifierError;
using consensus::to_proof_error;

}  // namespace vask::verify
