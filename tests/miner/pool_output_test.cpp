// The pool command's output: the queue's order and drop policy with its notices and the last
// lines it never drops, a standard output that takes nothing (the command's writes and its end
// never wait for it), a stream that takes nothing holding up no line of the other where they are
// different files, the order across both kept where they are one file, the end's one limit for
// all the writers, and failed writes: one of standard output stops the command unless a stop came
// first, one of standard error is no failure of the command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/process.h"
#include "miner/pool_output.h"
#include "support/observe.h"
#include "support/pipe.h"

namespace vask::miner {
namespace {

using namespace std::chrono_literals;

constexpr OutputStream kOut = OutputStream::Out;
constexpr OutputStream kErr = OutputStream::Err;

std::string out_notice(std::uint64_t n) {
  return std::to_string(n) + " lines of output were dropped: standard output was not taking them.\n";
}
std::string err_notice(std::uint64_t n) {
  return std::to_string(n) + " lines of output were dropped: standard error was not taking them.\n";
}

// One step of a queue's life: a line queued (held_by: the stream the writer is busy with; last:
// one of the command's last lines), or the writer taking the next line.
struct Step {
  enum Kind { Push, Pop } kind;
  OutputStream stream = kOut;
  std::string text;
  OutputStream held_by = kOut;
  bool last = false;
};
Step push(OutputStream stream, std::string text, OutputStream held_by = kOut) {
  return Step{Step::Push, stream, std::move(text), held_by};
}
Step push_last(OutputStream stream, std::string text, OutputStream held_by = kOut) {
  return Step{Step::Push, stream, std::move(text), held_by, true};
}
const Step kPop{Step::Pop, kOut, "", kOut};

TEST(PoolOutput, QueueKeepsEachStreamsOrderAndNoticesEveryDropWhereItHappened) {
  struct Case {
    const char* name;
    std::size_t capacity;
    std::vector<Step> steps;  // then the writer takes every line that is left
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"no drops: each stream in its order", 3, {push(kOut, "a"), push(kErr, "x"), push(kOut, "b")}, "a\nb\n", "x\n"},
      {"full: the oldest statistics line makes room, and its notice stands in its place",
       3,
       {push(kOut, "Connected"), push(kOut, "MINER STATS 1"), push(kOut, "MINER STATS 2"), push(kOut, "MINER STATS 3")},
       "Connected\n" + out_notice(1) + "MINER STATS 2\nMINER STATS 3\n",
       ""},
      {"drops one after another add up on the line after them",
       3,
       {push(kOut, "MINER STATS 1"), push(kOut, "MINER STATS 2"), push(kOut, "MINER STATS 3"),
        push(kOut, "MINER STATS 4"), push(kOut, "MINER STATS 5")},
       out_notice(2) + "MINER STATS 3\nMINER STATS 4\nMINER STATS 5\n",
       ""},
      {"no statistics line: the new line is dropped, and noticed before the next one that is queued",
       2,
       {push(kOut, "a"), push(kOut, "b"), push(kOut, "c"), kPop, push(kOut, "d")},
       "a\nb\n" + out_notice(1) + "d\n",
       ""},
      {"another stream's line makes room: the notice is alone once nothing of its stream follows",
       2,
       {push(kOut, "MINER STATS 1"), push(kErr, "x"), push(kErr, "y")},
       out_notice(1),
       "x\ny\n"},
      {"the notice names the stream that held the writer up, not the stream that lost lines",
       1,
       {push(kOut, "a"), push(kErr, "x", kOut), push(kErr, "y", kOut), kPop, push(kErr, "z", kErr)},
       "a\n",
       "2 lines of output were dropped: standard output was not taking them.\nz\n"},
      {"standard error's own drops",
       1,
       {push(kErr, "x", kErr), push(kErr, "y", kErr), kPop, push(kErr, "z", kErr)},
       "",
       "x\n" + err_notice(1) + "z\n"},
      {"full without a statistics line: a last line takes the place of the oldest line of its stream",
       2,
       {push(kOut, "a"), push(kOut, "b"), push(kOut, "c"), push_last(kOut, "Pool miner stopped.")},
       out_notice(1) + "b\n" + out_notice(1) + "Pool miner stopped.\n",
       ""},
      {"a last line still makes room with the oldest statistics line first",
       2,
       {push(kOut, "MINER STATS 1"), push(kOut, "a"), push_last(kOut, "Pool miner stopped.")},
       out_notice(1) + "a\nPool miner stopped.\n",
       ""},
      {"one file: the oldest line of the last line's own stream goes, not an older one of the other",
       3,
       {push(kOut, "a"), push(kErr, "x"), push(kOut, "b"), push_last(kErr, "Error: e")},
       "a\nb\n",
       out_notice(1) + "Error: e\n"},
      {"one file, nothing of its stream queued: the oldest line goes, and no last line while there is another",
       2,
       {push(kOut, "a"), push_last(kOut, "Pool miner stopped."), push_last(kErr, "Error: e")},
       out_notice(1) + "Pool miner stopped.\n",
       "Error: e\n"},
  };
  for (const Case& c : cases) {
    LineQueue queue(c.capacity);
    std::string written[2];
    const auto take = [&] {
      auto line = queue.pop();
      if (line) written[static_cast<int>(line->stream)] += written_text(*line);
      return line.has_value();
    };
    for (const Step& step : c.steps) {
      if (step.kind == Step::Push) {
        queue.push(step.stream, step.text, step.held_by, step.last);
      } else {
        ASSERT_TRUE(take()) << c.name;
      }
    }
    while (take()) {}
    EXPECT_TRUE(queue.empty()) << c.name;
    EXPECT_EQ(written[0], c.out) << c.name;
    EXPECT_EQ(written[1], c.err) << c.name;
  }
}

TEST(PoolOutput, StreamsQueueWholeLinesAndFinishWritesTheLastPartialOne) {
  std::ostringstream out;
  std::ostringstream err;
  auto output = PoolOutput::start(PoolOutput::Sink{-1, &out}, PoolOutput::Sink{-1, &err}).value();
  output->out() << "Pool: x\nPayout"
                << ": y" << std::endl;
  output->err() << "VASK_DROPOUT_MINER_WINNER {}\n";
  output->out() << "Pool miner stopped.";
  output->finish();
  EXPECT_EQ(out.str(), "Pool: x\nPayout: y\nPool miner stopped.\n");
  EXPECT_EQ(err.str(), "VASK_DROPOUT_MINER_WINNER {}\n");
}

// Reads the pipe until `last` ends what came out after the filler (at most 10 s).
std::string read_after_filler(test_support::TestPipe& pipe, const std::string& last) {
  std::string text;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!text.ends_with(last) && std::chrono::steady_clock::now() < until) {
    text += pipe.read_available();
    std::this_thread::sleep_for(10ms);
  }
  return text.substr(std::min(text.size(), text.find_first_not_of(test_support::kPipeFiller)));
}

// The command writes far more than the queue holds to a standard output that takes nothing: no
// write waits, the end waits only its limit, and once the pipe is read the writer, left behind,
// writes the line it was on, the notice of the statistics lines dropped, and the newest ones.
TEST(PoolOutput, StandardOutputThatTakesNothingHoldsUpNeitherTheWritesNorTheEnd) {
  test_support::TestPipe pipe;
  ASSERT_TRUE(pipe.fill());
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto output = PoolOutput::start(PoolOutput::Sink{pipe.write_end(), nullptr}, PoolOutput::Sink{null, nullptr}).value();
  output->out() << "Connected to pool at height 11." << std::endl;
  for (int i = 0; i < 100; ++i) output->out() << "MINER STATS | " << i << std::endl;
  output->finish(100ms);

  // Only once the writer wrote its last line may the descriptors go.
  const std::string text = read_after_filler(pipe, "MINER STATS | 99\n");
  // The first line waits in the writer or at the head of the queue; the queue keeps the newest
  // statistics lines, and every other one is counted in the notice before them.
  const std::string first = "Connected to pool at height 11.\n";
  ASSERT_TRUE(text.starts_with(first)) << text;
  const std::size_t notice_end = text.find('\n', first.size()) + 1;
  const int dropped = std::stoi(text.substr(first.size()));
  EXPECT_EQ(text.substr(first.size(), notice_end - first.size()), out_notice(dropped)) << text;
  const int kept = 100 - dropped;
  EXPECT_GE(kept, static_cast<int>(kPoolOutputQueueLines) - 1);
  EXPECT_LE(kept, static_cast<int>(kPoolOutputQueueLines));
  std::string newest;
  for (int i = dropped; i < 100; ++i) newest += "MINER STATS | " + std::to_string(i) + "\n";
  EXPECT_EQ(text.substr(notice_end), newest);
  ::close(null);
}

// A standard output whose reader is gone: the command is stopped and must fail with the
// system's text, unless a stop signal had come first. Standard error goes on.
TEST(PoolOutput, FailedWriteOfStandardOutputStopsTheCommandUnlessAStopCameFirst) {
  reset_inherited_signals();  // a write to the closed pipe is EPIPE, not the end of the test
  struct Case {
    const char* name;
    bool handler_before_the_write;
    bool stop_first;
    bool fails;
  };
  for (const Case c : {Case{"signal handler installed", true, false, true},
                       Case{"failure before the handler was handed over", false, false, true},
                       Case{"a stop came first", true, true, false}}) {
    test_support::TestPipe pipe;
    pipe.close_read();
    std::ostringstream err;
    auto output = PoolOutput::start(PoolOutput::Sink{pipe.write_end(), nullptr}, PoolOutput::Sink{-1, &err}).value();
    auto signal = install_stop_signal_handler().value();
    const auto flag = signal.flag;
    if (c.stop_first) flag->store(true);
    if (c.handler_before_the_write) output->keep_stop_signal(std::move(signal));
    output->out() << "Pool: x" << std::endl;
    output->err() << "after" << std::endl;
    output->out() << "Pool miner stopped." << std::endl;
    output->finish();
    if (!c.handler_before_the_write) output->keep_stop_signal(std::move(signal));
    EXPECT_TRUE(flag->load()) << c.name;
    const auto failure = output->failure();
    EXPECT_EQ(failure.has_value(), c.fails) << c.name;
    if (failure) {
      EXPECT_EQ(failure->message(), "failed to write to standard output: Broken pipe (os error 32)");
    }
    EXPECT_EQ(err.str(), "after\n") << c.name;
  }
}

// Whether a thread of this process sits in write(2) on `fd`, or comes to within 10 s: a writer
// that holds a line the descriptor does not take.
bool writing_on(int fd) {
  return test_support::within(10s, [fd] { return test_support::waits_in_write(::getpid(), fd); });
}

// Where the two streams are different files, a stream that takes nothing holds up no line of the
// other, its last line included: the other's lines come while it is held, and its last one is
// there once finish returns. The stream that takes nothing keeps its own queue, drops and notice
// naming itself, and its last line, which pushed out the oldest line queued before it.
TEST(PoolOutput, StreamThatTakesNothingHoldsUpNoLineOfTheOtherFile) {
  for (const OutputStream stuck : {kOut, kErr}) {
    const bool out_stuck = stuck == kOut;
    SCOPED_TRACE(out_stuck ? "standard output takes nothing" : "standard error takes nothing");
    test_support::TestPipe held;
    ASSERT_TRUE(held.fill());
    test_support::TestPipe taking;
    const PoolOutput::Sink held_sink{held.write_end(), nullptr};
    const PoolOutput::Sink taking_sink{taking.write_end(), nullptr};
    auto output = PoolOutput::start(out_stuck ? held_sink : taking_sink, out_stuck ? taking_sink : held_sink).value();
    std::ostream& held_stream = out_stuck ? output->out() : output->err();
    std::ostream& taking_stream = out_stuck ? output->err() : output->out();
    const std::string held_last = out_stuck ? "Pool miner stopped." : "Error: the worker ended";
    const std::string taking_last = out_stuck ? "Error: the worker ended" : "Pool miner stopped.";
    const auto notice = out_stuck ? out_notice : err_notice;

    // The held stream's writer takes its first line and waits in the write; then far more lines
    // than its queue holds. The other stream gets fewer, so that its writer may fall behind.
    held_stream << "held 0" << std::endl;
    ASSERT_TRUE(writing_on(held.write_end()));
    constexpr int kLines = 100;
    constexpr int kTakenLines = static_cast<int>(kPoolOutputQueueLines) / 2;
    std::string taken;
    for (int i = 1; i < kLines; ++i) {
      held_stream << "held " << i << std::endl;
      if (i > kTakenLines) continue;
      taking_stream << "taken " << i << std::endl;
      taken += "taken " + std::to_string(i) + "\n";
    }
    std::string text;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (text != taken && std::chrono::steady_clock::now() < until) {
      text += taking.read_available();
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(text, taken) << "held up by the stream that takes nothing";

    output->ending();
    held_stream << held_last << std::endl;
    taking_stream << taking_last << std::endl;
    output->finish();
    text += taking.read_available();
    EXPECT_EQ(text, taken + taking_last + "\n");

    // Read now: the writer left behind writes the line it held, then the queue: the last line
    // pushed out the oldest line queued ("held 1"), and the lines that found the queue full
    // before it are noticed where they are missing, just before it.
    constexpr int kQueued = static_cast<int>(kPoolOutputQueueLines);
    std::string expected = "held 0\n" + notice(1);
    for (int i = 2; i <= kQueued; ++i) expected += "held " + std::to_string(i) + "\n";
    expected += notice(kLines - 1 - kQueued) + held_last + "\n";
    EXPECT_EQ(read_after_filler(held, held_last + "\n"), expected);
  }
}

// Where both streams are one file (`2>&1`: the same descriptor, or a copy of it), one writer
// keeps the order of their lines across the two, also once the file took nothing for a while.
TEST(PoolOutput, StreamsOfOneFileKeepTheirOrderAcrossTheTwo) {
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "a copy of the descriptor" : "the same descriptor");
    test_support::TestPipe pipe;
    ASSERT_TRUE(pipe.fill());
    const int err_fd = copy ? ::fcntl(pipe.write_end(), F_DUPFD_CLOEXEC, 0) : pipe.write_end();
    ASSERT_GE(err_fd, 0);
    // Room for every line: no drop may account for a line missing.
    auto output =
        PoolOutput::start(PoolOutput::Sink{pipe.write_end(), nullptr}, PoolOutput::Sink{err_fd, nullptr}, 1000).value();
    std::string expected;
    for (int i = 0; i < 200; ++i) {
      output->out() << "MINER STATS | " << i << std::endl;
      output->err() << "warning " << i << std::endl;
      expected += "MINER STATS | " + std::to_string(i) + "\nwarning " + std::to_string(i) + "\n";
    }
    output->ending();
    output->out() << "Pool miner stopped." << std::endl;
    output->err() << "Error: x" << std::endl;
    expected += "Pool miner stopped.\nError: x\n";
    const std::string text = read_after_filler(pipe, "Error: x\n");
    output->finish();
    EXPECT_EQ(text, expected);
    if (copy) ::close(err_fd);
  }
}

// The end waits at most its limit in all, whatever the streams do: with both taking nothing, one
// deadline for the two writers, not one each. Once read, the writers left behind write their lines.
TEST(PoolOutput, FinishWaitsAtMostItsLimitInAllWhenNeitherStreamTakesAnything) {
  test_support::TestPipe out;
  test_support::TestPipe err;
  ASSERT_TRUE(out.fill());
  ASSERT_TRUE(err.fill());
  auto output =
      PoolOutput::start(PoolOutput::Sink{out.write_end(), nullptr}, PoolOutput::Sink{err.write_end(), nullptr}).value();
  output->out() << "Connected to pool at height 11." << std::endl;
  output->err() << "warning" << std::endl;
  output->ending();
  output->out() << "Pool miner stopped." << std::endl;
  output->err() << "Error: x" << std::endl;
  constexpr auto kLimit = 2s;
  const auto started = std::chrono::steady_clock::now();
  output->finish(kLimit);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, kLimit);
  EXPECT_LT(waited, 2 * kLimit) << "the writers' waits added up";
  EXPECT_EQ(read_after_filler(out, "Pool miner stopped.\n"), "Connected to pool at height 11.\nPool miner stopped.\n");
  EXPECT_EQ(read_after_filler(err, "Error: x\n"), "warning\nError: x\n");
}

// Standard error has no one to tell of its own failure: a failed write of it neither stops the
// command nor fails it, and standard output goes on to its last line.
TEST(PoolOutput, FailedWriteOfStandardErrorIsNoFailureOfTheCommand) {
  reset_inherited_signals();  // a write to the closed pipe is EPIPE, not the end of the test
  test_support::TestPipe err;
  err.close_read();
  test_support::TestPipe out;
  auto output =
      PoolOutput::start(PoolOutput::Sink{out.write_end(), nullptr}, PoolOutput::Sink{err.write_end(), nullptr}).value();
  auto signal = install_stop_signal_handler().value();
  const auto flag = signal.flag;
  output->keep_stop_signal(std::move(signal));
  output->err() << "NVIDIA telemetry unavailable" << std::endl;
  output->out() << "MINER STATS | 1" << std::endl;
  output->ending();
  output->out() << "Pool miner stopped." << std::endl;
  output->err() << "Error: x" << std::endl;
  output->finish();
  EXPECT_FALSE(flag->load());
  EXPECT_FALSE(output->failure().has_value()) << output->failure()->message();
  EXPECT_EQ(out.read_available(), "MINER STATS | 1\nPool miner stopped.\n");
}

}  // namespace
}  // namespace vask::miner
