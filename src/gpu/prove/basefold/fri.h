// The BaseFold prover: the Reed-Solomon commitment of one part of a jagged trace (its columns
// encoded, then committed row by row), and the proof that committed columns take claimed values
// at one point, in the transcript order that verify/basefold_verifier.h checks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/error_fields.h"
#include "common/result.h"
#include "consensus/v4_proof_records.h"
#include "field/challenger.h"
#include "field/extension.h"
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

using field::kb31_extension_t;

enum class BasefoldErrorKind { MerkleCommitment, CommitPhase, IncorrectShape, ComponentOpening };

//   variant           holds                             message
//   MerkleCommitment  SingleLayerMerkleTreeProverError  "Commit error: {}" (an opening failed)
//   CommitPhase       SingleLayerMerkleTreeProverError  "Commit phase error: {}" (a round's commitment failed)
//   IncorrectShape    nothing                           "incorrect shape"
//   ComponentOpening  the builder's error               its message and causes (transparent)
class BasefoldError final : public FieldError {
 public:
  static BasefoldError merkle_commitment(const SingleLayerMerkleTreeProverError& error);
  static BasefoldError commit_phase(const SingleLayerMerkleTreeProverError& error);
  static BasefoldError incorrect_shape();
  // A component opening builder's refusal, which names what it could not read and why.
  static BasefoldError component_opening(ErrorPtr error);
  BasefoldErrorKind kind() const { return kind_; }

 private:
  BasefoldError(BasefoldErrorKind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held);
  BasefoldErrorKind kind_;
};

// Called once with the batching coefficients (a host tensor [2^b, 1], coefficient i for column i
// of all components in order) and the scope; returns the batched polynomial Σ_i coefficient_i ·
// column_i as a device tensor [1, 2^log_height]. It reports no error: its failures are fatal.
using BatchingCallback =
    std::function<DeviceTensor<kb31_extension_t>(const Tensor<kb31_extension_t>& coefficients, const TaskScope& scope)>;

// Opens a component whose rows are not on the device: called at most once with the query
// positions (codeword rows, in sampling order); when it cannot, an error that says which file
// could not be read and why (the files may have changed since they were checked).
using ComponentOpeningBuilder =
    std::function<Result<consensus::MerkleOpening, ErrorPtr>(std::span<const std::uint64_t>)>;

struct FriCudaProver;

// One fold round's outcome (see FriCudaProver::commit_phase_round).
struct CommitPhaseRound {
  kb31_extension_t beta;
  DeviceTensor<kb31_extension_t> folded;  // [1, 2^(v−1)]
  DeviceTensor<kb31_t> codeword;          // [4, 2^(v−1+log_blowup)]
  KbDigest root;
  MerkleProverData tree;
  DeviceTensor<kb31_t> pairs;  // [8, N/2], the committed rows
};

struct FriCudaProver {
  MerkleTreeSingleLayerProver merkle;
  std::uint64_t log_blowup = 1;
  std::uint64_t query_count = 0;
  std::uint64_t pow_bits = 0;
  // Every column has 2^log_height values.
  std::uint32_t log_height = 0;
  // The proof-of-work bits before the batching challenges.
  std::uint64_t batching_pow_bits = 5;

  // Encodes the preprocessed part of the trace (values 0 to padded_preprocessed − 1) or its main
  // part (the rest), viewed as columns of 2^log_height values, and commits the encoding, all on
  // the trace's scope without waiting. A failed allocation or encoding is fatal; the Merkle
  // prover's error is returned (the encoding then freed). With `discard_codeword` the encoding
  // is freed after the commitment.
  Result<std::pair<KbDigest, CudaStackedPcsProverData>, SingleLayerMerkleTreeProverError> encode_and_commit(
      bool preprocessed, bool discard_codeword, const DeviceJaggedTraceMle& trace) const;

  // Proves that column i of the components (their columns in component order) takes the value
  // claims[i] at `point` (coordinate 0 the most significant index bit). The claims are not
  // observed here: the caller observes them before. A component is opened by its builder when it
  // has one (builders absent: none has), otherwise from its codeword and tree. Device work runs
  // on the scope of the first component with a codeword.
  //
  // Incorrect shape, before anything is observed: a builder list of another length than the
  // components, a component with neither builder nor codeword, no codeword at all, a claim count
  // other than the column count. After the batching grind and challenges: a batched polynomial
  // other than [1, 2^log_height]; after the queries are drawn, a builder that returns nothing.
  // A failed round commitment is a commit-phase error, a failed opening a Merkle commitment
  // error. Fatal: a batched polynomial with fewer than two dimensions, a point of other than
  // log_height coordinates ("eval point dimension mismatch"), a zero coordinate, every device
  // failure outside the Merkle prover, codewords of more than 2^24 values.
  Result<consensus::BaseFoldEvaluationProof, BasefoldError> prove_trusted_evaluations_basefold_with_component_openings(
      std::vector<kb31_extension_t> point, std::vector<kb31_extension_t> claims, BatchingCallback batching,
      std::span<const std::shared_ptr<const CudaStackedPcsProverData>> components,
      std::optional<std::vector<ComponentOpeningBuilder>> builders, field::Challenger& challenger) const;

  // One fold round of the polynomial M (2^v values) and its codeword C ([4, 2^(v+log_blowup)]):
  // commits C's entry pairs, observes the root, samples β, folds M into M'[x] = M[2x] + β·M[2x + 1]
  // and gives the codeword of M' (encoded again while M' has more than 8 values, folded on the
  // host below that). M and C are consumed.
  Result<CommitPhaseRound, SingleLayerMerkleTreeProverError> commit_phase_round(DeviceTensor<kb31_extension_t> poly,
                                                                                DeviceTensor<kb31_t> codeword,
                                                                                field::Challenger& challenger) const;

  // The codeword [4, 2^(v+log_blowup)] of a polynomial [1, 2^v], row j holding coordinate j.
  DeviceTensor<kb31_t> encode_batched_mle(const DeviceTensor<kb31_extension_t>& poly) const;

  // The first extension value of a codeword [4, N]; fatal for an empty one.
  static kb31_extension_t final_poly(const DeviceTensor<kb31_t>& codeword);
};

// The even/odd fold of a codeword of N extension values (in the encoder's bit-reversed order) with
// β: entry t combines entries 2t and 2t + 1, P(y) and P(−y), into P_even(y^2) + β·P_odd(y^2), so
// the result is the codeword of the folded polynomial (N/2 values, same blowup). N is a power of
// two of at least 2 (fatal otherwise).
std::vector<kb31_extension_t> fold_even_odd(std::span<const kb31_extension_t> codeword, const kb31_extension_t& beta);

}  // namespace vask::gpu::prove
