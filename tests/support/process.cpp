#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/observe.h"

extern char** environ;

namespace vask::test_support {
namespace {

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options)
    : out_(dir_ / "stdout"), err_(dir_ / "stderr") {
  const std::filesystem::path in = dir_ / "stdin";
  std::ofstream(in, std::ios::binary) << options.input;

  // Everything the child needs is built before the fork: between fork and exec it may only make
  // async-signal-safe calls.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (options.env.count(entry.substr(0, entry.find('='))) == 0) environment.push_back(entry);
  }
  for (const auto& [key, value] : options.env) environment.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    const int in_fd = options.in_fd ? *options.in_fd : ::open(in.c_str(), O_RDONLY);
    const int out_fd = options.out_fd ? *options.out_fd : ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = options.err_fd ? *options.err_fd : ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(127);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    for (const int signal_number : options.ignored_signals) ::signal(signal_number, SIG_IGN);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    for (const int signal_number : options.default_signals) {
      ::signal(signal_number, SIG_DFL);
      sigaddset(&unblocked, signal_number);
    }
    ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    if (options.descriptor_limit) {
      if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) ::_exit(126);
      const rlimit limit{*options.descriptor_limit, *options.descriptor_limit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    // Groups first: once the user is dropped, the groups can no longer be changed.
    if (options.user &&
        (::setgroups(0, nullptr) != 0 || ::setgid(options.user->gid) != 0 || ::setuid(options.user->uid) != 0))
      ::_exit(126);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

Child::~Child() {
  if (!waited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

const ProcessResult& Child::wait() {
  if (!waited_) {
    waited_ = true;
    int status = 0;
    if (pid_ > 0) {
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
      if (WIFEXITED(status)) {
        result_.status = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
      }
    }
    result_.out = out();
    result_.err = err();
  }
  return result_;
}

bool Child::ended_within(std::chrono::milliseconds limit) const {
  if (waited_) return true;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string Child::out() const { return read_whole(out_); }
std::string Child::err() const { return read_whole(err_); }

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& input) {
  ChildOptions options;
  options.env = env;
  options.input = input;
  Child child(program, args, options);
  return child.wait();
}

ProcessResult run_process_writing_to(const std::string& output, const std::string& program,
                                     const std::vector<std::string>& args) {
  const int fd = ::open(output.c_str(), O_WRONLY | O_CLOEXEC);
  ChildOptions options;
  options.out_fd = fd;
  ProcessResult result = Child(program, args, options).wait();
  ::close(fd);
  return result;
}

ProcessResult run_process_writing_to_a_stalled_pipe(const std::string& program, const std::vector<std::string>& args,
                                                    StandardStream stalled, ChildOptions options) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) return {};
  // Filled to the last byte, so the program's first write finds no room.
  const std::string filler(4096, '.');
  std::size_t filled = 0;
  for (;;) {
    const ssize_t n = ::write(fds[1], filler.data(), filler.size());
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      if (::write(fds[1], filler.data(), 1) < 0 && errno == EAGAIN) break;
      ++filled;
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  (stalled == StandardStream::Out ? options.out_fd : options.err_fd) = fds[1];
  Child child(program, args, options);
  ::close(fds[1]);
  // Either the program waits for the pipe to take its text or it has ended. One that does
  // neither within the bound is not waiting as a blocking write would: it spins on the refused
  // write, or is stuck elsewhere. The bound is far above the time any program here takes to come
  // to its first write, even under the race check, and below the time-out of the test programs
  // that call this (120 s), so that such a program fails with this text rather than by time-out.
  constexpr std::chrono::seconds kBound{60};
  const bool waited_or_ended = within(kBound, [&] { return waits_in_poll(child.pid()) || child.ended_within({}); });
  if (!waited_or_ended) {
    ::close(fds[0]);
    throw std::runtime_error(program + " was never seen waiting in poll for its full non-blocking standard " +
                             (stalled == StandardStream::Out ? "output" : "error") + " within " +
                             std::to_string(kBound.count()) +
                             " s, and had not ended: it does not wait for the pipe as a blocking write would (a "
                             "busy retry of EAGAIN?)");
  }
  std::string written;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ProcessResult result = child.wait();
  (stalled == StandardStream::Out ? result.out : result.err) =
      written.size() >= filled ? written.substr(filled) : std::string();
  return result;
}

}  // namespace vask::test_support
