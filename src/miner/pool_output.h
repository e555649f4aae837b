// The pool command's lines, on standard output and standard error, go through bounded queues to
// writer threads, so that a stream that takes nothing (a paused pager, a stuck log reader) never
// holds up the mining or a stop. Where the two streams are different files, each has its own
// queue and writer, and one that takes nothing holds up no line of the other; where both are one
// file (`2>&1`, a terminal, a journal socket both share), one queue and writer keep the order of
// the lines across the two. A full queue drops a statistics line, else the new line, and a notice
// takes the place of the dropped lines in their stream; the command's last lines are never the
// ones dropped. A failed write of standard output ends the command as a stop does, and the
// command then fails with it; a failed write of standard error is lost with its line.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

#include "common/io_error.h"
#include "common/result.h"
#include "miner/stop_signal.h"

namespace vask::miner {

// The lines a queue holds: each stream's own, or both streams' where they are one file.
inline constexpr std::size_t kPoolOutputQueueLines = 64;
// Once the command ended, the longest its writers may still take, all together, for what is
// queued.
inline constexpr std::chrono::milliseconds kPoolOutputDrainLimit{1000};
// The lines dropped first when the queue is full: a later one says the same, only newer.
inline constexpr std::string_view kStatisticsLinePrefix = "MINER STATS";

enum class OutputStream : std::uint8_t { Out, Err };

// "{N} lines of output were dropped: standard output was not taking them." (or "standard error"),
// naming the stream whose writes held up the writer while the lines were dropped: the stream's
// own where it has a writer of its own.
std::string dropped_lines_notice(OutputStream held_by, std::uint64_t count);

// Lines dropped at one place of a stream.
struct DroppedLines {
  std::uint64_t count = 0;
  OutputStream held_by = OutputStream::Out;  // the stream that was not taking lines (the last drop's)
  void add(std::uint64_t more, OutputStream stream) {
    count += more;
    held_by = stream;
  }
};

struct QueuedLine {
  OutputStream stream = OutputStream::Out;
  std::string text;  // without its line feed
  // Lines of this stream dropped just before this one.
  DroppedLines dropped_before;
  // Only the notice of dropped lines, with no line after it.
  bool notice_only = false;
  // One of the command's last lines ("Pool miner stopped.", its failure report): never dropped.
  bool last = false;
};

// The queue itself (no thread): the writer's order is the order lines came in, and lines of a
// stream that were dropped are counted at the place they were in, on the next line of that
// stream, so that its notice stands where the lines are missing.
class LineQueue {
 public:
  explicit LineQueue(std::size_t capacity = kPoolOutputQueueLines) : capacity_(std::max<std::size_t>(capacity, 1)) {}
  // Queues the line; when the queue is full, the oldest statistics line makes room for it, and
  // without one the line itself is dropped, unless it is a last line: that one takes the place of
  // the oldest queued line of its stream (of the other stream, when none is queued), and never
  // that of another last line while there is any other. `held_by`: the stream the writer is busy
  // with.
  void push(OutputStream stream, std::string text, OutputStream held_by, bool last = false);
  // The next line to write; once the queue is empty, a notice alone for lines of a stream that
  // were dropped after its last queued line.
  std::optional<QueuedLine> pop();
  bool empty() const;

 private:
  void count_dropped(OutputStream stream, std::size_t from, const DroppedLines& dropped);
  // Drops the queued line at `at`; what was dropped before it moves to the next line of its stream.
  void drop_at(std::deque<QueuedLine>::iterator at, OutputStream held_by);

  std::size_t capacity_;
  std::deque<QueuedLine> lines_;
  DroppedLines pending_[2];  // per stream: dropped after its last queued line
};

// What the writer writes for a queued line: the notice's line first when lines were dropped
// before it, then the line; each with its line feed.
std::string written_text(const QueuedLine& line);

class PoolOutput {
 public:
  // Where one stream's lines go: a descriptor, written with write(2) (the program's own standard
  // streams), or an in-process stream (tests), which must outlive the output and never block.
  struct Sink {
    int fd = -1;
    std::ostream* stream = nullptr;
    // The descriptor of a DescriptorStream, else the stream itself.
    static Sink of(std::ostream& stream);
  };

  // Starts the writers: one for each stream, or one for both where they are one file (the same
  // device and inode, or the same stream), which then keeps the order of the lines across the two.
  // `queue_lines`: the bound of each writer's queue.
  static Result<std::unique_ptr<PoolOutput>, IoError> start(Sink out, Sink err,
                                                            std::size_t queue_lines = kPoolOutputQueueLines);
  // finish(), when not done yet.
  ~PoolOutput();
  PoolOutput(const PoolOutput&) = delete;
  PoolOutput& operator=(const PoolOutput&) = delete;

  // The command's streams: every line written to them is queued for its writer; neither ever
  // waits for a writer.
  std::ostream& out() { return out_; }
  std::ostream& err() { return err_; }

  // Keeps the command's stop handling installed as long as the output (a signal during the last
  // writes then only sets the flag, rather than ending the program), and from now on a failed
  // write of standard output sets its flag (at once, for one that failed already). Returns the
  // flag.
  const std::atomic<bool>& keep_stop_signal(StopSignal signal);
  // The failed write of standard output that came before any stop: the command must end with it.
  std::optional<IoError> failure() const;

  // The command is ending: the lines written from now on are its last ones ("Pool miner
  // stopped.", its failure report), and no queue drops them for want of room.
  void ending();

  // Hands over what the streams hold (as last lines) and waits for the writers to write what is
  // queued: the writers of descriptors at most `limit` from now, all together; a writer still
  // busy then is left behind, and what it has not written is lost. The writer of a stream sink
  // is waited for to the end.
  void finish(std::chrono::milliseconds limit = kPoolOutputDrainLimit);

 private:
  // Collects the characters of one stream and queues each whole line.
  class LineBuffer final : public std::streambuf {
   public:
    LineBuffer(PoolOutput& owner, OutputStream stream) : owner_(owner), stream_(stream) {}
    // Queues a last line without its line feed.
    void flush_partial();

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    PoolOutput& owner_;
    OutputStream stream_;
    std::string partial_;
  };

  // One writer thread's queue and state.
  struct Writer {
    explicit Writer(std::size_t queue_lines, bool blocks) : queue(queue_lines), may_block(blocks) {}
    LineQueue queue;
    std::condition_variable wake;
    std::optional<OutputStream> writing;  // the stream of the line being written
    bool may_block;                       // it writes descriptors: its end is waited for only so long
    bool done = false;
  };

  // Everything the writer threads touch: it may outlive the PoolOutput.
  struct Shared {
    Sink out;
    Sink err;
    std::mutex mutex;
    std::condition_variable written;  // a writer is done
    // The first writes standard output, and standard error too where both are one file; the
    // second, where there is one, writes standard error.
    std::unique_ptr<Writer> writers[2];
    bool closing = false;
    bool ending = false;
    bool out_failed = false;
    std::optional<IoError> failure;  // set only when the failure came before any stop
    std::shared_ptr<std::atomic<bool>> stop;

    Writer& writer_of(OutputStream stream) {
      return stream == OutputStream::Err && writers[1] ? *writers[1] : *writers[0];
    }
  };

  PoolOutput(Sink out, Sink err, std::size_t queue_lines);
  void queue_line(OutputStream stream, std::string text);
  static void run(const std::shared_ptr<Shared>& shared, Writer& writer);

  std::shared_ptr<Shared> shared_;
  LineBuffer out_buffer_;
  LineBuffer err_buffer_;
  std::ostream out_;
  std::ostream err_;
  std::optional<StopSignal> signal_;
  std::thread threads_[2];
  bool finished_ = false;
};

}  // namespace vask::miner
