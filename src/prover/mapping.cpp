/*
 * Wraps POSIX descriptors and read-only mappings for the prover's inputs. MappedFile::map maps a
 * range at any offset by rounding the start down to a page, then keeps a close-on-exec duplicate
 * of the descriptor. check_still_whole and identity later fstat that duplicate, to notice a file
 * cut short or to name the file by device and inode. FileHandle owns one descriptor.
 * open_noted_input and read_noted_input record each opened input's role, path and identity when
 * asked.
 */
#include "prover/mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/bounded_file.h"

namespace vask::prover {

ProverResult<std::shared_ptr<const MappedFile>> MappedFile::map(int fd, std::uint64_t offset, std::uint64_t length,
                                                                const std::string& path) {
  std::shared_ptr<MappedFile> m(new MappedFile());
  // A zero length maps nothing and keeps no descriptor, so check_still_whole then succeeds and
  // identity returns none.
  if (length == 0) return std::shared_ptr<const MappedFile>(std::move(m));
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // With 4096-byte pages and offset 10000, start is 8192 and lead is 1808; the mapping spans 1808
  // + length bytes, and data_ points 1808 bytes in.
  const std::uint64_t start = offset / page * page;
  const std::uint64_t lead = offset - start;
  void* base =
      ::mmap(nullptr, static_cast<std::size_t>(lead + length), PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
  if (base == MAP_FAILED) return Err{os_error(errno, "map " + path)};
  m->base_ = base;
  m->base_length_ = static_cast<std::size_t>(lead + length);
  m->data_ = static_cast<const std::uint8_t*>(base) + lead;
  m->size_ = length;
  // The duplicate outlives the caller's handle, which open_dynamic_traces closes right away. If
  // duplicating fails, `m` is dropped and its destructor unmaps.
  const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) return Err{os_error(errno, "map " + path)};
  m->file_ = FileHandle(kept);
  m->path_ = path;
  m->end_ = offset + length;
  return std::shared_ptr<const MappedFile>(std::move(m));
}

ProverResult<void> MappedFile::check_still_whole() const {
  if (file_.get() < 0) return ok_void;  // nothing mapped
  struct stat st {};
  if (::fstat(file_.get(), &st) != 0) return Err{os_error(errno, "stat " + path_)};
  const auto now = static_cast<std::uint64_t>(st.st_size);
  // Growth is harmless; only a size below end_ fails, because reading mapped pages past a file's
  // end raises SIGBUS.
  if (now >= end_) return ok_void;
  return Err{ProverError::io(IoError::fixed(
      IoErrorKind::InvalidData, fmt::format("cut short while mapped ({} bytes, {} mapped)", now, end_), path_))};
}

std::optional<FileIdentity> MappedFile::identity() const {
  struct stat st {};
  if (file_.get() < 0 || ::fstat(file_.get(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

MappedFile::~MappedFile() {
  if (base_ != nullptr) ::munmap(base_, base_length_);
}

FileHandle::~FileHandle() { close(); }

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    // The old descriptor is closed first, and any error from that close is dropped here.
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

int FileHandle::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  fd_ = -1;
  // After EINTR the descriptor is closed all the same on Linux.
  return rc != 0 && errno != EINTR ? errno : 0;
}

ProverResult<FileHandle> open_input(const std::string& path) {
  auto fd = open_regular_file(path);
  if (!fd) return Err{ProverError::file(std::move(fd).error())};
  return FileHandle(*fd);
}

ProverResult<std::uint64_t> file_size(const FileHandle& file, const std::string& path) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Err{os_error(errno, "stat " + path)};
  return static_cast<std::uint64_t>(st.st_size);
}

ProverResult<FileIdentity> file_identity(const FileHandle& file, const std::string& path) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Err{os_error(errno, "stat " + path)};
  return FileIdentity{st.st_dev, st.st_ino};
}

ProverResult<FileHandle> open_noted_input(const std::string& path, std::string_view role, OpenedInputs* opened) {
  FileHandle file = VASK_TRY(open_input(path));
  // The identity is read only when a list is given; an fstat failure then fails the whole open.
  if (opened != nullptr) {
    const FileIdentity identity = VASK_TRY(file_identity(file, path));
    opened->push_back({role, path, identity});
  }
  return file;
}

ProverResult<Bytes> read_noted_input(const std::string& path, std::uint64_t limit, std::string_view role,
                                     OpenedInputs* opened) {
  const FileHandle file = VASK_TRY(open_noted_input(path, role, opened));
  auto bytes = read_bounded_descriptor(file.get(), path, limit);
  // Over-limit and read errors both come back as file errors naming the path.
  if (!bytes) return Err{ProverError::file(std::move(bytes).error())};
  return std::move(bytes).value();
}

}  // namespace vask::prover
