#include <gtest/gtest.h>

#include <string>

#include "common/error.h"
#include "common/result.h"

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

}  // namespace
}  // namespace vask
