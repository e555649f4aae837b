#include "launch/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <system_error>

#include "common/process.h"
#include "common/signal_thread.h"
#include <thread>

namespace vask::launch {
namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(25);
// Linux thread names hold 15 characters.
constexpr const char* kReaderThreadName = "vask-launch-res";

AcquireError failure(AcquireErrorKind kind) { return AcquireError::make(kind); }

// What the reader thread hands back at the join.
struct ReaderState {
  std::atomic<bool> done{false};
  std::atomic<bool> abandon{false};  // set by the supervisor: stop reading, the output is dropped
  bool abandoned = false;            // the reader stopped before the end of the output
  bool fault = false;                // the reader ended abnormally
  int read_errno = 0;
  Bytes bytes;
};

// Reads until end of file or `cap` bytes. The read end is non-blocking and polled in short
// slices, so a descendant of the child that keeps the pipe open cannot hold the reader beyond
// the supervisor's deadline or a cancel.
void read_output(int fd, std::uint64_t cap, ReaderState& state) {
  try {
    std::uint8_t buffer[4096];
    while (state.bytes.size() < cap) {
      if (state.abandon.load(std::memory_order_acquire)) {
        state.abandoned = true;
        break;
      }
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(kPollPeriod.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        state.read_errno = errno;
        break;
      }
      if (ready == 0) continue;
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, cap - state.bytes.size()));
      const ssize_t n = ::read(fd, buffer, want);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        state.read_errno = errno;
        break;
      }
      if (n == 0) break;
      state.bytes.insert(state.bytes.end(), buffer, buffer + n);
    }
  } catch (...) {
    state.fault = true;
  }
  // Once the read end is closed, further writes by the child fail.
  ::close(fd);
  state.done.store(true, std::memory_order_release);
}

enum class Outcome { Success, Failed, Cancelled, Timeout, WaitFailed };

}  // namespace

bool time_limit_passed(Nanos elapsed, std::uint64_t time_limit_seconds) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  return whole >= 0 && static_cast<std::uint64_t>(whole) > time_limit_seconds;
}

Result<Bytes, AcquireError> bounded_output(const ChildCommand& command, std::uint64_t limit,
                                           const std::atomic<bool>& cancel, std::uint64_t time_limit_seconds,
                                           Clock& clock) {
  if (cancel.load(std::memory_order_acquire)) return Err{failure(AcquireErrorKind::Cancelled)};

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err{AcquireError::process(IoError(errno, "create a pipe"))};
  const int read_end = fds[0];
  const int write_end = fds[1];
  // Only the read end: the write end's flags are the child's standard output.
  if (::fcntl(read_end, F_SETFL, O_NONBLOCK) != 0) {
    const int e = errno;
    ::close(read_end);
    ::close(write_end);
    return Err{AcquireError::process(IoError(e, "prepare a pipe"))};
  }

  ChildStdio stdio;
  stdio.out = write_end;
  // Read before the start, so the run is never measured short.
  const Nanos start = clock.monotonic();
  auto spawned = spawn_process(command, stdio);
  ::close(write_end);
  if (!spawned.ok()) {
    ::close(read_end);
    return Err{AcquireError::process(std::move(spawned).error())};
  }
  const pid_t pid = *spawned;

  const std::uint64_t cap = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  ReaderState state;
  std::thread reader;
  try {
    // The termination signals stay with the signal thread, blocked from the reader's creation.
    reader = start_thread_without_termination_signals([read_end, cap, &state] {
      pthread_setname_np(pthread_self(), kReaderThreadName);
      read_output(read_end, cap, state);
    });
  } catch (const std::system_error& e) {
    ::close(read_end);
    end_process_group(pid, false);
    return Err{AcquireError::process(IoError(e.code().value(), "start the response reader"))};
  }

  // Cancelled or Timeout when the run must end now, in that order of precedence.
  const auto must_stop = [&]() -> std::optional<Outcome> {
    if (cancel.load(std::memory_order_acquire)) return Outcome::Cancelled;
    if (time_limit_passed(clock.monotonic() - start, time_limit_seconds)) return Outcome::Timeout;
    return std::nullopt;
  };

  Outcome outcome;
  int wait_errno = 0;
  for (;;) {
    // Before the child's state: a child seen to have exited only after the deadline timed out.
    if (const auto stop = must_stop()) {
      outcome = *stop;
      break;
    }
    // Whether the child exited. Its status stays waiting, unreaped, so that its process group
    // keeps its number until the group is ended below.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      wait_errno = errno;
      outcome = Outcome::WaitFailed;
      break;
    }
    if (info.si_pid == pid) {
      outcome = info.si_code == CLD_EXITED && info.si_status == 0 ? Outcome::Success : Outcome::Failed;
      break;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
  bool ended = false;
  if (outcome != Outcome::Success && outcome != Outcome::Failed) {
    end_process_group(pid, /*reaped=*/false);
    ended = true;
  }

  // The child has ended, but a descendant may still hold the pipe: the output is complete only
  // at end of file, which is waited for under the same deadline and cancel flag.
  if (outcome == Outcome::Success || outcome == Outcome::Failed) {
    while (!state.done.load(std::memory_order_acquire)) {
      if (const auto stop = must_stop()) {
        outcome = *stop;
        // The descendants still holding the pipe go with the run.
        end_process_group(pid, /*reaped=*/false);
        ended = true;
        break;
      }
      std::this_thread::sleep_for(kPollPeriod);
    }
  }
  if (!ended) {
    // The exited child, left unreaped above: this wait is short.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }
  state.abandon.store(true, std::memory_order_release);
  reader.join();

  if (state.fault) return Err{failure(AcquireErrorKind::ProcessFailed)};
  if (state.read_errno != 0) {
    return Err{AcquireError::process(IoError(state.read_errno, "read the output of " + command.program))};
  }
  switch (outcome) {
    case Outcome::Success:
      if (state.bytes.size() > limit) return Err{failure(AcquireErrorKind::Oversized)};
      return std::move(state.bytes);
    case Outcome::Failed: return Err{failure(AcquireErrorKind::ProcessFailed)};
    case Outcome::Cancelled: return Err{failure(AcquireErrorKind::Cancelled)};
    case Outcome::Timeout: return Err{failure(AcquireErrorKind::Timeout)};
    case Outcome::WaitFailed: break;
  }
  return Err{AcquireError::process(IoError(wait_errno, "wait for " + command.program))};
}

}  // namespace vask::launch
