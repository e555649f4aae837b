/*
 * Implements the out-of-line Fp operations: conversions between big-endian bytes or hex and
 * Montgomery-form limbs, the sign test, inversion through GMP, and the square test and square root
 * by exponentiation. Each decoding path builds plain limbs, checks or reduces them against p, then
 * enters Montgomery form through from_canonical or mont_mul with an R-power constant, while
 * encoding and the sign and inversion paths leave it through canonical(). The exponents (p - 1) /
 * 2 and (p + 1) / 4 are built from kP at compile time.
 */
#include "crypto/bls12_381/fp.h"

#include <gmp.h>

#include "common/error.h"

namespace vask::bls12_381 {
namespace {

using detail::kP;

// Shifts one bit per pass: each limb takes the low bit of the limb above into its top bit, and the
// top limb is filled with zero.
constexpr Limbs<6> shift_right(Limbs<6> v, unsigned bits) {
  for (unsigned b = 0; b < bits; ++b) {
    for (int i = 0; i < 6; ++i) v[i] = (v[i] >> 1) | (i < 5 ? v[i + 1] << 63 : 0);
  }
  return v;
}
constexpr Limbs<6> plus_small(Limbs<6> v, std::uint64_t k) {
  detail::add_in_place(v, Limbs<6>{k, 0, 0, 0, 0, 0});
  return v;
}

constexpr Limbs<6> kPMinus1Half = shift_right(kP, 1);  // p is odd: (p - 1) / 2
// p = 3 mod 4 makes p + 1 divisible by 4, so the two-bit shift drops no set bit.
constexpr Limbs<6> kPPlus1Quarter = shift_right(plus_small(kP, 1), 2);
static_assert((kP[0] & 3) == 3, "the square root below needs p = 3 mod 4");

Limbs<6> limbs_from_be(const std::uint8_t* bytes) {
  Limbs<6> v{};
  for (int i = 0; i < 6; ++i) {
    std::uint64_t w = 0;
    // Limb 0, the least significant, comes from bytes 40..47 and limb 5 from bytes 0..7.
    for (int j = 0; j < 8; ++j) w = (w << 8) | bytes[8 * (5 - i) + j];
    v[i] = w;
  }
  return v;
}

}  // namespace

Fp Fp::from_hex(std::string_view hex) {
  const Limbs<6> v = detail::limbs_from_hex<6>(hex);
  if (detail::geq(v, kP)) fatal("Fp::from_hex: constant not below p");
  return from_canonical(v);
}

std::optional<Fp> Fp::from_bytes_be(std::span<const std::uint8_t, kBytes> bytes) {
  const Limbs<6> v = limbs_from_be(bytes.data());
  if (detail::geq(v, kP)) return std::nullopt;
  return from_canonical(v);
}

Fp Fp::from_wide_bytes_be(std::span<const std::uint8_t, 64> bytes) {
  // value = a2 * 2^384 + a1 * 2^192 + a0 with every piece below 2^192, so below p as
  // mont_mul's first factor must be; each piece meets its power of two as a Montgomery constant.
  Limbs<6> piece[3] = {};
  for (int limb = 0; limb < 8; ++limb) {
    std::uint64_t w = 0;
    for (int j = 0; j < 8; ++j) w = (w << 8) | bytes[8 * (7 - limb) + j];
    piece[limb / 3][limb % 3] = w;
  }
  return from_montgomery(detail::mont_mul(piece[0], detail::kR2)) +
         from_montgomery(detail::mont_mul(piece[1], detail::kR2Times2Pow192)) +
         from_montgomery(detail::mont_mul(piece[2], detail::kR3));
}

std::array<std::uint8_t, Fp::kBytes> Fp::to_bytes_be() const {
  const Limbs<6> v = canonical();
  std::array<std::uint8_t, kBytes> out{};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 8; ++j) out[8 * (5 - i) + j] = static_cast<std::uint8_t>(v[i] >> (56 - 8 * j));
  }
  return out;
}

bool Fp::is_lexicographically_largest() const {
  const Limbs<6> v = canonical();
  // Strictly greater: (p - 1) / 2 itself counts as not largest.
  return detail::geq(v, kPMinus1Half) && v != kPMinus1Half;
}

Fp Fp::pow(std::span<const std::uint64_t> exponent) const { return pow_fixed_window(*this, exponent); }

Fp Fp::inverse() const {
  // GMP's extended GCD is far cheaper than the exponentiation by p - 2.
  if (is_zero()) return zero();
  const Limbs<6> v = canonical();
  mpz_t a, m;
  mpz_init(a);
  mpz_init(m);
  mpz_import(a, 6, -1, sizeof(std::uint64_t), 0, 0, v.data());
  mpz_import(m, 6, -1, sizeof(std::uint64_t), 0, 0, kP.data());
  if (mpz_invert(a, a, m) == 0) fatal("Fp::inverse: non-zero value without an inverse");
  Limbs<6> out{};
  std::size_t count = 0;
  // Word order -1 writes least significant first, matching Limbs; a result with fewer words leaves
  // the upper limbs of out at zero.
  mpz_export(out.data(), &count, -1, sizeof(std::uint64_t), 0, 0, a);
  mpz_clear(a);
  mpz_clear(m);
  return from_canonical(out);
}

bool Fp::is_square() const {
  if (is_zero()) return true;
  return pow(kPMinus1Half) == one();
}

std::optional<Fp> Fp::sqrt() const {
  // root^2 = a^((p + 1) / 2) = a * a^((p - 1) / 2), which is a for a square and -a otherwise, so
  // squaring back decides; zero gives root zero.
  const Fp root = pow(kPPlus1Quarter);
  if (root.square() != *this) return std::nullopt;
  return root;
}

}  // namespace vask::bls12_381
