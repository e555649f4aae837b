#include "crypto/bls12_381/tower.h"

#include "common/error.h"

namespace vask::bls12_381 {
namespace {

// (p - 1) / 6: p = 1 mod 6, so Fp12 = Fp2[w] / (w^6 - xi) has w^(p - 1) = xi^((p - 1) / 6).
constexpr Limbs<6> p_minus_1_over_6() {
  Limbs<6> q = detail::kP;
  q[0] -= 1;
  std::uint64_t rem = 0;
  for (int i = 6; i-- > 0;) {
    const u128 cur = (static_cast<u128>(rem) << 64) | q[i];
    q[i] = static_cast<std::uint64_t>(cur / 6);
    rem = static_cast<std::uint64_t>(cur % 6);
  }
  if (rem != 0) ::vask::fatal("p - 1 is not a multiple of 6");
  return q;
}

// Writing an Fp12 element as sum a_i w^i (a_i in Fp2), the Frobenius map is
// sum conj(a_i) w^(i p) = sum conj(a_i) gamma^i w^i with gamma = xi^((p - 1) / 6), and its
// square is sum a_i delta^i w^i with delta = gamma^(p + 1) = gamma conj(gamma), an Fp value.
struct FrobeniusCoefficients {
  Fp2 gamma[6];  // gamma^i
  Fp delta[6];   // delta^i
};

const FrobeniusCoefficients& frobenius_coefficients() {
  static const FrobeniusCoefficients c = [] {
    static constexpr Limbs<6> kExponent = p_minus_1_over_6();
    FrobeniusCoefficients k;
    const Fp2 gamma = Fp2{Fp::one(), Fp::one()}.pow(kExponent);
    const Fp2 delta = gamma * gamma.conjugate();
    if (!delta.c1.is_zero()) fatal("Frobenius coefficients: gamma^(p + 1) outside Fp");
    k.gamma[0] = Fp2::one();
    k.delta[0] = Fp::one();
    for (int i = 1; i < 6; ++i) {
      k.gamma[i] = k.gamma[i - 1] * gamma;
      k.delta[i] = k.delta[i - 1] * delta.c0;
    }
    return k;
  }();
  return c;
}

// Elements of Fp4 = Fp2[t] / (t^2 - xi), t = w^3, for the cyclotomic squaring.
struct Fp4 {
  Fp2 x, y;  // x + y t
};

// (x + y t)^2 = (x^2 + xi y^2) + 2 x y t from three Fp2 squarings.
Fp4 fp4_square(const Fp4& a) {
  const Fp2 xx = a.x.square();
  const Fp2 yy = a.y.square();
  return {xx + yy.mul_by_nonresidue(), (a.x + a.y).square() - xx - yy};
}

}  // namespace

Fp12 Fp12::frobenius() const {
  const Fp2* g = frobenius_coefficients().gamma;
  // w^0, w^2, w^4 sit in c0; w^1, w^3, w^5 in c1.
  return {{c0.c0.conjugate(), c0.c1.conjugate() * g[2], c0.c2.conjugate() * g[4]},
          {c1.c0.conjugate() * g[1], c1.c1.conjugate() * g[3], c1.c2.conjugate() * g[5]}};
}

Fp12 Fp12::frobenius2() const {
  const Fp* d = frobenius_coefficients().delta;
  return {{c0.c0, c0.c1 * d[2], c0.c2 * d[4]}, {c1.c0 * d[1], c1.c1 * d[3], c1.c2 * d[5]}};
}

Fp12 Fp12::cyclotomic_square() const {
  // Over Fp4, Fp12 = Fp4[z] / (z^3 - t) with z = w: a = A0 + A1 z + A2 z^2 where
  // A0 = a_0 + a_3 t, A1 = a_1 + a_4 t, A2 = a_2 + a_5 t. On the cyclotomic subgroup of this
  // sextic extension (Granger and Scott), with conj the conjugation of Fp4 over Fp2:
  //   a^2 = (3 A0^2 - 2 conj(A0)) + (3 t A2^2 + 2 conj(A1)) z + (3 A1^2 - 2 conj(A2)) z^2,
  // nine Fp2 squarings in place of a general square.
  const Fp4 s0 = fp4_square({c0.c0, c1.c1});
  const Fp4 s1 = fp4_square({c1.c0, c0.c2});
  const Fp4 s2 = fp4_square({c0.c1, c1.c2});
  // 3 s - 2 conj(a) = 2 (s - conj(a)) + s, per coordinate.
  const auto minus_conj = [](const Fp2& s, const Fp2& a) { return (s - a).doubled() + s; };
  const auto plus_conj = [](const Fp2& s, const Fp2& a) { return (s + a).doubled() + s; };
  const Fp2 t_s2_x = s2.y.mul_by_nonresidue();  // t (x + y t) = xi y + x t
  const Fp2& t_s2_y = s2.x;
  Fp12 r;
  r.c0.c0 = minus_conj(s0.x, c0.c0);
  r.c1.c1 = plus_conj(s0.y, c1.c1);
  r.c1.c0 = plus_conj(t_s2_x, c1.c0);
  r.c0.c2 = minus_conj(t_s2_y, c0.c2);
  r.c0.c1 = minus_conj(s1.x, c0.c1);
  r.c1.c2 = plus_conj(s1.y, c1.c2);
  return r;
}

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

Fp2 Fp2::pow(std::span<const std::uint64_t> exponent) const { return pow_fixed_window(*this, exponent); }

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

Fp12 Fp12::pow(std::span<const std::uint64_t> exponent) const { return pow_fixed_window(*this, exponent); }

}  // namespace vask::bls12_381
