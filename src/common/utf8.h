// UTF-8 checks and conversions for texts that arrive as bytes (environment values, the output
// of outside programs, names reported by outside libraries).
#pragma once

#include <string>
#include <string_view>

namespace vask {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

// The text with every ill-formed part replaced by U+FFFD, one replacement per maximal ill-formed
// subpart (the rule of the Unicode standard, so a truncated sequence costs one replacement).
std::string utf8_lossy(std::string_view s);

// A valid UTF-8 text without leading and trailing Unicode white space (the White_Space
// property: the ASCII spaces, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000).
std::string_view trim_white_space(std::string_view s);

// The text with its ASCII letters in lower case; every other byte unchanged.
std::string ascii_lowercase(std::string_view s);

}  // namespace vask
