/*
 * Builds the message row and the needed and remaining fields of ReadShortError, which Reader::take
 * returns when a read would pass the end.
 */
#include "common/bytes.h"

namespace vask {

namespace {
constexpr VariantRow kReadShortRow{"Truncated", "needed {needed} bytes, {remaining} remaining"};
}  // namespace

ReadShortError::ReadShortError(std::size_t n, std::size_t r)
    : FieldError(kReadShortRow, {count_field("needed", n), count_field("remaining", r)}, SourceRule::None),
      needed(n),
      remaining(r) {}

}  // namespace vask
