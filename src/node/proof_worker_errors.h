// The error vocabulary of the external proof-worker arrangement: running one worker process
// (ProofWorkerError), decoding its responses (ProtocolError), and the supervised verifier worker
// (verifier::VerifierWorkerError, verifier::VerifierProtocolError). The node library carries a
// VerifierWorkerError inside NodeError::ProofVerifierWorker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error_fields.h"
#include "common/io_error.h"

namespace vask::proof_worker {

// The row table in the cpp is looked up by this enum's numeric value, so adding or reordering
// variants needs the same change to kProtocolRows.
enum class ProtocolErrorKind : std::uint8_t {
  TooLarge,
  Truncated,
  TrailingBytes,
  Magic,
  Version,
  InvalidLength,
  NonCanonicalField,
  InvalidStatus,
  InvalidErrorCode,
  InvalidUtf8,
};

// Stores its kind next to the FieldError message; the only field any variant carries is the
// version number.
class ProtocolError final : public FieldError {
 public:
  // Any variant but Version.
  explicit ProtocolError(ProtocolErrorKind kind);
  // The only way to build the Version variant, because the public constructor rejects it.
  static ProtocolError version(std::uint32_t version);
  ProtocolErrorKind kind() const { return kind_; }

 private:
  // Both public entry points go through this constructor; taking fields here lets version attach
  // the one field.
  ProtocolError(ProtocolErrorKind kind, std::vector<Field> fields);
  ProtocolErrorKind kind_;
};

// The order must match kProofWorkerRows in the cpp, which is looked up by this enum's numeric
// value.
enum class ProofWorkerErrorKind : std::uint8_t {
  InvalidConfig,
  FileRead,
  HashMismatch,
  Spawn,
  SpillDirectory,
  SpillCleanup,
  SpillCleanupAfterFailure,
  Containment,
  ProcessCleanupAfterFailure,
  Timeout,
  StdoutTooLarge,
  StderrTooLarge,
  Pipe,
  PipeThread,
  WorkerExited,
  WorkerReported,
  Protocol,
  CpuRejected,
};

// Each variant with a payload has one static factory. Held and own causes are set only through the
// private constructor that those factories call.
class ProofWorkerError final : public FieldError {
 public:
  using Kind = ProofWorkerErrorKind;
  // StdoutTooLarge or StderrTooLarge.
  explicit ProofWorkerError(Kind kind);
  static ProofWorkerError invalid_config(std::string_view what);
  static ProofWorkerError file_read(std::string_view component, std::string path, IoError source);
  static ProofWorkerError hash_mismatch(std::string_view component);
  static ProofWorkerError spawn(IoError source);
  static ProofWorkerError spill_directory(std::string_view operation, std::string path, IoError source);
  static ProofWorkerError spill_cleanup(std::string path, IoError source);
  static ProofWorkerError spill_cleanup_after_failure(std::string path, ProofWorkerError worker, IoError source);
  static ProofWorkerError containment(std::string_view operation, IoError source);
  static ProofWorkerError process_cleanup_after_failure(ProofWorkerError worker, IoError source);
  // Takes a 128-bit count so that a millisecond duration is shown without narrowing.
  static ProofWorkerError timeout(unsigned __int128 milliseconds);
  static ProofWorkerError pipe(std::string_view operation, IoError source);
  static ProofWorkerError pipe_thread(std::string_view what);
  // An absent code renders as None and a present one as Some(code).
  static ProofWorkerError worker_exited(std::optional<std::int32_t> code, std::string stderr_text);
  static ProofWorkerError worker_reported(std::uint16_t code, std::string message);
  static ProofWorkerError protocol(ProtocolError error);
  static ProofWorkerError cpu_rejected(std::string reason);

  Kind kind() const { return kind_; }

 private:
  // The two trailing ErrorPtr slots default to null, which the factories that wrap no error rely
  // on.
  ProofWorkerError(Kind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held = nullptr,
                   ErrorPtr own = nullptr);
  Kind kind_;
};

namespace verifier {

// Mirrors ProtocolErrorKind without NonCanonicalField. The cpp maps these values onto the shared
// protocol rows by skipping that slot, so both enums must keep the same relative order.
enum class VerifierProtocolErrorKind : std::uint8_t {
  TooLarge,
  Truncated,
  TrailingBytes,
  Magic,
  Version,
  InvalidLength,
  InvalidStatus,
  InvalidErrorCode,
  InvalidUtf8,
};

class VerifierProtocolError final : public FieldError {
 public:
  // Any variant but Version.
  explicit VerifierProtocolError(VerifierProtocolErrorKind kind);
  static VerifierProtocolError version(std::uint32_t version);
  VerifierProtocolErrorKind kind() const { return kind_; }

 private:
  VerifierProtocolError(VerifierProtocolErrorKind kind, std::vector<Field> fields);
  VerifierProtocolErrorKind kind_;
};

// The order must match kVerifierRows in the cpp.
enum class VerifierWorkerErrorKind : std::uint8_t {
  InvalidConfig,
  Process,
  BlockEncoding,
  Protocol,
  ProofRejected,
  WorkerReported,
  ResponseMismatch,
  Restarting,
  Unavailable,
  RequestDeadlineExpired,
  DispatchedRequest,
  Capability,
  RuntimeCopy,
  Startup,
  StatePoisoned,
  TransportPoisoned,
  CleanupAfterFailure,
  Closed,
  SandboxUnavailable,
};

class VerifierWorkerError final : public FieldError {
 public:
  using Kind = VerifierWorkerErrorKind;
  // A variant without payload.
  explicit VerifierWorkerError(Kind kind);
  static VerifierWorkerError invalid_config(std::string_view what);
  // Transparent: the message and the cause are those of the process error.
  static VerifierWorkerError process(ProofWorkerError error);
  static VerifierWorkerError block_encoding(std::string reason);
  // Keeps the decoding error as the held cause.
  static VerifierWorkerError protocol(VerifierProtocolError error);
  static VerifierWorkerError proof_rejected(std::string reason);
  static VerifierWorkerError worker_reported(std::uint16_t code, std::string message);
  // Wraps a failure from a dispatched request once more, keeping the inner error as the held
  // cause.
  static VerifierWorkerError dispatched_request(VerifierWorkerError inner);
  static VerifierWorkerError capability(std::string reason);
  static VerifierWorkerError runtime_copy(std::string_view operation, IoError source);
  static VerifierWorkerError startup(std::string reason);
  // Takes the earlier verifier failure and the I/O error from cleaning up after it, and keeps both
  // as causes.
  static VerifierWorkerError cleanup_after_failure(VerifierWorkerError worker, IoError source);
  static VerifierWorkerError sandbox_unavailable(std::string_view what);

  Kind kind() const { return kind_; }

 private:
  VerifierWorkerError(Kind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held = nullptr,
                      ErrorPtr own = nullptr);
  Kind kind_;
};

}  // namespace verifier
}  // namespace vask::proof_worker
