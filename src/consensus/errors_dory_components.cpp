/*
 * Defines the variant tables for the BLS12-381 Dory error families and the structured proof errors
 * they wrap. Each row gives a name, a message template and what the variant carries:
 * Carry::Nothing for a fixed message, Carry::Text for a text filling {0}, or Carry::Error with
 * carries_type naming the inner error type behind {0}. Each Traits::specs() exposes its table as a
 * span. The tables nest: the shared layout wraps the checkpoint errors, the checkpoints wrap
 * aggregate and structured errors, and StructuredSumcheckError and the aggregate and output-bridge
 * families wrap nothing. Names are distinct within a table, but names like InvalidProofShape and
 * ProofTooLarge recur across tables with different messages.
 */
#include "consensus/errors_dory_components.h"

namespace vask::consensus {

// There are nineteen variants; the first five and OutputBridge each wrap one error and are the
// only ones with a {0} placeholder. Example chain: Range wraps a BlsDoryRangeLogUpError whose
// Transition wraps a BlsDoryTransitionError whose Structured wraps a StructuredTransitionError,
// whose Field in turn wraps a StructuredSumcheckError.
constexpr VariantSpec kBlsDorySharedLayoutErrorSpecs[] = {
    {{"Aggregate", "shared Dory layout projection failed: {0}"}, Carry::Error, &carries_type<BlsDoryAggregateError>},
    {{"Transition", "transition arithmetic checkpoint failed: {0}"},
     Carry::Error,
     &carries_type<BlsDoryTransitionError>},
    {{"Range", "transition range checkpoint failed: {0}"}, Carry::Error, &carries_type<BlsDoryRangeLogUpError>},
    {{"Matrix", "matrix checkpoint failed: {0}"}, Carry::Error, &carries_type<BlsDoryMatrixError>},
    {{"Wiring", "wiring checkpoint failed: {0}"}, Carry::Error, &carries_type<BlsDoryWiringError>},
    {{"TransitionRangeCommitment", "transition arithmetic and range proofs do not share one commitment"},
     Carry::Nothing},
    {{"InvalidProofShape", "shared layout proof has the wrong fixed shape"}, Carry::Nothing},
    {{"ProofTooLarge", "shared layout proof is too large"}, Carry::Nothing},
    {{"InvalidEncoding", "shared layout proof encoding is non-canonical or malformed"}, Carry::Nothing},
    {{"OpeningClaims", "shared aggregate claims do not match the component transcripts"}, Carry::Nothing},
    {{"LinkTopology", "matrix, transition, and wiring statements do not form one canonical topology"}, Carry::Nothing},
    {{"LinkEvaluation", "cross-component equality opening evaluations do not match"}, Carry::Nothing},
    {{"FixedModelIdentity", "the pinned BLS fixed-model identity is invalid or mismatched"}, Carry::Nothing},
    {{"V3Context", "the authenticated Dory V3 shared-layout context is invalid or mismatched"}, Carry::Nothing},
    {{"FixedModelCommitment", "the proof does not use the pinned BLS fixed-model commitments"}, Carry::Nothing},
    {{"ExecutionArtifact", "authenticated execution-accumulator artifact failed"}, Carry::Nothing},
    {{"FinalActivation", "the final activation cannot be derived as canonical bytes"}, Carry::Nothing},
    {{"OutputBridge", "the final-output bridge statement is invalid: {0}"},
     Carry::Error,
     &carries_type<BlsDoryOutputBridgeError>},
    {{"NotProductionReady", "the shared BLS12-381 layout is not production ready"}, Carry::Nothing},
};
// The span views a namespace-scope constexpr array, which has static storage duration, so a caller
// may keep it for the program's lifetime.
std::span<const VariantSpec> BlsDorySharedLayoutErrorTraits::specs() { return kBlsDorySharedLayoutErrorSpecs; }

// Aggregate errors wrap no other error type: only Dory carries anything, and that is text for {0},
// so this family ends any nesting chain. Of its 14 names, NotProductionReady comes first, not last
// as in the checkpoint tables.
constexpr VariantSpec kBlsDoryAggregateErrorSpecs[] = {
    {{"NotProductionReady", "the BLS12-381 Dory aggregate is not production ready"}, Carry::Nothing},
    {{"PublicBindingTooLarge", "public binding exceeds the aggregate limit"}, Carry::Nothing},
    {{"InvalidClaimCount", "claim count is outside the aggregate limit"}, Carry::Nothing},
    {{"InvalidDimension", "polynomial or point dimension is outside the aggregate limit"}, Carry::Nothing},
    {{"InvalidCoefficientCount", "polynomial coefficient count does not match its dimensions"}, Carry::Nothing},
    {{"MixedStatement", "all aggregate inputs must use one setup identity and matrix layout"}, Carry::Nothing},
    {{"InvalidSetup", "deterministic setup identity or verifier precomputation is inconsistent"}, Carry::Nothing},
    {{"InvalidProofShape", "proof header or fixed shape is invalid"}, Carry::Nothing},
    {{"InvalidEncoding", "proof encoding is non-canonical or malformed"}, Carry::Nothing},
    {{"SumcheckFailed", "sumcheck relation failed"}, Carry::Nothing},
    {{"ProverStorage", "authenticated prover scratch storage failed"}, Carry::Nothing},
    {{"Cancelled", "BLS12-381 Dory proof construction was cancelled"}, Carry::Nothing},
    {{"CoefficientSource", "coefficient row source failed"}, Carry::Nothing},
    {{"Dory", "Dory operation failed: {0}"}, Carry::Text},
};
// BlsDoryAggregateError is carried by the Aggregate variant of five tables here: shared layout,
// transition, range, matrix and wiring.
std::span<const VariantSpec> BlsDoryAggregateErrorTraits::specs() { return kBlsDoryAggregateErrorSpecs; }

// Structured and Aggregate are the only wrapping variants, and both come first. The Aggregate
// message matches the range, matrix and wiring tables word for word, so only the outer wrapper
// tells which checkpoint failed.
constexpr VariantSpec kBlsDoryTransitionErrorSpecs[] = {
    {{"Structured", "structured transition input is invalid: {0}"},
     Carry::Error,
     &carries_type<StructuredTransitionError>},
    {{"Aggregate", "Dory opening authentication failed: {0}"}, Carry::Error, &carries_type<BlsDoryAggregateError>},
    {{"InvalidDimensions", "packed transition dimensions overflow or exceed this checkpoint"}, Carry::Nothing},
    {{"InvalidProofShape", "scalar transition proof has the wrong fixed shape"}, Carry::Nothing},
    {{"RoundClaim", "transition round does not preserve the current claim"}, Carry::Nothing},
    {{"TerminalClaim", "transition terminal relation is invalid"}, Carry::Nothing},
    {{"MaskPolynomial", "transition mask opening does not equal the challenge-derived polynomial"}, Carry::Nothing},
    {{"Transcript", "transition transcript digest mismatch"}, Carry::Nothing},
    {{"Opening", "Dory claims do not match the transition terminal evaluations"}, Carry::Nothing},
    {{"PublicBindingTooLarge", "transition public binding exceeds the bounded transcript limit"}, Carry::Nothing},
    {{"ProofTooLarge", "transition proof exceeds the network payload cap"}, Carry::Nothing},
    {{"InvalidEncoding", "transition proof encoding is malformed or non-canonical"}, Carry::Nothing},
    {{"ExecutionArtifact", "authenticated execution-accumulator artifact failed"}, Carry::Nothing},
    {{"NotProductionReady", "the BLS12-381 transition checkpoint is not production ready"}, Carry::Nothing},
};
// The range table's Transition variant also wraps this type, so there a transition error sits one
// level deeper than under the shared layout's Transition.
std::span<const VariantSpec> BlsDoryTransitionErrorTraits::specs() { return kBlsDoryTransitionErrorSpecs; }

// This table has three wrapping variants, Structured, Transition and Aggregate, and Structured
// reuses the transition table's exact message and inner type. Only this table has
// ChallengeCollision, and unlike the transition, matrix, wiring and shared-layout tables it has no
// ExecutionArtifact variant.
constexpr VariantSpec kBlsDoryRangeLogUpErrorSpecs[] = {
    {{"Structured", "structured transition input is invalid: {0}"},
     Carry::Error,
     &carries_type<StructuredTransitionError>},
    {{"Transition", "scalar transition witness conversion failed: {0}"},
     Carry::Error,
     &carries_type<BlsDoryTransitionError>},
    {{"Aggregate", "Dory opening authentication failed: {0}"}, Carry::Error, &carries_type<BlsDoryAggregateError>},
    {{"InvalidDimensions", "packed range dimensions overflow or exceed this checkpoint"}, Carry::Nothing},
    {{"InvalidProofShape", "range LogUp proof has the wrong fixed shape"}, Carry::Nothing},
    {{"ChallengeCollision", "a Fiat-Shamir lookup denominator is zero"}, Carry::Nothing},
    {{"RoundClaim", "range LogUp sumcheck does not preserve its claim"}, Carry::Nothing},
    {{"TerminalClaim", "range LogUp terminal relation is invalid"}, Carry::Nothing},
    {{"Transcript", "range LogUp transcript digest mismatch"}, Carry::Nothing},
    {{"Opening", "Dory claims do not match the range LogUp evaluations"}, Carry::Nothing},
    {{"PublicBindingTooLarge", "range LogUp public binding exceeds the bounded transcript limit"}, Carry::Nothing},
    {{"ProofTooLarge", "range LogUp proof exceeds the network payload cap"}, Carry::Nothing},
    {{"InvalidEncoding", "range LogUp proof encoding is malformed or non-canonical"}, Carry::Nothing},
    {{"NotProductionReady", "the BLS12-381 range LogUp checkpoint is not production ready"}, Carry::Nothing},
};
// Among the transition, range, matrix and wiring tables, only this one wraps another of them.
std::span<const VariantSpec> BlsDoryRangeLogUpErrorTraits::specs() { return kBlsDoryRangeLogUpErrorSpecs; }

// Structured here wraps StructuredSumcheckError directly rather than a transition or wiring error,
// so a matrix failure reaches the sumcheck leaf in one step.
constexpr VariantSpec kBlsDoryMatrixErrorSpecs[] = {
    {{"Structured", "structured matrix input is invalid: {0}"}, Carry::Error, &carries_type<StructuredSumcheckError>},
    {{"Aggregate", "Dory opening authentication failed: {0}"}, Carry::Error, &carries_type<BlsDoryAggregateError>},
    {{"InvalidDimensions", "padded matrix dimensions overflow or exceed this checkpoint"}, Carry::Nothing},
    {{"InvalidProofShape", "scalar matrix proof has the wrong fixed shape"}, Carry::Nothing},
    {{"RoundClaim", "matrix sumcheck round does not preserve the current claim"}, Carry::Nothing},
    {{"TerminalClaim", "matrix terminal product relation is invalid"}, Carry::Nothing},
    {{"Transcript", "matrix transcript digest mismatch"}, Carry::Nothing},
    {{"Opening", "Dory claims do not match the matrix evaluations"}, Carry::Nothing},
    {{"PublicBindingTooLarge", "matrix public binding exceeds the bounded transcript limit"}, Carry::Nothing},
    {{"ProofTooLarge", "matrix proof exceeds the network payload cap"}, Carry::Nothing},
    {{"InvalidEncoding", "matrix proof encoding is malformed or non-canonical"}, Carry::Nothing},
    {{"ExecutionArtifact", "authenticated execution-accumulator artifact failed"}, Carry::Nothing},
    {{"NotProductionReady", "the BLS12-381 matrix checkpoint is not production ready"}, Carry::Nothing},
};
std::span<const VariantSpec> BlsDoryMatrixErrorTraits::specs() { return kBlsDoryMatrixErrorSpecs; }

// Structured wraps StructuredWiringError. Both this table and StructuredWiringError have a
// WiringIdentity variant with different messages, so one name stands for two variants at two
// depths.
constexpr VariantSpec kBlsDoryWiringErrorSpecs[] = {
    {{"Structured", "structured wiring input is invalid: {0}"}, Carry::Error, &carries_type<StructuredWiringError>},
    {{"Aggregate", "Dory opening authentication failed: {0}"}, Carry::Error, &carries_type<BlsDoryAggregateError>},
    {{"InvalidDimensions", "packed wiring dimensions overflow or exceed this checkpoint"}, Carry::Nothing},
    {{"InvalidProofShape", "scalar wiring proof has the wrong fixed shape"}, Carry::Nothing},
    {{"WiringIdentity", "a scalar initialization, successor, or bank-boundary identity failed"}, Carry::Nothing},
    {{"Transcript", "wiring transcript digest mismatch"}, Carry::Nothing},
    {{"Opening", "Dory claims do not match the wiring evaluations"}, Carry::Nothing},
    {{"PublicBindingTooLarge", "wiring public binding exceeds the bounded transcript limit"}, Carry::Nothing},
    {{"ProofTooLarge", "wiring proof exceeds the network payload cap"}, Carry::Nothing},
    {{"InvalidEncoding", "wiring proof encoding is malformed or non-canonical"}, Carry::Nothing},
    {{"ExecutionArtifact", "authenticated execution-accumulator artifact failed"}, Carry::Nothing},
    {{"NotProductionReady", "the BLS12-381 wiring checkpoint is not production ready"}, Carry::Nothing},
};
std::span<const VariantSpec> BlsDoryWiringErrorTraits::specs() { return kBlsDoryWiringErrorSpecs; }

// There are three variants, none wrapping anything; they are reached from the shared layout's
// OutputBridge variant.
constexpr VariantSpec kBlsDoryOutputBridgeErrorSpecs[] = {
    {{"Shape", "the final-output bridge has an invalid table or point shape"}, Carry::Nothing},
    {{"ActivationByte", "the final activation contains a noncanonical byte"}, Carry::Nothing},
    {{"Evaluation", "the final activation does not match the Dory-authenticated evaluation"}, Carry::Nothing},
};
std::span<const VariantSpec> BlsDoryOutputBridgeErrorTraits::specs() { return kBlsDoryOutputBridgeErrorSpecs; }

// There are nineteen variants, and the last one, Field, is the only wrapper, holding a
// StructuredSumcheckError. Compared with the sumcheck table it adds OracleCount and MaskPolynomial
// and lacks NonCanonicalField, while its first seven names are the same.
constexpr VariantSpec kStructuredTransitionErrorSpecs[] = {
    {{"InvalidDimensions", "transition dimensions must be nonzero powers of two"}, Carry::Nothing},
    {{"InvalidLength", "transition witness length does not match the statement"}, Carry::Nothing},
    {{"ResearchCap", "structured transition tables exceed their research element cap"}, Carry::Nothing},
    {{"UnsafeIntegerBounds", "transition bounds do not enforce one canonical prime-field encoding"}, Carry::Nothing},
    {{"ValueOutOfRange", "transition witness value is outside its declared canonical range"}, Carry::Nothing},
    {{"ArithmeticOverflow", "integer arithmetic overflowed while validating the transition statement"}, Carry::Nothing},
    {{"ProtocolVersion", "structured transition protocol version mismatch"}, Carry::Nothing},
    {{"OracleCount", "structured transition proof has the wrong oracle count"}, Carry::Nothing},
    {{"Commitment", "structured transition oracle commitment mismatch"}, Carry::Nothing},
    {{"MaskPolynomial", "transition mask does not match the challenge-derived affine polynomial"}, Carry::Nothing},
    {{"RoundCount", "structured transition proof has the wrong number of rounds"}, Carry::Nothing},
    {{"RoundDegree", "structured transition round has the wrong polynomial degree"}, Carry::Nothing},
    {{"RoundClaim", "structured transition round does not preserve the current claim"}, Carry::Nothing},
    {{"TerminalClaim", "structured transition terminal constraint claim is invalid"}, Carry::Nothing},
    {{"Opening", "structured transition terminal opening does not match its table"}, Carry::Nothing},
    {{"Transcript", "structured transition transcript digest mismatch"}, Carry::Nothing},
    {{"ProofTooLarge", "structured transition proof is larger than its research cap"}, Carry::Nothing},
    {{"Decode", "structured transition proof is truncated, malformed, or has trailing bytes"}, Carry::Nothing},
    {{"Field", "structured transition field operation failed: {0}"},
     Carry::Error,
     &carries_type<StructuredSumcheckError>},
};
// Both the transition and the range tables wrap this type under Structured with the same message.
std::span<const VariantSpec> StructuredTransitionErrorTraits::specs() { return kStructuredTransitionErrorSpecs; }

// There are seventeen variants, with Field last as the only wrapper of StructuredSumcheckError.
// BankCount, ComponentCount, EvaluationCount and WiringIdentity have no counterpart in the
// sumcheck table.
constexpr VariantSpec kStructuredWiringErrorSpecs[] = {
    {{"InvalidDimensions", "wiring dimensions must use bounded power-of-two layer and cell axes"}, Carry::Nothing},
    {{"InvalidLength", "wiring activation table length does not match the statement"}, Carry::Nothing},
    {{"ResearchCap", "structured wiring tables exceed their research element cap"}, Carry::Nothing},
    {{"UnsafeIntegerBounds", "wiring activation bounds do not enforce canonical field values"}, Carry::Nothing},
    {{"ValueOutOfRange", "wiring activation is outside its declared range"}, Carry::Nothing},
    {{"ArithmeticOverflow", "integer arithmetic overflowed while validating wiring"}, Carry::Nothing},
    {{"ProtocolVersion", "structured wiring protocol version mismatch"}, Carry::Nothing},
    {{"BankCount", "structured wiring proof has the wrong bank count"}, Carry::Nothing},
    {{"ComponentCount", "matrix, transition, and wiring component counts do not match"}, Carry::Nothing},
    {{"EvaluationCount", "structured wiring proof has the wrong evaluation count"}, Carry::Nothing},
    {{"Commitment", "structured wiring commitment does not match its activation table"}, Carry::Nothing},
    {{"WiringIdentity", "a Brightweave initialization, successor, or bank-boundary identity failed"}, Carry::Nothing},
    {{"Opening", "structured wiring opening does not match its activation table"}, Carry::Nothing},
    {{"Transcript", "structured wiring transcript digest mismatch"}, Carry::Nothing},
    {{"ProofTooLarge", "structured wiring proof is larger than its research cap"}, Carry::Nothing},
    {{"Decode", "structured wiring proof is truncated, malformed, or has trailing bytes"}, Carry::Nothing},
    {{"Field", "structured wiring field operation failed: {0}"}, Carry::Error, &carries_type<StructuredSumcheckError>},
};
std::span<const VariantSpec> StructuredWiringErrorTraits::specs() { return kStructuredWiringErrorSpecs; }

// This is the leaf of the structured family: all seventeen variants are Carry::Nothing, so the
// Field variants of the structured transition and wiring tables and the matrix table's Structured
// variant stop here.
constexpr VariantSpec kStructuredSumcheckErrorSpecs[] = {
    {{"InvalidDimensions", "matrix dimensions must be nonzero powers of two"}, Carry::Nothing},
    {{"InvalidLength", "matrix input length does not match the statement"}, Carry::Nothing},
    {{"ResearchCap", "structured proof research tables exceed their element cap"}, Carry::Nothing},
    {{"UnsafeIntegerBounds", "integer bounds do not exclude Goldilocks field wraparound"}, Carry::Nothing},
    {{"ValueOutOfRange", "matrix value exceeds its declared exact-integer bound"}, Carry::Nothing},
    {{"ArithmeticOverflow", "integer arithmetic overflowed while validating the statement"}, Carry::Nothing},
    {{"ProtocolVersion", "structured proof protocol version mismatch"}, Carry::Nothing},
    {{"Commitment", "matrix table commitment mismatch"}, Carry::Nothing},
    {{"NonCanonicalField", "proof contains a noncanonical extension-field element"}, Carry::Nothing},
    {{"RoundCount", "structured proof has the wrong number of rounds"}, Carry::Nothing},
    {{"RoundDegree", "structured proof round has the wrong polynomial degree"}, Carry::Nothing},
    {{"RoundClaim", "sumcheck round does not preserve the current claim"}, Carry::Nothing},
    {{"TerminalClaim", "sumcheck terminal product claim is invalid"}, Carry::Nothing},
    {{"Opening", "claimed terminal opening does not match its table"}, Carry::Nothing},
    {{"Transcript", "structured proof transcript digest mismatch"}, Carry::Nothing},
    {{"ProofTooLarge", "structured proof is larger than its research cap"}, Carry::Nothing},
    {{"Decode", "structured proof encoding is truncated, malformed, or has trailing bytes"}, Carry::Nothing},
};
std::span<const VariantSpec> StructuredSumcheckErrorTraits::specs() { return kStructuredSumcheckErrorSpecs; }

}  // namespace vask::consensus
