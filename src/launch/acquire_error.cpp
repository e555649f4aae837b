/*
 * Maps each AcquireErrorKind to its identifier and fixed message through a table indexed by the
 * kind's numeric value, and builds the errors. make serves every variant without a cause. process
 * and publication wrap an IoError, which becomes both the message field "0" and the held source,
 * so that the name form shows it and system_cause can return it.
 */
#include "launch/acquire_error.h"

namespace vask::launch {
namespace {

// Row order must follow AcquireErrorKind, because the constructor indexes this table by the kind's
// number: Timeout, the sixth enumerator, picks the sixth row.
constexpr VariantRow kRows[] = {
    {"Cancelled", "launch preparation was cancelled"},
    {"RuntimePath", "runtime path must be absolute and point to the packaged node or miner"},
    {"RuntimeIdentity", "the runtime did not report a valid pinned mainnet launch identity"},
    {"Process", "launch helper process could not start or finish"},
    {"ProcessFailed", "launch helper process failed"},
    {"Timeout", "launch helper process exceeded its time limit"},
    {"Oversized", "launch response exceeded its byte limit"},
    {"InvalidExisting", "existing launch beacon failed verification; the file has been preserved"},
    {"Unavailable", "none of the relays returned the valid pinned launch round; retry when it is available"},
    {"BeforeLaunch", "mainnet opens at 2026-10-03T17:00:00Z (noon US Central); use --wait to stay ready"},
    {"Publication", "launch beacon publication failed"},
    {"Clock", "system time is before the Unix epoch"},
};
// Clock is the last enumerator, so adding or removing a kind without its row stops the build here.
static_assert(std::size(kRows) == static_cast<std::size_t>(AcquireErrorKind::Clock) + 1);

}  // namespace

AcquireError::AcquireError(AcquireErrorKind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held)
    : FieldError(kRows[static_cast<std::size_t>(kind)], std::move(fields), rule, std::move(held)), kind_(kind) {}

AcquireError AcquireError::make(AcquireErrorKind kind) {
  // These two kinds are refused here because their name form depends on the cause field that only
  // process and publication add.
  if (kind == AcquireErrorKind::Process || kind == AcquireErrorKind::Publication) {
    fatal("AcquireError::Process and ::Publication need their cause");
  }
  return AcquireError(kind, {}, SourceRule::None, nullptr);
}

AcquireError AcquireError::process(IoError cause) {
  std::vector<Field> fields{error_message_field("0", cause)};
  return AcquireError(AcquireErrorKind::Process, std::move(fields), SourceRule::Held, share_error(std::move(cause)));
}

AcquireError AcquireError::publication(IoError cause) {
  std::vector<Field> fields{error_message_field("0", cause)};
  return AcquireError(AcquireErrorKind::Publication, std::move(fields), SourceRule::Held,
                      share_error(std::move(cause)));
}

}  // namespace vask::launch
