#include "common/bytes.h"

#include <fmt/format.h>

namespace vask {

std::string ReadShortError::message() const {
  return fmt::format("needed {} bytes, {} remaining", needed, remaining);
}
std::string ReadShortError::debug() const {
  return fmt::format("Truncated {{ needed: {}, remaining: {} }}", needed, remaining);
}

}  // namespace vask
