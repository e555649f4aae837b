/*
 * Opens a path as a regular file without blocking, then reads it up to a byte limit, turning each
 * failure into a BoundedReadError whose kind picks its message row and fields. read_bounded_file
 * calls open_regular_file and then read_bounded_descriptor, which refuses by the stat size first
 * and then by the bytes actually read. A descriptor returned by open_regular_file belongs to the
 * caller; read_bounded_file closes its own through Fd.
 */
#include "common/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace vask {

namespace {

// Indexed by BoundedReadErrorKind, so the rows must stay in the enum's order: Open, NotRegular,
// TooLarge, Read.
constexpr VariantRow kRows[] = {
    {"Open", "open {path}: {errno}"},
    {"NotRegular", "{path} is not a regular file"},
    {"TooLarge", "{path} exceeds its {limit}-byte limit"},
    {"Read", "read {path}: {errno}"},
};

// The errno value: displayed as the system's text, debug form the number.
Field errno_field(int sys_errno) { return {"errno", system_error_text(sys_errno), fmt::format("{}", sys_errno)}; }

std::vector<Field> fields_of(BoundedReadErrorKind kind, const std::string& path, std::uint64_t limit,
                             std::uint64_t size, int sys_errno) {
  switch (kind) {
    case BoundedReadErrorKind::Open:
    case BoundedReadErrorKind::Read: return {path_field("path", path), errno_field(sys_errno)};
    case BoundedReadErrorKind::NotRegular: return {path_field("path", path)};
    case BoundedReadErrorKind::TooLarge:
      return {path_field("path", path), count_field("limit", limit), count_field("size", size)};
  }
  return {};
}

}  // namespace

BoundedReadError::BoundedReadError(BoundedReadErrorKind k, std::string p, std::uint64_t lim, std::uint64_t sz, int e)
    : FieldError(kRows[static_cast<std::size_t>(k)], fields_of(k, p, lim, sz, e), SourceRule::None),
      kind(k),
      path(std::move(p)),
      limit(lim),
      size(sz),
      sys_errno(e) {}

std::optional<IoError> BoundedReadError::io_error() const {
  switch (kind) {
    case BoundedReadErrorKind::Open: return IoError(sys_errno, "open " + path);
    case BoundedReadErrorKind::Read: return IoError(sys_errno, "read " + path);
    default: return std::nullopt;
  }
}

namespace {
// Closes the descriptor when read_bounded_file returns, on success and on error alike.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

Result<int, BoundedReadError> open_regular_file(const std::string& path) {
  int fd;
  do {
    // O_NONBLOCK keeps open from waiting on a named pipe that has no writer; open is retried while
    // a signal interrupts it.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err{BoundedReadError(BoundedReadErrorKind::Open, path, 0, 0, errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved before close can change it.
    int e = errno;
    ::close(fd);
    return Err{BoundedReadError(BoundedReadErrorKind::Read, path, 0, 0, e)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err{BoundedReadError(BoundedReadErrorKind::NotRegular, path, 0, 0, 0)};
  }
  int flags = ::fcntl(fd, F_GETFL);
  // Blocking mode comes back once the file is known to be regular, so later reads wait normally; a
  // failing fcntl is not reported.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<Bytes, BoundedReadError> read_bounded_file(const std::string& path, std::uint64_t limit) {
  auto opened = open_regular_file(path);
  if (!opened) {
    const auto& e = opened.error();
    // The open error carries no limit, so it is rebuilt with the caller's limit.
    return Err{BoundedReadError(e.kind, e.path, limit, e.size, e.sys_errno)};
  }
  const Fd fd{opened.value()};
  return read_bounded_descriptor(fd.fd, path, limit);
}

Result<Bytes, BoundedReadError> read_bounded_descriptor(int fd, const std::string& path, std::uint64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{BoundedReadError(BoundedReadErrorKind::Read, path, limit, 0, errno)};
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return Err{BoundedReadError(BoundedReadErrorKind::TooLarge, path, limit, size, 0)};

  // One byte beyond the stat size, so a file that has not grown reaches end of file without a
  // resize, and a file that has grown shows its extra byte.
  Bytes out(static_cast<std::size_t>(size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      // The buffer fills past the limit only once limit + 1 bytes are in, which is enough to
      // refuse. With limit 100 and stat size 10, the buffer holds 11; if all 11 arrive it grows by
      // 100 + 1 - 11 = 90 to 101, and a 101st byte ends the loop as TooLarge with size 101. Each
      // growth step is at most 65536 bytes.
      if (got > limit) break;
      std::uint64_t room = limit + 1 - got;
      out.resize(got + static_cast<std::size_t>(room < 65536 ? room : 65536));
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{BoundedReadError(BoundedReadErrorKind::Read, path, limit, got, errno)};
    }
    // A read of zero bytes is end of file.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return Err{BoundedReadError(BoundedReadErrorKind::TooLarge, path, limit, got, 0)};
  out.resize(got);
  return out;
}

}  // namespace vask
