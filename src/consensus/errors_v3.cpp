/*
 * Defines the variant tables of the V3 error types declared in errors_v3.h. Each type has one
 * constexpr array holding one VariantSpec row per enumerator, in enumerator order, with each row's
 * name spelled like its enumerator. Every specs() returns a span over its namespace-scope array,
 * which has static storage, so the span stays valid after the call. A row's Carry value says what
 * the variant holds: nothing, a wrapped error whose type follows as &carries_type<T>, named
 * numbers (nullptr, then the field names its message uses), or one text value.
 */
#include "consensus/errors_v3.h"

namespace vask::consensus {

// Candidate rows. The Error rows wrap record, model-bank, structured-transition, shared-layout,
// aggregate, output-bridge, generic, execution-artifact, field-stream, replay and transcript
// errors. A failure can therefore surface several levels deep, for example WinningNonceReplay,
// then Transition, then BlsDoryTransitionError, with each level's {0} taking the wrapped error.
// ModelRecord and DoryV3Record wrap two different record types. InsufficientScratch holds required
// and available; with required 4096 and available 1024, its message reads "need 4096 bytes, have
// 1024 bytes".
constexpr VariantSpec kBlsDoryV3CandidateErrorSpecs[] = {
    {{"NetworkIdentity", "the V3 algebraic verifier requires a nonzero network identity"}, Carry::Nothing},
    {{"WrongNetwork", "the block belongs to a different network"}, Carry::Nothing},
    {{"ProductionGeometry", "the commitment record does not describe the exact production geometry"}, Carry::Nothing},
    {{"ModelRecord", "the fixed-model commitment record is invalid: {0}"}, Carry::Error, &carries_type<BlsDoryModelCommitmentRecordError>},
    {{"Model", "the model manifest or PCS identity is invalid: {0}"}, Carry::Error, &carries_type<ModelBankError>},
    {{"AlgorithmVersion", "candidate algorithm version mismatch"}, Carry::Nothing},
    {{"ProofVersion", "candidate proof version mismatch"}, Carry::Nothing},
    {{"ModelManifestDigest", "candidate model-manifest digest mismatch"}, Carry::Nothing},
    {{"ChallengeDigest", "candidate challenge digest mismatch"}, Carry::Nothing},
    {{"WorkDigest", "candidate work digest mismatch"}, Carry::Nothing},
    {{"HighHash", "candidate work digest does not meet the block target"}, Carry::Nothing},
    {{"ProofSize", "candidate structured proof is empty or exceeds its wire allowance"}, Carry::Nothing},
    {{"Payload", "candidate proof envelope is malformed"}, Carry::Nothing},
    {{"Mask", "candidate mask derivation failed: {0}"}, Carry::Error, &carries_type<StructuredTransitionError>},
    {{"Dory", "candidate Dory proof failed: {0}"}, Carry::Error, &carries_type<BlsDorySharedLayoutError>},
    {{"NativeBlake3", "candidate native BLAKE3 proof failed: {0}"}, Carry::Error, &carries_type<BlsDoryAggregateError>},
    {{"OutputBridge", "candidate final-output bridge failed: {0}"}, Carry::Error, &carries_type<BlsDoryOutputBridgeError>},
    {{"WitnessShape", "candidate execution witness does not have the exact production shape"}, Carry::Nothing},
    {{"ProverConfiguration", "candidate prover configuration is not valid for the production shape"}, Carry::Nothing},
    {{"ScratchProjection", "candidate scratch-space projection is invalid"}, Carry::Nothing},
    {{"ScratchSpaceQuery", "candidate scratch-space query failed: {0}"}, Carry::Error, &carries_type<Error>},
    {{"InsufficientScratch", "insufficient candidate scratch space: need {required} bytes, have {available} bytes"}, Carry::Numbers, nullptr, "required", "available"},
    {{"FinalActivation", "candidate final activation is outside the canonical centered-byte range"}, Carry::Nothing},
    {{"ExecutionArtifact", "candidate execution-accumulator artifact context is invalid: {0}"}, Carry::Error, &carries_type<BlsDoryExecutionAccumulatorArtifactError>},
    {{"VerifiedExecution", "verified winning-nonce execution does not match this candidate statement"}, Carry::Nothing},
    {{"DoryV3Record", "candidate Record V2 authority is invalid: {0}"}, Carry::Error, &carries_type<DoryV3ModelCommitmentRecordError>},
    {{"FixedModelPreparation", "candidate fixed-model bank preparation failed: {0}"}, Carry::Error, &carries_type<ModelBankFieldStreamError>},
    {{"WinningNonceReplay", "candidate winning-nonce replay failed: {0}"}, Carry::Error, &carries_type<BlsDoryV3WinningNonceReplayError>},
    {{"DoryV3Transcript", "candidate Dory V3 transcript is invalid: {0}"}, Carry::Error, &carries_type<DoryV3TranscriptError>},
    {{"ModelRecordDigest", "candidate model-record digest mismatch"}, Carry::Nothing},
    {{"ModelIdentityDigest", "candidate model-identity digest mismatch"}, Carry::Nothing},
};
// Returns all 31 rows. The array-to-span conversion takes the array's full length, so adding or
// dropping a row changes the span's size with no other edit.
std::span<const VariantSpec> BlsDoryV3CandidateErrorTraits::specs() { return kBlsDoryV3CandidateErrorSpecs; }

// Replay rows. The generic Error wraps the scratch-space query failure. The last five Error rows
// wrap the model-bank, execution-artifact, transcript, structured-transition and
// BlsDoryTransitionError types; the last of these is declared in errors_dory_components.h.
// InsufficientScratch repeats the candidate's required and available fields but belongs to a
// separate enum, so the two are different variants.
constexpr VariantSpec kBlsDoryV3WinningNonceReplayErrorSpecs[] = {
    {{"Context", "Dory V3 replay transcript does not match the authenticated model record"}, Carry::Nothing},
    {{"WorkDigest", "Dory V3 winning-nonce work digest does not match the claimed final activation"}, Carry::Nothing},
    {{"HighHash", "Dory V3 winning-nonce work digest does not meet the requested target"}, Carry::Nothing},
    {{"Cancelled", "Dory V3 winning-nonce CPU replay was cancelled"}, Carry::Nothing},
    {{"ScratchDirectory", "Dory V3 winning-nonce scratch directory must be an existing absolute directory"}, Carry::Nothing},
    {{"ScratchSpaceQuery", "Dory V3 winning-nonce scratch-space query failed: {0}"}, Carry::Error, &carries_type<Error>},
    {{"InsufficientScratch", "insufficient Dory V3 replay scratch space: need {required} bytes, have {available} bytes"}, Carry::Numbers, nullptr, "required", "available"},
    {{"ModelShape", "Dory V3 model bank does not match the execution-artifact geometry or role order"}, Carry::Nothing},
    {{"ModelEncoding", "Dory V3 model bank contains a non-canonical centered field value"}, Carry::Nothing},
    {{"Resource", "Dory V3 replay allocation or size arithmetic failed"}, Carry::Nothing},
    {{"FinalActivationDigest", "replayed Dory V3 final activation does not match the accelerator claim"}, Carry::Nothing},
    {{"ModelBank", "authenticated Dory V3 model-bank verification failed: {0}"}, Carry::Error, &carries_type<ModelBankError>},
    {{"ExecutionArtifact", "Dory V3 execution-accumulator artifact failed: {0}"}, Carry::Error, &carries_type<BlsDoryExecutionAccumulatorArtifactError>},
    {{"Transcript", "Dory V3 transcript derivation failed: {0}"}, Carry::Error, &carries_type<DoryV3TranscriptError>},
    {{"Mask", "Dory V3 challenge-derived mask failed: {0}"}, Carry::Error, &carries_type<StructuredTransitionError>},
    {{"Transition", "Dory V3 transition replay failed: {0}"}, Carry::Error, &carries_type<BlsDoryTransitionError>},
};
// Returns all 16 replay rows; the span refers to the array rather than copying it.
std::span<const VariantSpec> BlsDoryV3WinningNonceReplayErrorTraits::specs() { return kBlsDoryV3WinningNonceReplayErrorSpecs; }

// Transcript rows. Only ModelRecord wraps another error, a DoryV3ModelCommitmentRecordError.
// ActivationLength lists its fields as expected then actual, while the message names actual first,
// because the placeholders are written by name. With expected 256 and actual 255, it reads "the
// final activation length is 255; expected 256".
constexpr VariantSpec kDoryV3TranscriptErrorSpecs[] = {
    {{"NetworkIdentity", "the V3 transcript requires a nonzero network identity"}, Carry::Nothing},
    {{"WrongNetwork", "the block belongs to another network"}, Carry::Nothing},
    {{"SuiteDigest", "the model record does not select the compiled V3 suite"}, Carry::Nothing},
    {{"ModelManifestDigest", "the proof model manifest does not match the authenticated V3 context"}, Carry::Nothing},
    {{"ActivationLength", "the final activation length is {actual}; expected {expected}"}, Carry::Numbers, nullptr, "expected", "actual"},
    {{"Activation", "the final activation is outside the canonical byte range"}, Carry::Nothing},
    {{"MaskDimensions", "the mask dimensions are not nonzero powers of two"}, Carry::Nothing},
    {{"LengthOverflow", "a transcript length does not fit its canonical encoding"}, Carry::Nothing},
    {{"ModelRecord", "the model commitment record is invalid: {0}"}, Carry::Error, &carries_type<DoryV3ModelCommitmentRecordError>},
};
// Returns all nine transcript rows.
std::span<const VariantSpec> DoryV3TranscriptErrorTraits::specs() { return kDoryV3TranscriptErrorSpecs; }

// Record V2 rows. ModelIdentity, InvalidManifest and Derivation wrap the model-identity,
// model-bank and field-stream errors. The other rows are fixed text, except two numeric ones.
// InvalidDerivedCommitmentCount holds expected and actual, while DerivedCommitmentMismatch holds
// only role, so with role 2 it reads "does not match fixed role 2".
constexpr VariantSpec kDoryV3ModelCommitmentRecordErrorSpecs[] = {
    {{"UnsupportedVersion", "unsupported Dory V3 model commitment record version"}, Carry::Nothing},
    {{"ModelIdentity", "invalid Dory V3 model identity: {0}"}, Carry::Error, &carries_type<DoryV3ModelIdentityError>},
    {{"InvalidManifest", "invalid model-bank manifest: {0}"}, Carry::Error, &carries_type<ModelBankError>},
    {{"SuiteDigestMismatch", "record suite digest does not match the model identity"}, Carry::Nothing},
    {{"ManifestDigestMismatch", "record manifest digest does not match the manifest"}, Carry::Nothing},
    {{"ModelIdentityDigestMismatch", "record model identity digest does not match the model identity"}, Carry::Nothing},
    {{"SetupIdentityMismatch", "record setup identity does not match the model identity"}, Carry::Nothing},
    {{"PaddedVariablesMismatch", "record padded-variable count does not match the model identity"}, Carry::Nothing},
    {{"CommitmentRootMismatch", "record commitment root does not match the model identity"}, Carry::Nothing},
    {{"RecordDigestMismatch", "record digest does not match the canonical Record V2 transcript"}, Carry::Nothing},
    {{"InvalidSetup", "the deterministic Dory setup is invalid"}, Carry::Nothing},
    {{"StructuralCapabilityMismatch", "the supplied structural production capability could not be reproduced"}, Carry::Nothing},
    {{"InvalidDerivedCommitmentCount", "derived fixed-model commitment count is {actual}; expected {expected}"}, Carry::Numbers, nullptr, "expected", "actual"},
    {{"DerivedCommitmentMismatch", "derived Dory commitment does not match fixed role {role}"}, Carry::Numbers, nullptr, "role"},
    {{"Derivation", "authenticated model-bank commitment derivation failed: {0}"}, Carry::Error, &carries_type<ModelBankFieldStreamError>},
};
// Returns all 15 Record V2 rows.
std::span<const VariantSpec> DoryV3ModelCommitmentRecordErrorTraits::specs() { return kDoryV3ModelCommitmentRecordErrorSpecs; }

// Model-identity rows, the longest table here at 30. InvalidManifest and InvalidSuite wrap
// model-bank and suite errors, CommitmentSerialization holds text, and three rows hold numbers.
// DuplicateCommitment takes two roles, so first_role 0 and second_role 2 give "roles 0 and 2 reuse
// one commitment". CommitmentEncodingWidth, like ActivationLength, writes actual before expected
// in its message.
constexpr VariantSpec kDoryV3ModelIdentityErrorSpecs[] = {
    {{"UnsupportedVersion", "unsupported Dory V3 model identity version"}, Carry::Nothing},
    {{"InvalidModelVersion", "Dory V3 model version must be nonzero"}, Carry::Nothing},
    {{"InvalidGeometry", "Dory V3 model geometry is invalid"}, Carry::Nothing},
    {{"InvalidBankCount", "Dory V3 model identity must contain between one and three weight banks"}, Carry::Nothing},
    {{"InvalidPaddedVariables", "Dory V3 padded variable count is invalid"}, Carry::Nothing},
    {{"UnspecifiedModelRoot", "Dory V3 model byte root is unspecified"}, Carry::Nothing},
    {{"UnspecifiedLayerRootsAggregate", "Dory V3 layer-root aggregate is unspecified"}, Carry::Nothing},
    {{"UnspecifiedSuite", "Dory V3 suite identity is unspecified"}, Carry::Nothing},
    {{"UnspecifiedSetup", "Dory V3 deterministic setup identity is unspecified"}, Carry::Nothing},
    {{"SuiteParameterDigestMismatch", "Dory V3 suite parameter digest does not match the supplied suite"}, Carry::Nothing},
    {{"SuiteContextMismatch", "Dory V3 suite geometry or setup does not match the model identity"}, Carry::Nothing},
    {{"InvalidSetup", "Dory V3 deterministic setup is invalid"}, Carry::Nothing},
    {{"SetupMismatch", "Dory V3 identity does not match the supplied deterministic setup"}, Carry::Nothing},
    {{"IdentityCommitment", "Dory V3 commitment for role {role} is the target-group identity"}, Carry::Numbers, nullptr, "role"},
    {{"TargetGroupIdentity", "Dory V3 canonical commitment cannot encode the target-group identity"}, Carry::Nothing},
    {{"DuplicateCommitment", "Dory V3 roles {first_role} and {second_role} reuse one commitment"}, Carry::Numbers, nullptr, "first_role", "second_role"},
    {{"NonCanonicalCommitmentEncoding", "Dory V3 commitment is not exact lowercase canonical compressed GT hexadecimal"}, Carry::Nothing},
    {{"CommitmentEncodingWidth", "BLS12-381 target-group codec width is {actual} bytes; Dory V3 requires {expected} bytes"}, Carry::Numbers, nullptr, "expected", "actual"},
    {{"CommitmentSerialization", "Dory V3 commitment serialization failed: {0}"}, Carry::Text},
    {{"SizeOverflow", "Dory V3 identity size arithmetic overflowed"}, Carry::Nothing},
    {{"UnspecifiedCommitmentRoot", "Dory V3 commitment root is unspecified"}, Carry::Nothing},
    {{"InvalidManifest", "model-bank manifest is invalid: {0}"}, Carry::Error, &carries_type<ModelBankError>},
    {{"ManifestGeometryMismatch", "model-bank manifest geometry does not match the Dory V3 identity"}, Carry::Nothing},
    {{"ManifestModelRootMismatch", "model-bank manifest byte root does not match the Dory V3 identity"}, Carry::Nothing},
    {{"ManifestSuiteMismatch", "model-bank manifest suite does not match the Dory V3 identity"}, Carry::Nothing},
    {{"ManifestCommitmentRootMismatch", "model-bank manifest commitment root does not match the Dory V3 identity"}, Carry::Nothing},
    {{"ProductionGeometry", "Dory V3 identity does not have the exact production geometry"}, Carry::Nothing},
    {{"InvalidSuite", "compiled Dory V3 production suite is invalid: {0}"}, Carry::Error, &carries_type<DoryV3SuiteError>},
    {{"ProductionSuiteMismatch", "Dory V3 identity does not match the compiled production suite"}, Carry::Nothing},
    {{"ManifestLayerRootsMismatch", "model-bank manifest layer-root aggregate does not match the Dory V3 identity"}, Carry::Nothing},
};
// Returns all 30 model-identity rows.
std::span<const VariantSpec> DoryV3ModelIdentityErrorTraits::specs() { return kDoryV3ModelIdentityErrorSpecs; }

// BlsDory record rows. ModelIdentity wraps a ModelBankError, and FixedIdentity wraps the
// shared-layout error from errors_dory_components.h. InvalidHex and DigestMismatch hold text that
// fills {0}, so the text "manifest" yields "the manifest field is not canonical lowercase
// hexadecimal".
constexpr VariantSpec kBlsDoryModelCommitmentRecordErrorSpecs[] = {
    {{"UnsupportedVersion", "unsupported fixed-model commitment record version"}, Carry::Nothing},
    {{"UnsupportedFixedIdentity", "the fixed-model commitment record uses an unsupported identity version"}, Carry::Nothing},
    {{"InvalidGeometry", "the ceremony must use a setup whose maximum variable count equals the padded geometry"}, Carry::Nothing},
    {{"InvalidSetup", "the deterministic BLS setup is invalid"}, Carry::Nothing},
    {{"ModelIdentity", "the trusted model manifest and PCS identity are inconsistent: {0}"}, Carry::Error, &carries_type<ModelBankError>},
    {{"Derivation", "authenticated model-bank commitment derivation failed: {0}"}, Carry::Error, &carries_type<ModelBankFieldStreamError>},
    {{"FixedIdentity", "fixed-model identity validation failed: {0}"}, Carry::Error, &carries_type<BlsDorySharedLayoutError>},
    {{"InvalidHex", "the {0} field is not canonical lowercase hexadecimal"}, Carry::Text},
    {{"DigestMismatch", "the {0} digest does not match the record contents"}, Carry::Text},
    {{"InvalidCommitmentCount", "the record contains too many fixed-model commitments"}, Carry::Nothing},
    {{"CommitmentSerialization", "canonical fixed-model commitment serialization failed: {0}"}, Carry::Text},
};
// Returns all 11 BlsDory record rows.
std::span<const VariantSpec> BlsDoryModelCommitmentRecordErrorTraits::specs() { return kBlsDoryModelCommitmentRecordErrorSpecs; }

// Fixed-model stream rows wrap no other error, so any chain that reaches this type ends here. Only
// DoryV3CommitmentMismatch carries a value, the role number.
constexpr VariantSpec kBlsDoryFixedModelStreamErrorSpecs[] = {
    {{"Cancelled", "authenticated fixed-model preparation was cancelled"}, Carry::Nothing},
    {{"InvalidGeometry", "the streamed fixed-model setup or padded geometry is invalid"}, Carry::Nothing},
    {{"InvalidChunk", "the streamed fixed-model chunk order, offset, or length is invalid"}, Carry::Nothing},
    {{"InvalidFieldValue", "the streamed fixed-model field value is not a centered model byte"}, Carry::Nothing},
    {{"ReceiptMismatch", "the verified model-bank receipt does not match the requested identity"}, Carry::Nothing},
    {{"InvalidIdentity", "the authenticated fixed-model commitments do not form a valid identity"}, Carry::Nothing},
    {{"DoryV3CommitmentMismatch", "the authenticated fixed-model commitment does not match Dory V3 role {role}"}, Carry::Numbers, nullptr, "role"},
    {{"ProverStorage", "authenticated fixed-model prover storage failed"}, Carry::Nothing},
};
// Returns all eight stream rows.
std::span<const VariantSpec> BlsDoryFixedModelStreamErrorTraits::specs() { return kBlsDoryFixedModelStreamErrorSpecs; }

// Execution-artifact rows are all fixed text except Io, which wraps the generic Error. Both the
// candidate and the replay tables wrap this type under their ExecutionArtifact rows.
constexpr VariantSpec kBlsDoryExecutionAccumulatorArtifactErrorSpecs[] = {
    {{"InvalidContext", "execution-accumulator artifact context is invalid"}, Carry::Nothing},
    {{"InvalidShape", "execution-accumulator artifact geometry or request is invalid"}, Carry::Nothing},
    {{"InvalidOrder", "execution-accumulator columns were not supplied in canonical order"}, Carry::Nothing},
    {{"ValueOutOfRange", "execution accumulator is outside the production signed bound"}, Carry::Nothing},
    {{"Incomplete", "execution-accumulator artifact is incomplete"}, Carry::Nothing},
    {{"WrongContext", "execution-accumulator artifact context does not match"}, Carry::Nothing},
    {{"NotAuthenticated", "execution-accumulator artifact has not authenticated"}, Carry::Nothing},
    {{"Authentication", "execution-accumulator artifact authentication failed"}, Carry::Nothing},
    {{"Io", "execution-accumulator artifact I/O failed: {0}"}, Carry::Error, &carries_type<Error>},
};
// Returns all nine execution-artifact rows.
std::span<const VariantSpec> BlsDoryExecutionAccumulatorArtifactErrorTraits::specs() { return kBlsDoryExecutionAccumulatorArtifactErrorSpecs; }

}  // namespace vask::consensus
