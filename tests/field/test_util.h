// Random field elements and a plain modular reference for the field tests.
#pragma once

#include <cstdint>
#include <random>

#include "field/extension.h"
#include "field/koala_bear.h"

namespace vask::field::testing {

inline constexpr std::uint64_t P = KB31_MODULUS;

class FieldRng {
 public:
  explicit FieldRng(std::uint64_t seed) : gen_(seed) {}
  std::uint32_t canonical() { return static_cast<std::uint32_t>(gen_() % P); }
  kb31_t base() { return kb31_t::from_canonical(canonical()); }
  kb31_t nonzero() {
    for (;;) {
      kb31_t x = base();
      if (!x.is_zero()) return x;
    }
  }
  kb31_extension_t ext() { return kb31_extension_t::from_coeffs(base(), base(), base(), base()); }

 private:
  std::mt19937_64 gen_;
};

// Reference arithmetic on canonical integers, independent of the Montgomery code.
inline std::uint64_t ref_mul(std::uint64_t a, std::uint64_t b) { return a * b % P; }
inline std::uint64_t ref_add(std::uint64_t a, std::uint64_t b) { return (a + b) % P; }
inline std::uint64_t ref_sub(std::uint64_t a, std::uint64_t b) { return (a + P - b) % P; }

}  // namespace vask::field::testing
