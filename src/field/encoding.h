// Canonical byte encodings of field elements (host only).
//
// On the wire and in every hash an element is its canonical value 0 <= v < p as u32 little-endian;
// an extension element is its four coordinates c0, c1, c2, c3 in that order (16 bytes). Decoders
// refuse any word at or above p rather than reducing it, so each element has exactly one encoding.
#pragma once

#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "field/extension.h"
#include "field/koala_bear.h"

namespace vask::field {

inline constexpr std::size_t KB31_ENCODED_BYTES = 4;
inline constexpr std::size_t KB31_EXTENSION_ENCODED_BYTES = 16;

// The element of a canonical value, or nothing when v >= p.
std::optional<kb31_t> kb31_from_canonical_checked(std::uint32_t v);

// Writes the 4-byte canonical encoding to out[0..4).
void store_canonical_le(std::uint8_t* out, kb31_t x);
// Writes the 16-byte canonical encoding (c0 first) to out[0..16).
void store_canonical_le(std::uint8_t* out, const kb31_extension_t& x);
// Appends the canonical encoding.
void put_canonical(Bytes& out, kb31_t x);
void put_canonical(Bytes& out, const kb31_extension_t& x);

// Reads a 4-byte canonical encoding from in[0..4); nothing if the word is >= p.
std::optional<kb31_t> load_canonical_le(const std::uint8_t* in);
// Reads a 16-byte canonical encoding from in[0..16); nothing if any coordinate is >= p.
std::optional<kb31_extension_t> load_canonical_extension_le(const std::uint8_t* in);

}  // namespace vask::field
