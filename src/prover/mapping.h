// Read-only memory maps of files, shared between the value that opened them and every user that
// reads from them on the worker pool. A map is never populated in advance: the operating system
// pages the bytes in as they are read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "prover/errors.h"

namespace vask::prover {

// A descriptor closed when it goes out of scope.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }
  // Closes the descriptor; the errno of a failed close, else 0.
  int close();

 private:
  int fd_;
};

// A file's device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class MappedFile {
 public:
  // Maps `length` bytes of the open descriptor `fd` from byte `offset` (any offset: the map
  // starts at the page boundary below it). `path` names the file in errors. Length 0 maps nothing.
  // The map keeps a descriptor of its own for check_still_whole.
  static ProverResult<std::shared_ptr<const MappedFile>> map(int fd, std::uint64_t offset, std::uint64_t length,
                                                             const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const std::uint8_t* data() const { return data_; }
  std::uint64_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const { return {data_, static_cast<std::size_t>(size_)}; }
  // The path the file was mapped from, as given.
  const std::string& path() const { return path_; }
  // The mapped file itself (through the kept descriptor, whatever its name holds now); none when
  // nothing is mapped or the file cannot be queried.
  std::optional<FileIdentity> identity() const;

  // Whether the file still reaches the end of the map. A file cut short under a map (written over
  // in place) faults the process at the first read of a page past its new end; this is seen
  // through the descriptor kept from the mapping, so a new file renamed over the path does not
  // count: the map still shows the old one. Error: "<path>: cut short while mapped (N bytes, M
  // mapped)".
  ProverResult<void> check_still_whole() const;

 private:
  MappedFile() = default;
  std::string path_;
  FileHandle file_;
  std::uint64_t end_ = 0;  // offset + length
  void* base_ = nullptr;
  std::size_t base_length_ = 0;
  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
};

// Opens a file named by outside input: read-only, close-on-exec, without blocking (a named pipe
// fails at once instead of waiting for a writer), and only a regular file.
ProverResult<FileHandle> open_input(const std::string& path);
// The size of an open file from its metadata.
ProverResult<std::uint64_t> file_size(const FileHandle& file, const std::string& path);
// The open file itself, whatever `path` names by now.
ProverResult<FileIdentity> file_identity(const FileHandle& file, const std::string& path);

// An input as it was opened to be read: its role, the path it was opened by, and the file itself,
// which that path may since have stopped naming (renamed away, another file put in its place).
struct OpenedInput {
  std::string_view role;
  std::string path;
  FileIdentity identity;
};
// The inputs opened so far, in the order they were opened.
using OpenedInputs = std::vector<OpenedInput>;

// Opens an input as open_input does and, when `opened` is given, notes the opened file there
// under `role`. The readers of inputs note their file the same way.
ProverResult<FileHandle> open_noted_input(const std::string& path, std::string_view role, OpenedInputs* opened);
// The whole of such an input under a size bound (read_bounded_file's rules), as a refused file
// when it fails.
ProverResult<Bytes> read_noted_input(const std::string& path, std::uint64_t limit, std::string_view role,
                                     OpenedInputs* opened);

}  // namespace vask::prover
