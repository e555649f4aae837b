/*
 * Wraps the C hasher of the BLAKE3 reference implementation in a heap-held State, so copying a
 * Blake3 copies the whole hasher state and each copy can be finalised on its own. finalize and
 * finalize_into leave the hasher unchanged, so a hasher can be finalised, updated further and
 * finalised again. xof hands a copy to Blake3Xof, which streams output from it.
 */
#include "common/blake3.h"

#include <blake3.h>

namespace vask {

struct Blake3::State {
  blake3_hasher h;
};

Blake3::Blake3() : s_(std::make_unique<State>()) { blake3_hasher_init(&s_->h); }

Blake3 Blake3::keyed(const std::array<std::uint8_t, 32>& key) {
  Blake3 b;
  blake3_hasher_init_keyed(&b.s_->h, key.data());
  return b;
}

Blake3 Blake3::derive_key(std::string_view context) {
  Blake3 b;
  blake3_hasher_init_derive_key_raw(&b.s_->h, context.data(), context.size());
  return b;
}

Blake3::Blake3(const Blake3& o) : s_(std::make_unique<State>(*o.s_)) {}
Blake3& Blake3::operator=(const Blake3& o) {
  if (this != &o) s_ = std::make_unique<State>(*o.s_);
  return *this;
}
Blake3::Blake3(Blake3&&) noexcept = default;
Blake3& Blake3::operator=(Blake3&&) noexcept = default;
Blake3::~Blake3() = default;

Blake3& Blake3::update(ByteSpan data) {
  blake3_hasher_update(&s_->h, data.data(), data.size());
  return *this;
}

Hash32 Blake3::finalize() const {
  Hash32 out{};
  blake3_hasher_finalize(&s_->h, out.data(), out.size());
  return out;
}

void Blake3::finalize_into(std::span<std::uint8_t> out, std::uint64_t seek) const {
  blake3_hasher_finalize_seek(&s_->h, seek, out.data(), out.size());
}

Blake3Xof Blake3::xof() const { return Blake3Xof(*this); }

void Blake3Xof::read(std::span<std::uint8_t> out) {
  // Each read finalises from the current offset and then advances it, so reading 32 bytes and then
  // 32 more gives output bytes 0 to 31 and then 32 to 63.
  h_.finalize_into(out, pos_);
  pos_ += out.size();
}

}  // namespace vask
