#include "miner/pool_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "common/io_error.h"
#include "common/utf8.h"
#include "miner/telemetry.h"

namespace vask::miner {

namespace fs = std::filesystem;

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

IoError io_of(const std::error_code& ec) { return IoError(ec.value()); }

CommandResult<fs::path> canonical_of(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return Err{CommandError::wrap(io_of(ec))};
  return canonical;
}

// Opens (creating, never truncating) and locks without waiting; the busy message names what the
// lock guards. A lock file may sit in a shared directory, where anyone can plant a name first:
// a final link is never followed (the miner would create or lock its target), and only a
// regular file is a lock (opening never blocks on a FIFO or takes a terminal).
CommandResult<LockFile> open_and_lock(const fs::path& path, const std::string& open_context,
                                      const std::string& busy_message) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return Err{CommandError::context(open_context, IoError(errno))};
  LockFile file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{CommandError::context(open_context, IoError(errno))};
  if (!S_ISREG(st.st_mode)) {
    return Err{CommandError::context(open_context, IoError::fixed(IoErrorKind::InvalidInput, "not a regular file"))};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Err{CommandError::context(busy_message, IoError(errno))};
  return file;
}

}  // namespace

CommandResult<LockFile> lock_pool_gpu(const SelectedGpu& gpu, const std::optional<std::string>& home) {
  if (!home) return Err{CommandError::plain("HOME is required for the GPU process lock")};
  const fs::path state = fs::path(*home) / ".local" / "state";
  if (!state.is_absolute()) {
    return Err{CommandError::plain("GPU process lock directory must be under an absolute user-state path")};
  }
  const fs::path directory = state / "LanternHollow" / "gpu-locks";
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) return Err{CommandError::context(context::create_gpu_lock_directory(directory.string()), io_of(ec))};
  fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return Err{CommandError::wrap(io_of(ec))};
  fs::path canonical = VASK_TRY(canonical_of(directory));
  if (!valid_gpu_uuid(gpu.uuid) || !canonical.is_absolute()) {
    return Err{CommandError::plain("GPU lock requires a complete UUID and absolute user-state directory")};
  }
  fs::create_directories(canonical, ec);
  if (ec) return Err{CommandError::context(context::create_gpu_lock_directory(canonical.string()), io_of(ec))};
  canonical = VASK_TRY(canonical_of(canonical));
  const fs::path lock = canonical / fmt::format(".pool-miner-{}.lock", ascii_lowercase(gpu.uuid));
  return open_and_lock(lock, context::open_gpu_lock(lock.string()), context::gpu_already_assigned(gpu.uuid));
}

CommandResult<LockFile> lock_pool_scratch(const std::string& scratch_directory) {
  const fs::path directory(scratch_directory);
  if (!directory.is_absolute()) {
    return Err{CommandError::plain("ProductionV4 pool scratch directory must be absolute")};
  }
  // Missing components are made one by one, each private to the user: the scratch files carry
  // the miner's work, and the search would make the directory 0700 anyway.
  fs::path partial;
  for (const fs::path& part : directory) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return Err{CommandError::context(fmt::format("create {}", scratch_directory), IoError(errno))};
    }
  }
  const fs::path canonical = VASK_TRY(canonical_of(directory));
  const fs::path lock = canonical / ".vask-pool-miner.lock";
  return open_and_lock(lock, fmt::format("open {}", lock.string()),
                       fmt::format("scratch directory {} is already in use by another miner", canonical.string()));
}

}  // namespace vask::miner
