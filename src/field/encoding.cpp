/*
 * Converts KoalaBear elements to and from 4-byte little-endian canonical words, and extension
 * elements to and from four such words; loaders return nothing for any word at or above p.
 */
#include "field/encoding.h"

namespace vask::field {

std::optional<kb31_t> kb31_from_canonical_checked(std::uint32_t v) {
  // Reduces nothing here: from_canonical would map p to zero and give zero a second encoding.
  if (!is_canonical(v)) return std::nullopt;
  return kb31_t::from_canonical(v);
}

void store_canonical_le(std::uint8_t* out, kb31_t x) { store_le<std::uint32_t>(out, x.to_canonical()); }

void store_canonical_le(std::uint8_t* out, const kb31_extension_t& x) {
  // Coordinate i goes at byte offset 4 i, so c0 fills bytes 0..3 and c3 fills 12..15.
  for (int i = 0; i < 4; ++i) store_canonical_le(out + 4 * i, x.c[i]);
}

void put_canonical(Bytes& out, kb31_t x) { put_le<std::uint32_t>(out, x.to_canonical()); }

void put_canonical(Bytes& out, const kb31_extension_t& x) {
  for (const kb31_t& c : x.c) put_canonical(out, c);
}

std::optional<kb31_t> load_canonical_le(const std::uint8_t* in) {
  return kb31_from_canonical_checked(load_le<std::uint32_t>(in));
}

std::optional<kb31_extension_t> load_canonical_extension_le(const std::uint8_t* in) {
  kb31_extension_t x{};
  for (int i = 0; i < 4; ++i) {
    auto c = load_canonical_le(in + 4 * i);
    // A single out-of-range coordinate rejects the whole element, and the partly filled x is
    // dropped.
    if (!c) return std::nullopt;
    x.c[i] = *c;
  }
  return x;
}

}  // namespace vask::field
