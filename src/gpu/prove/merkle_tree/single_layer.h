// The Merkle tree prover: commits to a device tensor of KoalaBear values by hashing each row into a
// leaf and building a binary tree of Poseidon2 compressions over the leaves, and opens the tensor
// at query rows (the rows themselves, and their authentication paths).
//
// The committed tensor has sizes [width, 2^L]: `width` columns, each a contiguous run of 2^L
// values; leaf i is row i, the values of columns 0, 1, ..., width − 1 at position i, absorbed by
// the field library's leaf sponge. The commitment binds the root to the shape:
// `field::merkle_commitment(root, L, width)`, which the verifier recomputes. Paths list the
// siblings from the leaf's upwards, as `verify::verify_merkle_path` reads them.
//
// Every operation queues its work on the stream of the tensor's (or the tree's) scope; the host
// waits only in the downloads into pageable memory (the root, the opened rows, the paths).
//
// `VASK_BASEFOLD_FULL_TREE`, read at each commitment: present (with any value, even empty), every
// tree keeps its whole heap of digests. Absent, trees of more than 2^14 rows keep only the top
// (layers 0 to L − 8) and each opening rebuilds the 8 lowest path entries from the tensor, which
// must then stay unchanged while openings are made. Both forms give the same proofs.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "common/error_fields.h"
#include "common/result.h"
#include "consensus/v4_proof_records.h"
#include "field/koala_bear.h"
#include "gpu/prove/cuda/buffer.h"
#include "gpu/prove/cuda/error.h"
#include "gpu/prove/cuda/task.h"
#include "gpu/prove/cuda/tensor.h"
#include "gpu/prove/merkle_tree/hasher.h"
#include "gpu/prove/merkle_tree/tree.h"

namespace vask::gpu::prove {

using consensus::KbDigest;
using field::kb31_t;

// The environment variable that keeps whole digest trees.
inline constexpr const char* BASEFOLD_FULL_TREE_VARIABLE = "VASK_BASEFOLD_FULL_TREE";

// The hasher of this system: Poseidon2 of width 16 over KoalaBear.
struct Poseidon2TQ5Field16Hasher {
  // Three empty lists and monty_inverse = 1 (the element of Montgomery word 0x1fffffe).
  static MerkleTreeHasher hasher();
};

// What the prover keeps of one commitment. The tree's buffer is freed on its scope's stream when
// the data is dropped.
struct MerkleProverData {
  MerkleTree tree;
  KbDigest root;
  std::uint64_t log_height;
  std::uint64_t width;
};

// The authentication of an opening at n query rows: `paths` is [n, L], row q the path of query q
// (entry k the sibling of the query's node at layer L − k).
struct MerkleProof {
  consensus::RowMajorMatrix<KbDigest> paths;
  KbDigest root;
  std::uint64_t log_height;
  std::uint64_t width;
};

// The opened rows ([n, width], as `compute_openings_at_indices` returns them) with their proof, in
// the verifier's record. Fatal when the rows do not match the proof's query count and width.
consensus::MerkleOpening merkle_opening(const Tensor<kb31_t>& rows, MerkleProof proof);

enum class SingleLayerMerkleTreeProverErrorKind { Copy, Cuda };

//   variant  holds      message           debug form
//   Copy     CopyError  "copy error: {}"  Copy(CopyError)
//   Cuda     CudaError  "cuda error: {}"  Cuda(<the CudaError's debug form>)
// The held error is the cause.
class SingleLayerMerkleTreeProverError final : public FieldError {
 public:
  static SingleLayerMerkleTreeProverError copy(const CopyError& error);
  static SingleLayerMerkleTreeProverError cuda(const CudaError& error);
  SingleLayerMerkleTreeProverErrorKind kind() const { return kind_; }

 private:
  SingleLayerMerkleTreeProverError(SingleLayerMerkleTreeProverErrorKind kind, const Error& held, ErrorPtr cause);
  SingleLayerMerkleTreeProverErrorKind kind_;
};

class MerkleTreeSingleLayerProver {
 public:
  using Error = SingleLayerMerkleTreeProverError;

  // Uploads `Poseidon2TQ5Field16Hasher::hasher()` onto the scope; a failed upload is fatal.
  explicit MerkleTreeSingleLayerProver(const TaskScope& scope);

  // The commitment and prover data of a tensor [width, 2^L]. Fatal: fewer than two dimensions,
  // height 0, "Height must be a power of two", "Tensor must be 2D" (checked in this order), a
  // failed allocation or root download. Returned: a failed launch (`Cuda`) and a failed copy of
  // the tree's top (`Copy`), with the memory of the call freed.
  Result<std::pair<KbDigest, MerkleProverData>, Error> commit_tensors(const DeviceTensor<kb31_t>& tensor) const;

  // The paths of the rows at `indices` of the committed tensor. Fatal: a tensor whose height is
  // not 2^L or whose width is not the data's ("leaf tensor does not match the tree"), an index at
  // or above 2^L. Returned: a failed upload of the indices or download of the paths (`Copy`), a
  // failed launch (`Cuda`). No indices give empty paths without device work.
  Result<MerkleProof, Error> prove_openings_at_indices(const MerkleProverData& data, const DeviceTensor<kb31_t>& tensor,
                                                       std::span<const std::uint64_t> indices) const;

  // The rows at `indices` of a tensor [width, height] as a host tensor [n, width]. Every failure
  // is fatal, an index at or above the height before any device work; no indices give an empty
  // tensor without device work.
  Tensor<kb31_t> compute_openings_at_indices(const DeviceTensor<kb31_t>& tensor,
                                             std::span<const std::uint64_t> indices) const;

  const DeviceMerkleTreeHasher& hasher() const { return hasher_; }

 private:
  DeviceMerkleTreeHasher hasher_;
};

}  // namespace vask::gpu::prove
