#include "common/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/signal_thread.h"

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

// What the child needs, built before the fork: after it, only async-signal-safe calls.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  ChildStdio stdio;
  pid_t parent;
  // The highest descriptor open before the fork: when close_range fails the child
  // closes the ones it did not get one by one, and it cannot list them safely itself.
  int highest_open;
};

// The highest descriptor open in this process. Without a descriptor left to list them with, the
// highest one the limit allows.
int highest_open_descriptor() {
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    int highest = -1;
    while (const dirent* entry = ::readdir(dir)) {
      int fd = 0;
      const char* name = entry->d_name;
      const char* end = name + std::strlen(name);
      if (std::from_chars(name, end, fd).ptr == end && name != end && fd != own) highest = std::max(highest, fd);
    }
    ::closedir(dir);
    return highest;
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::numeric_limits<int>::max();
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<int>::max()) - 1);
}

// Closes every descriptor from `first` on but the ones in `keep` (-1: none). Where close_range
// fails they are closed one by one, up to `highest`: it is missing on kernels before 5.9, and
// system-call policies that do not list it (container runtimes' defaults among them) refuse it
// with EPERM. The ranges passed are always valid, so its failure never hides a fault of ours.
// Runs in the forked child: no allocation, only system calls.
template <std::size_t N>
void close_all_but(unsigned first, const int (&keep)[N], int highest) {
  // The kept ones from `first` on, ascending, each once.
  unsigned kept[N] = {};
  std::size_t count = 0;
  for (const int fd : keep) {
    if (fd < 0 || static_cast<unsigned>(fd) < first) continue;
    std::size_t at = 0;
    while (at < count && kept[at] < static_cast<unsigned>(fd)) ++at;
    if (at < count && kept[at] == static_cast<unsigned>(fd)) continue;
    for (std::size_t k = count; k > at; --k) kept[k] = kept[k - 1];
    kept[at] = static_cast<unsigned>(fd);
    ++count;
  }
  // The spans between them; an empty one is not passed to the kernel, which would refuse it.
  unsigned from = first;
  for (std::size_t i = 0; i <= count; ++i) {
    if (i == count || kept[i] > from) {
      const unsigned last = i < count ? kept[i] - 1 : ~0U;
      if (::syscall(SYS_close_range, from, last, 0U) != 0) {
        for (long long fd = from; fd <= last && fd <= highest; ++fd) ::close(static_cast<int>(fd));
      }
    }
    if (i < count) from = kept[i] + 1;
  }
}

// Runs in the forked child, so only async-signal-safe calls: every step that fails reports its
// errno on `report` (a close-on-exec pipe, which the successful exec closes) and exits 127.
[[noreturn]] void become_child(const ChildPlan& plan, int report) {
  const auto fail = [&report](int err) {
    [[maybe_unused]] const ssize_t n = ::write(report, &err, sizeof err);
    ::_exit(127);
  };
  // Ends with the program that started it, however that one ends. The signal is sent when the
  // starting thread exits; a parent already gone before the setting took effect is seen here.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (::getppid() != plan.parent) fail(ESRCH);
  if (::setpgid(0, 0) != 0) fail(errno);

  // The given descriptors go to the slots 0, 1, 2 (and 3 when one is held).
  const ChildStdio& stdio = plan.stdio;
  const int slots = stdio.held == ChildStdio::kNullDevice ? 3 : 4;
  // Whatever else the caller holds, or inherited from its own parent without close-on-exec,
  // stays with the caller. It goes first, so that placing the rest needs no descriptor beyond
  // the ones it places and the report pipe, however many the caller holds.
  const int given[] = {stdio.in, stdio.out, stdio.err, stdio.held, report};
  close_all_but(0, given, plan.highest_open);
  // The report pipe out of the slots (the caller may have had some of 0-2 closed).
  if (report < slots) {
    const int moved = ::fcntl(report, F_DUPFD_CLOEXEC, slots);
    if (moved < 0) fail(errno);
    ::close(report);
    report = moved;
  }
  int source[4] = {stdio.in, stdio.out, stdio.err, stdio.held};
  int null_output = -1;  // one open of the null device serves standard output and error
  for (int i = 0; i < 3; ++i) {
    if (source[i] != ChildStdio::kNullDevice) continue;
    if (i > 0 && null_output >= 0) {
      source[i] = null_output;
      continue;
    }
    source[i] = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (source[i] < 0) fail(errno);
    if (i > 0) null_output = source[i];
  }
  // A descriptor sitting in another's slot would be overwritten before it is placed: it moves
  // above the slots first. The rest are placed straight from where they are.
  for (int i = 0; i < slots; ++i) {
    if (source[i] >= slots || source[i] == i) continue;
    source[i] = ::fcntl(source[i], F_DUPFD_CLOEXEC, slots);
    if (source[i] < 0) fail(errno);
  }
  for (int i = 0; i < slots; ++i) {
    // One already in its slot only loses its close-on-exec flag.
    const int placed = source[i] == i ? ::fcntl(i, F_SETFD, 0) : ::dup2(source[i], i);
    if (placed < 0) fail(errno);
  }
  // The given descriptors' own numbers go too, with the copies made above; the report pipe is
  // close-on-exec and is kept until the exec.
  const int report_only[] = {report};
  close_all_but(static_cast<unsigned>(slots), report_only, plan.highest_open);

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

  ::execve(plan.program, plan.argv, plan.envp);
  fail(errno);
  ::_exit(127);  // not reached: fail() exits
}

// Reaps `pid` whenever it dies, on a thread started with `start`, so that a child that outlived
// its end wait leaves no zombie behind. The flag it returns is set once the child is reaped; it is
// null when no thread could be started.
std::shared_ptr<const std::atomic<bool>> reap_when_it_dies(pid_t pid, const ThreadStart& start) {
  auto reaped = std::make_shared<std::atomic<bool>>(false);
  try {
    start([pid, reaped] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
      reaped->store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return reaped;
}

// Reads a small file of /proc whole into `buffer`; false when it cannot be read (the process
// has gone meanwhile, say).
template <std::size_t N>
bool read_proc_file(const char* path, char (&buffer)[N], std::string_view& text) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer + size, N - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
    if (size == N) break;
  }
  ::close(fd);
  text = std::string_view(buffer, size);
  return size > 0;
}

// The state letter and process group of a /proc/.../stat line: "pid (name) S ppid pgrp ...". The
// name may hold anything, parentheses included, so the fields are read after its last ')'.
bool parse_stat(std::string_view stat, char& state, long& group) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 > stat.size()) return false;
  std::string_view rest = stat.substr(close + 2);
  state = rest[0];
  rest.remove_prefix(1);
  for (int field = 0; field < 2; ++field) {  // past the state and the parent
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return false;
    rest.remove_prefix(blank + 1);
  }
  return std::from_chars(rest.data(), rest.data() + rest.size(), group).ec == std::errc();
}

bool dead_state(char state) { return state == 'Z' || state == 'X'; }

// Whether a numbered entry of `directory` (/proc for processes, /proc/PID/task for a process's
// threads) has a stat line for which `holds(name, state, group)` is true. Entries that cannot be
// read (gone meanwhile) are passed over; nullopt when the directory itself cannot be read.
std::optional<bool> any_stat_entry(const std::string& directory,
                                   const std::function<bool(const char* name, char state, long group)>& holds) {
  DIR* entries = ::opendir(directory.c_str());
  if (entries == nullptr) return std::nullopt;
  bool found = false;
  while (const dirent* entry = ::readdir(entries)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string path = directory + "/" + entry->d_name + "/stat";
    char buffer[1024];
    std::string_view stat;
    char state = 0;
    long group = 0;
    if (!read_proc_file(path.c_str(), buffer, stat) || !parse_stat(stat, state, group)) continue;
    if (holds(entry->d_name, state, group)) {
      found = true;
      break;
    }
  }
  ::closedir(entries);
  return found;
}

// Whether process `pid` has a thread that is not dead: a process whose first thread has exited
// shows as a zombie while its other threads still run.
bool any_thread_alive(const char* pid) {
  return any_stat_entry(std::string("/proc/") + pid + "/task",
                        [](const char*, char state, long) { return !dead_state(state); })
      .value_or(false);  // gone meanwhile
}

// Whether process group `group` still has a live member: one that may still hold descriptors.
// Zombies hold none and do not count.
bool group_has_live_member(pid_t group) {
  // The usual answer, at the cost of one call: nothing is left in the group at all. A member
  // this program may not signal lives.
  if (::kill(-group, 0) != 0) return errno != ESRCH;
  // Zombies answer a signal too: each process of the group is looked at.
  return any_stat_entry("/proc",
                        [group](const char* pid, char state, long member_group) {
                          return member_group == group && (!dead_state(state) || any_thread_alive(pid));
                        })
      .value_or(true);  // cannot tell: the wait goes on to its bound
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

  const ChildPlan plan{command.program.c_str(), argv.data(), envp.data(), stdio, ::getpid(),
                       highest_open_descriptor()};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Err{IoError(errno, "prepare " + command.program)};
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Err{IoError(err, "start " + command.program)};
  }
  if (pid == 0) become_child(plan, report[1]);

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

void start_detached_thread(std::function<void()> body) {
  // Termination signals stay with the program's signal thread.
  start_thread_without_termination_signals(std::move(body)).detach();
}

ChildEnd end_process_group(pid_t pid, bool reaped, const ThreadStart& start_reaper) {
  if (reaped) return ChildAlreadyReaped{};
  // The group spawn_process made is numbered by the child's pid. Fails only when it is empty.
  ::kill(-pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + kChildEndWait;
  std::optional<int> status;
  std::optional<IoError> wait_failure;
  for (;;) {
    if (!status && !wait_failure) {
      int s = 0;
      const pid_t r = ::waitpid(pid, &s, WNOHANG);
      if (r == pid) status = s;
      if (r < 0 && errno != EINTR) wait_failure = IoError(errno);
    }
    // The group is looked at once the child is done with (until then the wait goes on anyway);
    // once seen empty it is left alone, since its number may then be reused.
    const bool child_done = status || wait_failure;
    if (child_done && !group_has_live_member(pid)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (child_done) break;
      return ChildLeftToReaper{pid, reap_when_it_dies(pid, start_reaper)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status) return ChildReaped{*status};
  return ChildWaitFailed{*wait_failure};
}

}  // namespace vask
