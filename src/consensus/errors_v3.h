// The error types of V3 candidate verification and of the winning-nonce replay, transcript,
// model commitment records, model identity, fixed-model stream and execution artifact it carries.
//
// Variants, messages and carried values are listed table by table; see errors_vocabulary.h for
// how messages, debug forms and sources are formed.
#pragma once

#include <span>
#include <string_view>

#include "consensus/errors_vocabulary.h"
#include "consensus/errors_dory_components.h"
#include "consensus/model_manifest.h"
#include "consensus/v3_suite.h"

namespace vask::consensus {

enum class BlsDoryV3CandidateErrorKind {
  NetworkIdentity,
  WrongNetwork,
  ProductionGeometry,
  ModelRecord,
  Model,
  AlgorithmVersion,
  ProofVersion,
  ModelManifestDigest,
  ChallengeDigest,
  WorkDigest,
  HighHash,
  ProofSize,
  Payload,
  Mask,
  Dory,
  NativeBlake3,
  OutputBridge,
  WitnessShape,
  ProverConfiguration,
  ScratchProjection,
  ScratchSpaceQuery,
  InsufficientScratch,
  FinalActivation,
  ExecutionArtifact,
  VerifiedExecution,
  DoryV3Record,
  FixedModelPreparation,
  WinningNonceReplay,
  DoryV3Transcript,
  ModelRecordDigest,
  ModelIdentityDigest,
};
// The type name is spelled exactly like the alias below, as in every traits struct in these
// headers.
struct BlsDoryV3CandidateErrorTraits {
  using Kind = BlsDoryV3CandidateErrorKind;
  static constexpr std::string_view kTypeName = "BlsDoryV3CandidateError";
  static std::span<const VariantSpec> specs();
};
using BlsDoryV3CandidateError = VocabularyError<BlsDoryV3CandidateErrorTraits>;

// The candidate's WinningNonceReplay kind wraps this type. Its own Transcript, Mask and Transition
// kinds wrap the transcript, structured-transition and BlsDoryTransitionError types in turn.
enum class BlsDoryV3WinningNonceReplayErrorKind {
  Context,
  WorkDigest,
  HighHash,
  Cancelled,
  ScratchDirectory,
  ScratchSpaceQuery,
  InsufficientScratch,
  ModelShape,
  ModelEncoding,
  Resource,
  FinalActivationDigest,
  ModelBank,
  ExecutionArtifact,
  Transcript,
  Mask,
  Transition,
};
struct BlsDoryV3WinningNonceReplayErrorTraits {
  using Kind = BlsDoryV3WinningNonceReplayErrorKind;
  static constexpr std::string_view kTypeName = "BlsDoryV3WinningNonceReplayError";
  static std::span<const VariantSpec> specs();
};
using BlsDoryV3WinningNonceReplayError = VocabularyError<BlsDoryV3WinningNonceReplayErrorTraits>;

// Both the candidate (DoryV3Transcript) and the replay (Transcript) wrap this type. Its
// ModelRecord kind wraps DoryV3ModelCommitmentRecordError, so the same record failure can reach a
// candidate error by two paths.
enum class DoryV3TranscriptErrorKind {
  NetworkIdentity,
  WrongNetwork,
  SuiteDigest,
  ModelManifestDigest,
  ActivationLength,
  Activation,
  MaskDimensions,
  LengthOverflow,
  ModelRecord,
};
struct DoryV3TranscriptErrorTraits {
  using Kind = DoryV3TranscriptErrorKind;
  static constexpr std::string_view kTypeName = "DoryV3TranscriptError";
  static std::span<const VariantSpec> specs();
};
using DoryV3TranscriptError = VocabularyError<DoryV3TranscriptErrorTraits>;

// This type is distinct from BlsDoryModelCommitmentRecordError below. The candidate wraps each
// under a separate kind, DoryV3Record and ModelRecord.
enum class DoryV3ModelCommitmentRecordErrorKind {
  UnsupportedVersion,
  ModelIdentity,
  InvalidManifest,
  SuiteDigestMismatch,
  ManifestDigestMismatch,
  ModelIdentityDigestMismatch,
  SetupIdentityMismatch,
  PaddedVariablesMismatch,
  CommitmentRootMismatch,
  RecordDigestMismatch,
  InvalidSetup,
  StructuralCapabilityMismatch,
  InvalidDerivedCommitmentCount,
  DerivedCommitmentMismatch,
  Derivation,
};
struct DoryV3ModelCommitmentRecordErrorTraits {
  using Kind = DoryV3ModelCommitmentRecordErrorKind;
  static constexpr std::string_view kTypeName = "DoryV3ModelCommitmentRecordError";
  static std::span<const VariantSpec> specs();
};
using DoryV3ModelCommitmentRecordError = VocabularyError<DoryV3ModelCommitmentRecordErrorTraits>;

// The record's ModelIdentity kind wraps this type. Its InvalidSuite kind wraps DoryV3SuiteError,
// which ends the chain.
enum class DoryV3ModelIdentityErrorKind {
  UnsupportedVersion,
  InvalidModelVersion,
  InvalidGeometry,
  InvalidBankCount,
  InvalidPaddedVariables,
  UnspecifiedModelRoot,
  UnspecifiedLayerRootsAggregate,
  UnspecifiedSuite,
  UnspecifiedSetup,
  SuiteParameterDigestMismatch,
  SuiteContextMismatch,
  InvalidSetup,
  SetupMismatch,
  IdentityCommitment,
  TargetGroupIdentity,
  DuplicateCommitment,
  NonCanonicalCommitmentEncoding,
  CommitmentEncodingWidth,
  CommitmentSerialization,
  SizeOverflow,
  UnspecifiedCommitmentRoot,
  InvalidManifest,
  ManifestGeometryMismatch,
  ManifestModelRootMismatch,
  ManifestSuiteMismatch,
  ManifestCommitmentRootMismatch,
  ProductionGeometry,
  InvalidSuite,
  ProductionSuiteMismatch,
  ManifestLayerRootsMismatch,
};
struct DoryV3ModelIdentityErrorTraits {
  using Kind = DoryV3ModelIdentityErrorKind;
  static constexpr std::string_view kTypeName = "DoryV3ModelIdentityError";
  static std::span<const VariantSpec> specs();
};
using DoryV3ModelIdentityError = VocabularyError<DoryV3ModelIdentityErrorTraits>;

// FixedIdentity reaches back into the component errors by wrapping BlsDorySharedLayoutError.
enum class BlsDoryModelCommitmentRecordErrorKind {
  UnsupportedVersion,
  UnsupportedFixedIdentity,
  InvalidGeometry,
  InvalidSetup,
  ModelIdentity,
  Derivation,
  FixedIdentity,
  InvalidHex,
  DigestMismatch,
  InvalidCommitmentCount,
  CommitmentSerialization,
};
struct BlsDoryModelCommitmentRecordErrorTraits {
  using Kind = BlsDoryModelCommitmentRecordErrorKind;
  static constexpr std::string_view kTypeName = "BlsDoryModelCommitmentRecordError";
  static std::span<const VariantSpec> specs();
};
using BlsDoryModelCommitmentRecordError = VocabularyError<BlsDoryModelCommitmentRecordErrorTraits>;

// No kind here wraps another error; only DoryV3CommitmentMismatch carries a value.
enum class BlsDoryFixedModelStreamErrorKind {
  Cancelled,
  InvalidGeometry,
  InvalidChunk,
  InvalidFieldValue,
  ReceiptMismatch,
  InvalidIdentity,
  DoryV3CommitmentMismatch,
  ProverStorage,
};
struct BlsDoryFixedModelStreamErrorTraits {
  using Kind = BlsDoryFixedModelStreamErrorKind;
  static constexpr std::string_view kTypeName = "BlsDoryFixedModelStreamError";
  static std::span<const VariantSpec> specs();
};
using BlsDoryFixedModelStreamError = VocabularyError<BlsDoryFixedModelStreamErrorTraits>;

// The candidate and the replay both wrap this type; its Io kind wraps the generic Error.
enum class BlsDoryExecutionAccumulatorArtifactErrorKind {
  InvalidContext,
  InvalidShape,
  InvalidOrder,
  ValueOutOfRange,
  Incomplete,
  WrongContext,
  NotAuthenticated,
  Authentication,
  Io,
};
struct BlsDoryExecutionAccumulatorArtifactErrorTraits {
  using Kind = BlsDoryExecutionAccumulatorArtifactErrorKind;
  static constexpr std::string_view kTypeName = "BlsDoryExecutionAccumulatorArtifactError";
  static std::span<const VariantSpec> specs();
};
using BlsDoryExecutionAccumulatorArtifactError = VocabularyError<BlsDoryExecutionAccumulatorArtifactErrorTraits>;

}  // namespace vask::consensus
