#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/result.h"
#include "support/observe.h"
#include "support/pipe.h"

namespace vask {
namespace {

// A free-form error type for exercising Result and the chain printer (module error types are
// built with common/error_fields.h).
template <class Kind>
class TypedError : public Error {
 public:
  TypedError(Kind kind, std::string message, std::string debug, ErrorPtr source = nullptr)
      : kind_(kind), message_(std::move(message)), debug_(std::move(debug)), source_(std::move(source)) {}
  Kind kind() const { return kind_; }
  std::string message() const override { return message_; }
  std::string debug() const override { return debug_; }
  const Error* source() const override { return source_.get(); }

 private:
  Kind kind_;
  std::string message_;
  std::string debug_;
  ErrorPtr source_;
};

enum class InnerKind { Bad };
enum class OuterKind { Wrapped, Plain };
using InnerError = TypedError<InnerKind>;
using OuterError = TypedError<OuterKind>;

Result<int, InnerError> parse_digit(char c) {
  if (c < '0' || c > '9') return Err{InnerError(InnerKind::Bad, std::string("bad digit ") + c, "Bad")};
  return c - '0';
}

Result<int, OuterError> sum_two(const std::string& s) {
  auto wrap = [](InnerError e) {
    return OuterError(OuterKind::Wrapped, "could not read the sum", "Wrapped(" + e.debug() + ")", share_error(e));
  };
  int a = VASK_TRY_MAP(parse_digit(s.at(0)), wrap);
  int b = VASK_TRY_MAP(parse_digit(s.at(1)), wrap);
  return a + b;
}

Result<void, InnerError> check(char c) {
  VASK_TRY(parse_digit(c));
  return ok_void;
}

TEST(Result, PropagatesFirstFailureAndValues) {
  auto good = sum_two("47");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 11);

  auto bad = sum_two("4x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), OuterKind::Wrapped);
  EXPECT_EQ(bad.error().debug(), "Wrapped(Bad)");
  ASSERT_NE(bad.error().source(), nullptr);
  EXPECT_EQ(bad.error().source()->message(), "bad digit x");
}

TEST(Result, VoidResults) {
  EXPECT_TRUE(check('3').ok());
  auto r = check('z');
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "bad digit z");
}

TEST(ErrorChain, RendersAllCauses) {
  auto root = InnerError(InnerKind::Bad, "root cause", "Bad");
  auto mid = OuterError(OuterKind::Wrapped, "middle", "Wrapped", share_error(root));
  auto top = OuterError(OuterKind::Wrapped, "top", "Wrapped", share_error(mid));
  EXPECT_EQ(format_chain(top), "top: middle: root cause");
  EXPECT_EQ(format_chain(top, " <- "), "top <- middle <- root cause");
  EXPECT_EQ(format_report(top), "Error: top\n\nCaused by:\n    0: middle\n    1: root cause");
  EXPECT_EQ(format_report(root), "Error: root cause");
}

TEST(ResultDeath, AccessingTheWrongSideIsFatal) {
  Result<int, InnerError> failed = Err{InnerError(InnerKind::Bad, "m", "Bad")};
  EXPECT_DEATH((void)failed.value(), "fatal: value\\(\\) of a failed Result");
  Result<int, InnerError> good = 1;
  EXPECT_DEATH((void)good.error(), "fatal: error\\(\\) of a successful Result");
}

// Waits for a forked child to end, calling `read` meanwhile and once more after. A child that
// has not ended within the tests' bound for an event (a write that never finds room, say) is
// killed there: nullopt then, for the test to fail with its message.
std::optional<int> await_end(pid_t pid, const std::function<void()>& read) {
  int status = 0;
  const bool ended = test_support::within(test_support::kEventWait, [&] {
    read();
    return ::waitpid(pid, &status, WNOHANG) != 0;
  });
  if (!ended) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }
  read();
  return ended ? std::optional<int>(status) : std::nullopt;
}

// The fatal message reaches a standard error left non-blocking that takes nothing for now (a
// full pipe whose reader is slow): it is waited for, not dropped, before the program aborts.
TEST(ResultDeath, FatalMessageWaitsForAStandardErrorLeftNonBlocking) {
  test_support::TestPipe pipe;
  ASSERT_TRUE(pipe.fill());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::dup2(pipe.write_end(), STDERR_FILENO) != STDERR_FILENO) ::_exit(1);
    if (::fcntl(STDERR_FILENO, F_SETFL, ::fcntl(STDERR_FILENO, F_GETFL) | O_NONBLOCK) != 0) ::_exit(1);
    fatal("a broken invariant");
  }
  pipe.close_write();
  // Read only once the child waits for room, or has ended without waiting.
  EXPECT_TRUE(test_support::within(test_support::kGoneWait,
                                   [pid] { return test_support::waits_in_poll(pid) || !test_support::running(pid); }));
  std::string text;
  const std::optional<int> status = await_end(pid, [&] { text += pipe.read_available(); });
  text.erase(0, text.find_first_not_of(test_support::kPipeFiller));
  ASSERT_TRUE(status) << "the child did not end within " << test_support::kEventWait.count()
                      << " ms of the pipe being read; past the filler it wrote: \"" << text << "\"";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << *status;
  EXPECT_EQ(text, "fatal: a broken invariant\n");
}

// The fatal line goes out in one write: on a standard error shared with another program (the
// miner's is its worker's too) no other line lands inside it. A pipe in packet mode shows the
// writes one by one.
TEST(ResultDeath, FatalMessageIsOneWrite) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_DIRECT | O_NONBLOCK), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::dup2(fds[1], STDERR_FILENO) != STDERR_FILENO) ::_exit(1);
    if (::fcntl(STDERR_FILENO, F_SETFL, ::fcntl(STDERR_FILENO, F_GETFL) & ~O_NONBLOCK) != 0) ::_exit(1);
    fatal("a broken invariant");
  }
  ::close(fds[1]);
  std::vector<std::string> writes;
  const std::optional<int> status = await_end(pid, [&] {
    char packet[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], packet, sizeof packet)) > 0) writes.emplace_back(packet, static_cast<std::size_t>(n));
  });
  ::close(fds[0]);
  ASSERT_TRUE(status) << "the child did not end within " << test_support::kEventWait.count() << " ms";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << *status;
  EXPECT_EQ(writes, std::vector<std::string>{"fatal: a broken invariant\n"});
}

}  // namespace
}  // namespace vask
