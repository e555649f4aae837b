#include "crypto/bls12_381/pairing.h"

#include <gmp.h>

#include <vector>

#include "common/error.h"

namespace vask::bls12_381 {
namespace {

// After the easy part f^(p^6 - 1), the remaining exponent (p^12 - 1) / (r (p^6 - 1)), that is
// (p^6 + 1) / r, as little-endian limbs (derived once from p and r rather than transcribed).
const std::vector<std::uint64_t>& remaining_final_exponent() {
  static const std::vector<std::uint64_t> e = [] {
    mpz_t p, r, q, rem;
    mpz_inits(p, r, q, rem, nullptr);
    const auto set = [](mpz_t z, std::span<const std::uint64_t> limbs) {
      mpz_import(z, limbs.size(), -1, sizeof(std::uint64_t), 0, 0, limbs.data());
    };
    set(p, detail::kP);
    set(r, kGroupOrder);
    mpz_pow_ui(q, p, 6);
    mpz_add_ui(q, q, 1);
    mpz_tdiv_qr(q, rem, q, r);
    if (mpz_sgn(rem) != 0) fatal("final exponentiation: r does not divide p^6 + 1");
    std::vector<std::uint64_t> limbs((mpz_sizeinbase(q, 2) + 63) / 64);
    std::size_t count = 0;
    mpz_export(limbs.data(), &count, -1, sizeof(std::uint64_t), 0, 0, q);
    limbs.resize(count);
    mpz_clears(p, r, q, rem, nullptr);
    return limbs;
  }();
  return e;
}

// The line through T (on the twist, slope `lambda`) evaluated at P, scaled by w^3 (a factor in
// a proper subfield, which the final exponentiation removes):
//   yP w^3 - lambda xP w^2 + (lambda xT - yT),  with w^2 = v and w^3 = v w.
Fp12 line_value(const Fp2& lambda, const Fp2& xt, const Fp2& yt, const G1Affine& p) {
  Fp12 l = Fp12::zero();
  l.c0.c0 = lambda * xt - yt;
  l.c0.c1 = -(lambda * p.x);
  l.c1.c1 = Fp2{p.y, Fp::zero()};
  return l;
}

}  // namespace

Fp12 miller_loop(const G1Affine& p, const G2Affine& q) {
  if (p.infinity || q.infinity) return Fp12::one();
  Fp12 f = Fp12::one();
  Fp2 xt = q.x, yt = q.y;
  const Fp2 three = Fp2{Fp::from_u64(3), Fp::zero()};
  for (int bit = 62; bit >= 0; --bit) {
    // Doubling step: tangent at T. T never reaches the identity or a point with y = 0 here,
    // since the loop count |x| is far below the order r of Q.
    const Fp2 lambda = three * xt.square() * yt.doubled().inverse();
    f = f.square() * line_value(lambda, xt, yt, p);
    const Fp2 x2 = lambda.square() - xt.doubled();
    yt = lambda * (xt - x2) - yt;
    xt = x2;
    if ((kCurveParamAbs >> bit) & 1) {
      // Addition step: chord through T and Q (T != +-Q for the same reason).
      const Fp2 mu = (q.y - yt) * (q.x - xt).inverse();
      f = f * line_value(mu, xt, yt, p);
      const Fp2 x3 = mu.square() - xt - q.x;
      yt = mu * (xt - x3) - yt;
      xt = x3;
    }
  }
  // x is negative: f_{x,Q} = 1 / (f_{|x|,Q} v), and the vertical line v vanishes in the final
  // exponentiation, where the inverse of a unitary element is its conjugate.
  return f.conjugate();
}

Gt final_exponentiation(const Fp12& f) {
  // Easy part: f^(p^6 - 1) = conj(f) / f; then the rest by plain exponentiation.
  const Fp12 t = f.conjugate() * f.inverse();
  return t.pow(remaining_final_exponent());
}

Gt pairing(const G1Affine& p, const G2Affine& q) { return final_exponentiation(miller_loop(p, q)); }

bool pairing_product_is_one(std::span<const std::pair<G1Affine, G2Affine>> pairs) {
  Fp12 f = Fp12::one();
  for (const auto& [p, q] : pairs) f *= miller_loop(p, q);
  return final_exponentiation(f).is_one();
}

}  // namespace vask::bls12_381
