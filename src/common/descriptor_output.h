// Output to a descriptor with write(2): the whole-buffer write, and an output stream over a
// descriptor for a program's standard output and standard error. The programs write their
// standard streams through it rather than through stdio: a failed write keeps the system's error,
// so a command can say why it failed, and nothing stays buffered for exit to write again.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string_view>

#include "common/io_error.h"
#include "common/result.h"

namespace vask {

// Writes all of `bytes` with write(2), going on after short writes and interrupted calls, and
// waiting (without a time limit) where a non-blocking descriptor takes nothing now, as a blocking
// one would. A write that takes no bytes fails as WriteZero.
Result<void, IoError> write_all(int fd, std::string_view bytes);

// An output stream whose every flush writes what it holds to the descriptor with write(2). The
// first failed write sets the stream's badbit and is kept; what was held then is discarded.
class DescriptorStream final : public std::ostream {
 public:
  explicit DescriptorStream(int fd);
  // Writes what is still held.
  ~DescriptorStream() override;
  DescriptorStream(const DescriptorStream&) = delete;
  DescriptorStream& operator=(const DescriptorStream&) = delete;

  int fd() const { return buffer_.fd; }
  const std::optional<IoError>& failure() const { return buffer_.failure; }

 private:
  struct Buffer final : std::streambuf {
    explicit Buffer(int descriptor) : fd(descriptor) { setp(held.data(), held.data() + held.size()); }
    int_type overflow(int_type c) override;
    int sync() override;

    int fd;
    std::optional<IoError> failure;
    std::array<char, 4096> held{};
  };
  Buffer buffer_;
};

// The descriptor `stream` writes, when it is a DescriptorStream.
std::optional<int> descriptor_of(const std::ostream& stream);

// What a failed write of standard output through `stream` is reported as: "failed to write to
// standard output: Broken pipe (os error 32)", with the error a DescriptorStream kept; a stream
// that keeps none failed as a write that took nothing.
IoError standard_output_failure(const std::ostream& stream);
// The same for an error met writing standard output directly.
IoError standard_output_failure(const IoError& error);

}  // namespace vask
