/*
 * Builds the three kinds of CommandError and the fixed context texts the command layer puts before
 * a failed step's cause. Each factory packs its text and any cause into named fields, then passes
 * the kind's row, a source rule and the held error to FieldError.
 */
#include "miner/command_error.h"

#include <fmt/format.h>

namespace vask::miner {
namespace {

// Indexed by CommandErrorKind, so the rows must stay in the enum's order: Message, Context,
// Wrapped. The static_assert below stops the build if the row count and the enum's size differ.
constexpr VariantRow kRows[] = {
    {"Message", "{0}"},
    {"Context", "{0}"},
    {"Wrapped", ""},
};
static_assert(std::size(kRows) == static_cast<std::size_t>(CommandErrorKind::Wrapped) + 1);

}  // namespace

CommandError::CommandError(CommandErrorKind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held)
    : FieldError(kRows[static_cast<std::size_t>(kind)], std::move(fields), rule, std::move(held)), kind_(kind) {}

CommandError CommandError::plain(std::string text) {
  std::vector<Field> fields{text_field("0", std::move(text))};
  return CommandError(CommandErrorKind::Message, std::move(fields), SourceRule::None, nullptr);
}

// A null cause goes to fatal rather than producing an error value. The cause is both recorded as
// the "source" field and kept as the held error.
CommandError CommandError::context_shared(std::string text, ErrorPtr cause) {
  if (!cause) fatal("CommandError::context needs its cause");
  std::vector<Field> fields{text_field("0", std::move(text)), error_field("source", *cause)};
  return CommandError(CommandErrorKind::Context, std::move(fields), SourceRule::Held, std::move(cause));
}

// As with context, a null error goes to fatal. Here the error fills field "0" and is held under
// HeldSource rather than Held.
CommandError CommandError::wrap_shared(ErrorPtr error) {
  if (!error) fatal("CommandError::wrap needs an error");
  std::vector<Field> fields{error_field("0", *error)};
  return CommandError(CommandErrorKind::Wrapped, std::move(fields), SourceRule::HeldSource, std::move(error));
}

namespace context {
// Each text inserts the label and path verbatim, with no quoting or escaping.
std::string retain_publishable(std::string_view label) {
  return fmt::format("failed to retain publishable {} handle", label);
}
std::string identify_publishable(std::string_view label) {
  return fmt::format("failed to identify publishable {}", label);
}
std::string publish(std::string_view label, std::string_view path) {
  return fmt::format("failed to publish {} {}", label, path);
}
std::string reopen_published(std::string_view label, std::string_view path) {
  return fmt::format("failed to reopen published {} {}", label, path);
}
std::string retain_published(std::string_view label) {
  return fmt::format("failed to retain published {} handle", label);
}
std::string identify_published(std::string_view label) { return fmt::format("failed to identify published {}", label); }
std::string parse(std::string_view template_path) { return fmt::format("failed to parse {}", template_path); }
std::string create_gpu_lock_directory(std::string_view directory) {
  return fmt::format("create GPU process lock directory {}", directory);
}
std::string open_gpu_lock(std::string_view lock_path) { return fmt::format("open GPU lock {}", lock_path); }
std::string gpu_already_assigned(std::string_view gpu_uuid) {
  return fmt::format("GPU {} is already assigned to another pool miner process", gpu_uuid);
}
}  // namespace context

}  // namespace vask::miner
