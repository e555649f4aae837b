// Starting children: where the given descriptors land and what else reaches the child, under a
// small descriptor limit and on a kernel without close_range, and that a failure before the
// program runs is reported as a failed start.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "common/process.h"
#include "support/observe.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

using test_support::read_text;
using test_support::TempDir;

// Runs `body` in a forked child of the test, which may change the process (its descriptors, its
// limits, a system-call filter) without touching the test itself. Returns what the body
// returned, or how the child ended when it did not return.
std::string in_forked_child(const std::filesystem::path& scratch, const std::function<std::string()>& body) {
  const std::filesystem::path answer = scratch / "answer";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string text = body();
    // Opened only now: the body may have closed every descriptor and lowered the limit.
    const int fd = ::open(answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(1);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "forked child ended with status " + std::to_string(status);
  return read_text(answer);
}

// Opens `path` for reading and writing at descriptor `fd`, without close-on-exec.
bool open_at(const std::filesystem::path& path, int fd) {
  const int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (opened < 0) return false;
  if (opened == fd) return true;
  const bool placed = ::dup2(opened, fd) == fd;
  ::close(opened);
  return placed;
}

// Starts the command, waits for it and says how it ended, or why it did not start.
std::string run(const ChildCommand& command, const ChildStdio& stdio) {
  auto pid = spawn_process(command, stdio);
  if (!pid.ok()) return pid.error().message();
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {}
  return "status " + std::to_string(status);
}

// Each of 0, 1 and 2 is given to the child in another's slot, so placing one in the wrong order
// overwrites another. Under a limit far below the old fixed floor of 64 the child starts and
// gets each where it belongs, also when the caller's other descriptors fill the limit (they are
// not the child's to keep); under a limit that the descriptors the child keeps already fill, it
// cannot place them and the start fails with the system's reason, rather than the child ending
// unseen.
TEST(SpawnProcess, PlacesTheGivenDescriptorsUnderASmallLimitOrSaysWhyNot) {
  struct Case {
    const char* name;
    rlim_t limit;
    int others;  // descriptors the caller holds besides 0-2
    std::string result;
  };
  const Case cases[] = {
      {"a small limit", 16, 0, "status 0"},
      // 14 open, and the report pipe takes the last two.
      {"a limit the caller fills", 16, 11, "status 0"},
      // 0-2 and the report pipe: no room left for the copies the placing needs.
      {"a limit the kept descriptors fill", 5, 0, "start /usr/bin/readlink: Too many open files (os error 24)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("spawn-limit");
    const std::string result = in_forked_child(dir.path(), [&] {
      if (!open_at(dir / "zero", 0) || !open_at(dir / "one", 1) || !open_at(dir / "two", 2)) return std::string("open");
      if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) return std::string("close_range");
      for (int fd = 3; fd < 3 + c.others; ++fd) {
        if (!open_at(dir / "other", fd)) return std::string("open other");
      }
      const rlimit limit{c.limit, c.limit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit");
      // The child's standard output is the caller's 0: readlink writes to the file "zero".
      return run(ChildCommand{"/usr/bin/readlink", {"/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/2"}},
                 ChildStdio{2, 0, 1});
    });
    EXPECT_EQ(result, c.result);
    if (c.result == "status 0") {
      EXPECT_EQ(read_text(dir / "zero"), (dir / "two").string() + "\n" + (dir / "zero").string() + "\n" +
                                             (dir / "one").string() + "\n");
    } else {
      EXPECT_EQ(read_text(dir / "zero"), "");
    }
  }
}

// A child that cannot see the program that started it as its parent ends before the program
// runs, and says so. Here it is the first process of a new process-id namespace, whose parent
// lies outside it.
TEST(SpawnProcess, AChildThatDoesNotSeeItsStarterSaysSo) {
  TempDir dir("spawn-parent");
  const std::string result = in_forked_child(dir.path(), [] {
    if (::unshare(CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) return std::string("skip");
    return run(ChildCommand{"/bin/true", {}}, ChildStdio{});
  });
  if (result == "skip") GTEST_SKIP() << "no new process-id namespace may be made here";
  EXPECT_EQ(result, "start /bin/true: No such process (os error 3)");
}

// A child already reaped is not killed again, nor is its group: the group's number may by then
// be another program's. Here the group still holds what the child left running, which shows
// whether a kill was sent.
TEST(EndProcessGroup, SendsNoKillForAChildAlreadyReaped) {
  TempDir dir("end-group");
  const auto left = dir / "left";
  auto pid = spawn_process(ChildCommand{"/bin/sh", {"-c", "sleep 300 & echo $! > '" + left.string() + "'"}}, ChildStdio{});
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  const pid_t leftover = static_cast<pid_t>(std::stol(read_text(left)));
  ASSERT_EQ(::getpgid(leftover), *pid);

  EXPECT_TRUE(std::holds_alternative<ChildAlreadyReaped>(end_process_group(*pid, /*reaped=*/true)));
  EXPECT_FALSE(test_support::process_gone(leftover, std::chrono::milliseconds(300)));
  ::kill(-*pid, SIGKILL);
  EXPECT_TRUE(test_support::process_gone(leftover));
}

// What end_process_group says it did, as text.
std::string described(const ChildEnd& end) {
  if (const auto* reaped = std::get_if<ChildReaped>(&end)) {
    if (WIFEXITED(reaped->status)) return "reaped: exit status " + std::to_string(WEXITSTATUS(reaped->status));
    if (WIFSIGNALED(reaped->status)) return "reaped: signal " + std::to_string(WTERMSIG(reaped->status));
    return "reaped: status " + std::to_string(reaped->status);
  }
  if (std::holds_alternative<ChildLeftToReaper>(end)) return "left to the reaper";
  if (std::holds_alternative<ChildAlreadyReaped>(end)) return "already reaped";
  return "wait failed: " + std::get<ChildWaitFailed>(end).error.message();
}

// Ending a child says what became of it: the wait status of one it reaped, whether the kill
// ended it or it had exited by itself, and why the wait failed when it did.
TEST(EndProcessGroup, SaysHowTheChildEnded) {
  TempDir dir("end-group-kinds");
  struct Case {
    const char* name;
    std::function<std::string()> end;
    std::string result;
  };
  const Case cases[] = {
      {"a child the kill ends",
       [] {
         auto pid = spawn_process(ChildCommand{"/bin/sleep", {"300"}}, ChildStdio{});
         return pid.ok() ? described(end_process_group(*pid, false)) : pid.error().message();
       },
       "reaped: signal 9"},
      {"a child that had exited",
       [] {
         auto pid = spawn_process(ChildCommand{"/bin/sh", {"-c", "exit 3"}}, ChildStdio{});
         if (!pid.ok()) return pid.error().message();
         // Exited, and left to be reaped.
         siginfo_t info{};
         while (::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
         return described(end_process_group(*pid, false));
       },
       "reaped: exit status 3"},
      // With SIGCHLD ignored the kernel reaps the child itself, and no wait finds it.
      {"a wait that fails",
       [&dir] {
         return in_forked_child(dir.path(), [] {
           ::signal(SIGCHLD, SIG_IGN);
           auto pid = spawn_process(ChildCommand{"/bin/sleep", {"300"}}, ChildStdio{});
           return pid.ok() ? described(end_process_group(*pid, false)) : pid.error().message();
         });
       },
       "wait failed: No child processes (os error 10)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.end(), c.result);
  }
}

// A zombie left in the group holds nothing, so it does not hold up the end: here the test adopts
// orphans and does not reap the one the child left (a job of its group that has exited), and the
// end returns well inside its wait, where counting the zombie as live would wait it out whole.
TEST(EndProcessGroup, AZombieLeftInTheGroupDoesNotHoldUpTheEnd) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  // A child leading a group of its own, as spawn_process starts one, that reaps no child of its
  // own. (A shell's background job would not do: the shell may reap it before it execs.)
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setpgid(0, 0) != 0) ::_exit(1);
    const pid_t job = ::fork();
    if (job == 0) ::_exit(0);
    if (job < 0 || ::write(report[1], &job, sizeof job) != static_cast<ssize_t>(sizeof job)) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t zombie = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &zombie, sizeof zombie)) < 0 && errno == EINTR) {}
  ::close(report[0]);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof zombie)) << "the child could not start its job";
  ASSERT_TRUE(test_support::within(test_support::kEventWait, [&] {
    return test_support::process_state(zombie) == 'Z';
  })) << "the job never exited";
  ASSERT_EQ(::getpgid(zombie), pid);

  const auto started = std::chrono::steady_clock::now();
  const ChildEnd end = end_process_group(pid, false);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(described(end), "reaped: signal 9");
  EXPECT_LT(took, kChildEndWait / 2);
  // Still there for the test to reap: the end reaped only its own child.
  EXPECT_EQ(test_support::process_state(zombie), 'Z');
  int status = 0;
  EXPECT_EQ(::waitpid(zombie, &status, 0), zombie);
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
}

// A child the kill does not end (here it has left the group the kill reaches, as a process stuck
// in the kernel does not die until its call returns) is left to the reaper once the end wait is
// over. The flag that comes with it stays unset while the child lives and is set once the
// reaper has reaped it: no zombie is left. Where no thread can be had for the reaper there is no
// flag, and the caller's own wait without blocking finds the child once it has died.
TEST(EndProcessGroup, LeavesAChildTheKillDoesNotEndToTheReaper) {
  struct Case {
    const char* name;
    ThreadStart start_reaper;
    bool flag;  // whether a reaper's flag comes with the child
  };
  const Case cases[] = {
      {"a reaper thread", start_detached_thread, true},
      {"no thread to be had",
       [](const std::function<void()>&) {
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pid = spawn_process(ChildCommand{VASK_LEAVE_GROUP, {"/bin/sleep", "300"}}, ChildStdio{});
    ASSERT_TRUE(pid.ok()) << pid.error().message();
    ASSERT_TRUE(test_support::within(test_support::kGoneWait, [&] { return ::getpgid(*pid) != *pid; }));
    ASSERT_EQ(::getpgid(*pid), ::getpgrp());

    const ChildEnd end = end_process_group(*pid, false, c.start_reaper);
    ASSERT_EQ(described(end), "left to the reaper");
    const ChildLeftToReaper& left = std::get<ChildLeftToReaper>(end);
    EXPECT_EQ(left.pid, *pid);
    EXPECT_TRUE(test_support::running(*pid));
    ASSERT_EQ(left.reaped != nullptr, c.flag);
    if (left.reaped != nullptr) {
      EXPECT_FALSE(left.reaped->load());
    }
    ::kill(*pid, SIGKILL);
    if (left.reaped != nullptr) {
      EXPECT_TRUE(test_support::within(test_support::kGoneWait, [&] { return left.reaped->load(); }));
    } else {
      int status = 0;
      EXPECT_TRUE(
          test_support::within(test_support::kGoneWait, [&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }));
      EXPECT_TRUE(WIFSIGNALED(status));
    }
    EXPECT_EQ(test_support::process_state(*pid), 0);
  }
}

#if defined(__x86_64__)
// Makes close_range fail with `error` in this process and its children: ENOSYS as on a kernel
// before 5.9, EPERM as under a system-call policy that does not list it. Returns false when the
// filter could not be installed.
bool refuse_close_range(int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where close_range is refused, a descriptor the caller holds without close-on-exec (one it
// inherited, say) still does not reach the child, nor does the given one's own number; the given
// one arrives as 3. Neither refusal stops the child from starting.
TEST(SpawnProcess, WithoutCloseRangeOnlyTheGivenDescriptorsReachTheChild) {
  constexpr int kInherited = 40;
  constexpr int kHeld = 41;
  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {{"a kernel without close_range", ENOSYS}, {"a policy that refuses close_range", EPERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("spawn-fallback");
    const std::string result = in_forked_child(dir.path(), [&] {
      if (!open_at(dir / "inherited", kInherited) || !open_at(dir / "held", kHeld)) return std::string("open");
      const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out < 0) return std::string("open out");
      if (!refuse_close_range(c.error)) return std::string("skip");
      if (::syscall(SYS_close_range, 100U, 200U, 0U) == 0 || errno != c.error) {
        return std::string("close_range is not refused as asked");
      }
      const std::string fds = "3 " + std::to_string(kInherited) + " " + std::to_string(kHeld);
      ChildStdio stdio;
      stdio.out = out;
      stdio.held = kHeld;
      return run(
          ChildCommand{"/bin/sh", {"-c", "for n in " + fds + "; do [ -e /proc/$$/fd/$n ] && printf \"$n \"; done; true"}},
          stdio);
    });
    if (result == "skip") GTEST_SKIP() << "no system-call filter may be installed here";
    EXPECT_EQ(result, "status 0");
    EXPECT_EQ(read_text(dir / "out"), "3 ");
  }
}
#endif

}  // namespace
}  // namespace vask
