// The commitment of one part of a jagged trace with the table bookkeeping its openings need.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.h"
#include "gpu/prove/basefold/fri.h"
#include "gpu/prove/utils/traces.h"

namespace vask::gpu::prove {

struct JaggedCommitData {
  CudaStackedPcsProverData pcs_data;
  // One entry per table of the part in table-name order (its height; its column count), then two
  // entries for the padding region: 2^k with padding_columns − 1 columns, and the rest of the
  // padding (q − (padding_columns − 1)·2^k, q the part's padding amount) in one column.
  std::shared_ptr<const std::vector<std::uint64_t>> heights;
  std::shared_ptr<const std::vector<std::uint64_t>> widths;
  // max(1, ceil(q / 2^k)): a part without padding still counts one (empty) padding column.
  std::uint64_t padding_columns = 0;
  KbDigest merkle_commitment{};
};

// Encodes and commits the preprocessed or the main part of the trace with `prover` (whose
// log_height is the part's column height; k describes the padding region and is the same number
// in every caller). The preprocessed part's codeword is always kept; the main part's is dropped
// with `discard_codeword`. Queued on the trace's scope without waiting; the Merkle prover's error
// is returned.
Result<JaggedCommitData, SingleLayerMerkleTreeProverError> commit_multilinears(const DeviceJaggedTraceMle& trace,
                                                                               std::uint64_t k, bool preprocessed,
                                                                               bool discard_codeword,
                                                                               const FriCudaProver& prover);

}  // namespace vask::gpu::prove
