/*
 * Checks, repairs, trims and escapes byte strings as UTF-8. sequence_length is the single
 * validator. valid_utf8, utf8_lossy and trim_white_space all walk the text through it, and
 * decode_at only ever sees a span it accepted. ascii_lowercase and escape_controls work byte by
 * byte and need no decoding.
 */
#include "common/utf8.h"

#include <cstdint>

#include <fmt/format.h>

namespace vask {
namespace {

// The length of the well-formed sequence at s[i], or 0 when it is ill-formed; `consumed` is the
// length of its maximal ill-formed subpart (at least 1) in that case.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& consumed) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  // lo and hi bound only the second byte: E0 needs A0..BF (no overlong form), ED needs 80..9F (no
  // surrogates), F0 needs 90..BF and F4 needs 80..8F (nothing above U+10FFFF).
  unsigned char lo = 0x80;
  unsigned char hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    // C0, C1, F5..FF and a stray continuation byte 80..BF start no sequence, and consumed stays 1.
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // Running out of text counts as ill-formed. consumed then covers the accepted prefix, so E1 80
    // at the end returns 0 with consumed 2: one replacement.
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char low = k == 1 ? lo : 0x80;
    const unsigned char high = k == 1 ? hi : 0xbf;
    if (b < low || b > high) return 0;
    // consumed grows only after a byte passes. For E0 80, k=1 fails because 80 is below A0, and
    // consumed stays 1.
    consumed = k + 1;
  }
  return len;
}

std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Masks keep the payload bits of the lead byte. For C3 A9: 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  std::uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1fu) : len == 3 ? (b0 & 0x0fu) : (b0 & 0x07u);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3fu);
  return cp;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t consumed = 0;
    const std::size_t len = sequence_length(s, i, consumed);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t consumed = 0;
    const std::size_t len = sequence_length(s, i, consumed);
    if (len == 0) {
      out += "\xef\xbf\xbd";
      // consumed is at least 1, so the loop always advances past the ill-formed subpart it
      // replaced.
      i += consumed;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view s) {
  // Leading: decode forward.
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t consumed = 0;
    const std::size_t len = sequence_length(s, begin, consumed);
    if (len == 0 || !is_white_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  // Trailing: step back over continuation bytes to each sequence's start.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    std::size_t consumed = 0;
    const std::size_t len = sequence_length(s, start, consumed);
    if (len != end - start || !is_white_space(decode_at(s, start, len))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string escape_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04x}", c);
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(s[i + 1]));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace vask
