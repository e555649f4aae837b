// Byte strings, fixed-width little- and big-endian integers, and a bounded reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/error_fields.h"
#include "common/result.h"

namespace vask {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
using Hash32 = std::array<std::uint8_t, 32>;

inline ByteSpan as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

template <class T>
constexpr T load_le(const std::uint8_t* p) {
  static_assert(std::is_unsigned_v<T>);
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
  return v;
}
template <class T>
constexpr T load_be(const std::uint8_t* p) {
  static_assert(std::is_unsigned_v<T>);
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | p[i]);
  return v;
}
template <class T>
constexpr void store_le(std::uint8_t* p, T v) {
  static_assert(std::is_unsigned_v<T>);
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
template <class T>
constexpr void store_be(std::uint8_t* p, T v) {
  static_assert(std::is_unsigned_v<T>);
  for (std::size_t i = 0; i < sizeof(T); ++i) p[sizeof(T) - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Appending writers. They grow the vector and copy into the new tail rather than range-insert:
// g++ 12 at -O3 misreads the inlined range insert after an earlier small allocation and reports
// a write past that allocation (-Wstringop-overflow, -Warray-bounds) that cannot happen.
inline void put_bytes(Bytes& out, ByteSpan b) {
  if (b.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + b.size());
  std::memcpy(out.data() + at, b.data(), b.size());
}
template <class T>
void put_le(Bytes& out, T v) {
  std::uint8_t b[sizeof(T)];
  store_le<T>(b, v);
  put_bytes(out, ByteSpan(b, sizeof(T)));
}
template <class T>
void put_be(Bytes& out, T v) {
  std::uint8_t b[sizeof(T)];
  store_be<T>(b, v);
  put_bytes(out, ByteSpan(b, sizeof(T)));
}

// A reader ran out of input: `needed` bytes were asked for, `remaining` were left.
// Message "needed N bytes, M remaining", debug form Truncated { needed: N, remaining: M }. The
// members are the payload, read-only.
struct ReadShortError final : FieldError {
  std::size_t needed = 0;
  std::size_t remaining = 0;
  ReadShortError(std::size_t n, std::size_t r);
};

// Reads fixed-width values from a span without ever reading past its end.
class Reader {
 public:
  explicit Reader(ByteSpan data) : data_(data) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return remaining() == 0; }

  Result<ByteSpan, ReadShortError> take(std::size_t n) {
    if (n > remaining()) return Err{ReadShortError(n, remaining())};
    ByteSpan s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  template <std::size_t N>
  Result<std::array<std::uint8_t, N>, ReadShortError> array() {
    auto s = VASK_TRY(take(N));
    std::array<std::uint8_t, N> a{};
    std::memcpy(a.data(), s.data(), N);
    return a;
  }
  template <class T>
  Result<T, ReadShortError> le() {
    auto s = VASK_TRY(take(sizeof(T)));
    return load_le<T>(s.data());
  }
  template <class T>
  Result<T, ReadShortError> be() {
    auto s = VASK_TRY(take(sizeof(T)));
    return load_be<T>(s.data());
  }
  Result<std::uint8_t, ReadShortError> u8() { return le<std::uint8_t>(); }
  Result<std::uint16_t, ReadShortError> u16_le() { return le<std::uint16_t>(); }
  Result<std::uint32_t, ReadShortError> u32_le() { return le<std::uint32_t>(); }
  Result<std::uint64_t, ReadShortError> u64_le() { return le<std::uint64_t>(); }

 private:
  ByteSpan data_;
  std::size_t pos_ = 0;
};

}  // namespace vask
