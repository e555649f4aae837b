// BLAKE3 (reference C implementation): plain hash, keyed hash, derive-key with raw context
// bytes, and the extendable output stream.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/bytes.h"

namespace vask {

class Blake3Xof;

class Blake3 {
 public:
  Blake3();  // plain hash
  static Blake3 keyed(const std::array<std::uint8_t, 32>& key);
  // Derive-key mode; the context is taken as raw bytes (no terminator).
  static Blake3 derive_key(std::string_view context);

  Blake3(const Blake3&);
  Blake3& operator=(const Blake3&);
  Blake3(Blake3&&) noexcept;
  Blake3& operator=(Blake3&&) noexcept;
  ~Blake3();

  Blake3& update(ByteSpan data);
  Blake3& update(std::string_view data) { return update(as_bytes(data)); }
  template <class T>
  Blake3& update_le(T v) {
    std::uint8_t b[sizeof(T)];
    store_le<T>(b, v);
    return update(ByteSpan(b, sizeof(T)));
  }

  Hash32 finalize() const;
  // Writes out.size() bytes of output starting at byte offset `seek` of the output stream.
  void finalize_into(std::span<std::uint8_t> out, std::uint64_t seek = 0) const;
  Blake3Xof xof() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The extendable output stream of a finalised hasher, read sequentially.
class Blake3Xof {
 public:
  explicit Blake3Xof(Blake3 h) : h_(std::move(h)) {}
  void read(std::span<std::uint8_t> out);
  std::uint64_t position() const { return pos_; }

 private:
  Blake3 h_;
  std::uint64_t pos_ = 0;
};

inline Hash32 blake3_hash(ByteSpan data) { return Blake3().update(data).finalize(); }
inline Hash32 blake3_derive_key(std::string_view context, ByteSpan data) {
  return Blake3::derive_key(context).update(data).finalize();
}

}  // namespace vask
