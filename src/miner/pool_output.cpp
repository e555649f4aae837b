/*
 * Turns the command's two ostreams into bounded line queues drained by background writer threads.
 * LineBuffer splits each stream's characters into lines and passes them to queue_line, which
 * pushes them, under Shared's mutex, into the LineQueue of the writer serving that stream. run
 * pops each line and writes it with the mutex released. Shared is owned jointly by the PoolOutput
 * and each writer thread, so finish can detach a writer that is still stuck. keep_stop_signal ties
 * a failed standard-output write to the stop flag, and finish calls ending before flushing the
 * buffers, so those partial lines count as last lines.
 */
#include "miner/pool_output.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/descriptor_output.h"
#include "common/signal_thread.h"

namespace vask::miner {

namespace {

std::size_t index_of(OutputStream stream) { return static_cast<std::size_t>(stream); }

constexpr std::string_view kStandardErrorContext = "failed to write to standard error";

// Writes one line's text to its sink; the error is a failure of that stream, named after it.
Result<void, IoError> write_to(const PoolOutput::Sink& sink, OutputStream stream, std::string_view text) {
  const auto named = [stream](const IoError& error) {
    return stream == OutputStream::Out ? standard_output_failure(error)
                                       : error.with_context(std::string(kStandardErrorContext));
  };
  if (sink.fd >= 0) {
    auto written = write_all(sink.fd, text);
    if (!written.ok()) return Err{named(written.error())};
    return ok_void;
  }
  sink.stream->write(text.data(), static_cast<std::streamsize>(text.size()));
  sink.stream->flush();
  if (!*sink.stream) return Err{named(standard_output_failure(*sink.stream))};
  return ok_void;
}

// Whether the two sinks are one file, whose lines must then keep their order across the two.
bool one_file(const PoolOutput::Sink& out, const PoolOutput::Sink& err) {
  // Two descriptors are one file when fstat gives the same device and inode, as after 2>&1; a
  // failed fstat counts as different files.
  if (out.fd >= 0 && err.fd >= 0) {
    struct stat a {};
    struct stat b {};
    return ::fstat(out.fd, &a) == 0 && ::fstat(err.fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  // Stream sinks match only by address; a descriptor paired with a stream is never one file.
  return out.fd < 0 && err.fd < 0 && out.stream == err.stream;
}

}  // namespace

std::string dropped_lines_notice(OutputStream held_by, std::uint64_t count) {
  return fmt::format("{} lines of output were dropped: {} was not taking them.", count,
                     held_by == OutputStream::Out ? "standard output" : "standard error");
}

void LineQueue::push(OutputStream stream, std::string text, OutputStream held_by, bool last) {
  // Room is made only at capacity_; a statistics line is evicted first, and a notice-only or last
  // line never qualifies as one.
  if (lines_.size() >= capacity_) {
    auto room = std::find_if(lines_.begin(), lines_.end(), [](const QueuedLine& line) {
      return !line.notice_only && !line.last && line.text.starts_with(kStatisticsLinePrefix);
    });
    // Only a last line may evict an ordinary line: the oldest non-last line of its own stream,
    // then of either stream.
    if (room == lines_.end() && last) {
      room = std::find_if(lines_.begin(), lines_.end(),
                          [stream](const QueuedLine& line) { return line.stream == stream && !line.last; });
      if (room == lines_.end()) {
        room = std::find_if(lines_.begin(), lines_.end(), [](const QueuedLine& line) { return !line.last; });
      }
      // Only a queue smaller than the command's last lines has nothing else.
      if (room == lines_.end()) room = lines_.begin();
    }
    // An ordinary line that finds no statistics line is dropped and counted as pending for its
    // stream. Example: capacity 2 holding Out "a" and "b", pushing Out "c" leaves
    // pending_[Out].count at 1, and the next Out line queued is written after "1 lines of output
    // were dropped: ...".
    if (room == lines_.end()) {
      pending_[index_of(stream)].add(1, held_by);
      return;
    }
    drop_at(room, held_by);
  }
  // The new line takes over and resets its stream's pending count, so the notice is written just
  // before it.
  lines_.push_back(QueuedLine{stream, std::move(text), std::exchange(pending_[index_of(stream)], {}), false, last});
}

void LineQueue::drop_at(std::deque<QueuedLine>::iterator at, OutputStream held_by) {
  // The index is taken before erase, which invalidates the iterator; afterwards it names the line
  // that followed.
  const std::size_t index = static_cast<std::size_t>(at - lines_.begin());
  DroppedLines dropped = at->dropped_before;
  dropped.add(1, held_by);
  const OutputStream stream = at->stream;
  lines_.erase(at);
  count_dropped(stream, index, dropped);
}

void LineQueue::count_dropped(OutputStream stream, std::size_t from, const DroppedLines& dropped) {
  // The count moves to the next line of the same stream, so the notice stands where the line was
  // missing; with none, it waits in pending_.
  for (std::size_t i = from; i < lines_.size(); ++i) {
    if (lines_[i].stream == stream) {
      lines_[i].dropped_before.add(dropped.count, dropped.held_by);
      return;
    }
  }
  pending_[index_of(stream)].add(dropped.count, dropped.held_by);
}

std::optional<QueuedLine> LineQueue::pop() {
  if (!lines_.empty()) {
    QueuedLine line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  // Pending counts are returned only after every queued line, as notice-only lines, standard
  // output's first.
  for (const OutputStream stream : {OutputStream::Out, OutputStream::Err}) {
    if (pending_[index_of(stream)].count > 0) {
      return QueuedLine{stream, {}, std::exchange(pending_[index_of(stream)], {}), true};
    }
  }
  return std::nullopt;
}

bool LineQueue::empty() const { return lines_.empty() && pending_[0].count == 0 && pending_[1].count == 0; }

std::string written_text(const QueuedLine& line) {
  std::string text;
  if (line.dropped_before.count > 0) {
    text = dropped_lines_notice(line.dropped_before.held_by, line.dropped_before.count) + "\n";
  }
  if (!line.notice_only) text += line.text + "\n";
  return text;
}

PoolOutput::Sink PoolOutput::Sink::of(std::ostream& stream) {
  // Flushing first keeps text already buffered in the stream ahead of the writer's write(2) calls.
  if (const auto fd = descriptor_of(stream)) {
    // Whatever the stream still holds goes first.
    stream.flush();
    return Sink{*fd, nullptr};
  }
  return Sink{-1, &stream};
}

PoolOutput::PoolOutput(Sink out, Sink err, std::size_t queue_lines)
    : shared_(std::make_shared<Shared>()),
      out_buffer_(*this, OutputStream::Out),
      err_buffer_(*this, OutputStream::Err),
      out_(&out_buffer_),
      err_(&err_buffer_) {
  shared_->out = out;
  shared_->err = err;
  shared_->writers[0] = std::make_unique<Writer>(queue_lines, out.fd >= 0);
  // For one file, writers[1] stays empty and writer_of sends standard error's lines to writers[0],
  // keeping their order.
  if (!one_file(out, err)) shared_->writers[1] = std::make_unique<Writer>(queue_lines, err.fd >= 0);
}

Result<std::unique_ptr<PoolOutput>, IoError> PoolOutput::start(Sink out, Sink err, std::size_t queue_lines) {
  std::unique_ptr<PoolOutput> output(new PoolOutput(out, err, queue_lines));
  // On a failed thread start, the returned error destroys output, whose finish joins or detaches
  // any writer already started.
  for (std::size_t i = 0; i < 2; ++i) {
    if (!output->shared_->writers[i]) continue;
    try {
      // The stop signals belong to the signal thread, which may not be installed yet.
      output->threads_[i] =
          start_thread_without_termination_signals([shared = output->shared_, i] { run(shared, *shared->writers[i]); });
    } catch (const std::system_error& e) {
      return Err{IoError(e.code().value(), "start the output thread")};
    }
  }
  return output;
}

PoolOutput::~PoolOutput() { finish(); }

const std::atomic<bool>& PoolOutput::keep_stop_signal(StopSignal signal) {
  std::lock_guard lock(shared_->mutex);
  shared_->stop = signal.flag;
  // A standard-output failure recorded before the flag was kept stops the command at once.
  if (shared_->failure) shared_->stop->store(true);
  signal_.emplace(std::move(signal));
  return *shared_->stop;
}

std::optional<IoError> PoolOutput::failure() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->failure;
}

void PoolOutput::ending() {
  std::lock_guard lock(shared_->mutex);
  shared_->ending = true;
}

void PoolOutput::queue_line(OutputStream stream, std::string text) {
  Writer* writer = nullptr;
  {
    std::lock_guard lock(shared_->mutex);
    writer = &shared_->writer_of(stream);
    // While the writer waits for a stream, that stream is what is not taking the lines.
    writer->queue.push(stream, std::move(text), writer->writing.value_or(stream), shared_->ending);
  }
  writer->wake.notify_one();
}

void PoolOutput::finish(std::chrono::milliseconds limit) {
  if (finished_) return;
  finished_ = true;
  if (!threads_[0].joinable() && !threads_[1].joinable()) return;
  ending();
  // Queued after ending(), these partial lines are last lines and are never dropped for room.
  out_buffer_.flush_partial();
  err_buffer_.flush_partial();
  // One deadline for all the writers: the command's end waits no longer, whatever either stream does.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  for (const auto& writer : shared_->writers) {
    if (writer) writer->wake.notify_one();
  }
  const auto settled = [this](bool descriptors_too) {
    for (std::size_t i = 0; i < 2; ++i) {
      const Writer* writer = shared_->writers[i].get();
      if (threads_[i].joinable() && !writer->done && (descriptors_too || !writer->may_block)) return false;
    }
    return true;
  };
  // Every writer gets until the deadline; after it, only writers of stream sinks, which never
  // block, are waited for without limit.
  shared_->written.wait_until(lock, deadline, [&] { return settled(true); });
  shared_->written.wait(lock, [&] { return settled(false); });
  bool done[2] = {};
  for (std::size_t i = 0; i < 2; ++i) done[i] = shared_->writers[i] && shared_->writers[i]->done;
  lock.unlock();
  // A writer held by a stream that takes nothing keeps only what it shares with this object, and
  // ends with the program.
  for (std::size_t i = 0; i < 2; ++i) {
    if (!threads_[i].joinable()) continue;
    if (done[i]) {
      threads_[i].join();
    } else {
      // The detached writer holds its own shared_ptr to Shared, so the destroyed PoolOutput leaves
      // it nothing dangling.
      threads_[i].detach();
    }
  }
}

void PoolOutput::run(const std::shared_ptr<Shared>& shared, Writer& writer) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    // pop returns nothing only once lines and pending counts are both empty, so a closing writer
    // drains all before leaving.
    writer.wake.wait(lock, [&] { return !writer.queue.empty() || shared->closing; });
    std::optional<QueuedLine> line = writer.queue.pop();
    if (!line) break;
    const bool to_out = line->stream == OutputStream::Out;
    // Standard output is gone: its lines have nowhere to go.
    if (to_out && shared->out_failed) continue;
    const Sink sink = to_out ? shared->out : shared->err;
    writer.writing = line->stream;
    // queue_line never waits on a stuck stream; meanwhile writing tells push which stream holds
    // the writer up.
    lock.unlock();
    auto written = write_to(sink, line->stream, written_text(*line));
    lock.lock();
    writer.writing.reset();
    // Standard error has no one to tell of its own failure: its line is lost, and the command
    // goes on.
    if (written.ok() || !to_out) continue;
    // exchange sets the stop flag and returns whether a stop came first; the failure is kept only
    // without a flag or an earlier stop.
    shared->out_failed = true;
    // A stop that came first ends the command as a stop; otherwise this failure stops it.
    if (!shared->stop || !shared->stop->exchange(true)) shared->failure = std::move(written).error();
  }
  writer.done = true;
  shared->written.notify_all();
}

void PoolOutput::LineBuffer::flush_partial() {
  if (!partial_.empty()) owner_.queue_line(stream_, std::exchange(partial_, {}));
}

PoolOutput::LineBuffer::int_type PoolOutput::LineBuffer::overflow(int_type c) {
  // A flush calls overflow with eof; returning non-eof reports success and queues nothing.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

std::streamsize PoolOutput::LineBuffer::xsputn(const char* s, std::streamsize n) {
  std::string_view text(s, static_cast<std::size_t>(n));
  // Each line feed ends a line, queued without it; text after the last feed stays in partial_.
  // Example: "a\nb" queues "a" and keeps "b".
  for (std::size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n')) {
    partial_.append(text.substr(0, feed));
    owner_.queue_line(stream_, std::exchange(partial_, {}));
    text.remove_prefix(feed + 1);
  }
  partial_.append(text);
  return n;
}

}  // namespace vask::miner
