// What the line protocols of the worker programs (the replay worker's and the prover's
// persistent servers) refuse in a request line besides its form.
#pragma once

#include <string_view>

namespace vask {

// Whether `line` holds a control byte (NUL or any other byte below 0x20) other than `separator`.
// A NUL would cut a path short where the system reads it, so that a prefix names another file;
// no path or word these protocols carry needs a control byte.
constexpr bool has_control_byte(std::string_view line, char separator) {
  for (const char c : line)
    if (static_cast<unsigned char>(c) < 0x20 && c != separator) return true;
  return false;
}

}  // namespace vask
