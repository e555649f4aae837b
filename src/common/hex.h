// Lowercase hexadecimal: encoding, and strict decoding (lowercase only by default).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace vask {

std::string to_hex(ByteSpan bytes);
template <std::size_t N>
std::string to_hex(const std::array<std::uint8_t, N>& a) {
  return to_hex(ByteSpan(a.data(), N));
}

enum class HexCase { LowerOnly, Any };

// Decodes an even-length hex string; nullopt on odd length or any non-hex character
// (upper case counts as non-hex under LowerOnly).
std::optional<Bytes> from_hex(std::string_view text, HexCase mode = HexCase::LowerOnly);

// Decodes exactly N bytes (2N characters); nullopt otherwise.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> from_hex_fixed(std::string_view text, HexCase mode = HexCase::LowerOnly) {
  if (text.size() != 2 * N) return std::nullopt;
  auto v = from_hex(text, mode);
  if (!v) return std::nullopt;
  std::array<std::uint8_t, N> a{};
  for (std::size_t i = 0; i < N; ++i) a[i] = (*v)[i];
  return a;
}

}  // namespace vask
