#include "support/observe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace vask::test_support {
namespace {

constexpr std::chrono::milliseconds kPoll{10};

}  // namespace

bool within(std::chrono::milliseconds wait, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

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

std::string lock_state(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? "not there" : std::string("cannot be opened: ") + std::strerror(errno);
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free ? "free" : "held";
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

bool waits_in_poll(pid_t pid) {
  // The number of the system call the thread is in, first on the line ("running" when in none).
  const std::string call = read_text("/proc/" + std::to_string(pid) + "/syscall");
  return call.starts_with(std::to_string(SYS_poll) + " ") || call.starts_with(std::to_string(SYS_ppoll) + " ");
}

bool waits_in_write(pid_t pid, int fd) {
  // Each thread's system call: its number, then its arguments in hex, the descriptor first.
  std::ostringstream call;
  call << SYS_write << " 0x" << std::hex << fd << ' ';
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (read_text(task.path() / "syscall").starts_with(call.str())) return true;
  }
  return false;
}

bool waits_in_sleep(pid_t tid) {
  const std::string call = read_text("/proc/" + std::to_string(tid) + "/syscall");
  return call.starts_with(std::to_string(SYS_nanosleep) + " ") ||
         call.starts_with(std::to_string(SYS_clock_nanosleep) + " ");
}

bool waits_in_futex(pid_t tid) {
  return read_text("/proc/" + std::to_string(tid) + "/syscall").starts_with(std::to_string(SYS_futex) + " ");
}

std::uint64_t voluntary_switches(pid_t tid) {
  const std::string status = read_text("/proc/" + std::to_string(tid) + "/status");
  const std::string field = "\nvoluntary_ctxt_switches:";
  const std::size_t at = status.find(field);
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + field.size(), nullptr, 10);
}

bool process_gone(pid_t pid, std::chrono::milliseconds wait) {
  return within(wait, [pid] {
    const char state = process_state(pid);
    return state == 0 || state == 'Z';
  });
}

char kill_and_await_reaping(pid_t pid, std::chrono::milliseconds wait) {
  ::kill(pid, SIGKILL);
  char state = 0;
  within(wait, [&] { return (state = process_state(pid)) == 0; });
  return state;
}

bool group_gone(pid_t group, std::chrono::milliseconds wait) {
  return within(wait, [group] { return ::kill(-group, 0) != 0 && errno == ESRCH; });
}

}  // namespace vask::test_support
