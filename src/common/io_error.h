// IoError: the one operating-system error type of the project. Every failure of a system call,
// of a child process, of a socket or of a file read is an IoError, whichever library meets it
// (the node library, the launcher, the spawn helper, the bounded file reader, the pool and peer
// clients).
//
// It carries
//  * its kind (IoErrorKind), derived from the errno value or chosen by the caller;
//  * the errno value, or 0 when the failure has no errno (a peer that wrote zero bytes, an end
//    of input before the expected bytes, a time-out measured by the program itself);
//  * an optional context: what was attempted ("create /srv/x.tmp", "read the output of curl");
//  * for a failure without errno, its fixed text ("peer socket wrote zero bytes").
//
// Message: "[context: ]<system text> (os error N)", or "[context: ]<fixed text>" without errno.
// Debug form: Os { code: N, message: "<system text>" } for a bare errno; otherwise
// Custom { kind: <Kind>, error: "<message>" }.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error_fields.h"

namespace vask {

enum class IoErrorKind : std::uint8_t {
  NotFound,          // ENOENT
  PermissionDenied,  // EACCES, EPERM
  AlreadyExists,     // EEXIST
  InvalidInput,      // EINVAL
  InvalidData,       // input that is not what the protocol or format allows
  Interrupted,       // EINTR
  // The "closed" kinds: the peer or the pipe is gone (is_closed).
  ConnectionReset,    // ECONNRESET
  ConnectionAborted,  // ECONNABORTED
  NotConnected,       // ENOTCONN
  BrokenPipe,         // EPIPE
  UnexpectedEof,      // end of input before the expected bytes (no errno)
  // The time-out kinds (is_timeout).
  WouldBlock,          // EAGAIN / EWOULDBLOCK: a socket time-out or a non-blocking descriptor
  TimedOut,            // ETIMEDOUT, or a time limit of the program itself
  ConnectionRefused,   // ECONNREFUSED
  HostUnreachable,     // EHOSTUNREACH
  NetworkUnreachable,  // ENETUNREACH
  AddrInUse,           // EADDRINUSE
  AddrNotAvailable,    // EADDRNOTAVAIL
  WriteZero,           // a write that accepted no bytes (no errno)
  NotADirectory,       // ENOTDIR
  IsADirectory,        // EISDIR
  StorageFull,         // ENOSPC
  ReadOnlyFilesystem,  // EROFS
  FileTooLarge,        // EFBIG
  ResourceBusy,        // EBUSY
  OutOfMemory,         // ENOMEM
  Unsupported,         // ENOSYS, EOPNOTSUPP
  Stopped,             // the program's own stop or cancel flag ended the wait (no errno)
  Other,               // any other errno
};

// The kind of an errno value.
IoErrorKind io_error_kind(int sys_errno);
// The kind's identifier ("BrokenPipe").
std::string_view io_error_kind_name(IoErrorKind kind);
// Reset, abort, not connected, broken pipe and early end: the other side is gone.
bool is_closed_kind(IoErrorKind kind);
// EAGAIN and ETIMEDOUT: no answer in time.
bool is_timeout_kind(IoErrorKind kind);
// The system's text for an errno value ("No such file or directory"), thread-safe.
std::string system_error_text(int sys_errno);

class IoError final : public FieldError {
 public:
  // A bare errno value: "No such file or directory (os error 2)".
  explicit IoError(int sys_errno);
  // An errno value with what was attempted: "create /x: No such file or directory (os error 2)".
  IoError(int sys_errno, std::string context);
  // A failure without errno, with its fixed text: IoError::fixed(IoErrorKind::WriteZero,
  // "peer socket wrote zero bytes").
  static IoError fixed(IoErrorKind kind, std::string text, std::string context = {});
  // A wait that the program's stop flag ended: no failure of the system, and never retried as
  // an interrupted call is.
  static IoError stopped();
  // The same failure with a context (replacing any earlier one).
  IoError with_context(std::string context) const;

  IoErrorKind kind() const { return kind_; }
  // The errno value; 0 when the failure has none.
  int sys_errno() const { return errno_; }
  // Older name of sys_errno(), kept for the launcher's callers.
  int code() const { return errno_; }
  const std::string& context() const { return context_; }
  // The system text or the fixed text, without context and code.
  const std::string& text() const { return text_; }
  bool is_closed() const { return is_closed_kind(kind_); }
  bool is_timeout() const { return is_timeout_kind(kind_); }
  bool is_stopped() const { return kind_ == IoErrorKind::Stopped; }

 private:
  IoError(IoErrorKind kind, int sys_errno, std::string text, std::string context);
  static std::vector<Field> fields_of(IoErrorKind kind, int sys_errno, const std::string& text,
                                      const std::string& context);
  static const VariantRow& row_of(int sys_errno, const std::string& context);

  IoErrorKind kind_;
  int errno_;
  std::string text_;
  std::string context_;
};

}  // namespace vask
