#include "common/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vask {

std::string BoundedReadError::message() const {
  switch (kind) {
    case BoundedReadErrorKind::Open:
      return fmt::format("open {}: {}", path, std::strerror(sys_errno));
    case BoundedReadErrorKind::NotRegular:
      return fmt::format("{} is not a regular file", path);
    case BoundedReadErrorKind::TooLarge:
      return fmt::format("{} exceeds its {}-byte limit", path, limit);
    case BoundedReadErrorKind::Read:
      return fmt::format("read {}: {}", path, std::strerror(sys_errno));
  }
  return "bounded read failed";
}

std::string BoundedReadError::debug() const {
  switch (kind) {
    case BoundedReadErrorKind::Open:
      return fmt::format("Open {{ path: {:?}, errno: {} }}", path, sys_errno);
    case BoundedReadErrorKind::NotRegular:
      return fmt::format("NotRegular {{ path: {:?} }}", path);
    case BoundedReadErrorKind::TooLarge:
      return fmt::format("TooLarge {{ path: {:?}, limit: {}, size: {} }}", path, limit, size);
    case BoundedReadErrorKind::Read:
      return fmt::format("Read {{ path: {:?}, errno: {} }}", path, sys_errno);
  }
  return "BoundedReadError";
}

namespace {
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
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err{BoundedReadError(BoundedReadErrorKind::Open, path, 0, 0, errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Err{BoundedReadError(BoundedReadErrorKind::Read, path, 0, 0, e)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err{BoundedReadError(BoundedReadErrorKind::NotRegular, path, 0, 0, 0)};
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<Bytes, BoundedReadError> read_bounded_file(const std::string& path, std::uint64_t limit) {
  auto opened = open_regular_file(path);
  if (!opened) {
    auto e = std::move(opened).error();
    e.limit = limit;
    return Err{std::move(e)};
  }
  Fd fd{opened.value()};
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return Err{BoundedReadError(BoundedReadErrorKind::Read, path, limit, 0, errno)};
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return Err{BoundedReadError(BoundedReadErrorKind::TooLarge, path, limit, size, 0)};

  Bytes out(static_cast<std::size_t>(size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got > limit) break;
      std::uint64_t room = limit + 1 - got;
      out.resize(got + static_cast<std::size_t>(room < 65536 ? room : 65536));
    }
    ssize_t n = ::read(fd.fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{BoundedReadError(BoundedReadErrorKind::Read, path, limit, got, errno)};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return Err{BoundedReadError(BoundedReadErrorKind::TooLarge, path, limit, got, 0)};
  out.resize(got);
  return out;
}

}  // namespace vask
