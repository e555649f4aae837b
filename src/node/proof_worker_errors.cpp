/*
 * Builds the error values for running a proof worker, decoding its replies and supervising the
 * verifier worker. Each error class passes FieldError a row taken from a constant table by the
 * numeric value of its kind, plus named fields that fill that row's placeholders. Public factories
 * build the fields for their variant. The one-argument constructors serve only variants whose rows
 * need no fields and hand any other kind to fatal. Factories that wrap another error also pass it
 * through boxed into the held or own slot, so causes can nest: a verifier error can hold a process
 * error, which can hold a protocol error.
 */
#include "node/proof_worker_errors.h"

#include <array>

#include <fmt/format.h>

namespace vask::proof_worker {
namespace {

// Rows are looked up by static_cast of ProtocolErrorKind, so their order must follow the enum
// exactly; the 10 rows match its 10 variants. Only Version has a placeholder, {0}, which
// ProtocolError::version fills.
constexpr std::array<VariantRow, 10> kProtocolRows{{
    {"TooLarge", "message exceeds its protocol size bound"},
    {"Truncated", "message is truncated"},
    {"TrailingBytes", "message has trailing bytes"},
    {"Magic", "message has the wrong magic"},
    {"Version", "unsupported protocol version {0}"},
    {"InvalidLength", "message length is invalid"},
    {"NonCanonicalField", "message contains a noncanonical field element"},
    {"InvalidStatus", "message contains an invalid response status"},
    {"InvalidErrorCode", "worker error code is not defined by this protocol version"},
    {"InvalidUtf8", "worker error text is not canonical UTF-8"},
}};

// The verifier protocol has the same variants and messages, without NonCanonicalField.
const VariantRow& verifier_protocol_row(verifier::VerifierProtocolErrorKind kind) {
  auto i = static_cast<std::size_t>(kind);
  // VerifierProtocolErrorKind lacks NonCanonicalField, so kinds from that position on are shifted
  // one row down. InvalidStatus is 6 in the verifier enum and reads row 7, InvalidStatus here,
  // while Version at 4 reads row 4 unchanged.
  return kProtocolRows[i >= static_cast<std::size_t>(ProtocolErrorKind::NonCanonicalField) ? i + 1 : i];
}

// Looked up by the numeric value of ProofWorkerErrorKind, so each row sits at its variant's
// position. Placeholder names such as {component} or {source} are the keys the factories below
// give their fields.
constexpr std::array<VariantRow, 18> kProofWorkerRows{{
    {"InvalidConfig", "invalid proof-worker configuration: {0}"},
    {"FileRead", "could not read {component} at {path}: {source}"},
    {"HashMismatch", "{component} SHA-256 does not match the caller-supplied pin"},
    {"Spawn", "could not launch proof worker: {0}"},
    {"SpillDirectory", "proof-worker spill directory I/O failed while {operation} {path}: {source}"},
    {"SpillCleanup", "could not clean proof-worker spill directory {path}: {source}"},
    {"SpillCleanupAfterFailure",
     "proof worker failed ({worker}); its spill directory {path} also could not be cleaned: {source}"},
    {"Containment", "could not establish proof-worker process-tree containment while {operation}: {source}"},
    {"ProcessCleanupAfterFailure", "proof worker failed ({worker}); bounded process cleanup also failed: {source}"},
    {"Timeout", "proof worker timed out after {milliseconds} ms"},
    {"StdoutTooLarge", "proof worker stdout exceeded the canonical response bound"},
    {"StderrTooLarge", "proof worker stderr exceeded its capture bound"},
    {"Pipe", "proof worker pipe {operation} failed: {source}"},
    {"PipeThread", "proof worker pipe thread panicked while {0}"},
    {"WorkerExited", "proof worker exited unsuccessfully ({code:?}): {stderr}"},
    {"WorkerReported", "proof worker rejected the request ({code}): {message}"},
    {"Protocol", "invalid proof-worker response: {0}"},
    {"CpuRejected", "unchanged CPU verification rejected the worker proof: {0}"},
}};

// Looked up by VerifierWorkerErrorKind in the same way. The seven rows without placeholders are
// exactly the kinds the one-argument VerifierWorkerError constructor accepts.
constexpr std::array<VariantRow, 19> kVerifierRows{{
    {"InvalidConfig", "invalid verifier-worker configuration: {0}"},
    {"Process", ""},
    {"BlockEncoding", "could not encode the verifier request block: {0}"},
    {"Protocol", "invalid verifier-worker protocol: {0}"},
    {"ProofRejected", "verifier worker rejected the proof: {0}"},
    {"WorkerReported", "verifier worker failed ({code}): {message}"},
    {"ResponseMismatch", "verifier worker response does not match the requested statement"},
    {"Restarting", "verifier worker is restarting"},
    {"Unavailable", "verifier worker is unavailable after a failed supervised restart"},
    {"RequestDeadlineExpired", "verifier worker request deadline has expired"},
    {"DispatchedRequest", "verifier worker failed while handling a dispatched request: {0}"},
    {"Capability", "could not issue the externally verified capability: {0}"},
    {"RuntimeCopy", "could not create the private verifier runtime copy while {operation}: {source}"},
    {"Startup", "verifier worker startup handshake failed: {0}"},
    {"StatePoisoned", "verifier worker state is poisoned"},
    {"TransportPoisoned", "verifier worker transport could not be reaped after containment"},
    {"CleanupAfterFailure", "verifier worker failed ({worker}); bounded process cleanup also failed: {source}"},
    {"Closed", "verifier worker is permanently closed"},
    {"SandboxUnavailable", "ProductionV3 verifier sandbox is unavailable: {0}"},
}};

// Renders an unsigned 128-bit value as decimal digits by repeated division by 10. Zero needs the
// early return, because the loop never runs for it and would leave the string empty.
std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string digits;
  while (v != 0) {
    // Each remainder is the lowest remaining digit, so it goes to the front: 1500 yields 0, 0, 5,
    // 1 and builds "1500".
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return digits;
}

// Moves the error into share_error, giving the ErrorPtr that the constructors store as a held or
// own cause.
template <class E>
ErrorPtr boxed(E e) {
  return share_error(std::move(e));
}

}  // namespace

// ---- ProtocolError

ProtocolError::ProtocolError(ProtocolErrorKind kind, std::vector<Field> fields)
    : FieldError(kProtocolRows[static_cast<std::size_t>(kind)], std::move(fields), SourceRule::None), kind_(kind) {}

// Delegates with no fields, then sends Version to fatal, because that row's {0} placeholder would
// have nothing to fill it.
ProtocolError::ProtocolError(ProtocolErrorKind kind) : ProtocolError(kind, {}) {
  if (kind == ProtocolErrorKind::Version) fatal("ProtocolError::Version needs its version");
}

// The version number becomes field "0" through count_field, matching the {0} placeholder of the
// Version row.
ProtocolError ProtocolError::version(std::uint32_t version) {
  return ProtocolError(ProtocolErrorKind::Version, {count_field("0", version)});
}

// ---- ProofWorkerError

ProofWorkerError::ProofWorkerError(Kind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held, ErrorPtr own)
    : FieldError(kProofWorkerRows[static_cast<std::size_t>(kind)], std::move(fields), rule, std::move(held),
                 std::move(own)),
      kind_(kind) {}

// StdoutTooLarge and StderrTooLarge are the only rows with no placeholder, so every other kind
// goes to fatal here and must be built with its factory.
ProofWorkerError::ProofWorkerError(Kind kind) : ProofWorkerError(kind, {}, SourceRule::None) {
  if (kind != Kind::StdoutTooLarge && kind != Kind::StderrTooLarge)
    fatal("this ProofWorkerError variant needs its payload");
}

ProofWorkerError ProofWorkerError::invalid_config(std::string_view what) {
  return {Kind::InvalidConfig, {text_field("0", std::string(what))}, SourceRule::None};
}

// source is used twice: it is rendered into the "source" field and copied by boxed into the own
// slot under SourceRule::Own, while the held slot stays null.
ProofWorkerError ProofWorkerError::file_read(std::string_view component, std::string path, IoError source) {
  return {Kind::FileRead,
          {text_field("component", std::string(component)), path_field("path", std::move(path)),
           error_field("source", source)},
          SourceRule::Own,
          nullptr,
          boxed(source)};
}

ProofWorkerError ProofWorkerError::hash_mismatch(std::string_view component) {
  return {Kind::HashMismatch, {text_field("component", std::string(component))}, SourceRule::None};
}

ProofWorkerError ProofWorkerError::spawn(IoError source) {
  return {Kind::Spawn, {error_field("0", source)}, SourceRule::Own, nullptr, boxed(source)};
}

ProofWorkerError ProofWorkerError::spill_directory(std::string_view operation, std::string path, IoError source) {
  return {Kind::SpillDirectory,
          {text_field("operation", std::string(operation)), path_field("path", std::move(path)),
           error_field("source", source)},
          SourceRule::Own,
          nullptr,
          boxed(source)};
}

ProofWorkerError ProofWorkerError::spill_cleanup(std::string path, IoError source) {
  return {Kind::SpillCleanup,
          {path_field("path", std::move(path)), error_field("source", source)},
          SourceRule::Own,
          nullptr,
          boxed(source)};
}

ProofWorkerError ProofWorkerError::spill_cleanup_after_failure(std::string path, ProofWorkerError worker,
                                                               IoError source) {
  // The fields are built in their own statement, so error_field reads worker before std::move
  // hands it to boxed on the next line.
  std::vector<Field> fields{path_field("path", std::move(path)), error_field("worker", worker),
                            error_field("source", source)};
  // The failed worker error goes to the held slot and the cleanup I/O error to the own slot, so
  // both causes are kept while the message renders them through {worker} and {source}.
  return {Kind::SpillCleanupAfterFailure, std::move(fields), SourceRule::Own, boxed(std::move(worker)), boxed(source)};
}

ProofWorkerError ProofWorkerError::containment(std::string_view operation, IoError source) {
  return {Kind::Containment,
          {text_field("operation", std::string(operation)), error_field("source", source)},
          SourceRule::Own,
          nullptr,
          boxed(source)};
}

ProofWorkerError ProofWorkerError::process_cleanup_after_failure(ProofWorkerError worker, IoError source) {
  std::vector<Field> fields{error_field("worker", worker), error_field("source", source)};
  return {Kind::ProcessCleanupAfterFailure, std::move(fields), SourceRule::Own, boxed(std::move(worker)),
          boxed(source)};
}

// The count is turned into text with u128_text, so any value up to the type's maximum is shown in
// full.
ProofWorkerError ProofWorkerError::timeout(unsigned __int128 milliseconds) {
  std::string text = u128_text(milliseconds);
  // The field is built directly rather than with count_field, with the same decimal text in both
  // of its value members.
  return {Kind::Timeout, {Field{"milliseconds", text, text}}, SourceRule::None};
}

ProofWorkerError ProofWorkerError::pipe(std::string_view operation, IoError source) {
  return {Kind::Pipe,
          {text_field("operation", std::string(operation)), error_field("source", source)},
          SourceRule::Own,
          nullptr,
          boxed(source)};
}

ProofWorkerError ProofWorkerError::pipe_thread(std::string_view what) {
  return {Kind::PipeThread, {text_field("0", std::string(what))}, SourceRule::None};
}

ProofWorkerError ProofWorkerError::worker_exited(std::optional<std::int32_t> code, std::string stderr_text) {
  // The code field is the text "Some(3)" for an exit code of 3 and "None" when there is no exit
  // code; this text fills the {code:?} placeholder.
  std::string shown = code ? fmt::format("Some({})", *code) : std::string("None");
  return {Kind::WorkerExited,
          {Field{"code", shown, shown}, text_field("stderr", std::move(stderr_text))},
          SourceRule::None};
}

// The 16-bit code goes through count_field and the message through text_field, filling {code} and
// {message}.
ProofWorkerError ProofWorkerError::worker_reported(std::uint16_t code, std::string message) {
  return {
      Kind::WorkerReported, {count_field("code", code), text_field("message", std::move(message))}, SourceRule::None};
}

ProofWorkerError ProofWorkerError::protocol(ProtocolError error) {
  std::vector<Field> fields{error_field("0", error)};
  // The decoding error is rendered as field "0" and also kept in the held slot under
  // SourceRule::Held, with no own cause.
  return {Kind::Protocol, std::move(fields), SourceRule::Held, boxed(std::move(error))};
}

ProofWorkerError ProofWorkerError::cpu_rejected(std::string reason) {
  return {Kind::CpuRejected, {text_field("0", std::move(reason))}, SourceRule::None};
}

namespace verifier {

// ---- VerifierProtocolError

VerifierProtocolError::VerifierProtocolError(VerifierProtocolErrorKind kind, std::vector<Field> fields)
    : FieldError(verifier_protocol_row(kind), std::move(fields), SourceRule::None), kind_(kind) {}

// Same rule as ProtocolError: only Version needs a field, so it is sent to fatal when built
// without one.
VerifierProtocolError::VerifierProtocolError(VerifierProtocolErrorKind kind) : VerifierProtocolError(kind, {}) {
  if (kind == VerifierProtocolErrorKind::Version) fatal("VerifierProtocolError::Version needs its version");
}

VerifierProtocolError VerifierProtocolError::version(std::uint32_t version) {
  return VerifierProtocolError(VerifierProtocolErrorKind::Version, {count_field("0", version)});
}

// ---- VerifierWorkerError

VerifierWorkerError::VerifierWorkerError(Kind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held,
                                         ErrorPtr own)
    : FieldError(kVerifierRows[static_cast<std::size_t>(kind)], std::move(fields), rule, std::move(held),
                 std::move(own)),
      kind_(kind) {}

VerifierWorkerError::VerifierWorkerError(Kind kind) : VerifierWorkerError(kind, {}, SourceRule::None) {
  // Accepts exactly the seven kinds whose rows have no placeholder; any other kind, Process
  // included, goes to fatal.
  switch (kind) {
    case Kind::ResponseMismatch:
    case Kind::Restarting:
    case Kind::Unavailable:
    case Kind::RequestDeadlineExpired:
    case Kind::StatePoisoned:
    case Kind::TransportPoisoned:
    case Kind::Closed: return;
    default: fatal("this VerifierWorkerError variant needs its payload");
  }
}

VerifierWorkerError VerifierWorkerError::invalid_config(std::string_view what) {
  return {Kind::InvalidConfig, {text_field("0", std::string(what))}, SourceRule::None};
}

VerifierWorkerError VerifierWorkerError::process(ProofWorkerError error) {
  std::vector<Field> fields{error_field("0", error)};
  // The process error is rendered as field "0" and kept in the held slot. The rule here is
  // SourceRule::HeldSource, not the Held that protocol and dispatched_request use.
  return {Kind::Process, std::move(fields), SourceRule::HeldSource, boxed(std::move(error))};
}

VerifierWorkerError VerifierWorkerError::block_encoding(std::string reason) {
  return {Kind::BlockEncoding, {text_field("0", std::move(reason))}, SourceRule::None};
}

VerifierWorkerError VerifierWorkerError::protocol(VerifierProtocolError error) {
  std::vector<Field> fields{error_field("0", error)};
  return {Kind::Protocol, std::move(fields), SourceRule::Held, boxed(std::move(error))};
}

VerifierWorkerError VerifierWorkerError::proof_rejected(std::string reason) {
  return {Kind::ProofRejected, {text_field("0", std::move(reason))}, SourceRule::None};
}

VerifierWorkerError VerifierWorkerError::worker_reported(std::uint16_t code, std::string message) {
  return {
      Kind::WorkerReported, {count_field("code", code), text_field("message", std::move(message))}, SourceRule::None};
}

// Nests one VerifierWorkerError inside another under SourceRule::Held; the inner error is rendered
// first and then moved into the held slot.
VerifierWorkerError VerifierWorkerError::dispatched_request(VerifierWorkerError inner) {
  std::vector<Field> fields{error_field("0", inner)};
  return {Kind::DispatchedRequest, std::move(fields), SourceRule::Held, boxed(std::move(inner))};
}

VerifierWorkerError VerifierWorkerError::capability(std::string reason) {
  return {Kind::Capability, {text_field("0", std::move(reason))}, SourceRule::None};
}

VerifierWorkerError VerifierWorkerError::runtime_copy(std::string_view operation, IoError source) {
  return {Kind::RuntimeCopy,
          {text_field("operation", std::string(operation)), error_field("source", source)},
          SourceRule::Own,
          nullptr,
          boxed(source)};
}

VerifierWorkerError VerifierWorkerError::startup(std::string reason) {
  return {Kind::Startup, {text_field("0", std::move(reason))}, SourceRule::None};
}

// Follows the same layout as the proof-worker cleanup factories: the earlier verifier error is
// held, the I/O error is owned, and both appear in the message.
VerifierWorkerError VerifierWorkerError::cleanup_after_failure(VerifierWorkerError worker, IoError source) {
  std::vector<Field> fields{error_field("worker", worker), error_field("source", source)};
  return {Kind::CleanupAfterFailure, std::move(fields), SourceRule::Own, boxed(std::move(worker)), boxed(source)};
}

// The text fills {0} of the SandboxUnavailable row, and no cause pointer is stored.
VerifierWorkerError VerifierWorkerError::sandbox_unavailable(std::string_view what) {
  return {Kind::SandboxUnavailable, {text_field("0", std::string(what))}, SourceRule::None};
}

}  // namespace verifier
}  // namespace vask::proof_worker
