// Shared helpers of the BLS12-381 tests: deterministic random field elements and scalars.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string_view>

#include "common/hex.h"
#include "crypto/bls12_381/curve.h"

namespace vask::bls12_381::testing {

inline Bytes hex_bytes(std::string_view hex) {
  auto b = from_hex(hex, HexCase::Any);
  if (!b) fatal("test hex");
  return *b;
}

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : gen_(seed) {}
  std::array<std::uint8_t, 64> wide() {
    std::array<std::uint8_t, 64> b;
    for (auto& x : b) x = static_cast<std::uint8_t>(gen_());
    return b;
  }
  Fp fp() {
    const auto b = wide();
    return Fp::from_wide_bytes_be(b);
  }
  Fp2 fp2() { return {fp(), fp()}; }
  Fp6 fp6() { return {fp2(), fp2(), fp2()}; }
  Fp12 fp12() { return {fp6(), fp6()}; }
  // A scalar below 2^250 (so below r), never zero.
  Limbs<4> scalar() {
    Limbs<4> s{gen_(), gen_(), gen_(), gen_() >> 6};
    s[0] |= 1;
    return s;
  }
  std::uint64_t u64() { return gen_(); }

 private:
  std::mt19937_64 gen_;
};

}  // namespace vask::bls12_381::testing
