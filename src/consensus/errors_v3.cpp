#include "consensus/errors_v3.h"

namespace vask::consensus {

constexpr VariantSpec kBlsDoryV3CandidateErrorSpecs[] = {
    {"NetworkIdentity", Carry::Nothing, "the V3 algebraic verifier requires a nonzero network identity"},
    {"WrongNetwork", Carry::Nothing, "the block belongs to a different network"},
    {"ProductionGeometry", Carry::Nothing, "the commitment record does not describe the exact production geometry"},
    {"ModelRecord", Carry::Error, "the fixed-model commitment record is invalid: {}", &carries_type<BlsDoryModelCommitmentRecordError>},
    {"Model", Carry::Error, "the model manifest or PCS identity is invalid: {}", &carries_type<ModelBankError>},
    {"AlgorithmVersion", Carry::Nothing, "candidate algorithm version mismatch"},
    {"ProofVersion", Carry::Nothing, "candidate proof version mismatch"},
    {"ModelManifestDigest", Carry::Nothing, "candidate model-manifest digest mismatch"},
    {"ChallengeDigest", Carry::Nothing, "candidate challenge digest mismatch"},
    {"WorkDigest", Carry::Nothing, "candidate work digest mismatch"},
    {"HighHash", Carry::Nothing, "candidate work digest does not meet the block target"},
    {"ProofSize", Carry::Nothing, "candidate structured proof is empty or exceeds its wire allowance"},
    {"Payload", Carry::Nothing, "candidate proof envelope is malformed"},
    {"Mask", Carry::Error, "candidate mask derivation failed: {}", &carries_type<StructuredTransitionError>},
    {"Dory", Carry::Error, "candidate Dory proof failed: {}", &carries_type<BlsDorySharedLayoutError>},
    {"NativeBlake3", Carry::Error, "candidate native BLAKE3 proof failed: {}", &carries_type<BlsDoryAggregateError>},
    {"OutputBridge", Carry::Error, "candidate final-output bridge failed: {}", &carries_type<BlsDoryOutputBridgeError>},
    {"WitnessShape", Carry::Nothing, "candidate execution witness does not have the exact production shape"},
    {"ProverConfiguration", Carry::Nothing, "candidate prover configuration is not valid for the production shape"},
    {"ScratchProjection", Carry::Nothing, "candidate scratch-space projection is invalid"},
    {"ScratchSpaceQuery", Carry::Error, "candidate scratch-space query failed: {}", &carries_type<Error>},
    {"InsufficientScratch", Carry::Numbers, "insufficient candidate scratch space: need {} bytes, have {} bytes", nullptr, "required", "available", false},
    {"FinalActivation", Carry::Nothing, "candidate final activation is outside the canonical centered-byte range"},
    {"ExecutionArtifact", Carry::Error, "candidate execution-accumulator artifact context is invalid: {}", &carries_type<BlsDoryExecutionAccumulatorArtifactError>},
    {"VerifiedExecution", Carry::Nothing, "verified winning-nonce execution does not match this candidate statement"},
    {"DoryV3Record", Carry::Error, "candidate Record V2 authority is invalid: {}", &carries_type<DoryV3ModelCommitmentRecordError>},
    {"FixedModelPreparation", Carry::Error, "candidate fixed-model bank preparation failed: {}", &carries_type<ModelBankFieldStreamError>},
    {"WinningNonceReplay", Carry::Error, "candidate winning-nonce replay failed: {}", &carries_type<BlsDoryV3WinningNonceReplayError>},
    {"DoryV3Transcript", Carry::Error, "candidate Dory V3 transcript is invalid: {}", &carries_type<DoryV3TranscriptError>},
    {"ModelRecordDigest", Carry::Nothing, "candidate model-record digest mismatch"},
    {"ModelIdentityDigest", Carry::Nothing, "candidate model-identity digest mismatch"},
};
std::span<const VariantSpec> BlsDoryV3CandidateErrorTraits::specs() { return kBlsDoryV3CandidateErrorSpecs; }

constexpr VariantSpec kBlsDoryV3WinningNonceReplayErrorSpecs[] = {
    {"Context", Carry::Nothing, "Dory V3 replay transcript does not match the authenticated model record"},
    {"WorkDigest", Carry::Nothing, "Dory V3 winning-nonce work digest does not match the claimed final activation"},
    {"HighHash", Carry::Nothing, "Dory V3 winning-nonce work digest does not meet the requested target"},
    {"Cancelled", Carry::Nothing, "Dory V3 winning-nonce CPU replay was cancelled"},
    {"ScratchDirectory", Carry::Nothing, "Dory V3 winning-nonce scratch directory must be an existing absolute directory"},
    {"ScratchSpaceQuery", Carry::Error, "Dory V3 winning-nonce scratch-space query failed: {}", &carries_type<Error>},
    {"InsufficientScratch", Carry::Numbers, "insufficient Dory V3 replay scratch space: need {} bytes, have {} bytes", nullptr, "required", "available", false},
    {"ModelShape", Carry::Nothing, "Dory V3 model bank does not match the execution-artifact geometry or role order"},
    {"ModelEncoding", Carry::Nothing, "Dory V3 model bank contains a non-canonical centered field value"},
    {"Resource", Carry::Nothing, "Dory V3 replay allocation or size arithmetic failed"},
    {"FinalActivationDigest", Carry::Nothing, "replayed Dory V3 final activation does not match the accelerator claim"},
    {"ModelBank", Carry::Error, "authenticated Dory V3 model-bank verification failed: {}", &carries_type<ModelBankError>},
    {"ExecutionArtifact", Carry::Error, "Dory V3 execution-accumulator artifact failed: {}", &carries_type<BlsDoryExecutionAccumulatorArtifactError>},
    {"Transcript", Carry::Error, "Dory V3 transcript derivation failed: {}", &carries_type<DoryV3TranscriptError>},
    {"Mask", Carry::Error, "Dory V3 challenge-derived mask failed: {}", &carries_type<StructuredTransitionError>},
    {"Transition", Carry::Error, "Dory V3 transition replay failed: {}", &carries_type<BlsDoryTransitionError>},
};
std::span<const VariantSpec> BlsDoryV3WinningNonceReplayErrorTraits::specs() { return kBlsDoryV3WinningNonceReplayErrorSpecs; }

constexpr VariantSpec kDoryV3TranscriptErrorSpecs[] = {
    {"NetworkIdentity", Carry::Nothing, "the V3 transcript requires a nonzero network identity"},
    {"WrongNetwork", Carry::Nothing, "the block belongs to another network"},
    {"SuiteDigest", Carry::Nothing, "the model record does not select the compiled V3 suite"},
    {"ModelManifestDigest", Carry::Nothing, "the proof model manifest does not match the authenticated V3 context"},
    {"ActivationLength", Carry::Numbers, "the final activation length is {}; expected {}", nullptr, "expected", "actual", true},
    {"Activation", Carry::Nothing, "the final activation is outside the canonical byte range"},
    {"MaskDimensions", Carry::Nothing, "the mask dimensions are not nonzero powers of two"},
    {"LengthOverflow", Carry::Nothing, "a transcript length does not fit its canonical encoding"},
    {"ModelRecord", Carry::Error, "the model commitment record is invalid: {}", &carries_type<DoryV3ModelCommitmentRecordError>},
};
std::span<const VariantSpec> DoryV3TranscriptErrorTraits::specs() { return kDoryV3TranscriptErrorSpecs; }

constexpr VariantSpec kDoryV3ModelCommitmentRecordErrorSpecs[] = {
    {"UnsupportedVersion", Carry::Nothing, "unsupported Dory V3 model commitment record version"},
    {"ModelIdentity", Carry::Error, "invalid Dory V3 model identity: {}", &carries_type<DoryV3ModelIdentityError>},
    {"InvalidManifest", Carry::Error, "invalid model-bank manifest: {}", &carries_type<ModelBankError>},
    {"SuiteDigestMismatch", Carry::Nothing, "record suite digest does not match the model identity"},
    {"ManifestDigestMismatch", Carry::Nothing, "record manifest digest does not match the manifest"},
    {"ModelIdentityDigestMismatch", Carry::Nothing, "record model identity digest does not match the model identity"},
    {"SetupIdentityMismatch", Carry::Nothing, "record setup identity does not match the model identity"},
    {"PaddedVariablesMismatch", Carry::Nothing, "record padded-variable count does not match the model identity"},
    {"CommitmentRootMismatch", Carry::Nothing, "record commitment root does not match the model identity"},
    {"RecordDigestMismatch", Carry::Nothing, "record digest does not match the canonical Record V2 transcript"},
    {"InvalidSetup", Carry::Nothing, "the deterministic Dory setup is invalid"},
    {"StructuralCapabilityMismatch", Carry::Nothing, "the supplied structural production capability could not be reproduced"},
    {"InvalidDerivedCommitmentCount", Carry::Numbers, "derived fixed-model commitment count is {}; expected {}", nullptr, "expected", "actual", true},
    {"DerivedCommitmentMismatch", Carry::Numbers, "derived Dory commitment does not match fixed role {}", nullptr, "role", "", false},
    {"Derivation", Carry::Error, "authenticated model-bank commitment derivation failed: {}", &carries_type<ModelBankFieldStreamError>},
};
std::span<const VariantSpec> DoryV3ModelCommitmentRecordErrorTraits::specs() { return kDoryV3ModelCommitmentRecordErrorSpecs; }

constexpr VariantSpec kDoryV3ModelIdentityErrorSpecs[] = {
    {"UnsupportedVersion", Carry::Nothing, "unsupported Dory V3 model identity version"},
    {"InvalidModelVersion", Carry::Nothing, "Dory V3 model version must be nonzero"},
    {"InvalidGeometry", Carry::Nothing, "Dory V3 model geometry is invalid"},
    {"InvalidBankCount", Carry::Nothing, "Dory V3 model identity must contain between one and three weight banks"},
    {"InvalidPaddedVariables", Carry::Nothing, "Dory V3 padded variable count is invalid"},
    {"UnspecifiedModelRoot", Carry::Nothing, "Dory V3 model byte root is unspecified"},
    {"UnspecifiedLayerRootsAggregate", Carry::Nothing, "Dory V3 layer-root aggregate is unspecified"},
    {"UnspecifiedSuite", Carry::Nothing, "Dory V3 suite identity is unspecified"},
    {"UnspecifiedSetup", Carry::Nothing, "Dory V3 deterministic setup identity is unspecified"},
    {"SuiteParameterDigestMismatch", Carry::Nothing, "Dory V3 suite parameter digest does not match the supplied suite"},
    {"SuiteContextMismatch", Carry::Nothing, "Dory V3 suite geometry or setup does not match the model identity"},
    {"InvalidSetup", Carry::Nothing, "Dory V3 deterministic setup is invalid"},
    {"SetupMismatch", Carry::Nothing, "Dory V3 identity does not match the supplied deterministic setup"},
    {"IdentityCommitment", Carry::Numbers, "Dory V3 commitment for role {} is the target-group identity", nullptr, "role", "", false},
    {"TargetGroupIdentity", Carry::Nothing, "Dory V3 canonical commitment cannot encode the target-group identity"},
    {"DuplicateCommitment", Carry::Numbers, "Dory V3 roles {} and {} reuse one commitment", nullptr, "first_role", "second_role", false},
    {"NonCanonicalCommitmentEncoding", Carry::Nothing, "Dory V3 commitment is not exact lowercase canonical compressed GT hexadecimal"},
    {"CommitmentEncodingWidth", Carry::Numbers, "BLS12-381 target-group codec width is {} bytes; Dory V3 requires {} bytes", nullptr, "expected", "actual", true},
    {"CommitmentSerialization", Carry::Text, "Dory V3 commitment serialization failed: {}"},
    {"SizeOverflow", Carry::Nothing, "Dory V3 identity size arithmetic overflowed"},
    {"UnspecifiedCommitmentRoot", Carry::Nothing, "Dory V3 commitment root is unspecified"},
    {"InvalidManifest", Carry::Error, "model-bank manifest is invalid: {}", &carries_type<ModelBankError>},
    {"ManifestGeometryMismatch", Carry::Nothing, "model-bank manifest geometry does not match the Dory V3 identity"},
    {"ManifestModelRootMismatch", Carry::Nothing, "model-bank manifest byte root does not match the Dory V3 identity"},
    {"ManifestSuiteMismatch", Carry::Nothing, "model-bank manifest suite does not match the Dory V3 identity"},
    {"ManifestCommitmentRootMismatch", Carry::Nothing, "model-bank manifest commitment root does not match the Dory V3 identity"},
    {"ProductionGeometry", Carry::Nothing, "Dory V3 identity does not have the exact production geometry"},
    {"InvalidSuite", Carry::Error, "compiled Dory V3 production suite is invalid: {}", &carries_type<DoryV3SuiteError>},
    {"ProductionSuiteMismatch", Carry::Nothing, "Dory V3 identity does not match the compiled production suite"},
    {"ManifestLayerRootsMismatch", Carry::Nothing, "model-bank manifest layer-root aggregate does not match the Dory V3 identity"},
};
std::span<const VariantSpec> DoryV3ModelIdentityErrorTraits::specs() { return kDoryV3ModelIdentityErrorSpecs; }

constexpr VariantSpec kBlsDoryModelCommitmentRecordErrorSpecs[] = {
    {"UnsupportedVersion", Carry::Nothing, "unsupported fixed-model commitment record version"},
    {"UnsupportedFixedIdentity", Carry::Nothing, "the fixed-model commitment record uses an unsupported identity version"},
    {"InvalidGeometry", Carry::Nothing, "the ceremony must use a setup whose maximum variable count equals the padded geometry"},
    {"InvalidSetup", Carry::Nothing, "the deterministic BLS setup is invalid"},
    {"ModelIdentity", Carry::Error, "the trusted model manifest and PCS identity are inconsistent: {}", &carries_type<ModelBankError>},
    {"Derivation", Carry::Error, "authenticated model-bank commitment derivation failed: {}", &carries_type<ModelBankFieldStreamError>},
    {"FixedIdentity", Carry::Error, "fixed-model identity validation failed: {}", &carries_type<BlsDorySharedLayoutError>},
    {"InvalidHex", Carry::Text, "the {} field is not canonical lowercase hexadecimal"},
    {"DigestMismatch", Carry::Text, "the {} digest does not match the record contents"},
    {"InvalidCommitmentCount", Carry::Nothing, "the record contains too many fixed-model commitments"},
    {"CommitmentSerialization", Carry::Text, "canonical fixed-model commitment serialization failed: {}"},
};
std::span<const VariantSpec> BlsDoryModelCommitmentRecordErrorTraits::specs() { return kBlsDoryModelCommitmentRecordErrorSpecs; }

constexpr VariantSpec kBlsDoryFixedModelStreamErrorSpecs[] = {
    {"Cancelled", Carry::Nothing, "authenticated fixed-model preparation was cancelled"},
    {"InvalidGeometry", Carry::Nothing, "the streamed fixed-model setup or padded geometry is invalid"},
    {"InvalidChunk", Carry::Nothing, "the streamed fixed-model chunk order, offset, or length is invalid"},
    {"InvalidFieldValue", Carry::Nothing, "the streamed fixed-model field value is not a centered model byte"},
    {"ReceiptMismatch", Carry::Nothing, "the verified model-bank receipt does not match the requested identity"},
    {"InvalidIdentity", Carry::Nothing, "the authenticated fixed-model commitments do not form a valid identity"},
    {"DoryV3CommitmentMismatch", Carry::Numbers, "the authenticated fixed-model commitment does not match Dory V3 role {}", nullptr, "role", "", false},
    {"ProverStorage", Carry::Nothing, "authenticated fixed-model prover storage failed"},
};
std::span<const VariantSpec> BlsDoryFixedModelStreamErrorTraits::specs() { return kBlsDoryFixedModelStreamErrorSpecs; }

constexpr VariantSpec kBlsDoryExecutionAccumulatorArtifactErrorSpecs[] = {
    {"InvalidContext", Carry::Nothing, "execution-accumulator artifact context is invalid"},
    {"InvalidShape", Carry::Nothing, "execution-accumulator artifact geometry or request is invalid"},
    {"InvalidOrder", Carry::Nothing, "execution-accumulator columns were not supplied in canonical order"},
    {"ValueOutOfRange", Carry::Nothing, "execution accumulator is outside the production signed bound"},
    {"Incomplete", Carry::Nothing, "execution-accumulator artifact is incomplete"},
    {"WrongContext", Carry::Nothing, "execution-accumulator artifact context does not match"},
    {"NotAuthenticated", Carry::Nothing, "execution-accumulator artifact has not authenticated"},
    {"Authentication", Carry::Nothing, "execution-accumulator artifact authentication failed"},
    {"Io", Carry::Error, "execution-accumulator artifact I/O failed: {}", &carries_type<Error>},
};
std::span<const VariantSpec> BlsDoryExecutionAccumulatorArtifactErrorTraits::specs() { return kBlsDoryExecutionAccumulatorArtifactErrorSpecs; }

}  // namespace vask::consensus
