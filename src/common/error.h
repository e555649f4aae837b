// The common shape of every module's error type and the chain printer.
// See common/result.h for the convention; error types are built with common/error_fields.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vask {

class Error {
 public:
  virtual ~Error() = default;
  // The fixed English message of the variant, with its numbers and paths formatted in.
  virtual std::string message() const = 0;
  // The debug form: "Name", "Name(inner)" or "Name { field: value }".
  virtual std::string debug() const = 0;
  // The wrapped cause, if any.
  virtual const Error* source() const { return nullptr; }
};

using ErrorPtr = std::shared_ptr<const Error>;

// Copies an error into a shared pointer so it can be kept as another error's cause.
template <class E>
ErrorPtr share_error(E e) {
  return std::make_shared<const E>(std::move(e));
}

// Renders the error and its causes: "outer: cause: root" (separator configurable).
std::string format_chain(const Error& error, std::string_view separator = ": ");

// The report vask-miner and the GPU prover print for a failure: "Error: " and the message;
// then, when there are causes, a blank line, "Caused by:" and one line per cause indented by four
// spaces. With two or more causes each cause starts with its number from 0, ": " and a space:
//   "Error: outer\n\nCaused by:\n    0: cause\n    1: root"
// with one cause it has no number: "Error: outer\n\nCaused by:\n    root". A cause's message of
// several lines keeps its further lines indented under its first ("    0: a\n       b").
std::string format_report(const Error& error);

// Ends the process for a broken invariant: prints "fatal: <message>" to standard error and aborts.
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace vask
