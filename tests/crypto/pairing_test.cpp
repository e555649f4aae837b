/*
 * Tests the BLS12-381 pairing and its final exponentiation against independently computed
 * arithmetic. GMP builds the exponents (p^6 - 1)(p^2 + 1), (p^4 - p^2 + 1) / r and (p^12 - 1) / r
 * as little-endian limb vectors. A schoolbook multiplier forms unreduced scalar products, and an
 * affine Miller loop over full Fp12 serves as a second pairing. The tests check that the split
 * exponentiation equals one plain power, and that the pairing is non-degenerate, of order r,
 * bilinear and equal to the reference. They also check that the multi-pair product treats
 * identities as neutral.
 */
#include <gmp.h>
#include <gtest/gtest.h>

#include <vector>

#include "crypto/bls12_381/pairing.h"
#include "test_support.h"

namespace vask::bls12_381 {
namespace {

using testing::Rng;

// Multiplies two scalars below 2^250 modulo nothing: the product as 8 limbs.
Limbs<8> product(const Limbs<4>& a, const Limbs<4>& b) {
  // Schoolbook multiplication: row i adds a[i] * b into out starting at limb i.
  Limbs<8> out{};
  for (int i = 0; i < 4; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      // Cannot overflow: (2^64 - 1)^2 + 2(2^64 - 1) = 2^128 - 1, the largest u128.
      const u128 t = static_cast<u128>(a[i]) * b[j] + out[i + j] + carry;
      out[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    // The final carry of row i lands in a limb no earlier row has written.
    out[i + 4] = carry;
  }
  return out;
}

// Exponents built from p and r with GMP, as little-endian limbs.
class Exponents {
 public:
  Exponents() {
    // Imports kP as 6 and kGroupOrder as 4 little-endian 64-bit words (order -1, native byte
    // order).
    mpz_inits(p_, r_, nullptr);
    mpz_import(p_, 6, -1, 8, 0, 0, detail::kP.data());
    mpz_import(r_, 4, -1, 8, 0, 0, kGroupOrder.data());
  }
  ~Exponents() { mpz_clears(p_, r_, nullptr); }
  // Copying is deleted because p_ and r_ own GMP memory that the destructor frees; a copy would
  // free it twice.
  Exponents(const Exponents&) = delete;

  // (p^6 - 1)(p^2 + 1)
  std::vector<std::uint64_t> easy() const {
    // Multiplied out, (p^6 - 1)(p^2 + 1)(p^4 - p^2 + 1) = p^12 - 1, so easy() followed by hard()
    // covers full().
    return with([&](mpz_ptr e) {
      mpz_t t;
      mpz_init(t);
      mpz_pow_ui(e, p_, 6);
      mpz_sub_ui(e, e, 1);
      mpz_pow_ui(t, p_, 2);
      mpz_add_ui(t, t, 1);
      mpz_mul(e, e, t);
      mpz_clear(t);
    });
  }
  // (p^4 - p^2 + 1) / r
  std::vector<std::uint64_t> hard() const {
    return with([&](mpz_ptr e) {
      mpz_t t;
      mpz_init(t);
      mpz_pow_ui(e, p_, 4);
      mpz_pow_ui(t, p_, 2);
      mpz_sub(e, e, t);
      mpz_add_ui(e, e, 1);
      mpz_clear(t);
      // p^4 - p^2 + 1 must be a multiple of r, otherwise the test aborts.
      divide_exactly_by_r(e);
    });
  }
  // (p^12 - 1) / r
  std::vector<std::uint64_t> full() const {
    return with([&](mpz_ptr e) {
      mpz_pow_ui(e, p_, 12);
      mpz_sub_ui(e, e, 1);
      divide_exactly_by_r(e);
    });
  }

 private:
  template <class Build>
  std::vector<std::uint64_t> with(Build build) const {
    mpz_t e;
    mpz_init(e);
    build(e);
    // One spare limb beyond the bit length; resize then trims to the n words mpz_export actually
    // wrote.
    std::vector<std::uint64_t> limbs(mpz_sizeinbase(e, 2) / 64 + 1);
    std::size_t n = 0;
    mpz_export(limbs.data(), &n, -1, 8, 0, 0, e);
    limbs.resize(n);
    mpz_clear(e);
    return limbs;
  }
  void divide_exactly_by_r(mpz_ptr e) const {
    // mpz_divexact gives undefined results when the division is not exact, so divisibility is
    // checked first.
    if (!mpz_divisible_p(e, r_)) fatal("test exponent not divisible by r");
    mpz_divexact(e, e, r_);
  }
  mpz_t p_, r_;
};

// A textbook reference for the pairing, sharing nothing with the optimised path but the tower:
// Q is untwisted into E(Fp12) as (x / w^2, y / w^3), the Miller loop runs in affine coordinates
// with full Fp12 arithmetic, f_{x,Q} = 1 / (f_{|x|,Q} v) with the vertical line v dropped (it
// lies in Fp6), and the result is raised to (p^12 - 1) / r by plain exponentiation.
Gt reference_pairing(const G1Affine& p, const G2Affine& q, const Exponents& exponents) {
  const auto embed = [](const Fp2& a) { return Fp12{{a, Fp2::zero(), Fp2::zero()}, Fp6::zero()}; };
  // w generates Fp12 over Fp6; w^2 and w^3 are inverted once and reused by both coordinates of Q.
  const Fp12 w{Fp6::zero(), Fp6::one()};
  const Fp12 w2_inv = (w * w).inverse();
  const Fp12 w3_inv = (w * w * w).inverse();
  const Fp12 xq = embed(q.x) * w2_inv, yq = embed(q.y) * w3_inv;
  const Fp12 xp = embed(Fp2{p.x, Fp::zero()}), yp = embed(Fp2{p.y, Fp::zero()});
  const Fp12 three = embed(Fp2{Fp::from_u64(3), Fp::zero()});
  // T starts at Q, which accounts for the leading bit of |x|, so the loop walks the remaining bits
  // from 62 down.
  Fp12 f = Fp12::one(), xt = xq, yt = yq;
  for (int bit = 62; bit >= 0; --bit) {
    // Tangent slope 3x^2 / (2y); the curve has no x term.
    Fp12 lambda = three * xt * xt * (yt + yt).inverse();
    // Squares the accumulator and multiplies in the tangent line at T, evaluated at P.
    f = f * f * (yp - yt - lambda * (xp - xt));
    // Doubling: x(2T) = lambda^2 - 2x_T, and y is reflected through the line.
    Fp12 x2 = lambda * lambda - xt - xt;
    yt = lambda * (xt - x2) - yt;
    xt = x2;
    if ((kCurveParamAbs >> bit) & 1) {
      // On a set bit, the chord through T and Q gives the line and T becomes T + Q.
      lambda = (yq - yt) * (xq - xt).inverse();
      f = f * (yp - yt - lambda * (xp - xt));
      x2 = lambda * lambda - xt - xq;
      yt = lambda * (xt - x2) - yt;
      xt = x2;
    }
  }
  return f.inverse().pow(exponents.full());
}

TEST(FinalExponentiation, PartsEqualPlainExponentiation) {
  Rng rng(22);
  const Exponents exponents;
  const auto easy = exponents.easy();
  const auto hard = exponents.hard();
  for (int i = 0; i < 3; ++i) {
    // A random Fp12, not a Miller-loop output, so both parts are checked on general inputs.
    const Fp12 f = rng.fp12();
    const Fp12 m = final_exponentiation_easy_part(f);
    // The easy part is asserted first; the hard part is fed its actual output m, not f.
    ASSERT_EQ(m, f.pow(easy));
    EXPECT_EQ(final_exponentiation_hard_part(m), m.pow(hard));
  }
}

TEST(FinalExponentiation, EqualsThePowerByTheWholeExponent) {
  Rng rng(23);
  const Exponents exponents;
  const Fp12 f = rng.fp12();
  EXPECT_EQ(final_exponentiation(f), f.pow(exponents.full()));
  // A Miller-loop output, the input it meets in use.
  const Fp12 g = miller_loop(g1_generator(), g2_generator());
  EXPECT_EQ(final_exponentiation(g), g.pow(exponents.full()));
}

class Pairing : public ::testing::Test {
 protected:
  const G1Affine& p = g1_generator();
  const G2Affine& q = g2_generator();
};

// Non-degenerate: e(G1, G2) is not 1, yet raised to r it is 1.
TEST_F(Pairing, IsNonDegenerateAndOfOrderR) {
  const Gt e = pairing(p, q);
  EXPECT_FALSE(e.is_one());
  EXPECT_TRUE(e.pow(kGroupOrder).is_one());
}

TEST_F(Pairing, IsBilinear) {
  Rng rng(20);
  const Limbs<4> a = rng.scalar();
  const Limbs<4> b = rng.scalar();
  const G1Affine ap = G1::from_affine(p).mul(a).to_affine();
  const G2Affine bq = G2::from_affine(q).mul(b).to_affine();
  const Gt e = pairing(p, q);
  // The roughly 500-bit product a*b is used unreduced; since e has order r, e^(ab) is still the
  // expected value.
  EXPECT_EQ(pairing(ap, bq), e.pow(product(a, b)));
  // Moving a scalar between the arguments must not change the result: e(aP, Q) = e(P, aQ).
  EXPECT_EQ(pairing(ap, q), pairing(p, G2::from_affine(q).mul(a).to_affine()));
  // e(P1 + P2, Q) = e(P1, Q) e(P2, Q)
  const G1Affine sum = (G1::from_affine(ap) + G1::from_affine(p)).to_affine();
  EXPECT_EQ(pairing(sum, bq), pairing(ap, bq) * pairing(p, bq));
}

TEST_F(Pairing, EqualsTheTextbookReference) {
  Rng rng(24);
  const Exponents exponents;
  EXPECT_EQ(pairing(p, q), reference_pairing(p, q, exponents));
  const G1Affine ap = G1::from_affine(p).mul(rng.scalar()).to_affine();
  const G2Affine bq = G2::from_affine(q).mul(rng.scalar()).to_affine();
  EXPECT_EQ(pairing(ap, bq), reference_pairing(ap, bq, exponents));
  // Negating Q must be handled the same way by both pairings.
  EXPECT_EQ(pairing(ap, -bq), reference_pairing(ap, -bq, exponents));
}

TEST_F(Pairing, ProductCheck) {
  Rng rng(21);
  const Limbs<4> a = rng.scalar();
  const G1Affine ap = G1::from_affine(p).mul(a).to_affine();
  const G2Affine aq = G2::from_affine(q).mul(a).to_affine();
  // e(aP, -Q) e(P, aQ) = e(P,Q)^(-a) e(P,Q)^a = 1.
  const std::pair<G1Affine, G2Affine> balanced[] = {{ap, -q}, {p, aq}};
  EXPECT_TRUE(pairing_product_is_one(balanced));
  // Without the negation the product is e(P,Q)^(2a), which is not 1 because a is nonzero, below
  // 2^250 and so below the odd r.
  const std::pair<G1Affine, G2Affine> unbalanced[] = {{ap, q}, {p, aq}};
  EXPECT_FALSE(pairing_product_is_one(unbalanced));
  EXPECT_TRUE(pairing(G1Affine::identity(), q).is_one());
  EXPECT_TRUE(pairing(p, G2Affine::identity()).is_one());
  // Pairs with an identity drop out of the shared loop without disturbing the others.
  const std::pair<G1Affine, G2Affine> with_identities[] = {
      {G1Affine::identity(), q}, {ap, -q}, {p, G2Affine::identity()}, {p, aq}};
  EXPECT_TRUE(pairing_product_is_one(with_identities));
  const std::pair<G1Affine, G2Affine> only_identities[] = {{G1Affine::identity(), q}};
  // A list whose only pair contains an identity is an empty product and counts as one.
  EXPECT_TRUE(pairing_product_is_one(only_identities));
}

}  // namespace
}  // namespace vask::bls12_381
