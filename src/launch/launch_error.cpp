/*
 * Builds LaunchError values. Each variant takes its identifier and fixed message from one row of a
 * table indexed by the variant's number, so the table order must match the LaunchErrorKind order.
 * InvalidDocument alone carries the JSON reader's error, both as its single field and as the held
 * source. Every other variant is built without fields or source.
 */
#include "launch/launch_error.h"

namespace vask::launch {
namespace {

constexpr VariantRow kRows[] = {
    {"DocumentTooLarge", "launch beacon document exceeds its 4096-byte bound"},
    {"InvalidDocument", "launch beacon document is invalid"},
    {"MissingPlanDigest", "mainnet launch plan digest cannot be zero"},
    {"BeforeLaunch", "mainnet mining opens at 2026-10-03T17:00:00Z (noon US Central)"},
    {"WrongRound", "launch beacon must use the single pinned round"},
    {"SignatureEncoding", "launch beacon signature must be 96 lowercase hexadecimal characters"},
    {"InvalidBeaconIdentity", "compiled launch beacon identity is invalid"},
    {"InvalidSignature", "launch beacon signature does not verify under the pinned quicknet key"},
    {"InvalidRoundTime", "launch time must match an exact quicknet round"},
};
// Nine rows for nine variants. The last variant's index plus one must equal the row count, so a
// variant without a row, or a row without a variant, stops the build.
static_assert(std::size(kRows) == static_cast<std::size_t>(LaunchErrorKind::InvalidRoundTime) + 1);

}  // namespace

LaunchError::LaunchError(LaunchErrorKind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held)
    : FieldError(kRows[static_cast<std::size_t>(kind)], std::move(fields), rule, std::move(held)), kind_(kind) {}

LaunchError LaunchError::make(LaunchErrorKind kind) {
  // Ends the program instead: an InvalidDocument must always come with its cause, and only
  // invalid_document supplies one.
  if (kind == LaunchErrorKind::InvalidDocument) fatal("LaunchError::InvalidDocument needs its cause");
  return LaunchError(kind, {}, SourceRule::None, nullptr);
}

LaunchError LaunchError::invalid_document(json::JsonError cause) {
  std::vector<Field> fields{error_field("0", cause)};
  return LaunchError(LaunchErrorKind::InvalidDocument, std::move(fields), SourceRule::Held,
                     share_error(std::move(cause)));
}

}  // namespace vask::launch
