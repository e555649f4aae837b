// ProverError: every failure of the V4 prover program, one variant per fixed message, and the
// transparent variants that carry another module's error unchanged (an operating-system error,
// a JSON reader error, a fixed-artifact record error, a refused outside file).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_file.h"
#include "common/error_fields.h"
#include "common/io_error.h"
#include "common/json.h"
#include "consensus/errors_v4_proof.h"
#include "consensus/fixed_artifact.h"
#include "consensus/v4_proof_codec.h"
#include "gpu/prove/cuda/buffer.h"
#include "gpu/prove/basefold/fri.h"
#include "gpu/prove/cuda/error.h"
#include "gpu/prove/merkle_tree/single_layer.h"

namespace vask::prover {

// The variants, in their fixed order.
enum class ProverErrorKind {
  // command line
  Usage,
  ServerUsage,
  NetworkIdNotUtf8,
  NetworkIdNotHex,
  NetworkIdUnknown,
  // the persistent proof server
  InvalidPersistentCommand,
  // job inputs
  DynamicCommitmentCount,
  DynamicCommitmentBankOrder,
  FinalActivationLength,
  NoncanonicalFinalActivation,
  DynamicTraceLength,
  DynamicTraceByteLength,
  UnalignedDynamicTrace,
  InvalidMontgomeryLimb,
  CannotPinStaging,
  // fixed artifacts
  FixedTreeLength,
  FixedCodewordLength,
  FixedCodewordDigest,
  FixedTreeDigest,
  InvalidRawDigest,
  DigestIndexOverflow,
  FixedTreeRoot,
  RowMajorCodewordLength,
  MissingCodewords,
  // fixed proving material
  RecordNotPinned,
  InvalidBaseInputByte,
  BankIndexOutOfRange,
  ModelBankTruncated,
  InvalidWeightByte,
  WrongModelBankCount,
  WrongFixedArtifactCount,
  // an input file whose content is refused: the file named, the refusal as the cause
  FileContent,
  // the proof job
  OutputIsInput,
  TemplateOfAnotherNetwork,
  WrongDynamicTraceValueCount,
  DynamicCommitmentsDiffer,
  BankZeroBoundaryClaim,
  FinalActivationPointDiverged,
  CompleteProofLength,
  MemorySamplerPanicked,
  // the complete-proof self-check
  CodecNotCanonical,
  MutatedFinalAccepted,
  MutatedMatrixAccepted,
  MutatedOpeningAccepted,
  TruncatedProofAccepted,
  MutatedByteAccepted,
  // bank relations
  MatrixLayerPointDiverged,
  MatrixBatchPointDiverged,
  MatrixOutputPointDiverged,
  CubicPointDiverged,
  PublicBoundaryDiverged,
  DynamicTraceLiftOutOfRange,
  WrongRelationRepetitionCount,
  // bank opening
  OpeningClaimCount,
  FixedArtifactBankMismatch,
  WrongEncodedBankLength,
  ReconstructedDynamicCommitment,
  FixedArtifactCommitmentMismatch,
  WrongFixedRlcWidth,
  // transparent: the carried error's message and causes
  Io,
  Json,
  Record,
  File,
  Cuda,
  Relation,
  Proof,
  Commit,
  Basefold,
  Verifier,
  Codec,
};

class ProverError final : public FieldError {
 public:
  // Any variant without a carried error.
  explicit ProverError(ProverErrorKind kind);
  static ProverError io(IoError e);
  static ProverError json(json::JsonError e);
  static ProverError record(consensus::BrightweaveV4FixedArtifactRecordError e);
  // A refused outside file: its operating-system error when it has one, else the refusal itself
  // ("<path> is not a regular file", "<path> exceeds its <limit>-byte limit").
  static ProverError file(BoundedReadError e);
  // A device failure: a runtime call, or a copy between host and device.
  static ProverError cuda(gpu::prove::CudaError e);
  static ProverError copy(gpu::prove::CopyError e);
  // A relation verification, claim or point-sampling refusal of the verifier.
  static ProverError relation(consensus::BrightweaveV4RelationError e);
  // A proof-level refusal of the verifier (the mask and initial-activation evaluations).
  static ProverError proof(consensus::BrightweaveV4ProofError e);
  // A failed Merkle commitment of the proving library.
  static ProverError commit(gpu::prove::SingleLayerMerkleTreeProverError e);
  // A refusal of the BaseFold prover.
  static ProverError basefold(gpu::prove::BasefoldError e);
  // The verifier's refusal of a whole proving step (a bank opening).
  static ProverError verifier(consensus::BrightweaveV4VerifierError e);
  // The transparent-proof codec's refusal.
  static ProverError codec(consensus::BrightweaveV4TransparentCodecError e);
  // The content of the file at `path` refused for `cause`: "<path>: <cause>", the cause kept.
  static ProverError file_content(std::string path, ProverError cause);
  // OUTPUT names a file the job reads or the prover may open: "OUTPUT <output> is the same file
  // as the <role> <input>".
  static ProverError output_is_input(std::string output, std::string_view role, std::string input);

  ProverErrorKind kind() const { return kind_; }

 private:
  ProverError(ProverErrorKind kind, ErrorPtr held);
  ProverError(ProverErrorKind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held);
  ProverErrorKind kind_;
};

template <class T>
using ProverResult = Result<T, ProverError>;

// An IoError for the current errno with what was attempted ("map /x/bank.tree").
ProverError os_error(int sys_errno, std::string context);

}  // namespace vask::prover
