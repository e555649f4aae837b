#include "consensus/errors_dory_components.h"

namespace vask::consensus {

constexpr VariantSpec kBlsDorySharedLayoutErrorSpecs[] = {
    {"Aggregate", Carry::Error, "shared Dory layout projection failed: {}", &carries_type<BlsDoryAggregateError>},
    {"Transition", Carry::Error, "transition arithmetic checkpoint failed: {}", &carries_type<BlsDoryTransitionError>},
    {"Range", Carry::Error, "transition range checkpoint failed: {}", &carries_type<BlsDoryRangeLogUpError>},
    {"Matrix", Carry::Error, "matrix checkpoint failed: {}", &carries_type<BlsDoryMatrixError>},
    {"Wiring", Carry::Error, "wiring checkpoint failed: {}", &carries_type<BlsDoryWiringError>},
    {"TransitionRangeCommitment", Carry::Nothing, "transition arithmetic and range proofs do not share one commitment"},
    {"InvalidProofShape", Carry::Nothing, "shared layout proof has the wrong fixed shape"},
    {"ProofTooLarge", Carry::Nothing, "shared layout proof is too large"},
    {"InvalidEncoding", Carry::Nothing, "shared layout proof encoding is non-canonical or malformed"},
    {"OpeningClaims", Carry::Nothing, "shared aggregate claims do not match the component transcripts"},
    {"LinkTopology", Carry::Nothing, "matrix, transition, and wiring statements do not form one canonical topology"},
    {"LinkEvaluation", Carry::Nothing, "cross-component equality opening evaluations do not match"},
    {"FixedModelIdentity", Carry::Nothing, "the pinned BLS fixed-model identity is invalid or mismatched"},
    {"V3Context", Carry::Nothing, "the authenticated Dory V3 shared-layout context is invalid or mismatched"},
    {"FixedModelCommitment", Carry::Nothing, "the proof does not use the pinned BLS fixed-model commitments"},
    {"ExecutionArtifact", Carry::Nothing, "authenticated execution-accumulator artifact failed"},
    {"FinalActivation", Carry::Nothing, "the final activation cannot be derived as canonical bytes"},
    {"OutputBridge", Carry::Error, "the final-output bridge statement is invalid: {}", &carries_type<BlsDoryOutputBridgeError>},
    {"NotProductionReady", Carry::Nothing, "the shared BLS12-381 layout is not production ready"},
};
std::span<const VariantSpec> BlsDorySharedLayoutErrorTraits::specs() { return kBlsDorySharedLayoutErrorSpecs; }

constexpr VariantSpec kBlsDoryAggregateErrorSpecs[] = {
    {"NotProductionReady", Carry::Nothing, "the BLS12-381 Dory aggregate is not production ready"},
    {"PublicBindingTooLarge", Carry::Nothing, "public binding exceeds the aggregate limit"},
    {"InvalidClaimCount", Carry::Nothing, "claim count is outside the aggregate limit"},
    {"InvalidDimension", Carry::Nothing, "polynomial or point dimension is outside the aggregate limit"},
    {"InvalidCoefficientCount", Carry::Nothing, "polynomial coefficient count does not match its dimensions"},
    {"MixedStatement", Carry::Nothing, "all aggregate inputs must use one setup identity and matrix layout"},
    {"InvalidSetup", Carry::Nothing, "deterministic setup identity or verifier precomputation is inconsistent"},
    {"InvalidProofShape", Carry::Nothing, "proof header or fixed shape is invalid"},
    {"InvalidEncoding", Carry::Nothing, "proof encoding is non-canonical or malformed"},
    {"SumcheckFailed", Carry::Nothing, "sumcheck relation failed"},
    {"ProverStorage", Carry::Nothing, "authenticated prover scratch storage failed"},
    {"Cancelled", Carry::Nothing, "BLS12-381 Dory proof construction was cancelled"},
    {"CoefficientSource", Carry::Nothing, "coefficient row source failed"},
    {"Dory", Carry::Text, "Dory operation failed: {}"},
};
std::span<const VariantSpec> BlsDoryAggregateErrorTraits::specs() { return kBlsDoryAggregateErrorSpecs; }

constexpr VariantSpec kBlsDoryTransitionErrorSpecs[] = {
    {"Structured", Carry::Error, "structured transition input is invalid: {}", &carries_type<StructuredTransitionError>},
    {"Aggregate", Carry::Error, "Dory opening authentication failed: {}", &carries_type<BlsDoryAggregateError>},
    {"InvalidDimensions", Carry::Nothing, "packed transition dimensions overflow or exceed this checkpoint"},
    {"InvalidProofShape", Carry::Nothing, "scalar transition proof has the wrong fixed shape"},
    {"RoundClaim", Carry::Nothing, "transition round does not preserve the current claim"},
    {"TerminalClaim", Carry::Nothing, "transition terminal relation is invalid"},
    {"MaskPolynomial", Carry::Nothing, "transition mask opening does not equal the challenge-derived polynomial"},
    {"Transcript", Carry::Nothing, "transition transcript digest mismatch"},
    {"Opening", Carry::Nothing, "Dory claims do not match the transition terminal evaluations"},
    {"PublicBindingTooLarge", Carry::Nothing, "transition public binding exceeds the bounded transcript limit"},
    {"ProofTooLarge", Carry::Nothing, "transition proof exceeds the network payload cap"},
    {"InvalidEncoding", Carry::Nothing, "transition proof encoding is malformed or non-canonical"},
    {"ExecutionArtifact", Carry::Nothing, "authenticated execution-accumulator artifact failed"},
    {"NotProductionReady", Carry::Nothing, "the BLS12-381 transition checkpoint is not production ready"},
};
std::span<const VariantSpec> BlsDoryTransitionErrorTraits::specs() { return kBlsDoryTransitionErrorSpecs; }

constexpr VariantSpec kBlsDoryRangeLogUpErrorSpecs[] = {
    {"Structured", Carry::Error, "structured transition input is invalid: {}", &carries_type<StructuredTransitionError>},
    {"Transition", Carry::Error, "scalar transition witness conversion failed: {}", &carries_type<BlsDoryTransitionError>},
    {"Aggregate", Carry::Error, "Dory opening authentication failed: {}", &carries_type<BlsDoryAggregateError>},
    {"InvalidDimensions", Carry::Nothing, "packed range dimensions overflow or exceed this checkpoint"},
    {"InvalidProofShape", Carry::Nothing, "range LogUp proof has the wrong fixed shape"},
    {"ChallengeCollision", Carry::Nothing, "a Fiat-Shamir lookup denominator is zero"},
    {"RoundClaim", Carry::Nothing, "range LogUp sumcheck does not preserve its claim"},
    {"TerminalClaim", Carry::Nothing, "range LogUp terminal relation is invalid"},
    {"Transcript", Carry::Nothing, "range LogUp transcript digest mismatch"},
    {"Opening", Carry::Nothing, "Dory claims do not match the range LogUp evaluations"},
    {"PublicBindingTooLarge", Carry::Nothing, "range LogUp public binding exceeds the bounded transcript limit"},
    {"ProofTooLarge", Carry::Nothing, "range LogUp proof exceeds the network payload cap"},
    {"InvalidEncoding", Carry::Nothing, "range LogUp proof encoding is malformed or non-canonical"},
    {"NotProductionReady", Carry::Nothing, "the BLS12-381 range LogUp checkpoint is not production ready"},
};
std::span<const VariantSpec> BlsDoryRangeLogUpErrorTraits::specs() { return kBlsDoryRangeLogUpErrorSpecs; }

constexpr VariantSpec kBlsDoryMatrixErrorSpecs[] = {
    {"Structured", Carry::Error, "structured matrix input is invalid: {}", &carries_type<StructuredSumcheckError>},
    {"Aggregate", Carry::Error, "Dory opening authentication failed: {}", &carries_type<BlsDoryAggregateError>},
    {"InvalidDimensions", Carry::Nothing, "padded matrix dimensions overflow or exceed this checkpoint"},
    {"InvalidProofShape", Carry::Nothing, "scalar matrix proof has the wrong fixed shape"},
    {"RoundClaim", Carry::Nothing, "matrix sumcheck round does not preserve the current claim"},
    {"TerminalClaim", Carry::Nothing, "matrix terminal product relation is invalid"},
    {"Transcript", Carry::Nothing, "matrix transcript digest mismatch"},
    {"Opening", Carry::Nothing, "Dory claims do not match the matrix evaluations"},
    {"PublicBindingTooLarge", Carry::Nothing, "matrix public binding exceeds the bounded transcript limit"},
    {"ProofTooLarge", Carry::Nothing, "matrix proof exceeds the network payload cap"},
    {"InvalidEncoding", Carry::Nothing, "matrix proof encoding is malformed or non-canonical"},
    {"ExecutionArtifact", Carry::Nothing, "authenticated execution-accumulator artifact failed"},
    {"NotProductionReady", Carry::Nothing, "the BLS12-381 matrix checkpoint is not production ready"},
};
std::span<const VariantSpec> BlsDoryMatrixErrorTraits::specs() { return kBlsDoryMatrixErrorSpecs; }

constexpr VariantSpec kBlsDoryWiringErrorSpecs[] = {
    {"Structured", Carry::Error, "structured wiring input is invalid: {}", &carries_type<StructuredWiringError>},
    {"Aggregate", Carry::Error, "Dory opening authentication failed: {}", &carries_type<BlsDoryAggregateError>},
    {"InvalidDimensions", Carry::Nothing, "packed wiring dimensions overflow or exceed this checkpoint"},
    {"InvalidProofShape", Carry::Nothing, "scalar wiring proof has the wrong fixed shape"},
    {"WiringIdentity", Carry::Nothing, "a scalar initialization, successor, or bank-boundary identity failed"},
    {"Transcript", Carry::Nothing, "wiring transcript digest mismatch"},
    {"Opening", Carry::Nothing, "Dory claims do not match the wiring evaluations"},
    {"PublicBindingTooLarge", Carry::Nothing, "wiring public binding exceeds the bounded transcript limit"},
    {"ProofTooLarge", Carry::Nothing, "wiring proof exceeds the network payload cap"},
    {"InvalidEncoding", Carry::Nothing, "wiring proof encoding is malformed or non-canonical"},
    {"ExecutionArtifact", Carry::Nothing, "authenticated execution-accumulator artifact failed"},
    {"NotProductionReady", Carry::Nothing, "the BLS12-381 wiring checkpoint is not production ready"},
};
std::span<const VariantSpec> BlsDoryWiringErrorTraits::specs() { return kBlsDoryWiringErrorSpecs; }

constexpr VariantSpec kBlsDoryOutputBridgeErrorSpecs[] = {
    {"Shape", Carry::Nothing, "the final-output bridge has an invalid table or point shape"},
    {"ActivationByte", Carry::Nothing, "the final activation contains a noncanonical byte"},
    {"Evaluation", Carry::Nothing, "the final activation does not match the Dory-authenticated evaluation"},
};
std::span<const VariantSpec> BlsDoryOutputBridgeErrorTraits::specs() { return kBlsDoryOutputBridgeErrorSpecs; }

constexpr VariantSpec kStructuredTransitionErrorSpecs[] = {
    {"InvalidDimensions", Carry::Nothing, "transition dimensions must be nonzero powers of two"},
    {"InvalidLength", Carry::Nothing, "transition witness length does not match the statement"},
    {"ResearchCap", Carry::Nothing, "structured transition tables exceed their research element cap"},
    {"UnsafeIntegerBounds", Carry::Nothing, "transition bounds do not enforce one canonical prime-field encoding"},
    {"ValueOutOfRange", Carry::Nothing, "transition witness value is outside its declared canonical range"},
    {"ArithmeticOverflow", Carry::Nothing, "integer arithmetic overflowed while validating the transition statement"},
    {"ProtocolVersion", Carry::Nothing, "structured transition protocol version mismatch"},
    {"OracleCount", Carry::Nothing, "structured transition proof has the wrong oracle count"},
    {"Commitment", Carry::Nothing, "structured transition oracle commitment mismatch"},
    {"MaskPolynomial", Carry::Nothing, "transition mask does not match the challenge-derived affine polynomial"},
    {"RoundCount", Carry::Nothing, "structured transition proof has the wrong number of rounds"},
    {"RoundDegree", Carry::Nothing, "structured transition round has the wrong polynomial degree"},
    {"RoundClaim", Carry::Nothing, "structured transition round does not preserve the current claim"},
    {"TerminalClaim", Carry::Nothing, "structured transition terminal constraint claim is invalid"},
    {"Opening", Carry::Nothing, "structured transition terminal opening does not match its table"},
    {"Transcript", Carry::Nothing, "structured transition transcript digest mismatch"},
    {"ProofTooLarge", Carry::Nothing, "structured transition proof is larger than its research cap"},
    {"Decode", Carry::Nothing, "structured transition proof is truncated, malformed, or has trailing bytes"},
    {"Field", Carry::Error, "structured transition field operation failed: {}", &carries_type<StructuredSumcheckError>},
};
std::span<const VariantSpec> StructuredTransitionErrorTraits::specs() { return kStructuredTransitionErrorSpecs; }

constexpr VariantSpec kStructuredWiringErrorSpecs[] = {
    {"InvalidDimensions", Carry::Nothing, "wiring dimensions must use bounded power-of-two layer and cell axes"},
    {"InvalidLength", Carry::Nothing, "wiring activation table length does not match the statement"},
    {"ResearchCap", Carry::Nothing, "structured wiring tables exceed their research element cap"},
    {"UnsafeIntegerBounds", Carry::Nothing, "wiring activation bounds do not enforce canonical field values"},
    {"ValueOutOfRange", Carry::Nothing, "wiring activation is outside its declared range"},
    {"ArithmeticOverflow", Carry::Nothing, "integer arithmetic overflowed while validating wiring"},
    {"ProtocolVersion", Carry::Nothing, "structured wiring protocol version mismatch"},
    {"BankCount", Carry::Nothing, "structured wiring proof has the wrong bank count"},
    {"ComponentCount", Carry::Nothing, "matrix, transition, and wiring component counts do not match"},
    {"EvaluationCount", Carry::Nothing, "structured wiring proof has the wrong evaluation count"},
    {"Commitment", Carry::Nothing, "structured wiring commitment does not match its activation table"},
    {"WiringIdentity", Carry::Nothing, "a Brightweave initialization, successor, or bank-boundary identity failed"},
    {"Opening", Carry::Nothing, "structured wiring opening does not match its activation table"},
    {"Transcript", Carry::Nothing, "structured wiring transcript digest mismatch"},
    {"ProofTooLarge", Carry::Nothing, "structured wiring proof is larger than its research cap"},
    {"Decode", Carry::Nothing, "structured wiring proof is truncated, malformed, or has trailing bytes"},
    {"Field", Carry::Error, "structured wiring field operation failed: {}", &carries_type<StructuredSumcheckError>},
};
std::span<const VariantSpec> StructuredWiringErrorTraits::specs() { return kStructuredWiringErrorSpecs; }

constexpr VariantSpec kStructuredSumcheckErrorSpecs[] = {
    {"InvalidDimensions", Carry::Nothing, "matrix dimensions must be nonzero powers of two"},
    {"InvalidLength", Carry::Nothing, "matrix input length does not match the statement"},
    {"ResearchCap", Carry::Nothing, "structured proof research tables exceed their element cap"},
    {"UnsafeIntegerBounds", Carry::Nothing, "integer bounds do not exclude Goldilocks field wraparound"},
    {"ValueOutOfRange", Carry::Nothing, "matrix value exceeds its declared exact-integer bound"},
    {"ArithmeticOverflow", Carry::Nothing, "integer arithmetic overflowed while validating the statement"},
    {"ProtocolVersion", Carry::Nothing, "structured proof protocol version mismatch"},
    {"Commitment", Carry::Nothing, "matrix table commitment mismatch"},
    {"NonCanonicalField", Carry::Nothing, "proof contains a noncanonical extension-field element"},
    {"RoundCount", Carry::Nothing, "structured proof has the wrong number of rounds"},
    {"RoundDegree", Carry::Nothing, "structured proof round has the wrong polynomial degree"},
    {"RoundClaim", Carry::Nothing, "sumcheck round does not preserve the current claim"},
    {"TerminalClaim", Carry::Nothing, "sumcheck terminal product claim is invalid"},
    {"Opening", Carry::Nothing, "claimed terminal opening does not match its table"},
    {"Transcript", Carry::Nothing, "structured proof transcript digest mismatch"},
    {"ProofTooLarge", Carry::Nothing, "structured proof is larger than its research cap"},
    {"Decode", Carry::Nothing, "structured proof encoding is truncated, malformed, or has trailing bytes"},
};
std::span<const VariantSpec> StructuredSumcheckErrorTraits::specs() { return kStructuredSumcheckErrorSpecs; }

}  // namespace vask::consensus
