// CommandError: how a miner command fails. A failure is a message with an optional chain of
// causes; each layer adds the step that failed in front of what went wrong below it, and the
// program prints the chain with the common report printer.
#pragma once

#include <string>
#include <string_view>

#include "common/error_fields.h"
#include "common/result.h"

namespace vask::miner {

enum class CommandErrorKind {
  Message,  // a fixed text of the command layer, no cause
  Context,  // the step that failed, with what went wrong as its cause
  Wrapped,  // another module's error, shown unchanged with its own causes
};

class CommandError final : public FieldError {
 public:
  static CommandError plain(std::string text);
  // Wraps `cause` under the context text (add_context).
  template <class E>
  static CommandError context(std::string text, E cause) {
    return context_shared(std::move(text), share_error(std::move(cause)));
  }
  static CommandError context_shared(std::string text, ErrorPtr cause);
  template <class E>
  static CommandError wrap(E error) {
    return wrap_shared(share_error(std::move(error)));
  }
  static CommandError wrap_shared(ErrorPtr error);

  CommandErrorKind kind() const { return kind_; }

 private:
  CommandError(CommandErrorKind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held);
  CommandErrorKind kind_;
};

template <class T>
using CommandResult = Result<T, CommandError>;

// The context texts the command layer puts in front of a failed step's cause.
namespace context {
// Output publication (after the temporary file is written, synced and read back).
std::string retain_publishable(std::string_view label);
std::string identify_publishable(std::string_view label);
std::string publish(std::string_view label, std::string_view path);
std::string reopen_published(std::string_view label, std::string_view path);
std::string retain_published(std::string_view label);
std::string identify_published(std::string_view label);
// Template commands: reading the frozen template file.
std::string parse(std::string_view template_path);
// The pool command's GPU lock.
std::string create_gpu_lock_directory(std::string_view directory);
std::string open_gpu_lock(std::string_view lock_path);
std::string gpu_already_assigned(std::string_view gpu_uuid);
}  // namespace context

}  // namespace vask::miner
