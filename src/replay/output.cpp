/*
 * Formats printf-style text into one string and writes it whole to a descriptor. print_out and
 * print_err share print_to and differ only in how a failure is handled: a failed standard-output
 * write throws while the shared flag is set, and a failed standard-error write is ignored.
 */
#include "replay/output.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "common/descriptor_output.h"

namespace vask::vask_v4_replay {
namespace {

// Starts true, so a failed standard-output write ends the run until
// set_standard_output_failure_ends_run(false) clears it.
std::atomic<bool> g_output_failure_ends_run{true};

Result<void, IoError> print_to(int fd, const char* format, std::va_list args) {
  std::va_list measure;
  // The measuring vsnprintf consumes its va_list, so it gets a copy and the original stays usable
  // for the real formatting below.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // A formatting error gives a negative length; nothing is written and the call counts as a
  // success.
  if (length < 0) return ok_void;
  // One extra byte holds the terminator vsnprintf writes; pop_back drops it. For example, "ok\n"
  // measures 3, is formatted into 4 bytes and written as 3.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return write_all(fd, text);
}

}  // namespace

void set_standard_output_failure_ends_run(bool ends) { g_output_failure_ends_run.store(ends); }

void print_out(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const Result<void, IoError> written = print_to(STDOUT_FILENO, format, args);
  va_end(args);
  if (!written.ok() && g_output_failure_ends_run.load()) {
    throw std::runtime_error(standard_output_failure(written.error()).message());
  }
}

void print_err(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  (void)print_to(STDERR_FILENO, format, args);
  va_end(args);
}

}  // namespace vask::vask_v4_replay
