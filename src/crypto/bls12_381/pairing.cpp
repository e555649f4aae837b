#include "crypto/bls12_381/pairing.h"

#include <vector>

namespace vask::bls12_381 {
namespace {

// The curve parameter x is negative and 1 mod 3; exponents below are built from |x| and from
// (|x| + 1) / 3 = -(x - 1) / 3.
static_assert(kCurveParamAbs % 3 == 2, "x = 1 mod 3, so |x| = 2 mod 3");
constexpr std::uint64_t kXMinus1Over3Abs = (kCurveParamAbs + 1) / 3;

// f^|x| for f in the cyclotomic subgroup: square-and-multiply over the six set bits of |x|.
Fp12 cyclotomic_pow_x_abs(const Fp12& f) {
  Fp12 acc = f;
  for (int bit = 62; bit >= 0; --bit) {
    acc = acc.cyclotomic_square();
    if ((kCurveParamAbs >> bit) & 1) acc *= f;
  }
  return acc;
}

// f^x = conj(f^|x|): on the cyclotomic subgroup the inverse is the conjugate.
Fp12 cyclotomic_pow_x(const Fp12& f) { return cyclotomic_pow_x_abs(f).conjugate(); }

// f^((x - 1) / 3) = conj(f^((|x| + 1) / 3)); that exponent has no sparse form, so it goes by
// windows.
Fp12 cyclotomic_pow_x_minus_1_over_3(const Fp12& f) {
  const std::uint64_t exponent[1] = {kXMinus1Over3Abs};
  return pow_fixed_window(f, exponent, [](const Fp12& x) { return x.cyclotomic_square(); }).conjugate();
}

// Homogeneous projective coordinates on the twist: (X, Y, Z) stands for (X / Z, Y / Z).
struct TwistPoint {
  Fp2 x, y, z;
};

// Lines are taken at P = (xP, yP) after the twist's untwisting (x, y) -> (x / w^2, y / w^3),
// scaled by w^3 and by factors in Fp2 (which the final exponentiation removes), so each has the
// shape l0 + l2 w^2 + l3 w^3 that Fp12::mul_by_line takes.

// Doubles T in place and multiplies f by the tangent at T. With lambda = 3 X^2 / (2 Y Z), the
// tangent times 2 Y Z, after Y^2 Z = X^3 + b' Z^3 clears the X^3 term, is
//   (Y^2 - 3 b' Z^2) - 3 X^2 xP w^2 + 2 Y Z yP w^3,
// used negated here. The doubled point is the one of the chord-tangent law, scaled by 4:
//   X' = 2 X Y (Y^2 - 9 b' Z^2),  Y' = (Y^2 + 9 b' Z^2)^2 - 108 b'^2 Z^4,  Z' = 8 Y^3 Z.
void double_step(TwistPoint& t, const G1Affine& p, Fp12& f) {
  const Fp2 xx = t.x.square();
  const Fp2 yy = t.y.square();
  const Fp2 zz = t.z.square();
  const Fp2 bzz = zz.mul_by_nonresidue().doubled().doubled();  // b' Z^2, b' = 4 xi
  const Fp2 e = bzz.doubled() + bzz;                           // 3 b' Z^2
  const Fp2 f3e = e.doubled() + e;                             // 9 b' Z^2
  const Fp2 h = (t.y + t.z).square() - yy - zz;                // 2 Y Z
  const Fp2 l0 = e - yy;
  const Fp2 l2 = (xx.doubled() + xx) * p.x;
  const Fp2 l3 = -(h * p.y);
  const Fp2 ee = e.square();
  t.x = ((t.x * t.y) * (yy - f3e)).doubled();
  t.y = (yy + f3e).square() - (ee.doubled() + ee).doubled().doubled();
  t.z = (yy * h).doubled().doubled();
  f = f.mul_by_line(l0, l2, l3);
}

// Adds the affine Q to T in place and multiplies f by the chord through T and Q. With
// theta = Y - yQ Z and L = X - xQ Z (lambda = theta / L), the chord times L is
//   (theta xQ - L yQ) - theta xP w^2 + L yP w^3.
void add_step(TwistPoint& t, const G2Affine& q, const G1Affine& p, Fp12& f) {
  const Fp2 theta = t.y - q.y * t.z;
  const Fp2 lam = t.x - q.x * t.z;
  const Fp2 l0 = theta * q.x - lam * q.y;
  const Fp2 l2 = -(theta * p.x);
  const Fp2 l3 = lam * p.y;
  const Fp2 c = theta.square();
  const Fp2 d = lam.square();
  const Fp2 e = lam * d;
  const Fp2 g = t.x * d;
  const Fp2 h = e + t.z * c - g.doubled();
  t.y = theta * (g - h) - e * t.y;
  t.x = lam * h;
  t.z = t.z * e;
  f = f.mul_by_line(l0, l2, l3);
}

// The product of f_{|x|,Q_i}(P_i) over the pairs, sharing one squaring of f per bit. T never
// reaches the identity or a point of order 2, and T != +-Q at an addition, since |x| is far
// below the order r of Q.
Fp12 miller_loop_abs(std::span<const std::pair<G1Affine, G2Affine>> pairs) {
  std::vector<TwistPoint> ts;
  std::vector<std::size_t> live;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [p, q] = pairs[i];
    if (p.infinity || q.infinity) continue;  // such a pair contributes 1
    live.push_back(i);
    ts.push_back({q.x, q.y, Fp2::one()});
  }
  Fp12 f = Fp12::one();
  if (live.empty()) return f;
  for (int bit = 62; bit >= 0; --bit) {
    if (bit != 62) f = f.square();
    for (std::size_t k = 0; k < live.size(); ++k) double_step(ts[k], pairs[live[k]].first, f);
    if ((kCurveParamAbs >> bit) & 1) {
      for (std::size_t k = 0; k < live.size(); ++k) add_step(ts[k], pairs[live[k]].second, pairs[live[k]].first, f);
    }
  }
  return f;
}

}  // namespace

Fp12 miller_loop(const G1Affine& p, const G2Affine& q) {
  const std::pair<G1Affine, G2Affine> pair[1] = {{p, q}};
  // x is negative: f_{x,Q} = 1 / (f_{|x|,Q} v), and the vertical line v vanishes in the final
  // exponentiation, where the inverse of a unitary element is its conjugate.
  return miller_loop_abs(pair).conjugate();
}

Fp12 final_exponentiation_easy_part(const Fp12& f) {
  // f^((p^6 - 1)(p^2 + 1)): conj(f) / f, then times its own p^2-power.
  const Fp12 t = f.conjugate() * f.inverse();
  return t.frobenius2() * t;
}

Fp12 final_exponentiation_hard_part(const Fp12& m) {
  // With r = x^4 - x^2 + 1 and p = (x - 1)^2 r / 3 + x,
  //   (p^4 - p^2 + 1) / r = (x - 1)^2 (x + p) (x^2 + p^2 - 1) / 3 + 1,
  // and (x - 1) / 3 is an integer, so the exponent is taken factor by factor.
  const Fp12 a = cyclotomic_pow_x_minus_1_over_3(m);                                     // m^((x-1)/3)
  const Fp12 b = cyclotomic_pow_x(a) * a.conjugate();                                   // a^(x-1)
  const Fp12 c = cyclotomic_pow_x(b) * b.frobenius();                                   // b^(x+p)
  const Fp12 d = cyclotomic_pow_x(cyclotomic_pow_x(c)) * c.frobenius2() * c.conjugate();  // c^(x^2+p^2-1)
  return d * m;
}

Gt final_exponentiation(const Fp12& f) { return final_exponentiation_hard_part(final_exponentiation_easy_part(f)); }

Gt pairing(const G1Affine& p, const G2Affine& q) { return final_exponentiation(miller_loop(p, q)); }

bool pairing_product_is_one(std::span<const std::pair<G1Affine, G2Affine>> pairs) {
  return final_exponentiation(miller_loop_abs(pairs).conjugate()).is_one();
}

}  // namespace vask::bls12_381
