/*
 * Maps errno values to IoErrorKind and builds IoError values as FieldErrors of one of two
 * variants. Every public constructor and factory funnels into the private constructor, which picks
 * the row and the fields from the errno and the context. A bare errno becomes the Os variant with
 * code and message fields; anything else becomes the Custom variant with a kind and a preformatted
 * error text. with_context rebuilds from the stored kind, errno and text, so a new context
 * replaces the old one.
 */
#include "common/io_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vask {
namespace {

constexpr VariantRow kOsRow{"Os", "{message} (os error {code})"};
constexpr VariantRow kCustomRow{"Custom", "{error}"};

// Indexed by IoErrorKind, so the order must match the enumeration's; the static_assert below
// checks only the count.
constexpr std::string_view kKindNames[] = {
    "NotFound",     "PermissionDenied",  "AlreadyExists",      "InvalidInput",
    "InvalidData",  "Interrupted",       "ConnectionReset",    "ConnectionAborted",
    "NotConnected", "BrokenPipe",        "UnexpectedEof",      "WouldBlock",
    "TimedOut",     "ConnectionRefused", "HostUnreachable",    "NetworkUnreachable",
    "AddrInUse",    "AddrNotAvailable",  "WriteZero",          "NotADirectory",
    "IsADirectory", "StorageFull",       "ReadOnlyFilesystem", "FileTooLarge",
    "ResourceBusy", "OutOfMemory",       "Unsupported",        "Stopped",
    "Other",
};
static_assert(std::size(kKindNames) == static_cast<std::size_t>(IoErrorKind::Other) + 1);

// GNU strerror_r returns the text; the XSI one fills the buffer.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }
// For the XSI form a nonzero status means failure. The null result then makes system_error_text
// fall back to "Unknown error N".
[[maybe_unused]] const char* strerror_result(int rc, const char* buffer) { return rc == 0 ? buffer : nullptr; }

}  // namespace

IoErrorKind io_error_kind(int sys_errno) {
  switch (sys_errno) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EINTR: return IoErrorKind::Interrupted;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case ECONNABORTED: return IoErrorKind::ConnectionAborted;
    case ENOTCONN: return IoErrorKind::NotConnected;
    case EPIPE: return IoErrorKind::BrokenPipe;
    // Where EWOULDBLOCK equals EAGAIN, a second case label with the same value would not compile,
    // hence the guard below.
    case EAGAIN: return IoErrorKind::WouldBlock;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK: return IoErrorKind::WouldBlock;
#endif
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case EHOSTUNREACH: return IoErrorKind::HostUnreachable;
    case ENETUNREACH: return IoErrorKind::NetworkUnreachable;
    case EADDRINUSE: return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return IoErrorKind::AddrNotAvailable;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ENOSPC: return IoErrorKind::StorageFull;
    case EROFS: return IoErrorKind::ReadOnlyFilesystem;
    case EFBIG: return IoErrorKind::FileTooLarge;
    case EBUSY: return IoErrorKind::ResourceBusy;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    // No errno maps to InvalidData, UnexpectedEof, WriteZero or Stopped; those kinds are given
    // explicitly through fixed().
    default: return IoErrorKind::Other;
  }
}

std::string_view io_error_kind_name(IoErrorKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

bool is_closed_kind(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::ConnectionReset:
    case IoErrorKind::ConnectionAborted:
    case IoErrorKind::NotConnected:
    case IoErrorKind::BrokenPipe:
    case IoErrorKind::UnexpectedEof: return true;
    default: return false;
  }
}

bool is_timeout_kind(IoErrorKind kind) { return kind == IoErrorKind::WouldBlock || kind == IoErrorKind::TimedOut; }

std::string system_error_text(int sys_errno) {
  char buffer[256] = {};
  // strerror_result lets this one call compile against both forms: the GNU one, which returns the
  // text, and the XSI one, which returns a status and fills the buffer.
  const char* text = strerror_result(::strerror_r(sys_errno, buffer, sizeof buffer), buffer);
  if (text == nullptr) return fmt::format("Unknown error {}", sys_errno);
  return text;
}

IoError::IoError(int sys_errno) : IoError(io_error_kind(sys_errno), sys_errno, system_error_text(sys_errno), {}) {}

IoError::IoError(int sys_errno, std::string context)
    : IoError(io_error_kind(sys_errno), sys_errno, system_error_text(sys_errno), std::move(context)) {}

// Errno 0 gives the Custom variant: message "stopped", debug Custom { kind: Stopped, error:
// "stopped" }.
IoError IoError::stopped() { return fixed(IoErrorKind::Stopped, "stopped"); }

IoError IoError::fixed(IoErrorKind kind, std::string text, std::string context) {
  return IoError(kind, 0, std::move(text), std::move(context));
}

IoError IoError::with_context(std::string context) const { return IoError(kind_, errno_, text_, std::move(context)); }

// The base is built from the parameters, not the members, because the members are initialised
// after the base and text and context are moved into them.
IoError::IoError(IoErrorKind kind, int sys_errno, std::string text, std::string context)
    : FieldError(row_of(sys_errno, context), fields_of(kind, sys_errno, text, context), SourceRule::None),
      kind_(kind),
      errno_(sys_errno),
      text_(std::move(text)),
      context_(std::move(context)) {}

const VariantRow& IoError::row_of(int sys_errno, const std::string& context) {
  // Os is chosen only for a nonzero errno with no context; a context or errno 0 gives Custom,
  // whose single error field holds the whole message.
  return sys_errno != 0 && context.empty() ? kOsRow : kCustomRow;
}

std::vector<Field> IoError::fields_of(IoErrorKind kind, int sys_errno, const std::string& text,
                                      const std::string& context) {
  // This test must agree with row_of: the Os template names code and message, Custom only error,
  // and any mismatch would make render_template end the process.
  if (sys_errno != 0 && context.empty()) {
    std::string code = fmt::format("{}", sys_errno);
    return {Field{"code", code, code}, text_field("message", text)};
  }
  // With context "create /x" and errno 2 the text becomes "create /x: No such file or directory
  // (os error 2)". With errno 0 the os-error suffix is left out.
  std::string message = context.empty() ? std::string() : context + ": ";
  message += text;
  if (sys_errno != 0) message += fmt::format(" (os error {})", sys_errno);
  return {plain_field("kind", std::string(io_error_kind_name(kind))), text_field("error", std::move(message))};
}

}  // namespace vask
