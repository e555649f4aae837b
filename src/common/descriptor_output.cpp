/*
 * Writes byte strings to a file descriptor with write(2), and builds an output stream whose buffer
 * empties through that same write. DescriptorStream holds bytes in a fixed 4096-byte buffer; a
 * full buffer or a flush calls sync, which writes them with write_all and keeps the first error.
 * standard_output_failure reads that kept error back to report why standard output failed.
 */
#include "common/descriptor_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vask {
namespace {

constexpr std::string_view kStandardOutputContext = "failed to write to standard output";

}  // namespace

Result<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The open file is non-blocking (another program sharing the terminal or pipe may have
        // set the flag): wait as a blocking write would, for as long as it takes.
        pollfd ready{fd, POLLOUT, 0};
        // Waits with no timeout, retrying poll when a signal interrupts it; the outer loop then
        // retries the write.
        while (::poll(&ready, 1, -1) < 0) {
          if (errno != EINTR) return Err{IoError(errno)};
        }
        continue;
      }
      return Err{IoError(errno)};
    }
    if (n == 0) return Err{IoError::fixed(IoErrorKind::WriteZero, "failed to write whole buffer")};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_void;
}

// The base stream starts with no buffer because buffer_ is built after the std::ostream base;
// rdbuf then attaches it and clears the stream state.
DescriptorStream::DescriptorStream(int fd) : std::ostream(nullptr), buffer_(fd) { rdbuf(&buffer_); }

DescriptorStream::~DescriptorStream() { buffer_.pubsync(); }

DescriptorStream::Buffer::int_type DescriptorStream::Buffer::overflow(int_type c) {
  // Empties the full buffer first so there is room for c; an end-of-file value only flushes.
  if (sync() != 0) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int DescriptorStream::Buffer::sync() {
  const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  // The put area is reset before the failure check, so after an earlier failure the held bytes are
  // dropped rather than kept. The -1 returned makes the stream set badbit.
  setp(held.data(), held.data() + held.size());
  if (failure) return -1;
  auto written = write_all(fd, pending);
  if (written.ok()) return 0;
  failure = std::move(written).error();
  return -1;
}

std::optional<int> descriptor_of(const std::ostream& stream) {
  if (const auto* descriptor = dynamic_cast<const DescriptorStream*>(&stream)) return descriptor->fd();
  return std::nullopt;
}

IoError standard_output_failure(const std::ostream& stream) {
  // Any other stream, or a DescriptorStream with no kept error, is reported as a write that took
  // nothing.
  if (const auto* descriptor = dynamic_cast<const DescriptorStream*>(&stream); descriptor && descriptor->failure()) {
    return standard_output_failure(*descriptor->failure());
  }
  return IoError::fixed(IoErrorKind::WriteZero, "failed to write whole buffer", std::string(kStandardOutputContext));
}

IoError standard_output_failure(const IoError& error) {
  return error.with_context(std::string(kStandardOutputContext));
}

}  // namespace vask
