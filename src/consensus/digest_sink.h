// Where a digest's input goes: a BLAKE3 derive-key hasher, or a recorder of the exact bytes.
//
// Every consensus digest writes its input through a DigestSink, so the same absorb function both
// computes the digest and, in tests, yields the byte stream it hashes.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/blake3.h"
#include "common/bytes.h"

namespace vask::consensus {

class DigestSink {
 public:
  virtual ~DigestSink() = default;
  virtual void absorb(ByteSpan bytes) = 0;

  void u16(std::uint16_t v) { put<std::uint16_t>(v); }
  void u32(std::uint32_t v) { put<std::uint32_t>(v); }
  void u64(std::uint64_t v) { put<std::uint64_t>(v); }
  void bytes(ByteSpan b) { absorb(b); }
  void hash(const Hash32& h) { absorb(ByteSpan(h.data(), h.size())); }
  // A text behind its u64 little-endian byte length.
  void text(std::string_view t) {
    u64(t.size());
    absorb(as_bytes(t));
  }

 private:
  template <class T>
  void put(T v) {
    std::uint8_t b[sizeof(T)];
    store_le<T>(b, v);
    absorb(ByteSpan(b, sizeof(T)));
  }
};

// BLAKE3 in derive-key mode under an ASCII context.
class Blake3Sink final : public DigestSink {
 public:
  explicit Blake3Sink(std::string_view context) : h_(Blake3::derive_key(context)) {}
  void absorb(ByteSpan bytes) override { h_.update(bytes); }
  Hash32 finalize() const { return h_.finalize(); }
  const Blake3& hasher() const { return h_; }

 private:
  Blake3 h_;
};

// Keeps every absorbed byte, in order.
class RecordingSink final : public DigestSink {
 public:
  void absorb(ByteSpan bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  const Bytes& recorded() const { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace vask::consensus
