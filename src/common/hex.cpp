/*
 * Encodes bytes as two lowercase hexadecimal digits each, high nibble first, and decodes such text
 * back, rejecting odd lengths and any character outside the allowed digits.
 */
#include "common/hex.h"

namespace vask {

std::string to_hex(ByteSpan bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Byte 0xa7 gives 'a' then '7'.
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

static int hex_value(char c, HexCase mode) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Capital letters count as digits only under HexCase::Any.
  if (mode == HexCase::Any && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Bytes> from_hex(std::string_view text, HexCase mode) {
  // An empty text decodes to an empty byte vector.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(text[2 * i], mode);
    int lo = hex_value(text[2 * i + 1], mode);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace vask
