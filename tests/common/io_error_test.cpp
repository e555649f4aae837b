/*
 * Checks how IoError turns an errno, optional context text or a fixed kind and message into its
 * display text, its debug text and its kind. It also checks how is_closed and is_timeout sort
 * socket-layer errors. Each test builds its errors directly, so no system call is made.
 */
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "common/io_error.h"

namespace vask {
namespace {

TEST(IoError, BareErrnoReadsAsTheSystemTextAndCode) {
  // A bare errno has no context and no source, so message() is the system text followed by the
  // code in parentheses.
  IoError e(ENOENT);
  EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.debug(), "Os { code: 2, message: \"No such file or directory\" }");
  EXPECT_EQ(e.kind(), IoErrorKind::NotFound);
  EXPECT_EQ(e.sys_errno(), ENOENT);
  EXPECT_EQ(e.source(), nullptr);
}

TEST(IoError, ContextPrecedesTheSystemText) {
  // With context, message() puts the context and a colon before the system text, and debug()
  // switches from the Os form to the Custom form carrying that whole message.
  IoError e(EACCES, "create /srv/x.tmp");
  EXPECT_EQ(e.message(), "create /srv/x.tmp: Permission denied (os error 13)");
  EXPECT_EQ(e.debug(),
            "Custom { kind: PermissionDenied, error: \"create /srv/x.tmp: Permission denied (os error 13)\" }");
  EXPECT_EQ(e.context(), "create /srv/x.tmp");
  EXPECT_EQ(e.text(), "Permission denied");
  EXPECT_EQ(IoError(ENOENT).with_context("open /a").message(), "open /a: No such file or directory (os error 2)");
}

TEST(IoError, FixedTextWithoutErrno) {
  auto e = IoError::fixed(IoErrorKind::WriteZero, "peer socket wrote zero bytes");
  EXPECT_EQ(e.message(), "peer socket wrote zero bytes");
  EXPECT_EQ(e.debug(), "Custom { kind: WriteZero, error: \"peer socket wrote zero bytes\" }");
  EXPECT_EQ(e.sys_errno(), 0);
  auto t = IoError::fixed(IoErrorKind::TimedOut, "no answer within 30 s", "wait for the pool");
  EXPECT_EQ(t.message(), "wait for the pool: no answer within 30 s");
  EXPECT_TRUE(t.is_timeout());
  EXPECT_FALSE(t.is_closed());
}

TEST(IoError, SocketLayerClassification) {
  // Resets, aborts, not-connected and broken pipes count as closed and never as timeouts;
  // UnexpectedEof built with fixed() counts as closed as well.
  for (int closed : {ECONNRESET, ECONNABORTED, ENOTCONN, EPIPE}) {
    EXPECT_TRUE(IoError(closed).is_closed()) << closed;
    EXPECT_FALSE(IoError(closed).is_timeout()) << closed;
  }
  EXPECT_TRUE(IoError::fixed(IoErrorKind::UnexpectedEof, "peer closed the connection early").is_closed());
  for (int slow : {EAGAIN, EWOULDBLOCK, ETIMEDOUT}) {
    EXPECT_TRUE(IoError(slow).is_timeout()) << slow;
    EXPECT_FALSE(IoError(slow).is_closed()) << slow;
  }
  // EINTR and ECONNREFUSED are neither closed nor timeout, and ECHILD, which has no named kind,
  // falls back to Other.
  for (int other : {ENOENT, EACCES, EINTR, ECONNREFUSED, ECHILD}) {
    EXPECT_FALSE(IoError(other).is_closed()) << other;
    EXPECT_FALSE(IoError(other).is_timeout()) << other;
  }
  EXPECT_EQ(IoError(ECHILD).kind(), IoErrorKind::Other);
  EXPECT_EQ(io_error_kind_name(IoErrorKind::BrokenPipe), "BrokenPipe");
}

// A value with no system text still yields a message, with the number inside the text and again
// after it.
TEST(IoError, UnknownErrnoValues) { EXPECT_EQ(IoError(4095).message(), "Unknown error 4095 (os error 4095)"); }

}  // namespace
}  // namespace vask
