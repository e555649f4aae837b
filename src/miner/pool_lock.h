// The pool command's exclusive locks: one pool miner per GPU (per user home) and one per scratch
// directory. Each is an advisory lock on an open file, taken without waiting and held until the
// file is closed by every process that holds it. The descriptors are close-on-exec: the only
// child that holds one is the replay worker, given the GPU lock on purpose, so that the GPU stays
// locked while a worker of this miner lives, even after the miner itself was killed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "miner/command_error.h"
#include "miner/pool_statistics.h"

namespace vask::miner {

class LockFile {
 public:
  LockFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// $HOME/.local/state/LanternHollow/gpu-locks/.pool-miner-<uuid in lower case>.lock, the
// directory private to the user.
CommandResult<LockFile> lock_pool_gpu(const SelectedGpu& gpu, const std::optional<std::string>& home);

// <scratch>/.vask-pool-miner.lock; a missing scratch directory is created private to the user,
// as the replay worker's scratch files need.
CommandResult<LockFile> lock_pool_scratch(const std::string& scratch_directory);

}  // namespace vask::miner
