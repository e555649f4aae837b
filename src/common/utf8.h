// Strict UTF-8 validation: no overlong forms, no surrogates, nothing above U+10FFFF. Used where
// outside bytes (JSON strings, command-line operands, environment values) must be valid text.
#pragma once

#include <string_view>

namespace vask {

bool is_valid_utf8(std::string_view bytes);

}  // namespace vask
