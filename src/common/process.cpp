#include "common/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace vask {

void reset_inherited_signals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &action, nullptr);
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, nullptr);
}

Result<pid_t, IoError> spawn_process(const ChildCommand& command, const ChildStdio& stdio) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    return Err{IoError(rc, "prepare " + command.program)};
  }
  if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return Err{IoError(rc, "prepare " + command.program)};
  }
  int rc = 0;
  const auto route = [&](int given, int target, int null_flags) {
    if (rc != 0) return;
    rc = given == ChildStdio::kNullDevice
             ? posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_flags, 0)
             : posix_spawn_file_actions_adddup2(&actions, given, target);
  };
  route(stdio.in, STDIN_FILENO, O_RDONLY);
  route(stdio.out, STDOUT_FILENO, O_WRONLY);
  route(stdio.err, STDERR_FILENO, O_WRONLY);
  // Whatever else the caller holds, or inherited from its own parent without close-on-exec,
  // stays with the caller.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The caller may block signals for a signal thread or ignore some; the child starts clean.
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &all);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attributes, 0);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }

  pid_t pid = -1;
  if (rc == 0) {
    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> settings;
    std::vector<char*> envp;
    if (!command.env.empty()) {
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
    }
    rc = posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(),
                     command.env.empty() ? environ : envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return Err{IoError(rc, "start " + command.program)};
  return pid;
}

void end_process_group(pid_t pid, bool reaped) {
  // Fails only when the group is already empty.
  ::kill(-pid, SIGKILL);
  if (reaped) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace vask
