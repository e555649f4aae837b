/*
 * Commits to a column-major tensor by hashing each row into a leaf of a root-first digest heap and
 * compressing layer by layer up to the root. It then binds that root to the tree's height and
 * width, and keeps the raw root and the tree in MerkleProverData. An opening builds each query's
 * path from the stored heap, or, when only the top layers were kept, first recomputes the low
 * levels from the tensor and reads the rest from the heap. compute_openings_at_indices gathers the
 * opened rows, and merkle_opening joins the rows and the proof into the verifier's record.
 * commit_tensors and prove_openings_at_indices return launch failures and some copy failures as
 * SingleLayerMerkleTreeProverError; bad shapes and bad indices are fatal.
 */
#include "gpu/prove/merkle_tree/single_layer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/error.h"
#include "field/poseidon2_hash.h"
#include "gpu/prove/cuda/launch.h"
#include "gpu/prove/cuda/runtime.h"
#include "gpu/prove/merkle_tree/merkle_tree_kernels.h"

namespace vask::gpu::prove {

using field::Poseidon2Digest;

namespace {

using Kernels = Poseidon2TQ5Field16Kernels;
using ProverError = SingleLayerMerkleTreeProverError;

// In variant order.
constexpr VariantRow kProverRows[] = {
    {"Copy", "copy error: {0}"},
    {"Cuda", "cuda error: {0}"},
};

// Trees up to this log height keep their whole heap whatever the environment says.
constexpr std::uint64_t kWholeHeapMaxLogHeight = 14;
// The bottom layers a top-only tree leaves out.
constexpr std::uint64_t kBottomLayers = 8;

static_assert(sizeof(Poseidon2Digest) == sizeof(KbDigest), "a digest is 8 field values on both sides");

// Copies the digest's bytes into the record type; the static_assert above guarantees the two sizes
// match.
KbDigest to_kb(const Poseidon2Digest& d) {
  KbDigest out;
  std::memcpy(out.data(), d.values, sizeof(out));
  return out;
}

// Turns a launch result into the prover's error type so that VASK_TRY can return it; a CudaError
// becomes the Cuda variant.
Result<void, ProverError> launched(Result<void, CudaError> launch) {
  if (!launch) return Err{ProverError::cuda(launch.error())};
  return ok_void;
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// Query rows must exist: a kernel would read past the tensor (or the heap) otherwise.
void check_indices(std::span<const std::uint64_t> indices, std::uint64_t rows) {
  // Runs on the host before any upload or launch, so a bad index stops the process before any
  // device work.
  for (std::uint64_t index : indices)
    if (index >= rows) fatal(fmt::format("query index {} is out of range for {} rows", index, rows));
}

bool whole_heap_requested() { return std::getenv(BASEFOLD_FULL_TREE_VARIABLE) != nullptr; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records and errors

MerkleTreeHasher Poseidon2TQ5Field16Hasher::hasher() { return MerkleTreeHasher{{}, {}, {}, kb31_t::from_canonical(1)}; }

// Checks that the rows are [n, width] and that there are n paths of length log_height, then
// narrows height and width to the record's 32-bit fields only after checking they fit. The
// tensor's data is copied in its own order into the row-major matrix. The record's root is the
// proof's raw tree root, not the shape-binding commitment that commit_tensors returns.
consensus::MerkleOpening merkle_opening(const Tensor<kb31_t>& rows, MerkleProof proof) {
  const Dimensions& sizes = rows.sizes();
  if (sizes.size() != 2 || sizes[0] != proof.paths.rows() || sizes[1] != proof.width ||
      proof.paths.cols() != proof.log_height)
    fatal(fmt::format("opened rows of sizes {} do not match a proof of {} paths of length {} and width {}",
                      sizes.debug(), proof.paths.rows(), proof.paths.cols(), proof.width));
  if (proof.log_height > UINT32_MAX || proof.width > UINT32_MAX) fatal("an opening's shape does not fit in 32 bits");
  consensus::MerkleOpening opening;
  opening.values = consensus::RowMajorMatrix<kb31_t>(sizes[0], sizes[1]);
  std::copy(rows.data().begin(), rows.data().end(), opening.values.elements().begin());
  opening.merkle_root = proof.root;
  opening.paths = std::move(proof.paths);
  opening.log_height = static_cast<std::uint32_t>(proof.log_height);
  opening.width = static_cast<std::uint32_t>(proof.width);
  return opening;
}

// The message row is chosen by the kind's enum value, so kProverRows must list Copy before Cuda.
// The held error fills field "0" of the message and is also kept as the cause.
SingleLayerMerkleTreeProverError::SingleLayerMerkleTreeProverError(SingleLayerMerkleTreeProverErrorKind kind,
                                                                   const Error& held, ErrorPtr cause)
    : FieldError(kProverRows[static_cast<int>(kind)], {error_field("0", held)}, SourceRule::Held, std::move(cause)),
      kind_(kind) {}

SingleLayerMerkleTreeProverError SingleLayerMerkleTreeProverError::copy(const CopyError& error) {
  return {SingleLayerMerkleTreeProverErrorKind::Copy, error, share_error(error)};
}

SingleLayerMerkleTreeProverError SingleLayerMerkleTreeProverError::cuda(const CudaError& error) {
  return {SingleLayerMerkleTreeProverErrorKind::Cuda, error, share_error(error)};
}

// ---------------------------------------------------------------------------------------------
// The prover

MerkleTreeSingleLayerProver::MerkleTreeSingleLayerProver(const TaskScope& scope)
    : hasher_([&] {
        // All three lists of this hasher are empty, so the upload allocates nothing; only
        // monty_inverse carries a value.
        auto uploaded = Poseidon2TQ5Field16Hasher::hasher().to_device_sync(scope);
        if (!uploaded) fatal("uploading the Merkle tree hasher failed: " + uploaded.error().debug());
        return std::move(uploaded).value();
      }()) {}

Result<std::pair<KbDigest, MerkleProverData>, ProverError> MerkleTreeSingleLayerProver::commit_tensors(
    const DeviceTensor<kb31_t>& tensor) const {
  const Dimensions& sizes = tensor.sizes();
  const std::uint64_t height = sizes[1];
  // bit_width − 1 is ⌊log2 height⌋, and the next check rejects any height it does not reproduce.
  // E.g. 1000 gives bit_width 10, L = 9 and 512 ≠ 1000, so it is fatal; 1024 gives L = 10.
  if (height == 0) fatal("argument of integer logarithm must be positive");
  const std::uint64_t log_height = std::bit_width(height) - 1;
  if (height != std::uint64_t{1} << log_height) fatal("Height must be a power of two");
  if (sizes.size() != 2) fatal("Tensor must be 2D");
  const std::uint64_t width = sizes[0];
  const TaskScope& scope = tensor.scope();

  // The heap has 2·2^L − 1 nodes, with the 2^L leaves at indices 2^L − 1 upwards; e.g. L = 3 gives
  // 15 nodes, leaves 7 to 14. The length is set to the whole capacity because the kernels below
  // write every node.
  auto digests = DeviceBuffer<Poseidon2Digest>::with_capacity(2 * height - 1, scope);
  digests.set_len(digests.capacity());

  // One thread per leaf (one block of 256 below 256 leaves).
  const std::uint64_t leaf_blocks = log_height < 8 ? 1 : height / 256;
  VASK_TRY(launched(launch_kernel(Kernels::leaf_hash_kernel(), dim3(launch_dim(leaf_blocks), 1, 1), dim3(256, 1, 1), 0,
                                  scope, KoalaBear16Hasher{}, tensor.data(), digests.data(), width, log_height)));
  // Layer by layer up to the root, in stream order, so each sees the finished layer below: one
  // thread per node (one block of 512 below 512 nodes).
  for (std::uint64_t layer = log_height; layer-- > 0;) {
    // Layer k has 2^k nodes. E.g. layer 10 gives 1024/512 = 2 blocks, layer 9 gives 1 block, and
    // layer 3 gives 0 + 1 = 1 block with most threads idle.
    const std::uint64_t blocks = (std::uint64_t{1} << layer) / 512 + (layer < 9 ? 1 : 0);
    VASK_TRY(launched(launch_kernel(Kernels::compress_kernel(), dim3(launch_dim(blocks), 1, 1), dim3(512, 1, 1), 0,
                                    scope, KoalaBear16Hasher{}, digests.data(), layer)));
  }

  // stored_depth is the deepest layer kept: L for the whole heap, L − 8 for the top only. Openings
  // derive from it how many low levels they must rebuild.
  std::uint64_t stored_depth = log_height;
  if (!whole_heap_requested() && log_height > kWholeHeapMaxLogHeight) {
    // Keep layers 0 to L − 8; the whole heap is freed (stream-ordered, after the copy) when the
    // top replaces it, and both are freed on a failed copy.
    const std::uint64_t top_count = (std::uint64_t{1} << (log_height - kBottomLayers + 1)) - 1;
    // The heap is root-first, so layers 0 to L − 8 are exactly its first top_count nodes, and
    // copying a prefix keeps them. E.g. L = 20 keeps 8191 nodes, layers 0 to 12, and stored_depth
    // becomes 12.
    auto top = DeviceBuffer<Poseidon2Digest>::with_capacity(top_count, scope);
    if (cuda_mem_copy_device_to_device_async(top.data(), digests.data(), top_count * sizeof(Poseidon2Digest),
                                             scope.stream()) != CUDA_SUCCESS_CSL)
      return Err{ProverError::copy(CopyError())};
    top.set_len(top_count);
    // From here on, digests holds only the kept layers.
    digests = std::move(top);
    stored_depth = log_height - kBottomLayers;
  }

  // Into pageable memory: the copy has completed, after all the work above, when it returns.
  Poseidon2Digest root{};
  // Node 0 is the root in both the full heap and the top, and this copy is queued after every
  // compress kernel.
  if (cuda_mem_copy_device_to_host_async(&root, digests.data(), sizeof(root), scope.stream()) != CUDA_SUCCESS_CSL)
    fatal("copying the Merkle root to the host failed: " + CopyError().debug());

  // The commitment, not the raw root, is returned first; the raw root goes into the data and from
  // there into every proof.
  const std::optional<Poseidon2Digest> commitment = field::merkle_commitment(root, log_height, width);
  if (!commitment) fatal(fmt::format("a tree of width {} has no commitment: the width is not a field element", width));
  MerkleProverData data{MerkleTree{std::move(digests), log_height, stored_depth}, to_kb(root), log_height, width};
  return std::pair<KbDigest, MerkleProverData>(to_kb(*commitment), std::move(data));
}

Result<MerkleProof, ProverError> MerkleTreeSingleLayerProver::prove_openings_at_indices(
    const MerkleProverData& data, const DeviceTensor<kb31_t>& tensor, std::span<const std::uint64_t> indices) const {
  const Dimensions& sizes = tensor.sizes();
  const std::uint64_t log_height = data.log_height;
  if (sizes[1] != std::uint64_t{1} << log_height || sizes[0] != data.width)
    fatal("leaf tensor does not match the tree");
  check_indices(indices, std::uint64_t{1} << log_height);

  const std::uint64_t n = indices.size();
  consensus::RowMajorMatrix<KbDigest> host_paths(n, log_height);
  // A grid of no blocks is not a launch: no queries, nothing to do on the device.
  if (n == 0) return MerkleProof{std::move(host_paths), data.root, log_height, data.width};

  const MerkleTree& tree = data.tree;
  const TaskScope& scope = tree.digests.scope();
  // x counts the lowest path levels missing from the stored tree: 0 for a whole heap, 8 for a
  // top-only one.
  const std::uint64_t x = log_height - tree.stored_depth;
  auto paths = DeviceBuffer<Poseidon2Digest>::with_capacity(n * log_height, scope);
  paths.set_len(paths.capacity());
  {
    // The indices are freed (stream-ordered) once the kernels are queued.
    auto device_indices = DeviceBuffer<std::uint64_t>::from_host_slice(indices, scope);
    if (!device_indices) return Err{ProverError::copy(device_indices.error())};
    if (x > 0) {
      // One block per query climbs its subtree of 2^x leaves; levels 0 to x − 1 in shared memory.
      const std::uint64_t leaves = std::uint64_t{1} << x;
      // Two digests per inner node of the subtree: with 32-byte digests and x = 8 this is 64·255 =
      // 16320 bytes, for 256 threads.
      const std::uint64_t shared_bytes = 2 * sizeof(Poseidon2Digest) * (leaves - 1);
      VASK_TRY(launched(launch_kernel(Kernels::recompute_bottom_paths_kernel(), dim3(launch_dim(n), 1, 1),
                                      dim3(launch_dim(std::min<std::uint64_t>(leaves, 256)), 1, 1), shared_bytes, scope,
                                      KoalaBear16Hasher{}, tensor.data(), paths.data(), device_indices->data(), n,
                                      data.width, log_height, x)));
    }
    // Queued on the same stream after the rebuild. It gets x and the stored depth, so it reads the
    // heap only down to the layers that were kept.
    VASK_TRY(launched(launch_kernel(Kernels::compute_paths_kernel(), dim3(launch_dim(ceil_div(n, 256)), 1, 1),
                                    dim3(256, 1, 1), 0, scope, paths.data(), log_height, x, device_indices->data(), x,
                                    n, tree.digests.data(), tree.stored_depth)));
  }
  // The download waits for both kernels. Paths are row-major: entry k of query q sits at q·L + k.
  auto downloaded = paths.to_host();
  if (!downloaded) return Err{ProverError::copy(downloaded.error())};
  for (std::uint64_t q = 0; q < n; ++q)
    for (std::uint64_t k = 0; k < log_height; ++k) host_paths.at(q, k) = to_kb((*downloaded)[q * log_height + k]);
  return MerkleProof{std::move(host_paths), data.root, log_height, data.width};
}

Tensor<kb31_t> MerkleTreeSingleLayerProver::compute_openings_at_indices(const DeviceTensor<kb31_t>& tensor,
                                                                        std::span<const std::uint64_t> indices) const {
  // The tensor is [width, height], so the width is sizes[0]; the output swaps the order to [n,
  // width].
  const Dimensions& sizes = tensor.sizes();
  const std::uint64_t height = sizes[1];
  const std::uint64_t width = sizes[0];
  check_indices(indices, height);
  const std::uint64_t n = indices.size();
  if (n == 0) return Tensor<kb31_t>({}, Dimensions{0, width});

  const TaskScope& scope = tensor.scope();
  const auto upload = [&]<class T>(std::span<const T> values) {
    auto buffer = DeviceBuffer<T>::from_host_slice(values, scope);
    if (!buffer) fatal("uploading the opening arguments failed: " + buffer.error().debug());
    return std::move(buffer).value();
  };
  auto output = DeviceTensor<kb31_t>::with_sizes(Dimensions{n, width}, scope);
  {
    // The arguments of one tensor at column offset 0, freed (stream-ordered) once the kernel is
    // queued.
    const kb31_t* const input = tensor.data();
    // The kernel takes a list of tensors, each with its own width and column offset. Here the list
    // has one entry at offset 0, whose width is also the total width.
    const std::uint64_t offset = 0;
    auto inputs = upload(std::span<const kb31_t* const>(&input, 1));
    auto widths = upload(std::span<const std::uint64_t>(&width, 1));
    auto device_indices = upload(indices);
    auto offsets = upload(std::span<const std::uint64_t>(&offset, 1));
    launch_kernel_or_die(Kernels::compute_openings_kernel(), dim3(launch_dim(ceil_div(n, 256)), 1, 1), dim3(256, 1, 1),
                         0, scope, inputs.data(), output.data(), device_indices.data(), n, std::uint64_t{1},
                         widths.data(), offsets.data(), height, width);
  }
  return output.to_host();
}

}  // namespace vask::gpu::prove
