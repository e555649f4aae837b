// The extension tower over Fp used by BLS12-381:
//   Fp2  = Fp[u]  / (u^2 + 1)
//   Fp6  = Fp2[v] / (v^3 - xi), xi = u + 1
//   Fp12 = Fp6[w] / (w^2 - v)
#pragma once

#include <optional>
#include <span>

#include "crypto/bls12_381/fp.h"

namespace vask::bls12_381 {

struct Fp2 {
  Fp c0, c1;  // c0 + c1 u

  static Fp2 zero() { return {}; }
  static Fp2 one() { return {Fp::one(), Fp::zero()}; }

  bool is_zero() const { return c0.is_zero() && c1.is_zero(); }
  friend bool operator==(const Fp2& a, const Fp2& b) { return a.c0 == b.c0 && a.c1 == b.c1; }

  friend Fp2 operator+(const Fp2& a, const Fp2& b) { return {a.c0 + b.c0, a.c1 + b.c1}; }
  friend Fp2 operator-(const Fp2& a, const Fp2& b) { return {a.c0 - b.c0, a.c1 - b.c1}; }
  Fp2 operator-() const { return {-c0, -c1}; }
  // Karatsuba with the reduction deferred: three 768-bit products, two Montgomery reductions.
  // c0 = a0 b0 - a1 b1 (plus p R when negative) and c1 = (a0 + a1)(b0 + b1) - a0 b0 - a1 b1 =
  // a0 b1 + a1 b0 < 2 p^2 both stay below p R, as the reduction needs; the sums a0 + a1 < 2p are
  // left unreduced (they fit six limbs).
  friend Fp2 operator*(const Fp2& a, const Fp2& b) {
    const Limbs<12> t0 = detail::mul_wide(a.c0.montgomery(), b.c0.montgomery());
    const Limbs<12> t1 = detail::mul_wide(a.c1.montgomery(), b.c1.montgomery());
    Limbs<6> sa = a.c0.montgomery(), sb = b.c0.montgomery();
    detail::add_in_place(sa, a.c1.montgomery());
    detail::add_in_place(sb, b.c1.montgomery());
    Limbs<12> t2 = detail::mul_wide(sa, sb);
    detail::sub_in_place(t2, t0);
    detail::sub_in_place(t2, t1);
    Limbs<12> d = t0;
    if (detail::sub_in_place(d, t1)) {
      Limbs<12> p_r{};
      for (int i = 0; i < 6; ++i) p_r[6 + i] = detail::kP[i];
      detail::add_in_place(d, p_r);
    }
    return {Fp::from_montgomery(detail::mont_reduce(d)), Fp::from_montgomery(detail::mont_reduce(t2))};
  }
  friend Fp2 operator*(const Fp2& a, const Fp& k) { return {a.c0 * k, a.c1 * k}; }
  Fp2& operator+=(const Fp2& b) { return *this = *this + b; }
  Fp2& operator-=(const Fp2& b) { return *this = *this - b; }
  Fp2& operator*=(const Fp2& b) { return *this = *this * b; }

  Fp2 square() const { return {(c0 + c1) * (c0 - c1), (c0 * c1).doubled()}; }
  Fp2 doubled() const { return *this + *this; }
  // Multiplication by xi = u + 1.
  Fp2 mul_by_nonresidue() const { return {c0 - c1, c0 + c1}; }
  // The Frobenius map x -> x^p.
  Fp2 conjugate() const { return {c0, -c1}; }
  Fp2 inverse() const;  // zero maps to zero
  std::optional<Fp2> sqrt() const;
  // The larger of a pair of square roots: compares c1, and c0 only when c1 is zero.
  bool is_lexicographically_largest() const {
    return c1.is_zero() ? c0.is_lexicographically_largest() : c1.is_lexicographically_largest();
  }
  Fp2 pow(std::span<const std::uint64_t> exponent) const;
};

struct Fp6 {
  Fp2 c0, c1, c2;  // c0 + c1 v + c2 v^2

  static Fp6 zero() { return {}; }
  static Fp6 one() { return {Fp2::one(), Fp2::zero(), Fp2::zero()}; }

  bool is_zero() const { return c0.is_zero() && c1.is_zero() && c2.is_zero(); }
  friend bool operator==(const Fp6& a, const Fp6& b) { return a.c0 == b.c0 && a.c1 == b.c1 && a.c2 == b.c2; }

  friend Fp6 operator+(const Fp6& a, const Fp6& b) { return {a.c0 + b.c0, a.c1 + b.c1, a.c2 + b.c2}; }
  friend Fp6 operator-(const Fp6& a, const Fp6& b) { return {a.c0 - b.c0, a.c1 - b.c1, a.c2 - b.c2}; }
  Fp6 operator-() const { return {-c0, -c1, -c2}; }
  friend Fp6 operator*(const Fp6& a, const Fp6& b) {
    const Fp2 t0 = a.c0 * b.c0;
    const Fp2 t1 = a.c1 * b.c1;
    const Fp2 t2 = a.c2 * b.c2;
    return {t0 + ((a.c1 + a.c2) * (b.c1 + b.c2) - t1 - t2).mul_by_nonresidue(),
            (a.c0 + a.c1) * (b.c0 + b.c1) - t0 - t1 + t2.mul_by_nonresidue(),
            (a.c0 + a.c2) * (b.c0 + b.c2) - t0 - t2 + t1};
  }
  Fp6& operator*=(const Fp6& b) { return *this = *this * b; }

  Fp6 square() const { return *this * *this; }
  // Multiplication by v.
  Fp6 mul_by_nonresidue() const { return {c2.mul_by_nonresidue(), c0, c1}; }
  // Multiplication by b0 + b1 v (five Fp2 products instead of six).
  Fp6 mul_by_01(const Fp2& b0, const Fp2& b1) const {
    const Fp2 t0 = c0 * b0;
    const Fp2 t1 = c1 * b1;
    return {t0 + (c2 * b1).mul_by_nonresidue(), (c0 + c1) * (b0 + b1) - t0 - t1, t1 + c2 * b0};
  }
  // Multiplication by b1 v.
  Fp6 mul_by_1(const Fp2& b1) const { return {(c2 * b1).mul_by_nonresidue(), c0 * b1, c1 * b1}; }
  Fp6 inverse() const;  // zero maps to zero
};

struct Fp12 {
  Fp6 c0, c1;  // c0 + c1 w

  static Fp12 zero() { return {}; }
  static Fp12 one() { return {Fp6::one(), Fp6::zero()}; }

  bool is_one() const { return *this == one(); }
  friend bool operator==(const Fp12& a, const Fp12& b) { return a.c0 == b.c0 && a.c1 == b.c1; }

  friend Fp12 operator+(const Fp12& a, const Fp12& b) { return {a.c0 + b.c0, a.c1 + b.c1}; }
  friend Fp12 operator-(const Fp12& a, const Fp12& b) { return {a.c0 - b.c0, a.c1 - b.c1}; }
  friend Fp12 operator*(const Fp12& a, const Fp12& b) {
    const Fp6 t0 = a.c0 * b.c0;
    const Fp6 t1 = a.c1 * b.c1;
    return {t0 + t1.mul_by_nonresidue(), (a.c0 + a.c1) * (b.c0 + b.c1) - t0 - t1};
  }
  Fp12& operator*=(const Fp12& b) { return *this = *this * b; }

  // (a0 + a1 w)^2 = (a0 + a1)(a0 + a1 v) - (1 + v) a0 a1 + 2 a0 a1 w: two Fp6 products.
  Fp12 square() const {
    const Fp6 t = c0 * c1;
    return {(c0 + c1) * (c0 + c1.mul_by_nonresidue()) - t - t.mul_by_nonresidue(), t + t};
  }
  // Multiplication by l0 + l2 w^2 + l3 w^3 = (l0 + l2 v) + (l3 v) w, the shape of a Miller-loop
  // line: thirteen Fp2 products instead of eighteen.
  Fp12 mul_by_line(const Fp2& l0, const Fp2& l2, const Fp2& l3) const {
    const Fp6 t0 = c0.mul_by_01(l0, l2);
    const Fp6 t1 = c1.mul_by_1(l3);
    return {t0 + t1.mul_by_nonresidue(), (c0 + c1).mul_by_01(l0, l2 + l3) - t0 - t1};
  }
  // The map x -> x^(p^6), which fixes Fp6 and sends w to -w.
  Fp12 conjugate() const { return {c0, -c1}; }
  // The maps x -> x^p and x -> x^(p^2).
  Fp12 frobenius() const;
  Fp12 frobenius2() const;
  // The square of an element of the cyclotomic subgroup (order dividing p^4 - p^2 + 1, as every
  // output of the final exponentiation's easy part is); wrong for any other element.
  Fp12 cyclotomic_square() const;
  Fp12 inverse() const;  // zero maps to zero
  Fp12 pow(std::span<const std::uint64_t> exponent) const;
};

}  // namespace vask::bls12_381
