#include "common/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

namespace vask {

void reset_inherited_signals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &action, nullptr);
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, nullptr);
}

void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open by now, so the lowest free number is `fd` itself.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened == fd) continue;
    if (opened >= 0 && ::dup2(opened, fd) == fd) {
      ::close(opened);
      continue;
    }
    static constexpr char kText[] = "cannot open /dev/null in place of a closed standard descriptor\n";
    [[maybe_unused]] const ssize_t n = ::write(2, kText, sizeof kText - 1);
    ::_exit(127);
  }
}

namespace {

// Where the child parks the descriptors it is given before placing them at 0, 1, 2 and 3, so
// that placing one never overwrites another that is still to be placed.
constexpr int kParkingFloor = 64;

// Runs in the forked child, so only async-signal-safe calls: it reports errno on `report` (a
// close-on-exec pipe, which the successful exec closes) and exits 127 when a step fails.
[[noreturn]] void become_child(const char* program, char* const* argv, char* const* envp, const ChildStdio& stdio,
                               pid_t parent, int report) {
  const auto fail = [&report](int err) {
    [[maybe_unused]] const ssize_t n = ::write(report, &err, sizeof err);
    ::_exit(127);
  };
  // Ends with the program that started it, however that one ends. The signal is sent when the
  // starting thread exits; a parent already gone before the setting took effect is seen here.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (::getppid() != parent) ::_exit(127);
  if (::setpgid(0, 0) != 0) fail(errno);

  // The report pipe first, out of the way of the descriptors placed below.
  report = ::fcntl(report, F_DUPFD_CLOEXEC, kParkingFloor);
  if (report < 0) ::_exit(127);
  const int given[4] = {stdio.in, stdio.out, stdio.err, stdio.held};
  int parked[4] = {-1, -1, -1, -1};
  for (int i = 0; i < 4; ++i) {
    if (given[i] == ChildStdio::kNullDevice) {
      if (i == 3) continue;
      const int fd = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) fail(errno);
      parked[i] = ::fcntl(fd, F_DUPFD_CLOEXEC, kParkingFloor);
      if (parked[i] < 0) fail(errno);
      ::close(fd);
    } else {
      parked[i] = ::fcntl(given[i], F_DUPFD_CLOEXEC, kParkingFloor);
      if (parked[i] < 0) fail(errno);
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (parked[i] >= 0 && ::dup2(parked[i], i) < 0) fail(errno);
  }
  // Whatever else the caller holds, or inherited from its own parent without close-on-exec,
  // stays with the caller; the report pipe is close-on-exec and is kept until the exec.
  const int first_closed = stdio.held == ChildStdio::kNullDevice ? 3 : 4;
  ::syscall(SYS_close_range, first_closed, report - 1, 0);
  ::syscall(SYS_close_range, report + 1, ~0U, 0);

  // The caller may block signals for a signal thread or ignore some; the child starts clean.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &action, nullptr);
  }
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  ::execve(program, argv, envp);
  fail(errno);
  ::_exit(127);  // not reached: fail() exits
}

}  // namespace

Result<pid_t, IoError> spawn_process(const ChildCommand& command, const ChildStdio& stdio) {
  // Everything the child needs is built before the fork: after it, only async-signal-safe calls.
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> settings;
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : command.env) replaced = replaced || n == name;
    if (!replaced) envp.push_back(*e);
  }
  for (const auto& [n, v] : command.env) settings.push_back(n + "=" + v);
  for (std::string& s : settings) envp.push_back(s.data());
  envp.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Err{IoError(errno, "prepare " + command.program)};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Err{IoError(err, "start " + command.program)};
  }
  if (pid == 0) become_child(command.program.c_str(), argv.data(), envp.data(), stdio, parent, report[1]);

  ::close(report[1]);
  int child_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    // The child never ran the program: it has exited, so this wait is short.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return Err{IoError(child_errno, "start " + command.program)};
  }
  return pid;
}

bool end_process_group(pid_t pid, bool reaped, std::optional<std::chrono::milliseconds> wait_limit) {
  // Fails only when the group is already empty.
  ::kill(-pid, SIGKILL);
  if (reaped) return true;
  int status = 0;
  if (!wait_limit) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + *wait_limit;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace vask
