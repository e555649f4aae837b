// Size-bounded reading of outside input files.
//
// The file is opened close-on-exec and without blocking (a named pipe at the path must never
// hang the program), must be a regular file, and is refused by its size before any byte is read;
// at most limit + 1 bytes are read, so a file that grows while it is read is still refused.
// Callers turn the failure kinds into their own texts; an open or read failure also gives its
// operating-system error as the common IoError ("open <path>: <text> (os error N)").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/error_fields.h"
#include "common/io_error.h"
#include "common/result.h"

namespace vask {

enum class BoundedReadErrorKind {
  Open,        // open(2) failed; `sys_errno` says why
  NotRegular,  // not a regular file (directory, FIFO, device, ...)
  TooLarge,    // more than `limit` bytes; `size` is what was seen
  Read,        // read(2) or fstat(2) failed; `sys_errno` says why
};

// Messages: "open <path>: <system text>", "<path> is not a regular file", "<path> exceeds its
// <limit>-byte limit", "read <path>: <system text>". The members are the payload, read-only.
struct BoundedReadError final : FieldError {
  BoundedReadErrorKind kind;
  std::string path;
  std::uint64_t limit = 0;
  std::uint64_t size = 0;
  int sys_errno = 0;

  BoundedReadError(BoundedReadErrorKind k, std::string p, std::uint64_t lim, std::uint64_t sz, int e);
  // Open and Read: the operating-system error with what was attempted ("open <path>");
  // nothing for the other kinds.
  std::optional<IoError> io_error() const;
};

Result<Bytes, BoundedReadError> read_bounded_file(const std::string& path, std::uint64_t limit);

// The same bounded read of a regular file already open (from open_regular_file, at its start), for
// callers that need to know which file they read; `path` names it in errors.
Result<Bytes, BoundedReadError> read_bounded_descriptor(int fd, const std::string& path, std::uint64_t limit);

// Opens `path` read-only, close-on-exec, non-blocking, and requires a regular file. Returns the
// descriptor (blocking mode restored) for callers that read it their own way.
Result<int, BoundedReadError> open_regular_file(const std::string& path);

}  // namespace vask
