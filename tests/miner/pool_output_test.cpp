// The pool command's output: the queue's order and drop policy with its notices, a standard
// output that takes nothing (the command's writes and its end never wait for it), and a failed
// write of standard output, which stops the command unless a stop came first.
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

// One step of a queue's life: a line queued (held_by: the stream the writer is busy with), or the
// writer taking the next line.
struct Step {
  enum Kind { Push, Pop } kind;
  OutputStream stream = kOut;
  std::string text;
  OutputStream held_by = kOut;
};
Step push(OutputStream stream, std::string text, OutputStream held_by = kOut) {
  return Step{Step::Push, stream, std::move(text), held_by};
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
        queue.push(step.stream, step.text, step.held_by);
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

}  // namespace
}  // namespace vask::miner
