// A program started with some of descriptors 0-2 closed: they are opened on /dev/null before
// anything else, so the next file the program opens never takes one of their numbers (where
// standard output would then be written into it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "common/process.h"

namespace vask {
namespace {

std::string target_of(int fd) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// Runs the helper in a forked child with `closed` closed beforehand. The child's exit status is
// 0 when the next opened file got descriptor 3 or above, every closed one now is /dev/null
// (read-only for 0, write-only for 1 and 2) and every open one still names what it named.
int status_with_closed(const std::vector<int>& closed) {
  std::string before[3];
  for (int fd = 0; fd <= 2; ++fd) before[fd] = target_of(fd);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const int fd : closed) ::close(fd);
    open_missing_standard_descriptors();
    const int next = ::open("/proc/self/stat", O_RDONLY);
    if (next < 3) ::_exit(1);
    for (int fd = 0; fd <= 2; ++fd) {
      const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
      if (!was_closed) {
        if (target_of(fd) != before[fd]) ::_exit(2);
        continue;
      }
      if (target_of(fd) != "/dev/null") ::_exit(3);
      const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
      if (mode != (fd == 0 ? O_RDONLY : O_WRONLY)) ::_exit(4);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnTheNullDevice) {
  const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    std::string name;
    for (const int fd : closed) name += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + name);
    EXPECT_EQ(status_with_closed(closed), 0);
  }
}

}  // namespace
}  // namespace vask
