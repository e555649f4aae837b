#include "support/pipe.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vask::test_support {

TestPipe::TestPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  read_ = fds[0];
  write_ = fds[1];
  // The reading end is the test's alone: it may read without waiting.
  ::fcntl(read_, F_SETFL, O_NONBLOCK);
}

TestPipe::~TestPipe() {
  close_read();
  close_write();
}

bool TestPipe::fill() {
  // Through the reading end: the test may have closed its writing end already.
  const int size = ::fcntl(read_, F_SETPIPE_SZ, 4096);
  const int filler = ::open(("/proc/self/fd/" + std::to_string(read_)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (size <= 0 || filler < 0) return false;
  // A byte at a time: a larger write is refused whole when it does not fit.
  while (::write(filler, &kPipeFiller, 1) == 1) {}
  ::close(filler);
  int held = 0;
  return ::ioctl(read_, FIONREAD, &held) == 0 && held == size;
}

std::string TestPipe::read_available() {
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(read_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

void TestPipe::close_read() {
  if (read_ >= 0) ::close(read_);
  read_ = -1;
}

void TestPipe::close_write() {
  if (write_ >= 0) ::close(write_);
  write_ = -1;
}

}  // namespace vask::test_support
