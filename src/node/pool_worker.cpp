/*
 * Runs a long-lived worker child and talks to it in lines. WorkerProcess::spawn connects the
 * child's standard input and output to pipes and starts a detached reader thread. That thread cuts
 * the output into lines or fixed-size pieces, checks each for UTF-8 and pushes it through a
 * bounded WorkerLineChannel. read_until takes items from the channel until the expected line,
 * under a deadline, stop-flag slices and byte and line limits. PersistentWorker holds at most one
 * WorkerProcess, joins request fields into a TAB-separated line, and drops the process after any
 * failed request. The next request then spawns a new one, with a back-off only after a failed
 * spawn. file_sha256 hashes the program for the optional pin check.
 */
#include "node/pool_worker.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "common/sha256.h"
#include "common/signal_thread.h"

namespace vask::node {
namespace {

using Steady = std::chrono::steady_clock;

}  // namespace

// Reads the lead byte to get the continuation count n and the smallest code point that length may
// encode. For example, C0 80 decodes to 0, below 0x80, so it is rejected as overlong, and ED A0 80
// decodes to 0xD800, a surrogate, so it is rejected too.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1, min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2, min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3, min = 0x10000;
    } else {
      return false;
    }
    // Rejects a sequence cut off by the end: a lone C3 at index 0 of a 1-byte string gives 0 + 1
    // >= 1.
    if (i + n >= s.size()) return false;
    // Keeps the lead byte's payload bits: 0x1f for n = 1, 0x0f for n = 2, 0x07 for n = 3.
    std::uint32_t cp = c & (0x3f >> n);
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

namespace {

// The reader thread: lines of the child's output into the channel, a line longer than the piece
// limit in pieces; a read error (invalid UTF-8 included) ends it after being sent. It is started
// with the termination signals blocked: they stay with the program's signal thread.
void read_output(int fd, std::shared_ptr<WorkerLineChannel> channel) {
  pthread_setname_np(pthread_self(), std::string(kWorkerReaderThreadName).c_str());

  // An invalid piece is replaced by an InvalidData error, and false ends the reader. Otherwise the
  // result is false only once the receiver is gone.
  const auto deliver = [&](std::string piece) {
    if (!valid_utf8(piece)) {
      channel->send(IoError::fixed(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
      return false;
    }
    return channel->send(std::move(piece));
  };
  char buffer[8192];
  std::string line;
  bool open = true;
  while (open) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error is sent and reading stops; the send's result does not matter, since the thread
      // ends either way.
      channel->send(IoError(errno));
      break;
    }
    if (n == 0) {
      // Output that ends without a final newline is still delivered.
      if (!line.empty()) deliver(std::move(line));
      break;
    }
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (open && !chunk.empty()) {
      // line is empty or shorter than a piece here, because it is cleared after each delivery, so
      // room is at least 1.
      const std::size_t room = kWorkerLinePieceBytes - line.size();
      const std::size_t newline = chunk.find('\n');
      // A newline inside the room completes a line, terminator included: with room 10 and a
      // newline at index 3, 4 bytes are taken.
      if (newline != std::string_view::npos && newline < room) {
        line.append(chunk.substr(0, newline + 1));
        chunk.remove_prefix(newline + 1);
      } else {
        const std::size_t take = std::min(room, chunk.size());
        line.append(chunk.substr(0, take));
        chunk.remove_prefix(take);
        // The piece is neither full nor ended by a newline, so more bytes are awaited.
        if (line.size() < kWorkerLinePieceBytes) continue;
      }
      open = deliver(std::move(line));
      line.clear();
    }
  }
  ::close(fd);
  // Called after the descriptor is closed. The receiver drains what is queued and then sees
  // Disconnected.
  channel->close_sender();
}

// The wait status waitpid would give for the exit that waitid reported in `info`.
int wait_status_of(const siginfo_t& info) {
  // Rebuilds the status word that the WIFEXITED and WIFSIGNALED macros decode. Exit code 3 gives
  // 0x300; a kill by signal 9 gives 9; a core dump on signal 11 gives 0x8b.
  switch (info.si_code) {
    case CLD_EXITED: return (info.si_status & 0xff) << 8;
    case CLD_KILLED: return info.si_status & 0x7f;
    case CLD_DUMPED: return (info.si_status & 0x7f) | 0x80;
    default: return info.si_status;
  }
}

std::string exit_status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("wait status: {}", status);
}

bool is_absolute_regular_file(const std::string& path) {
  struct stat st {};
  // The emptiness check comes before path[0]; stat follows symbolic links, so a link to a regular
  // file passes.
  return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

PoolError replay_error(const Error& error) { return PoolError::replay(error.message()); }

// ---- the channel ----

bool WorkerLineChannel::send(Item item) {
  std::unique_lock lock(mutex_);
  // Waits for room or for the receiver to leave. After close_receiver the item is dropped and
  // false tells the reader to stop.
  not_full_.wait(lock, [&] { return items_.size() < capacity_ || !receiver_; });
  if (!receiver_) return false;
  items_.push_back(std::move(item));
  not_empty_.notify_one();
  return true;
}

void WorkerLineChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_ = false;
  not_empty_.notify_all();
}

void WorkerLineChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_ = false;
  // Queued lines are discarded, and any sender blocked on a full channel is woken to find the
  // receiver gone.
  items_.clear();
  not_full_.notify_all();
}

WorkerLineChannel::Received WorkerLineChannel::receive_until(Steady::time_point deadline,
                                                             std::optional<Item>& out) {
  std::unique_lock lock(mutex_);
  // Queued items are returned before a closed sender is reported, so no line is lost to
  // Disconnected.
  not_empty_.wait_until(lock, deadline, [&] { return !items_.empty() || !sender_; });
  if (!items_.empty()) {
    out.emplace(std::move(items_.front()));
    items_.pop_front();
    not_full_.notify_one();
    return Received::Item;
  }
  return sender_ ? Received::TimedOut : Received::Disconnected;
}

// ---- one process ----

PoolResult<std::unique_ptr<WorkerProcess>> WorkerProcess::spawn(const ChildCommand& command,
                                                                const std::optional<WorkerPin>& pin,
                                                                std::string_view ready_line, std::string_view name,
                                                                const std::atomic<bool>* stop, int held) {
  // An already-set stop fails before any pipe or process is made.
  if (stop != nullptr && stop->load()) return Err{PoolError::replay(fmt::format("{} was stopped before it started", name))};
  std::unique_ptr<WorkerProcess> process(new WorkerProcess());
  if (pin) {
    // A mismatch never stops the start; it only marks the worker as unverified.
    auto digest = file_sha256(pin->path);
    // An unreadable program or a wrong digest only leaves pin_verified_ false.
    process->pin_verified_ = digest.ok() && *digest == pin->sha256;
  }
  int in[2];
  int out[2];
  // Close-on-exec keeps these descriptors out of any exec'd program except where spawn_process
  // places them.
  if (::pipe2(in, O_CLOEXEC) != 0) return Err{replay_error(IoError(errno))};
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(in[0]);
    ::close(in[1]);
    return Err{replay_error(IoError(err))};
  }
  // The parent closes the child's ends right after, so the reader gets end of file once the
  // child's copy of the output pipe closes.
  auto pid = spawn_process(command, ChildStdio{in[0], out[1], STDERR_FILENO, held});
  ::close(in[0]);
  ::close(out[1]);
  if (!pid.ok()) {
    ::close(in[1]);
    ::close(out[0]);
    return Err{replay_error(pid.error())};
  }
  process->pid_ = *pid;
  process->stdin_fd_ = in[1];
  process->lines_ = std::make_shared<WorkerLineChannel>();
  try {
    // The thread owns out[0] and a shared channel reference, so the channel outlives this object.
    // If thread creation throws, the destructor of process still stops the child.
    start_thread_without_termination_signals([fd = out[0], lines = process->lines_] {
      read_output(fd, lines);
    }).detach();
  } catch (const std::system_error& e) {
    ::close(out[0]);
    return Err{replay_error(IoError(e.code().value()))};
  }
  // On failure, process is destroyed here, which writes QUIT, ends the group and closes the
  // channel.
  VASK_TRY(process->read_until(ready_line, name, kWorkerReadyTimeout, stop));
  return process;
}

WorkerProcess::~WorkerProcess() {
  if (stdin_fd_ >= 0) {
    static constexpr std::string_view kQuitLine = "QUIT\n";
    // Any write result is ignored; the group is ended next anyway.
    [[maybe_unused]] const ssize_t ignored = ::write(stdin_fd_, kQuitLine.data(), kQuitLine.size());
  }
  if (pid_ > 0) end_process_group(pid_, reaped_);
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  // Wakes a reader blocked in send so that its thread can finish.
  if (lines_) lines_->close_receiver();
}

PoolResult<void> WorkerProcess::write_line(std::string_view line, std::string_view expected, std::string_view name) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(stdin_fd_, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // A worker that has exited closed its input: say that it exited, as the reading side does.
      if (err == EPIPE && !reaped_) {
        auto status = exit_status_soon();
        if (status.ok() && *status) return Err{closed_output_error(expected, name, exit_status_text(**status))};
      }
      return Err{replay_error(IoError(err))};
    }
    done += static_cast<std::size_t>(n);
  }
  return ok_void;
}

void WorkerProcess::end() {
  end_process_group(pid_, reaped_);
  // Reaped, or left to the reaper: either way no longer this object's to wait for or kill.
  reaped_ = true;
}

Result<std::optional<int>, IoError> WorkerProcess::exit_status_soon() {
  // An exiting child closes its pipes a moment before its exit can be seen: a few short polls let
  // its status be reported. It is left unreaped, so that its process group keeps its number and
  // the end still kills and waits for what the child left in it.
  for (int attempt = 0; attempt < 20; ++attempt) {
    siginfo_t info{};
    // WNOWAIT leaves the child waitable and WNOHANG returns at once. si_pid stays 0 while it runs,
    // so 20 tries 5 ms apart wait about 100 ms.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return Err{IoError(errno)};
    }
    if (info.si_pid == pid_) return std::optional<int>(wait_status_of(info));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::optional<int>();
}

PoolError WorkerProcess::closed_output_error(std::string_view expected, std::string_view name, std::string_view state) {
  return PoolError::replay(fmt::format("{} closed stdout before {}; status={}", name, expected, state));
}

PoolResult<void> WorkerProcess::closed_output(std::string_view expected, std::string_view name) {
  // After end() the status can no longer be read here.
  if (reaped_) return Err{closed_output_error(expected, name, "already reaped")};
  auto status = exit_status_soon();
  if (!status.ok()) return Err{replay_error(status.error())};
  return Err{closed_output_error(expected, name, *status ? exit_status_text(**status) : "still running")};
}

PoolResult<void> WorkerProcess::read_until(std::string_view expected, std::string_view name,
                                           std::chrono::nanoseconds timeout, const std::atomic<bool>* stop) {
  // One deadline covers the whole call, however many lines arrive.
  const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(timeout);
  std::size_t total = 0;
  std::size_t others = 0;
  for (;;) {
    std::optional<WorkerLineChannel::Item> item;
    // With a stop flag the wait goes in slices, the flag read after each.
    const auto until = stop == nullptr ? deadline : std::min(deadline, Steady::now() + kStopPollSlice);
    switch (lines_->receive_until(until, item)) {
      case WorkerLineChannel::Received::Disconnected:
        return closed_output(expected, name);
      case WorkerLineChannel::Received::TimedOut:
        if (stop != nullptr && stop->load()) {
          // The group is ended before failing, so a stopped wait leaves no child behind.
          end();
          return Err{PoolError::replay(fmt::format("{} was stopped before it emitted {}", name, expected))};
        }
        if (Steady::now() < deadline) continue;  // only a slice ended
        end();
        return Err{PoolError::replay(fmt::format("{} did not emit {} within {} s and was stopped", name, expected,
                                                 std::chrono::duration_cast<std::chrono::seconds>(timeout).count()))};
      case WorkerLineChannel::Received::Item: break;
    }
    // The reader's final error, such as invalid UTF-8, fails the request.
    if (auto* error = std::get_if<IoError>(&*item)) return Err{replay_error(*error)};
    std::string_view line = std::get<std::string>(*item);
    total += line.size();
    // Counts every byte received in this call. A piece is kWorkerLinePieceBytes (1,048,577 bytes),
    // one more than the limit, so an over-long line always trips it.
    if (total > kWorkerOutputLimitBytes) return Err{PoolError::replay(fmt::format("{} exceeded its output limit", name))};
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line == expected) return ok_void;
    // Only lines other than the expected one count: the 4096th fails.
    if (++others >= kWorkerLineCountLimit) {
      return Err{PoolError::replay(fmt::format("{} did not emit {} within its line limit", name, expected))};
    }
  }
}

// ---- the persistent worker ----

PoolResult<PersistentWorker> PersistentWorker::start_pinned(const ProductionV4PoolWorkerCommand& command,
                                                            std::string ready_line, std::string name,
                                                            std::optional<WorkerPin> pin, Clock& clock,
                                                            const std::atomic<bool>* stop) {
  if (!is_absolute_regular_file(command.program)) {
    return Err{PoolError::replay(fmt::format("{} program must be an existing absolute file: {}", name, command.program))};
  }
  PersistentWorker worker(ChildCommand{command.program, command.args, command.env}, command.held_descriptor,
                          std::move(pin), std::move(ready_line), std::move(name), clock);
  // spawn reads the worker's own copies of the command and settings.
  worker.process_ = VASK_TRY(
      WorkerProcess::spawn(worker.command_, worker.pin_, worker.ready_line_, worker.name_, stop, worker.held_));
  return worker;
}

std::optional<pid_t> PersistentWorker::pid() const {
  if (!process_) return std::nullopt;
  return process_->pid();
}

PoolResult<void> PersistentWorker::invoke_with_timeout(const std::vector<std::string>& fields,
                                                       std::string_view expected, std::chrono::nanoseconds timeout,
                                                       const std::atomic<bool>* stop) {
  for (const std::string& f : fields) {
    // Checked before any spawn or write, so a bad field keeps the current process.
    if (f.empty() || f.find_first_of("\t\n\r") != std::string::npos) {
      return Err{PoolError::replay(fmt::format("{} command contains an invalid field", name_))};
    }
  }
  if (!process_) {
    // restart_not_before_ is set only by a failed spawn, so a process dropped after a failed
    // request is replaced at once.
    if (restart_not_before_ && clock_->monotonic() < *restart_not_before_) {
      return Err{PoolError::replay(fmt::format("{} is restarting after a failure", name_))};
    }
    auto started = WorkerProcess::spawn(command_, pin_, ready_line_, name_, stop, held_);
    if (!started.ok()) {
      // A spawn failing at time t refuses later attempts until t + 10 s.
      restart_not_before_ = clock_->monotonic() + kWorkerRestartBackoff;
      return Err{std::move(started).error()};
    }
    // Saturates instead of wrapping to 0.
    if (restarts_ != UINT64_MAX) ++restarts_;
    restart_not_before_.reset();
    process_ = std::move(started).value();
  }
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '\t';
    line += fields[i];
  }
  line += '\n';
  PoolResult<void> result = process_->write_line(line, expected, name_);
  if (result.ok()) result = process_->read_until(expected, name_, timeout, stop);
  // A failed request leaves no process: the next request starts a fresh one at once.
  if (!result.ok()) process_.reset();
  return result;
}

PoolResult<Hash32> file_sha256(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{replay_error(IoError(errno))};
  Sha256 hasher;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Err{replay_error(IoError(err))};
    }
    if (n == 0) break;
    hasher.update(ByteSpan(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  // Hashes every byte read until end of file; an empty file gives the digest of no bytes.
  return hasher.finalize();
}

}  // namespace vask::node
