#include "miner/publication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/bounded_file.h"
#include "common/io_error.h"
#include "common/utf8.h"

namespace vask::miner {

std::atomic<std::uint64_t> QUALIFIED_OUTPUT_SEQUENCE{0};

namespace {

CommandError os_failure(std::string text, int sys_errno) {
  return CommandError::context(std::move(text), IoError(sys_errno));
}

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// An owned descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Removes the path it guards when released unconfirmed, but only while the path still names
// the file it was made for: a file someone else put there is never removed.
class UnconfirmedOutput {
 public:
  UnconfirmedOutput(std::string path, Identity identity, Fd fd)
      : path_(std::move(path)), identity_(identity), fd_(std::move(fd)) {}
  UnconfirmedOutput(const UnconfirmedOutput&) = delete;
  UnconfirmedOutput& operator=(const UnconfirmedOutput&) = delete;
  ~UnconfirmedOutput() {
    if (confirmed_) return;
    // Without blocking: whatever now lies at the path (a named pipe too) is only looked at.
    Fd now(open_retrying(path_, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (now.get() < 0) return;
    if (identity_of(now.get()) == identity_) ::unlink(path_.c_str());
  }
  void confirm() { confirmed_ = true; }

 private:
  std::string path_;
  Identity identity_;
  Fd fd_;
  bool confirmed_ = false;
};

// The parent directory and the final component, as the path spells them. No parent for the
// root or an empty path; no final component when the path ends in "..".
struct PathParts {
  std::optional<std::string> parent;
  std::optional<std::string> file_name;
};

PathParts split_path(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  PathParts parts;
  if (trimmed.empty() || trimmed == "/") return parts;
  const auto slash = trimmed.rfind('/');
  std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (slash == std::string::npos) {
    parts.parent = "";
  } else {
    std::string parent = trimmed.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    parts.parent = parent.empty() ? "/" : parent;
  }
  if (last != "..") parts.file_name = std::move(last);
  return parts;
}

Fd duplicate(int fd) { return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// Reads at most `cap` bytes from the current offset; false on a read error.
bool read_up_to(int fd, std::size_t cap, Bytes& out, int& sys_errno) {
  out.assign(cap, 0);
  std::size_t got = 0;
  while (got < cap) {
    const ssize_t n = ::read(fd, out.data() + got, cap - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      sys_errno = errno;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

// The temporary name ".NAME.PID.SEQ.tmp" of a publication in `parent`. When it would exceed the
// directory's file-name limit, NAME is cut (at a character boundary) to what fits: the process id
// and the sequence keep it unique, and any name valid for the target stays publishable.
std::string temporary_name(const std::string& parent, const std::string& file_name, std::uint64_t sequence) {
  std::string name = utf8_lossy(file_name);
  const std::string suffix = fmt::format(".{}.{}.tmp", ::getpid(), sequence);
  long name_max = ::pathconf(parent.empty() ? "." : parent.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  const std::size_t limit = static_cast<std::size_t>(name_max);
  const std::size_t fixed = 1 + suffix.size();  // the leading dot and ".PID.SEQ.tmp"
  const std::size_t room = limit > fixed ? limit - fixed : 0;
  if (name.size() > room) {
    std::size_t cut = room;
    // Never inside a multi-byte character: the lossy text is valid UTF-8 and stays so.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return "." + name + suffix;
}

bool same_bytes(const Bytes& got, ByteSpan expected) {
  return got.size() == expected.size() && std::equal(got.begin(), got.end(), expected.begin());
}

}  // namespace

CommandResult<void> ensure_new_absolute_output(const std::string& path, std::string_view label) {
  if (path.empty() || path.front() != '/') {
    return Err{CommandError::plain(fmt::format("{} output must be an absolute path", label))};
  }
  // Not through a final link: a dangling link would pass a check that follows it, and the hard
  // link of the publication would then fail after an earlier output of the same tool was written.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    return Err{CommandError::plain(fmt::format("{} output already exists: {}", label, path))};
  }
  const PathParts parts = split_path(path);
  if (!parts.parent) return Err{CommandError::plain(fmt::format("{} output has no parent directory", label))};
  struct stat parent {};
  if (::stat(parts.parent->c_str(), &parent) == 0 && S_ISDIR(parent.st_mode)) return ok_void;
  return Err{CommandError::plain(fmt::format("{} output parent does not exist: {}", label, *parts.parent))};
}

CommandResult<void> write_new_file(const std::string& path, ByteSpan bytes, std::string_view label) {
  const PathParts parts = split_path(path);
  if (!parts.parent) return Err{CommandError::plain(fmt::format("{} output has no parent directory", label))};
  if (!parts.file_name) return Err{CommandError::plain(fmt::format("{} output has no file name", label))};
  const std::uint64_t sequence = QUALIFIED_OUTPUT_SEQUENCE.fetch_add(1);
  const std::string temp_name = temporary_name(*parts.parent, *parts.file_name, sequence);
  const std::string temp_path = parts.parent->empty()         ? temp_name
                                : parts.parent->back() == '/' ? *parts.parent + temp_name
                                                              : *parts.parent + "/" + temp_name;

  Fd temp(open_retrying(temp_path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
  if (temp.get() < 0) return Err{os_failure(fmt::format("failed to create temporary {}", label), errno)};
  Fd retained = duplicate(temp.get());
  if (retained.get() < 0) {
    const int e = errno;
    // Not yet guarded: the file this call just created goes again.
    ::unlink(temp_path.c_str());
    return Err{os_failure(fmt::format("failed to retain {} output handle", label), e)};
  }
  const auto temp_identity = identity_of(retained.get());
  if (!temp_identity) {
    const int e = errno;
    ::unlink(temp_path.c_str());
    return Err{os_failure(fmt::format("failed to identify {} output", label), e)};
  }
  UnconfirmedOutput temp_guard(temp_path, *temp_identity, std::move(retained));

  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(temp.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{os_failure(fmt::format("failed to write temporary {}", label), errno)};
    }
    if (n == 0) {
      return Err{CommandError::context(fmt::format("failed to write temporary {}", label),
                                       IoError::fixed(IoErrorKind::WriteZero, "failed to write whole buffer"))};
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(temp.get()) != 0) return Err{os_failure(fmt::format("failed to sync temporary {}", label), errno)};

  Bytes back;
  int read_errno = 0;
  if (::lseek(temp.get(), 0, SEEK_SET) != 0 || !read_up_to(temp.get(), bytes.size() + 1, back, read_errno) ||
      !same_bytes(back, bytes)) {
    return Err{CommandError::plain(fmt::format("temporary {} failed retained-handle read-back verification", label))};
  }

  Fd publishable = duplicate(temp.get());
  if (publishable.get() < 0) return Err{os_failure(context::retain_publishable(label), errno)};
  const auto publishable_identity = identity_of(publishable.get());
  if (!publishable_identity) return Err{os_failure(context::identify_publishable(label), errno)};

  // The no-clobber step: fails when anything already exists at the target.
  if (::link(temp_path.c_str(), path.c_str()) != 0) return Err{os_failure(context::publish(label, path), errno)};
  UnconfirmedOutput target_guard(path, *publishable_identity, std::move(publishable));

  Fd reopened(open_retrying(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (reopened.get() < 0) return Err{os_failure(context::reopen_published(label, path), errno)};
  Fd published = duplicate(reopened.get());
  if (published.get() < 0) return Err{os_failure(context::retain_published(label), errno)};
  const auto published_identity = identity_of(published.get());
  if (!published_identity) return Err{os_failure(context::identify_published(label), errno)};
  if (*published_identity != *publishable_identity) {
    return Err{CommandError::plain(fmt::format("{} output was replaced before publication completed", label))};
  }
  if (!read_up_to(published.get(), bytes.size() + 1, back, read_errno) || !same_bytes(back, bytes)) {
    return Err{CommandError::plain(fmt::format("{} failed published-file read-back verification", label))};
  }

  VASK_TRY(sync_output_parent(parts.parent->empty() ? std::string(".") : *parts.parent));

  target_guard.confirm();
  temp.reset();
  {
    Fd still(open_retrying(temp_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (still.get() >= 0 && identity_of(still.get()) == *temp_identity) ::unlink(temp_path.c_str());
  }
  return ok_void;
}

CommandResult<Bytes> read_bounded_file(const std::string& path, std::uint64_t limit, std::string_view label) {
  auto bytes = vask::read_bounded_file(path, limit);
  if (bytes.ok()) return std::move(bytes).value();
  const BoundedReadError& error = bytes.error();
  switch (error.kind) {
    case BoundedReadErrorKind::Open:
      return Err{os_failure(fmt::format("failed to open {} {}", label, path), error.sys_errno)};
    case BoundedReadErrorKind::NotRegular:
      return Err{CommandError::plain(fmt::format("{} is not a regular file", label))};
    case BoundedReadErrorKind::TooLarge:
      return Err{CommandError::plain(fmt::format("{} exceeds its {}-byte limit", label, limit))};
    case BoundedReadErrorKind::Read: break;
  }
  return Err{os_failure(fmt::format("failed to read {} {}", label, path), error.sys_errno)};
}

CommandResult<void> sync_output_parent(const std::string& directory) {
  Fd dir(open_retrying(directory, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (dir.get() < 0) return Err{CommandError::wrap(IoError(errno))};
  if (::fsync(dir.get()) != 0) return Err{CommandError::wrap(IoError(errno))};
  return ok_void;
}

}  // namespace vask::miner
