/*
 * Gives each ProverErrorKind its fixed name and message, and builds the error values on top of
 * FieldError. A kind's table row is found by the kind's numeric position in the enum. Every
 * constructor ends in the four-argument one, which takes that row and stores the fields, the
 * source rule and any held error. Fixed-message kinds are built from the kind alone. The factory
 * functions either wrap another module's error as a held error or fill the named fields of the two
 * variants whose messages have placeholders.
 */
#include "prover/errors.h"

#include <iterator>
#include <utility>

namespace vask::prover {
namespace {

// Rows are indexed by the enum's numeric value, so their order must match ProverErrorKind exactly;
// adding a kind in one place but not the other shifts every message after it. The braced
// placeholders are named like the fields that file_content and output_is_input supply, and the
// transparent rows have empty messages because the carried error provides the text.
constexpr VariantRow kRows[] = {
    {"Usage",
     "usage: --network-id EXPECTED_NETWORK_ID MODEL ARTIFACT_DIRECTORY TEMPLATE TRACE_PREFIX DYNAMIC_RECORD FINAL "
     "OUTPUT"},
    {"ServerUsage", "usage: --server EXPECTED_NETWORK_ID MODEL ARTIFACT_DIRECTORY"},
    {"NetworkIdNotUtf8", "expected network ID is not valid UTF-8"},
    {"NetworkIdNotHex", "expected network ID must contain exactly 64 lowercase hexadecimal characters"},
    {"NetworkIdUnknown", "expected network ID is not a compiled ProductionV4 network"},
    {"InvalidPersistentCommand", "invalid persistent proof command"},
    {"DynamicCommitmentCount", "wrong dynamic commitment count"},
    {"DynamicCommitmentBankOrder", "dynamic commitment bank order mismatch"},
    {"FinalActivationLength", "wrong final activation length"},
    {"NoncanonicalFinalActivation", "noncanonical final activation"},
    {"DynamicTraceLength", "wrong dynamic trace length"},
    {"DynamicTraceByteLength", "wrong dynamic trace byte length"},
    {"UnalignedDynamicTrace", "unaligned dynamic trace"},
    {"InvalidMontgomeryLimb", "invalid Montgomery field limb"},
    {"CannotPinStaging", "cannot pin dynamic trace staging"},
    {"FixedTreeLength", "fixed tree length mismatch"},
    {"FixedCodewordLength", "fixed codeword length mismatch"},
    {"FixedCodewordDigest", "fixed codeword digest mismatch"},
    {"FixedTreeDigest", "fixed tree digest mismatch"},
    {"InvalidRawDigest", "invalid raw digest"},
    {"DigestIndexOverflow", "digest index overflow"},
    {"FixedTreeRoot", "fixed tree root mismatch"},
    {"RowMajorCodewordLength", "row-major fixed codeword length mismatch"},
    {"MissingCodewords", "missing both canonical and row-major fixed codeword artifacts"},
    {"RecordNotPinned", "fixed artifact record is not the compiled ProductionV4 record"},
    {"InvalidBaseInputByte", "invalid base input byte"},
    {"BankIndexOutOfRange", "bank index is out of range"},
    {"ModelBankTruncated", "model bank is truncated"},
    {"InvalidWeightByte", "invalid weight byte"},
    {"WrongModelBankCount", "wrong model-bank count"},
    {"WrongFixedArtifactCount", "wrong fixed-artifact count"},
    {"FileContent", "{path}: {cause}"},
    {"OutputIsInput", "OUTPUT {output} is the same file as the {role} {input}"},
    {"TemplateOfAnotherNetwork", "frozen template belongs to another network"},
    {"WrongDynamicTraceValueCount", "wrong dynamic trace value count"},
    {"DynamicCommitmentsDiffer", "fused dynamic commitments differ from the supplied record"},
    {"BankZeroBoundaryClaim", "bank 0 produced a previous-bank boundary claim"},
    {"FinalActivationPointDiverged", "final activation point diverged"},
    {"CompleteProofLength", "complete proof has the wrong byte length"},
    {"MemorySamplerPanicked", "GPU memory sampler panicked"},
    {"CodecNotCanonical", "complete proof codec is not canonical"},
    {"MutatedFinalAccepted", "mutated final activation was accepted"},
    {"MutatedMatrixAccepted", "mutated matrix relation was accepted"},
    {"MutatedOpeningAccepted", "mutated fixed opening was accepted"},
    {"TruncatedProofAccepted", "truncated complete proof was accepted"},
    {"MutatedByteAccepted", "mutated complete-proof byte was accepted"},
    {"MatrixLayerPointDiverged", "matrix layer point diverged"},
    {"MatrixBatchPointDiverged", "matrix batch point diverged"},
    {"MatrixOutputPointDiverged", "matrix output point diverged"},
    {"CubicPointDiverged", "cubic point diverged"},
    {"PublicBoundaryDiverged", "public initial activation boundary diverged"},
    {"DynamicTraceLiftOutOfRange", "dynamic trace lift is out of range"},
    {"WrongRelationRepetitionCount", "wrong relation repetition count"},
    {"OpeningClaimCount", "a V4 bank opening requires exactly 16 claims"},
    {"FixedArtifactBankMismatch", "fixed artifact bank mismatch"},
    {"WrongEncodedBankLength", "wrong encoded bank length"},
    {"ReconstructedDynamicCommitment", "reconstructed dynamic commitment differs from the transcript root"},
    {"FixedArtifactCommitmentMismatch", "fixed artifact commitment mismatch"},
    {"WrongFixedRlcWidth", "wrong fixed RLC width"},
    {"Io", ""},
    {"Json", ""},
    {"Record", ""},
    {"File", ""},
    {"Cuda", ""},
    {"Relation", ""},
    {"Proof", ""},
    {"Commit", ""},
    {"Basefold", ""},
    {"Verifier", ""},
    {"Codec", ""},
};
// This catches a mismatch between the number of rows and the number of kinds, but not a
// reordering.
static_assert(std::size(kRows) == static_cast<std::size_t>(ProverErrorKind::Codec) + 1);

}  // namespace

ProverError::ProverError(ProverErrorKind kind) : ProverError(kind, nullptr) {
  // This relies on every transparent kind coming after Io in the enum; those kinds need a held
  // error and must be built through their factories.
  if (kind >= ProverErrorKind::Io) fatal("ProverError: a transparent variant needs its error");
  // FileContent and OutputIsInput have placeholders in their messages, so they must be built
  // through file_content and output_is_input.
  if (kind == ProverErrorKind::FileContent || kind == ProverErrorKind::OutputIsInput)
    fatal("ProverError: a variant with fields needs them");
}

ProverError::ProverError(ProverErrorKind kind, ErrorPtr held)
    : ProverError(kind, held ? std::vector<Field>{error_field("0", *held)} : std::vector<Field>{},
                  held ? SourceRule::HeldSource : SourceRule::None, held) {}

ProverError::ProverError(ProverErrorKind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held)
    : FieldError(kRows[static_cast<std::size_t>(kind)], std::move(fields), rule, std::move(held)), kind_(kind) {}

ProverError ProverError::file_content(std::string path, ProverError cause) {
  std::vector<Field> fields{path_field("path", std::move(path)), error_field("cause", cause)};
  // The cause fills the cause placeholder and is also kept as the held error under
  // SourceRule::Held, so the chain reaches it. For example, path /a/t with cause NetworkIdUnknown
  // reads "/a/t: expected network ID is not a compiled ProductionV4 network".
  return ProverError(ProverErrorKind::FileContent, std::move(fields), SourceRule::Held, share_error(std::move(cause)));
}

ProverError ProverError::output_is_input(std::string output, std::string_view role, std::string input) {
  // Three named fields fill the message's placeholders, and no held error is kept.
  return ProverError(ProverErrorKind::OutputIsInput,
                     {path_field("output", std::move(output)), plain_field("role", std::string(role)),
                      path_field("input", std::move(input))},
                     SourceRule::None, nullptr);
}

ProverError ProverError::io(IoError e) { return ProverError(ProverErrorKind::Io, share_error(std::move(e))); }
ProverError ProverError::json(json::JsonError e) {
  return ProverError(ProverErrorKind::Json, share_error(std::move(e)));
}
ProverError ProverError::record(consensus::BrightweaveV4FixedArtifactRecordError e) {
  return ProverError(ProverErrorKind::Record, share_error(std::move(e)));
}
ProverError ProverError::file(BoundedReadError e) {
  // A read the operating system refused becomes the Io variant and reports like any other
  // operating-system error; only the bounded reader's own refusals keep the File kind.
  if (auto io_error = e.io_error()) return io(std::move(*io_error));
  return ProverError(ProverErrorKind::File, share_error(std::move(e)));
}

ProverError ProverError::cuda(gpu::prove::CudaError e) {
  return ProverError(ProverErrorKind::Cuda, share_error(std::move(e)));
}
ProverError ProverError::copy(gpu::prove::CopyError e) {
  // Copy failures share the Cuda kind with runtime-call failures, so kind() cannot tell them
  // apart.
  return ProverError(ProverErrorKind::Cuda, share_error(std::move(e)));
}
ProverError ProverError::relation(consensus::BrightweaveV4RelationError e) {
  return ProverError(ProverErrorKind::Relation, share_error(std::move(e)));
}
ProverError ProverError::proof(consensus::BrightweaveV4ProofError e) {
  return ProverError(ProverErrorKind::Proof, share_error(std::move(e)));
}

ProverError ProverError::commit(gpu::prove::SingleLayerMerkleTreeProverError e) {
  return ProverError(ProverErrorKind::Commit, share_error(std::move(e)));
}
ProverError ProverError::basefold(gpu::prove::BasefoldError e) {
  return ProverError(ProverErrorKind::Basefold, share_error(std::move(e)));
}
ProverError ProverError::verifier(consensus::BrightweaveV4VerifierError e) {
  return ProverError(ProverErrorKind::Verifier, share_error(std::move(e)));
}
ProverError ProverError::codec(consensus::BrightweaveV4TransparentCodecError e) {
  return ProverError(ProverErrorKind::Codec, share_error(std::move(e)));
}

ProverError os_error(int sys_errno, std::string context) {
  // The errno value and the attempted action make up the IoError, which is wrapped as the Io kind.
  return ProverError::io(IoError(sys_errno, std::move(context)));
}

}  // namespace vask::prover
