// The FRI side of the BaseFold prover: the prover's parameters and the Reed-Solomon commitment of
// one part of a jagged trace (its columns encoded, then committed row by row).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "common/result.h"
#include "field/koala_bear.h"
#include "gpu/prove/cuda/tensor.h"
#include "gpu/prove/merkle_tree/single_layer.h"
#include "gpu/prove/utils/traces.h"

namespace vask::gpu::prove {

// What the prover keeps of one committed, encoded part: the Merkle data of its commitment and,
// unless the caller discarded it, the encoded tensor [m, 2^(k+b)] that the openings read.
struct CudaStackedPcsProverData {
  MerkleProverData merkle;
  std::shared_ptr<DeviceTensor<kb31_t>> codeword;
};

struct FriCudaProver {
  MerkleTreeSingleLayerProver merkle;
  std::uint64_t log_blowup = 1;
  std::uint64_t query_count = 0;
  std::uint64_t pow_bits = 0;
  // Every column has 2^log_height values.
  std::uint32_t log_height = 0;

  // Encodes the preprocessed part of the trace (values 0 to padded_preprocessed − 1) or its main
  // part (the rest), viewed as columns of 2^log_height values, and commits the encoding, all on
  // the trace's scope without waiting. A failed allocation or encoding is fatal; the Merkle
  // prover's error is returned (the encoding then freed). With `discard_codeword` the encoding
  // is freed after the commitment.
  Result<std::pair<KbDigest, CudaStackedPcsProverData>, SingleLayerMerkleTreeProverError> encode_and_commit(
      bool preprocessed, bool discard_codeword, const DeviceJaggedTraceMle& trace) const;
};

}  // namespace vask::gpu::prove
