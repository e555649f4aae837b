// The persistent replay worker client: one long-lived worker child (its server mode) driven line
// by line. Its standard output is read on a reader thread into a bounded channel; a request is
// one line of TAB-separated fields answered by an expected line under a time-out and output
// limits. After a failed request the process is stopped and the next request starts a fresh one;
// only a failed start imposes a back-off.
//
// The child starts through the one spawn helper: only descriptors 0-2 reach it (standard input
// and output are pipes, standard error is inherited), and the command's held descriptor as 3; it
// has its own process group (so a terminal's Ctrl-C reaches only the miner, which stops the
// worker itself), an empty signal mask and default dispositions, and it is killed when the
// thread that started it ends (the miner killed included). Stopping it writes "QUIT", kills its
// group and reaps it (waiting a bounded time).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "common/io_error.h"
#include "common/process.h"
#include "node/pool_error.h"

namespace vask::node {

inline constexpr std::size_t kWorkerChannelCapacity = 256;
// A line longer than this arrives in pieces of this many bytes.
inline constexpr std::size_t kWorkerLinePieceBytes = 1'048'577;
inline constexpr std::size_t kWorkerOutputLimitBytes = 1'048'576;
inline constexpr std::size_t kWorkerLineCountLimit = 4096;
inline constexpr std::chrono::seconds kWorkerReadyTimeout{600};
inline constexpr std::chrono::seconds kWorkerRestartBackoff{10};
// The reader thread's name: "vask-pool-worker-stdout" cut to the platform's 15 characters.
inline constexpr std::string_view kWorkerReaderThreadName = "vask-pool-worke";

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool valid_utf8(std::string_view text);

// An operating-system, process or thread error as ProductionV4Replay with the error's text.
PoolError replay_error(const Error& error);

struct ProductionV4PoolWorkerCommand {
  std::string program;  // canonical absolute path
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the inherited environment
  std::filesystem::path host_scratch;
  std::string worker_scratch;
  std::uint32_t batch_size = 0;
  // A descriptor every worker process holds as its descriptor 3 (the pool command's GPU lock: the
  // lock stays taken while any worker it started lives); ChildStdio::kNullDevice for none.
  int held_descriptor = ChildStdio::kNullDevice;
};

struct WorkerPin {
  std::string path;
  Hash32 sha256{};
};

// The bounded channel between the reader thread and the client: lines (terminator included) or
// the read error that ended the reader. A sender blocked on a full channel wakes when the
// receiver goes.
class WorkerLineChannel {
 public:
  using Item = std::variant<std::string, IoError>;
  enum class Received : std::uint8_t { Item, Disconnected, TimedOut };

  explicit WorkerLineChannel(std::size_t capacity = kWorkerChannelCapacity) : capacity_(capacity) {}
  // Blocks while the channel is full; false when the receiver is gone.
  bool send(Item item);
  void close_sender();
  void close_receiver();
  Received receive_until(std::chrono::steady_clock::time_point deadline, std::optional<Item>& out);

 private:
  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<Item> items_;
  std::size_t capacity_;
  bool sender_ = true;
  bool receiver_ = true;
};

// One running worker child. Releasing it stops the child: "QUIT", a kill of its process group
// and a wait of at most kChildEndWait (no grace period between them); a worker stuck in the
// driver that outlives the wait is reaped when it dies (the GPU lock it holds stays taken until
// then).
class WorkerProcess {
 public:
  // Starts the child and the reader thread, then waits for `ready_line` (600 s). Once `stop`
  // (if given) is set, the wait ends: the child is stopped and the start fails. `held` is given
  // to the child as its descriptor 3 (ChildStdio::kNullDevice: nothing).
  static PoolResult<std::unique_ptr<WorkerProcess>> spawn(const ChildCommand& command,
                                                          const std::optional<WorkerPin>& pin,
                                                          std::string_view ready_line, std::string_view name,
                                                          const std::atomic<bool>* stop = nullptr,
                                                          int held = ChildStdio::kNullDevice);
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Consumes output lines until `expected` (after removing trailing CR and LF characters). A
  // `stop` that is set ends the wait like the time-out does (the process group is ended).
  PoolResult<void> read_until(std::string_view expected, std::string_view name, std::chrono::nanoseconds timeout,
                              const std::atomic<bool>* stop = nullptr);
  // Writes the whole line. A write that fails because the child has exited reports the exit
  // as the reading side does ("closed stdout before `expected`"), so one death gives one text
  // whichever side meets it first.
  PoolResult<void> write_line(std::string_view line, std::string_view expected, std::string_view name);

  pid_t pid() const { return pid_; }
  bool pin_verified() const { return pin_verified_; }

 private:
  WorkerProcess() = default;
  // The error for a child whose output has closed: its exit status once it has exited (read
  // without reaping it), "still running" before, "already reaped" once its end has run.
  PoolResult<void> closed_output(std::string_view expected, std::string_view name);
  static PoolError closed_output_error(std::string_view expected, std::string_view name, std::string_view state);
  // The child's wait status if it exits within about 100 ms. It is not reaped: its end kills
  // what it left in its process group and reaps it.
  Result<std::optional<int>, IoError> exit_status_soon();
  // Ends the child's group after a time-out or a stop.
  void end();

  std::shared_ptr<WorkerLineChannel> lines_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  // Set once end() has run (the child's status is read without reaping it before then): the
  // child was reaped there or left to the reaper, and is not to be waited for or killed again.
  bool reaped_ = false;
  bool pin_verified_ = false;
};

class PersistentWorker {
 public:
  // Checks the program (an existing absolute regular file), copies the command and starts the
  // first process, which must be ready. `clock` times the back-off after a failed restart.
  // `stop` (if given) can end the wait for the first process's ready line; a stop leaves no
  // process behind.
  static PoolResult<PersistentWorker> start_pinned(const ProductionV4PoolWorkerCommand& command,
                                                   std::string ready_line, std::string name,
                                                   std::optional<WorkerPin> pin, Clock& clock = system_clock(),
                                                   const std::atomic<bool>* stop = nullptr);

  // Writes the fields joined by TAB and a line feed, then waits for `expected`. A field that is
  // empty or holds TAB, LF or CR fails before anything is written and keeps the process. A
  // `stop` that is set ends the wait (and a restart's wait for the ready line): the process is
  // stopped and the request fails.
  PoolResult<void> invoke_with_timeout(const std::vector<std::string>& fields, std::string_view expected,
                                       std::chrono::nanoseconds timeout, const std::atomic<bool>* stop = nullptr);

  std::uint64_t restarts() const { return restarts_; }
  // The running child's pid, if a process is installed.
  std::optional<pid_t> pid() const;

 private:
  PersistentWorker(ChildCommand command, int held, std::optional<WorkerPin> pin, std::string ready_line,
                   std::string name, Clock& clock)
      : command_(std::move(command)),
        held_(held),
        pin_(std::move(pin)),
        ready_line_(std::move(ready_line)),
        name_(std::move(name)),
        clock_(&clock) {}

  std::unique_ptr<WorkerProcess> process_;
  ChildCommand command_;
  int held_;
  std::optional<WorkerPin> pin_;
  std::string ready_line_;
  std::string name_;
  Clock* clock_;
  std::uint64_t restarts_ = 0;
  std::optional<Nanos> restart_not_before_;
};

// SHA-256 of a file's contents, read in 64 KiB pieces.
PoolResult<Hash32> file_sha256(const std::string& path);

}  // namespace vask::node
