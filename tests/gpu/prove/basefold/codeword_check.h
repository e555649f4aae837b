// What a codeword entry must be, computed directly: the column's polynomial at the entry's point.
#pragma once

#include <cstdint>
#include <span>

#include "field/koala_bear.h"
#include "field/two_adic.h"
#include "gpu/prove/basefold/ntt.h"

namespace vask::gpu::prove::test {

// Σ_i coeffs[i]·x^i.
inline kb31_t horner(std::span<const kb31_t> coeffs, kb31_t x) {
  kb31_t acc = kb31_t::zero();
  for (std::size_t i = coeffs.size(); i-- > 0;) acc = acc * x + coeffs[i];
  return acc;
}

// The point of entry j of a bit-reversed codeword of 2^log_size entries: w^r(j).
inline kb31_t codeword_point(std::uint32_t log_size, std::uint64_t j) {
  return field::two_adic_root_of_unity(log_size).pow(field::reverse_bits(j, log_size));
}

}  // namespace vask::gpu::prove::test
