// The failure report that vask-miner and the GPU prover print: causes numbered only when there are
// two or more, further lines of a cause indented under its first.
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/error.h"

namespace vask {
namespace {

// Minimal Error with a message and an optional cause; source() exposes the cause so that
// format_report can walk the chain.
class ChainLink final : public Error {
 public:
  ChainLink(std::string message, ErrorPtr cause = nullptr) : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string message() const override { return message_; }
  std::string debug() const override { return "ChainLink"; }
  const Error* source() const override { return cause_.get(); }

 private:
  std::string message_;
  ErrorPtr cause_;
};

// The top error with these causes, outermost first.
ChainLink chain(std::string top, const std::vector<std::string>& causes) {
  ErrorPtr cause;
  // Built from the innermost cause outward. For {"middle", "root cause"}, root cause is made
  // first, middle wraps it, and top wraps middle.
  for (auto it = causes.rbegin(); it != causes.rend(); ++it) cause = std::make_shared<const ChainLink>(*it, cause);
  return ChainLink(std::move(top), cause);
}

TEST(ErrorReport, NoCauseIsTheMessageAlone) {
  // Without causes, the report has no Caused by section.
  EXPECT_EQ(format_report(chain("failed to parse /x", {})), "Error: failed to parse /x");
}

// A single cause is indented four spaces and has no index.
TEST(ErrorReport, OneCauseIsNotNumbered) {
  EXPECT_EQ(format_report(chain("failed to parse /x", {"expected value at line 1 column 1"})),
            "Error: failed to parse /x\n"
            "\n"
            "Caused by:\n"
            "    expected value at line 1 column 1");
}

TEST(ErrorReport, TwoCausesAreNumberedFromZero) {
  EXPECT_EQ(format_report(chain("top", {"middle", "root cause"})),
            "Error: top\n"
            "\n"
            "Caused by:\n"
            "    0: middle\n"
            "    1: root cause");
}

// Continuation lines line up with the text after the index: seven spaces when the index is one
// digit, four when there is no index.
TEST(ErrorReport, FurtherLinesOfACauseStayUnderItsFirst) {
  EXPECT_EQ(format_report(chain("top", {"first line\nsecond line"})),
            "Error: top\n"
            "\n"
            "Caused by:\n"
            "    first line\n"
            "    second line");
  EXPECT_EQ(format_report(chain("top", {"first line\nsecond line", "root"})),
            "Error: top\n"
            "\n"
            "Caused by:\n"
            "    0: first line\n"
            "       second line\n"
            "    1: root");
}

// With eleven causes the last index has two digits, and its continuation line is indented eight
// spaces to stay under its text.
TEST(ErrorReport, TwoDigitNumbersKeepTheIndentation) {
  std::vector<std::string> causes;
  for (int i = 0; i < 11; ++i) causes.push_back(fmt::format("c{}", i));
  causes.back() = "last\nline";
  const std::string report = format_report(chain("top", causes));
  EXPECT_TRUE(report.ends_with("\n    9: c9\n    10: last\n        line")) << report;
}

}  // namespace
}  // namespace vask
