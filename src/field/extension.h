// The degree-4 extension of KoalaBear, F_p[X]/(X^4 - 3).
//
// `kb31_extension_t` is c0 + c1·X + c2·X^2 + c3·X^3 as four `kb31_t` (Montgomery words), c0 first,
// 16 bytes with no padding: the layout of host records and device buffers alike. Header-inline for
// host and device. The product is the schoolbook product reduced with X^4 = 3.
#pragma once

#include <cstdint>
#include <type_traits>

#include "field/koala_bear.h"
#include "gpu/runtime/qualifiers.h"

namespace vask::field {

struct kb31_extension_t {
  static constexpr int DEGREE = 4;
  // X^4 = W.
  static constexpr std::uint32_t W = 3;

  kb31_t c[4];

  VASK_HD_INLINE static constexpr kb31_extension_t zero() {
    return {{kb31_t::zero(), kb31_t::zero(), kb31_t::zero(), kb31_t::zero()}};
  }
  VASK_HD_INLINE static constexpr kb31_extension_t one() { return from_base(kb31_t::one()); }
  // The embedding of a base element: (x, 0, 0, 0).
  VASK_HD_INLINE static constexpr kb31_extension_t from_base(kb31_t x) {
    return {{x, kb31_t::zero(), kb31_t::zero(), kb31_t::zero()}};
  }
  VASK_HD_INLINE static constexpr kb31_extension_t from_coeffs(kb31_t c0, kb31_t c1, kb31_t c2, kb31_t c3) {
    return {{c0, c1, c2, c3}};
  }
  // From four integers (each reduced mod p), c0 first.
  VASK_HD_INLINE static constexpr kb31_extension_t from_canonical(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2,
                                                                  std::uint32_t c3) {
    return {{kb31_t::from_canonical(c0), kb31_t::from_canonical(c1), kb31_t::from_canonical(c2),
             kb31_t::from_canonical(c3)}};
  }

  VASK_HD_INLINE constexpr bool is_zero() const {
    return c[0].is_zero() && c[1].is_zero() && c[2].is_zero() && c[3].is_zero();
  }
  // True when c1 = c2 = c3 = 0, that is the element lies in the base field.
  VASK_HD_INLINE constexpr bool is_base() const { return c[1].is_zero() && c[2].is_zero() && c[3].is_zero(); }

  VASK_HD_INLINE friend constexpr bool operator==(const kb31_extension_t& a, const kb31_extension_t& b) {
    return a.c[0] == b.c[0] && a.c[1] == b.c[1] && a.c[2] == b.c[2] && a.c[3] == b.c[3];
  }
  VASK_HD_INLINE friend constexpr bool operator!=(const kb31_extension_t& a, const kb31_extension_t& b) {
    return !(a == b);
  }

  VASK_HD_INLINE friend constexpr kb31_extension_t operator+(const kb31_extension_t& a, const kb31_extension_t& b) {
    return {{a.c[0] + b.c[0], a.c[1] + b.c[1], a.c[2] + b.c[2], a.c[3] + b.c[3]}};
  }
  VASK_HD_INLINE friend constexpr kb31_extension_t operator-(const kb31_extension_t& a, const kb31_extension_t& b) {
    return {{a.c[0] - b.c[0], a.c[1] - b.c[1], a.c[2] - b.c[2], a.c[3] - b.c[3]}};
  }
  VASK_HD_INLINE friend constexpr kb31_extension_t operator-(const kb31_extension_t& a) {
    return {{-a.c[0], -a.c[1], -a.c[2], -a.c[3]}};
  }
  // Base times extension: every coefficient times the base element.
  VASK_HD_INLINE friend constexpr kb31_extension_t operator*(const kb31_extension_t& a, kb31_t b) {
    return {{a.c[0] * b, a.c[1] * b, a.c[2] * b, a.c[3] * b}};
  }
  VASK_HD_INLINE friend constexpr kb31_extension_t operator*(kb31_t b, const kb31_extension_t& a) { return a * b; }
  VASK_HD_INLINE friend constexpr kb31_extension_t operator+(const kb31_extension_t& a, kb31_t b) {
    return {{a.c[0] + b, a.c[1], a.c[2], a.c[3]}};
  }
  VASK_HD_INLINE friend constexpr kb31_extension_t operator-(const kb31_extension_t& a, kb31_t b) {
    return {{a.c[0] - b, a.c[1], a.c[2], a.c[3]}};
  }

  // c0 = a0b0 + 3(a1b3 + a2b2 + a3b1); c1 = a0b1 + a1b0 + 3(a2b3 + a3b2);
  // c2 = a0b2 + a1b1 + a2b0 + 3·a3b3;  c3 = a0b3 + a1b2 + a2b1 + a3b0.
  VASK_HD_INLINE friend constexpr kb31_extension_t operator*(const kb31_extension_t& a, const kb31_extension_t& b) {
    const kb31_t* x = a.c;
    const kb31_t* y = b.c;
    const kb31_t h0 = x[1] * y[3] + x[2] * y[2] + x[3] * y[1];
    const kb31_t h1 = x[2] * y[3] + x[3] * y[2];
    const kb31_t h2 = x[3] * y[3];
    return {{x[0] * y[0] + times_w(h0), x[0] * y[1] + x[1] * y[0] + times_w(h1),
             x[0] * y[2] + x[1] * y[1] + x[2] * y[0] + times_w(h2),
             x[0] * y[3] + x[1] * y[2] + x[2] * y[1] + x[3] * y[0]}};
  }

  VASK_HD_INLINE constexpr kb31_extension_t& operator+=(const kb31_extension_t& b) { return *this = *this + b; }
  VASK_HD_INLINE constexpr kb31_extension_t& operator-=(const kb31_extension_t& b) { return *this = *this - b; }
  VASK_HD_INLINE constexpr kb31_extension_t& operator*=(const kb31_extension_t& b) { return *this = *this * b; }
  VASK_HD_INLINE constexpr kb31_extension_t& operator*=(kb31_t b) { return *this = *this * b; }

  VASK_HD_INLINE constexpr kb31_extension_t square() const { return *this * *this; }

  // this^e by square-and-multiply; x^0 = 1.
  VASK_HD_INLINE constexpr kb31_extension_t pow(std::uint64_t e) const {
    kb31_extension_t base = *this;
    kb31_extension_t acc = one();
    while (e != 0) {
      if (e & 1) acc *= base;
      base = base.square();
      e >>= 1;
    }
    return acc;
  }

  // The multiplicative inverse; zero maps to zero (callers that can meet zero check `is_zero`).
  // Write a = A + X·B with A = c0 + c2·Y, B = c1 + c3·Y over Y = X^2, Y^2 = 3. Then
  // a·(A − X·B) = A^2 − Y·B^2 = d0 + d1·Y lies in the quadratic subfield, whose inverse is
  // (d0 − d1·Y)/(d0^2 − 3·d1^2); so a^-1 = (A − X·B)·(d0 − d1·Y)/(d0^2 − 3·d1^2).
  VASK_HD_INLINE constexpr kb31_extension_t inverse() const {
    const kb31_t c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
    const kb31_t d0 = c0.square() + times_w(c2.square()) - times_w((c1 * c3).dbl());
    const kb31_t d1 = (c0 * c2).dbl() - c1.square() - times_w(c3.square());
    const kb31_t norm = d0.square() - times_w(d1.square());
    const kb31_t inv = norm.inverse();
    const kb31_extension_t conj{{c0, -c1, c2, -c3}};
    const kb31_extension_t quad{{d0 * inv, kb31_t::zero(), -(d1 * inv), kb31_t::zero()}};
    return conj * quad;
  }

 private:
  VASK_HD_INLINE static constexpr kb31_t times_w(kb31_t v) { return v.dbl() + v; }
};

static_assert(sizeof(kb31_extension_t) == 16 && std::is_trivially_copyable_v<kb31_extension_t> &&
              std::is_standard_layout_v<kb31_extension_t>);

}  // namespace vask::field
