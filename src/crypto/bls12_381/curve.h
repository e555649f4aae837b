// The groups G1 (on E1: y^2 = x^3 + 4 over Fp) and G2 (on the twist E2: y^2 = x^3 + 4(u + 1)
// over Fp2), in affine form for exchange and Jacobian form for arithmetic.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crypto/bls12_381/tower.h"

namespace vask::bls12_381 {

// The group order r, little-endian limbs.
inline constexpr Limbs<4> kGroupOrder =
    detail::limbs_from_hex<4>("73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");
// |x| for the curve parameter x = -0xd201000000010000.
inline constexpr std::uint64_t kCurveParamAbs = 0xd201000000010000ULL;

template <class F>
F curve_b();
template <>
inline Fp curve_b<Fp>() {
  return Fp::from_u64(4);
}
template <>
inline Fp2 curve_b<Fp2>() {
  return {Fp::from_u64(4), Fp::from_u64(4)};
}

template <class F>
struct Affine {
  F x{}, y{};
  bool infinity = true;

  static Affine identity() { return {}; }
  bool on_curve() const { return infinity || y.square() == x.square() * x + curve_b<F>(); }
  Affine operator-() const { return infinity ? *this : Affine{x, -y, false}; }
  friend bool operator==(const Affine& a, const Affine& b) {
    if (a.infinity || b.infinity) return a.infinity == b.infinity;
    return a.x == b.x && a.y == b.y;
  }
};

// The width-5 non-adjacent form of a non-negative integer, least significant digit first:
// the sum of digits[i] 2^i equals the scalar.
std::vector<std::int8_t> wnaf5(std::span<const std::uint64_t> scalar);

// Jacobian coordinates: (X, Y, Z) stands for (X / Z^2, Y / Z^3); Z = 0 is the identity.
template <class F>
class Jacobian {
 public:
  Jacobian() : x_(F::one()), y_(F::one()), z_(F::zero()) {}
  static Jacobian identity() { return {}; }
  static Jacobian from_affine(const Affine<F>& a) {
    if (a.infinity) return {};
    return Jacobian(a.x, a.y, F::one());
  }

  bool is_identity() const { return z_.is_zero(); }

  Affine<F> to_affine() const {
    if (is_identity()) return Affine<F>::identity();
    const F zi = z_.inverse();
    const F zi2 = zi.square();
    return {x_ * zi2, y_ * zi2 * zi, false};
  }

  Jacobian doubled() const {
    if (is_identity() || y_.is_zero()) return {};
    const F yy = y_.square();
    const F s = (x_ * yy).doubled().doubled();
    const F xx = x_.square();
    const F m = xx.doubled() + xx;
    const F x3 = m.square() - s.doubled();
    const F yyyy8 = yy.square().doubled().doubled().doubled();
    return Jacobian(x3, m * (s - x3) - yyyy8, (y_ * z_).doubled());
  }

  friend Jacobian operator+(const Jacobian& a, const Jacobian& b) {
    if (a.is_identity()) return b;
    if (b.is_identity()) return a;
    const F z1z1 = a.z_.square();
    const F z2z2 = b.z_.square();
    const F u1 = a.x_ * z2z2;
    const F u2 = b.x_ * z1z1;
    const F s1 = a.y_ * z2z2 * b.z_;
    const F s2 = b.y_ * z1z1 * a.z_;
    const F h = u2 - u1;
    const F r = s2 - s1;
    if (h.is_zero()) return r.is_zero() ? a.doubled() : Jacobian();
    const F hh = h.square();
    const F hhh = hh * h;
    const F v = u1 * hh;
    const F x3 = r.square() - hhh - v.doubled();
    return Jacobian(x3, r * (v - x3) - s1 * hhh, a.z_ * b.z_ * h);
  }
  Jacobian operator-() const { return Jacobian(x_, -y_, z_); }
  friend Jacobian operator-(const Jacobian& a, const Jacobian& b) { return a + (-b); }

  // Multiplication by a non-negative scalar given as little-endian limbs, through its width-5
  // non-adjacent form: odd digits in [-15, 15] at least five places apart, so about one addition
  // per six doublings (against one per two for the plain binary form).
  Jacobian mul(std::span<const std::uint64_t> scalar) const {
    const std::vector<std::int8_t> digits = wnaf5(scalar);
    Jacobian odd[8];  // odd[i] = (2 i + 1) P
    odd[0] = *this;
    const Jacobian twice = doubled();
    for (int i = 1; i < 8; ++i) odd[i] = odd[i - 1] + twice;
    Jacobian acc;
    for (std::size_t i = digits.size(); i-- > 0;) {
      acc = acc.doubled();
      const int d = digits[i];
      if (d > 0) acc = acc + odd[(d - 1) / 2];
      if (d < 0) acc = acc - odd[(-d - 1) / 2];
    }
    return acc;
  }
  Jacobian mul(std::uint64_t scalar) const { return mul(std::span<const std::uint64_t>(&scalar, 1)); }

  friend bool operator==(const Jacobian& a, const Jacobian& b) {
    if (a.is_identity() || b.is_identity()) return a.is_identity() == b.is_identity();
    const F z1z1 = a.z_.square();
    const F z2z2 = b.z_.square();
    return a.x_ * z2z2 == b.x_ * z1z1 && a.y_ * z2z2 * b.z_ == b.y_ * z1z1 * a.z_;
  }

 private:
  Jacobian(const F& x, const F& y, const F& z) : x_(x), y_(y), z_(z) {}
  F x_, y_, z_;
};

using G1Affine = Affine<Fp>;
using G2Affine = Affine<Fp2>;
using G1 = Jacobian<Fp>;
using G2 = Jacobian<Fp2>;

// The fixed generators of G1 and G2.
const G1Affine& g1_generator();
const G2Affine& g2_generator();

// Membership in the order-r subgroup (a point of E1 or E2 whose r-multiple is the identity).
bool in_g1(const G1Affine& p);
bool in_g2(const G2Affine& q);

}  // namespace vask::bls12_381
