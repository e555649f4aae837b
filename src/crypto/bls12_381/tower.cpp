#include "crypto/bls12_381/tower.h"

namespace vask::bls12_381 {
namespace {

// Fixed 4-bit windows, most significant first.
template <class F>
F pow_generic(const F& base, std::span<const std::uint64_t> exponent) {
  F table[16];
  table[0] = F::one();
  for (int i = 1; i < 16; ++i) table[i] = table[i - 1] * base;
  F acc = F::one();
  bool started = false;
  for (std::size_t i = exponent.size(); i-- > 0;) {
    for (int shift = 60; shift >= 0; shift -= 4) {
      if (started) {
        for (int k = 0; k < 4; ++k) acc = acc.square();
      }
      const unsigned nibble = static_cast<unsigned>(exponent[i] >> shift) & 15;
      if (nibble != 0) {
        acc = started ? acc * table[nibble] : table[nibble];
        started = true;
      }
    }
  }
  return acc;
}

}  // namespace

Fp2 Fp2::inverse() const {
  const Fp n_inv = (c0.square() + c1.square()).inverse();
  return {c0 * n_inv, -(c1 * n_inv)};
}

std::optional<Fp2> Fp2::sqrt() const {
  // Through the norm: if a = x^2 with x = x0 + x1 u, then N(a) = N(x)^2 lies in Fp and
  // x0^2 = (c0 +- sqrt(N(a))) / 2, x1 = c1 / (2 x0). Every candidate is checked by squaring.
  if (c1.is_zero()) {
    if (auto r = c0.sqrt()) return Fp2{*r, Fp::zero()};
    if (auto r = (-c0).sqrt()) return Fp2{Fp::zero(), *r};
    return std::nullopt;
  }
  const auto norm_root = (c0.square() + c1.square()).sqrt();
  if (!norm_root) return std::nullopt;
  const Fp half = Fp::from_u64(2).inverse();
  std::optional<Fp> x0 = ((c0 + *norm_root) * half).sqrt();
  if (!x0) x0 = ((c0 - *norm_root) * half).sqrt();
  if (!x0 || x0->is_zero()) return std::nullopt;
  const Fp2 root{*x0, c1 * (x0->doubled()).inverse()};
  if (root.square() != *this) return std::nullopt;
  return root;
}

Fp2 Fp2::pow(std::span<const std::uint64_t> exponent) const { return pow_generic(*this, exponent); }

Fp6 Fp6::inverse() const {
  const Fp2 t0 = c0.square() - (c1 * c2).mul_by_nonresidue();
  const Fp2 t1 = c2.square().mul_by_nonresidue() - c0 * c1;
  const Fp2 t2 = c1.square() - c0 * c2;
  const Fp2 d_inv = (c0 * t0 + (c2 * t1 + c1 * t2).mul_by_nonresidue()).inverse();
  return {t0 * d_inv, t1 * d_inv, t2 * d_inv};
}

Fp12 Fp12::inverse() const {
  const Fp6 t_inv = (c0.square() - c1.square().mul_by_nonresidue()).inverse();
  return {c0 * t_inv, -(c1 * t_inv)};
}

Fp12 Fp12::pow(std::span<const std::uint64_t> exponent) const { return pow_generic(*this, exponent); }

}  // namespace vask::bls12_381
