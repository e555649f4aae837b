// KoalaBear's power-of-two subgroups, on which codewords are evaluated: the generator 3 of the
// multiplicative group, the largest two-adic order 2^24, the primitive roots of unity, and the
// bit reversal of codeword positions.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "field/koala_bear.h"

namespace vask::field {

// The multiplicative generator of KoalaBear, and the largest power-of-two subgroup order 2^24.
inline constexpr std::uint32_t KB31_GENERATOR = 3;
inline constexpr std::uint32_t KB31_TWO_ADICITY = 24;

// The primitive 2^log_n-th root of unity 3^((p−1)/2^log_n); log_n above 24 is fatal.
inline kb31_t two_adic_root_of_unity(std::uint32_t log_n) {
  if (log_n > KB31_TWO_ADICITY) fatal("KoalaBear has no root of unity of order 2^" + std::to_string(log_n));
  return kb31_t::from_canonical(KB31_GENERATOR).pow((KB31_MODULUS - 1) >> log_n);
}

// v with its low `bits` bits reversed (bits at most 64; higher bits of v are dropped).
constexpr std::uint64_t reverse_bits(std::uint64_t v, std::uint32_t bits) {
  std::uint64_t r = 0;
  for (std::uint32_t i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
  return r;
}

}  // namespace vask::field
