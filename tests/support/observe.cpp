#include "support/observe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace vask::test_support {
namespace {

constexpr std::chrono::milliseconds kPoll{10};

template <typename Done>
bool within(std::chrono::milliseconds wait, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace

std::string read_text(const std::filesystem::path& path) {
  // Read with read(2): a file of /proc whose process ends between the open and the read fails
  // with ESRCH, which a stream would throw as an exception; here it is what was read so far.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool lock_is_free(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

char process_state(pid_t pid) {
  // "pid (name) state ...": the name may hold spaces and parentheses, so the last ')' ends it.
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

bool running(pid_t pid) {
  const char state = process_state(pid);
  return state != 0 && state != 'Z';
}

bool process_gone(pid_t pid, std::chrono::milliseconds wait) {
  return within(wait, [pid] {
    const char state = process_state(pid);
    return state == 0 || state == 'Z';
  });
}

bool group_gone(pid_t group, std::chrono::milliseconds wait) {
  return within(wait, [group] { return ::kill(-group, 0) != 0 && errno == ESRCH; });
}

}  // namespace vask::test_support
