#include "miner/pool_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/descriptor_output.h"
#include "common/signal_thread.h"

namespace vask::miner {

namespace {

std::size_t index_of(OutputStream stream) { return static_cast<std::size_t>(stream); }

// Writes one line's text to its sink; the error is a failure of that stream.
Result<void, IoError> write_to(const PoolOutput::Sink& sink, std::string_view text) {
  if (sink.fd >= 0) {
    auto written = write_all(sink.fd, text);
    if (!written.ok()) return Err{standard_output_failure(written.error())};
    return ok_void;
  }
  sink.stream->write(text.data(), static_cast<std::streamsize>(text.size()));
  sink.stream->flush();
  if (!*sink.stream) return Err{standard_output_failure(*sink.stream)};
  return ok_void;
}

}  // namespace

std::string dropped_lines_notice(OutputStream held_by, std::uint64_t count) {
  return fmt::format("{} lines of output were dropped: {} was not taking them.", count,
                     held_by == OutputStream::Out ? "standard output" : "standard error");
}

void LineQueue::push(OutputStream stream, std::string text, OutputStream held_by) {
  if (lines_.size() >= capacity_) {
    const auto oldest = std::find_if(lines_.begin(), lines_.end(), [](const QueuedLine& line) {
      return !line.notice_only && line.text.starts_with(kStatisticsLinePrefix);
    });
    if (oldest == lines_.end()) {
      pending_[index_of(stream)].add(1, held_by);
      return;
    }
    const std::size_t at = static_cast<std::size_t>(oldest - lines_.begin());
    DroppedLines dropped = oldest->dropped_before;
    dropped.add(1, held_by);
    const OutputStream dropped_stream = oldest->stream;
    lines_.erase(oldest);
    count_dropped(dropped_stream, at, dropped);
  }
  lines_.push_back(QueuedLine{stream, std::move(text), std::exchange(pending_[index_of(stream)], {})});
}

void LineQueue::count_dropped(OutputStream stream, std::size_t from, const DroppedLines& dropped) {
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
  if (const auto fd = descriptor_of(stream)) {
    // Whatever the stream still holds goes first.
    stream.flush();
    return Sink{*fd, nullptr};
  }
  return Sink{-1, &stream};
}

PoolOutput::PoolOutput(Sink out, Sink err)
    : shared_(std::make_shared<Shared>()),
      out_buffer_(*this, OutputStream::Out),
      err_buffer_(*this, OutputStream::Err),
      out_(&out_buffer_),
      err_(&err_buffer_) {
  shared_->out = out;
  shared_->err = err;
}

Result<std::unique_ptr<PoolOutput>, IoError> PoolOutput::start(Sink out, Sink err) {
  std::unique_ptr<PoolOutput> output(new PoolOutput(out, err));
  try {
    output->thread_ = std::thread([shared = output->shared_] { run(shared); });
  } catch (const std::system_error& e) {
    return Err{IoError(e.code().value(), "start the output thread")};
  }
  return output;
}

PoolOutput::~PoolOutput() { finish(); }

const std::atomic<bool>& PoolOutput::keep_stop_signal(StopSignal signal) {
  std::lock_guard lock(shared_->mutex);
  shared_->stop = signal.flag;
  if (shared_->failure) shared_->stop->store(true);
  signal_.emplace(std::move(signal));
  return *shared_->stop;
}

std::optional<IoError> PoolOutput::failure() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->failure;
}

void PoolOutput::queue_line(OutputStream stream, std::string text) {
  {
    std::lock_guard lock(shared_->mutex);
    // While the writer waits for a stream, that stream is what is not taking the lines.
    shared_->queue.push(stream, std::move(text), shared_->writing.value_or(stream));
  }
  shared_->wake.notify_one();
}

void PoolOutput::finish(std::chrono::milliseconds limit) {
  if (finished_) return;
  finished_ = true;
  if (!thread_.joinable()) return;
  out_buffer_.flush_partial();
  err_buffer_.flush_partial();
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  shared_->wake.notify_one();
  const auto written = [this] { return shared_->done; };
  if (shared_->out.fd >= 0 && shared_->err.fd >= 0) {
    shared_->written.wait_for(lock, limit, written);
  } else {
    shared_->written.wait(lock, written);
  }
  const bool done = shared_->done;
  lock.unlock();
  // A writer held by a stream that takes nothing keeps only what it shares with this object, and
  // ends with the program.
  if (done) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void PoolOutput::run(const std::shared_ptr<Shared>& shared) {
  // The stop signals belong to the signal thread, whatever mask this thread was started with.
  (void)block_termination_signals();
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->wake.wait(lock, [&] { return !shared->queue.empty() || shared->closing; });
    std::optional<QueuedLine> line = shared->queue.pop();
    if (!line) break;
    const bool to_out = line->stream == OutputStream::Out;
    // Standard output is gone: its lines have nowhere to go.
    if (to_out && shared->out_failed) continue;
    const Sink sink = to_out ? shared->out : shared->err;
    shared->writing = line->stream;
    lock.unlock();
    auto written = write_to(sink, written_text(*line));
    lock.lock();
    shared->writing.reset();
    // Standard error has no one to tell of its own failure; its lines are lost.
    if (written.ok() || !to_out) continue;
    shared->out_failed = true;
    // A stop that came first ends the command as a stop; otherwise this failure stops it.
    if (!shared->stop || !shared->stop->exchange(true)) shared->failure = std::move(written).error();
  }
  shared->done = true;
  shared->written.notify_all();
}

void PoolOutput::LineBuffer::flush_partial() {
  if (!partial_.empty()) owner_.queue_line(stream_, std::exchange(partial_, {}));
}

PoolOutput::LineBuffer::int_type PoolOutput::LineBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

std::streamsize PoolOutput::LineBuffer::xsputn(const char* s, std::streamsize n) {
  std::string_view text(s, static_cast<std::size_t>(n));
  for (std::size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n')) {
    partial_.append(text.substr(0, feed));
    owner_.queue_line(stream_, std::exchange(partial_, {}));
    text.remove_prefix(feed + 1);
  }
  partial_.append(text);
  return n;
}

}  // namespace vask::miner
