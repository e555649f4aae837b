// The error types of the Dory V3 proof components: shared layout, aggregate, transition,
// range LogUp, matrix, wiring, output bridge and the structured proofs.
//
// Variants, messages and carried values are listed table by table; see errors_vocabulary.h for
// how messages, debug forms and sources are formed.
#pragma once

#include <span>
#include <string_view>

#include "consensus/errors_vocabulary.h"

namespace vask::consensus {

// Declares one error vocabulary per Dory V3 proof component. Each is built from three parts: a
// scoped kind enum, a traits struct that binds the enum, a type name and a specs() accessor, and a
// VocabularyError alias made from that traits struct. The shared layout's kinds are named after
// the aggregate, transition, range, matrix, wiring and output-bridge types declared after it. The
// transition, range LogUp, matrix and wiring kinds in turn name Structured and Aggregate. The
// three Structured* enums open with the same seven kinds in the same order.
enum class BlsDorySharedLayoutErrorKind {
  Aggregate,
  Transition,
  Range,
  Matrix,
  Wiring,
  TransitionRangeCommitment,
  InvalidProofShape,
  ProofTooLarge,
  InvalidEncoding,
  OpeningClaims,
  LinkTopology,
  LinkEvaluation,
  FixedModelIdentity,
  V3Context,
  FixedModelCommitment,
  ExecutionArtifact,
  FinalActivation,
  OutputBridge,
  NotProductionReady,
};
// VocabularyError is instantiated with this struct alone. Its three members are what tie the kind
// enum to its variant table: the enum, a type name spelled exactly like the alias below, and the
// table accessor.
struct BlsDorySharedLayoutErrorTraits {
  using Kind = BlsDorySharedLayoutErrorKind;
  static constexpr std::string_view kTypeName = "BlsDorySharedLayoutError";
  static std::span<const VariantSpec> specs();
};
using BlsDorySharedLayoutError = VocabularyError<BlsDorySharedLayoutErrorTraits>;

// Unlike the transition, range LogUp, matrix and wiring enums below, these kinds name no
// Structured or Aggregate step. Cancelled, ProverStorage, CoefficientSource and Dory occur in no
// other enum in this file.
enum class BlsDoryAggregateErrorKind {
  NotProductionReady,
  PublicBindingTooLarge,
  InvalidClaimCount,
  InvalidDimension,
  InvalidCoefficientCount,
  MixedStatement,
  InvalidSetup,
  InvalidProofShape,
  InvalidEncoding,
  SumcheckFailed,
  ProverStorage,
  Cancelled,
  CoefficientSource,
  Dory,
};
struct BlsDoryAggregateErrorTraits {
  using Kind = BlsDoryAggregateErrorKind;
  static constexpr std::string_view kTypeName = "BlsDoryAggregateError";
  static std::span<const VariantSpec> specs();
};
using BlsDoryAggregateError = VocabularyError<BlsDoryAggregateErrorTraits>;

// Transition is the only component enum here with MaskPolynomial, a kind it shares with
// StructuredTransitionErrorKind.
enum class BlsDoryTransitionErrorKind {
  Structured,
  Aggregate,
  InvalidDimensions,
  InvalidProofShape,
  RoundClaim,
  TerminalClaim,
  MaskPolynomial,
  Transcript,
  Opening,
  PublicBindingTooLarge,
  ProofTooLarge,
  InvalidEncoding,
  ExecutionArtifact,
  NotProductionReady,
};
struct BlsDoryTransitionErrorTraits {
  using Kind = BlsDoryTransitionErrorKind;
  static constexpr std::string_view kTypeName = "BlsDoryTransitionError";
  static std::span<const VariantSpec> specs();
};
using BlsDoryTransitionError = VocabularyError<BlsDoryTransitionErrorTraits>;

// Range LogUp is the only component whose kinds name Transition as well as Structured and
// Aggregate. It is also the only one with ChallengeCollision.
enum class BlsDoryRangeLogUpErrorKind {
  Structured,
  Transition,
  Aggregate,
  InvalidDimensions,
  InvalidProofShape,
  ChallengeCollision,
  RoundClaim,
  TerminalClaim,
  Transcript,
  Opening,
  PublicBindingTooLarge,
  ProofTooLarge,
  InvalidEncoding,
  NotProductionReady,
};
struct BlsDoryRangeLogUpErrorTraits {
  using Kind = BlsDoryRangeLogUpErrorKind;
  static constexpr std::string_view kTypeName = "BlsDoryRangeLogUpError";
  static std::span<const VariantSpec> specs();
};
using BlsDoryRangeLogUpError = VocabularyError<BlsDoryRangeLogUpErrorTraits>;

// Matrix has the same kinds as transition, less MaskPolynomial.
enum class BlsDoryMatrixErrorKind {
  Structured,
  Aggregate,
  InvalidDimensions,
  InvalidProofShape,
  RoundClaim,
  TerminalClaim,
  Transcript,
  Opening,
  PublicBindingTooLarge,
  ProofTooLarge,
  InvalidEncoding,
  ExecutionArtifact,
  NotProductionReady,
};
struct BlsDoryMatrixErrorTraits {
  using Kind = BlsDoryMatrixErrorKind;
  static constexpr std::string_view kTypeName = "BlsDoryMatrixError";
  static std::span<const VariantSpec> specs();
};
using BlsDoryMatrixError = VocabularyError<BlsDoryMatrixErrorTraits>;

// Wiring replaces the RoundClaim and TerminalClaim kinds of the transition and matrix enums with
// WiringIdentity.
enum class BlsDoryWiringErrorKind {
  Structured,
  Aggregate,
  InvalidDimensions,
  InvalidProofShape,
  WiringIdentity,
  Transcript,
  Opening,
  PublicBindingTooLarge,
  ProofTooLarge,
  InvalidEncoding,
  ExecutionArtifact,
  NotProductionReady,
};
struct BlsDoryWiringErrorTraits {
  using Kind = BlsDoryWiringErrorKind;
  static constexpr std::string_view kTypeName = "BlsDoryWiringError";
  static std::span<const VariantSpec> specs();
};
using BlsDoryWiringError = VocabularyError<BlsDoryWiringErrorTraits>;

// The output bridge has only three kinds. Unlike the other component enums, it has none for
// encoding, size, dimensions or production readiness.
enum class BlsDoryOutputBridgeErrorKind {
  Shape,
  ActivationByte,
  Evaluation,
};
struct BlsDoryOutputBridgeErrorTraits {
  using Kind = BlsDoryOutputBridgeErrorKind;
  static constexpr std::string_view kTypeName = "BlsDoryOutputBridgeError";
  static std::span<const VariantSpec> specs();
};
using BlsDoryOutputBridgeError = VocabularyError<BlsDoryOutputBridgeErrorTraits>;

// After the shared seven opening kinds, transition adds OracleCount and MaskPolynomial where
// wiring adds BankCount, ComponentCount and EvaluationCount. Each is a separate scoped enum, so
// StructuredTransitionErrorKind::Decode and StructuredWiringErrorKind::Decode are different types
// and cannot be compared without a cast.
enum class StructuredTransitionErrorKind {
  InvalidDimensions,
  InvalidLength,
  ResearchCap,
  UnsafeIntegerBounds,
  ValueOutOfRange,
  ArithmeticOverflow,
  ProtocolVersion,
  OracleCount,
  Commitment,
  MaskPolynomial,
  RoundCount,
  RoundDegree,
  RoundClaim,
  TerminalClaim,
  Opening,
  Transcript,
  ProofTooLarge,
  Decode,
  Field,
};
struct StructuredTransitionErrorTraits {
  using Kind = StructuredTransitionErrorKind;
  static constexpr std::string_view kTypeName = "StructuredTransitionError";
  static std::span<const VariantSpec> specs();
};
using StructuredTransitionError = VocabularyError<StructuredTransitionErrorTraits>;

enum class StructuredWiringErrorKind {
  InvalidDimensions,
  InvalidLength,
  ResearchCap,
  UnsafeIntegerBounds,
  ValueOutOfRange,
  ArithmeticOverflow,
  ProtocolVersion,
  BankCount,
  ComponentCount,
  EvaluationCount,
  Commitment,
  WiringIdentity,
  Opening,
  Transcript,
  ProofTooLarge,
  Decode,
  Field,
};
struct StructuredWiringErrorTraits {
  using Kind = StructuredWiringErrorKind;
  static constexpr std::string_view kTypeName = "StructuredWiringError";
  static std::span<const VariantSpec> specs();
};
using StructuredWiringError = VocabularyError<StructuredWiringErrorTraits>;

// Sumcheck has NonCanonicalField and no Field kind, where the transition and wiring enums end with
// Field.
enum class StructuredSumcheckErrorKind {
  InvalidDimensions,
  InvalidLength,
  ResearchCap,
  UnsafeIntegerBounds,
  ValueOutOfRange,
  ArithmeticOverflow,
  ProtocolVersion,
  Commitment,
  NonCanonicalField,
  RoundCount,
  RoundDegree,
  RoundClaim,
  TerminalClaim,
  Opening,
  Transcript,
  ProofTooLarge,
  Decode,
};
struct StructuredSumcheckErrorTraits {
  using Kind = StructuredSumcheckErrorKind;
  static constexpr std::string_view kTypeName = "StructuredSumcheckError";
  static std::span<const VariantSpec> specs();
};
using StructuredSumcheckError = VocabularyError<StructuredSumcheckErrorTraits>;

}  // namespace vask::consensus
