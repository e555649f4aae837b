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

// The text with its control characters written as \u00XX (C0, DEL and C1, the last as their
// UTF-8 form C2 80 to C2 9F), every other byte unchanged: a text from outside can then be shown
// on a terminal without sending it control sequences. A text without control characters comes
// back as it is.
std::string escape_controls(std::string_view s);

}  // namespace vask
