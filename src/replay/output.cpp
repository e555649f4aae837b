#include "replay/output.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/descriptor_output.h"

namespace vask::vask_v4_replay {
namespace {

void print_to(int fd, const char* format, std::va_list args) {
  std::va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  (void)write_all(fd, text);
}

}  // namespace

void print_out(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  print_to(STDOUT_FILENO, format, args);
  va_end(args);
}

void print_err(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  print_to(STDERR_FILENO, format, args);
  va_end(args);
}

}  // namespace vask::vask_v4_replay
