/*
 * Tests the polynomial helpers in field/poly.h over the extension field whose elements FieldRng
 * builds from four base coefficients. Interpolation is checked by round trips through
 * evaluate_polynomial, and evaluate_polynomial against an explicit power sum. eq_table is checked
 * for its bit order, with coordinate 0 as the most significant bit of the index, and against
 * eq_at_boolean and eq_eval entry by entry. mle_eval is checked as a dot product with eq_table.
 * Each test seeds its own FieldRng, so every run draws the same values.
 */
#include <gtest/gtest.h>

#include <vector>

#include "field/poly.h"
#include "test_util.h"

namespace vask::field {
namespace {

using testing::FieldRng;
using Ext = kb31_extension_t;

// Lifts a small integer into the extension as a base-field constant. It is used for integer
// abscissae and for hand-written expected coefficients.
Ext c(std::uint32_t v) { return Ext::from_base(kb31_t::from_canonical(v)); }

TEST(Interpolate, ReproducesPolynomialsThroughDegreePlusOnePoints) {
  FieldRng rng(41);
  // Each polynomial of the given degree is sampled at exactly degree + 1 points. That is enough
  // points to determine it, so the interpolated result must equal coeffs exactly, including its
  // length.
  for (std::size_t degree = 0; degree <= 6; ++degree) {
    std::vector<Ext> coeffs(degree + 1);
    for (auto& x : coeffs) x = rng.ext();
    // Random abscissae and the small integer ones the sumchecks use.
    for (int kind = 0; kind < 2; ++kind) {
      std::vector<Ext> xs, ys;
      for (std::size_t i = 0; i <= degree; ++i) {
        // Kind 0 draws random abscissae. Kind 1 uses 0, 1, ..., degree; for example, degree 2
        // gives abscissae 0, 1 and 2.
        xs.push_back(kind == 0 ? rng.ext() : c(static_cast<std::uint32_t>(i)));
        ys.push_back(evaluate_polynomial(coeffs, xs.back()));
      }
      // interpolate returns one coefficient per point, constant term first, which is the layout
      // evaluate_polynomial reads.
      EXPECT_EQ(interpolate(xs, ys), coeffs) << "degree " << degree << " kind " << kind;
    }
  }
  // No points gives no coefficients rather than a single zero.
  EXPECT_TRUE(interpolate({}, {}).empty());
}

TEST(Interpolate, RoundPolynomialThroughZeroOneAndOneHalf) {
  // The degree-2 round polynomial is fixed by its values at 0, 1 and 1/2.
  FieldRng rng(42);
  std::vector<Ext> coeffs = {rng.ext(), rng.ext(), rng.ext()};
  // The inverse of 2 is a non-integer abscissa; evaluating at it uses the field inverse, not
  // integer division.
  const Ext half = c(2).inverse();
  std::vector<Ext> xs = {Ext::zero(), Ext::one(), half};
  std::vector<Ext> ys;
  for (auto& x : xs) ys.push_back(evaluate_polynomial(coeffs, x));
  EXPECT_EQ(interpolate(xs, ys), coeffs);
}

TEST(Interpolate, ExtraPointsOfALowerDegreePolynomialGiveZeroTopCoefficients) {
  std::vector<Ext> xs = {c(0), c(1), c(2), c(3)};
  std::vector<Ext> ys = {c(5), c(7), c(9), c(11)};  // 5 + 2X
  // The result keeps one coefficient per point, so the X^2 and X^3 terms come back as explicit
  // zeros.
  EXPECT_EQ(interpolate(xs, ys), (std::vector<Ext>{c(5), c(2), Ext::zero(), Ext::zero()}));
}

TEST(InterpolateDeathTest, RepeatedAbscissaOrLengthMismatchIsFatal) {
  std::vector<Ext> xs = {c(1), c(2), c(1)};
  std::vector<Ext> ys = {c(1), c(2), c(3)};
  // Abscissa 1 appears twice, which is fatal; the expected message is matched as a regular
  // expression.
  EXPECT_DEATH(interpolate(xs, ys), "share an abscissa");
  std::vector<Ext> short_ys = {c(1)};
  // xs still repeats abscissa 1, yet the expected text is "abscissae", which "share an abscissa"
  // does not contain. So the length check must run before the duplicate check.
  EXPECT_DEATH(interpolate(xs, short_ys), "abscissae");
}

TEST(EvaluatePolynomial, MatchesPowerSum) {
  FieldRng rng(43);
  std::vector<Ext> coeffs = {rng.ext(), rng.ext(), rng.ext(), rng.ext(), rng.ext()};
  const Ext x = rng.ext();
  Ext expected = Ext::zero();
  // coeffs[i] multiplies x^i, so coeffs[0] is the constant term.
  for (std::size_t i = 0; i < coeffs.size(); ++i) expected += coeffs[i] * x.pow(i);
  EXPECT_EQ(evaluate_polynomial(coeffs, x), expected);
  // An empty coefficient list evaluates to zero at any point.
  EXPECT_EQ(evaluate_polynomial({}, x), Ext::zero());
}

TEST(EqTable, CoordinateZeroIsTheMostSignificantBit) {
  FieldRng rng(44);
  // With no coordinates the table has the single entry 1, the empty product.
  EXPECT_EQ(eq_table({}), std::vector<Ext>{Ext::one()});
  const Ext z0 = rng.ext(), z1 = rng.ext();
  std::vector<Ext> p2 = {z0, z1};
  const Ext one = Ext::one();
  // Index j is read as bits (b0, b1) with b0 the high bit. For example, index 1 = 01 takes (1 -
  // z0)·z1.
  EXPECT_EQ(eq_table(p2), (std::vector<Ext>{(one - z0) * (one - z1), (one - z0) * z1, z0 * (one - z1), z0 * z1}));
  std::vector<Ext> p01 = {Ext::zero(), Ext::one()};
  // At a Boolean point the table is an indicator: (0, 1) is index 1 and (1, 0) is index 2.
  EXPECT_EQ(eq_table(p01), (std::vector<Ext>{Ext::zero(), one, Ext::zero(), Ext::zero()}));
  std::vector<Ext> p10 = {Ext::one(), Ext::zero()};
  EXPECT_EQ(eq_table(p10), (std::vector<Ext>{Ext::zero(), Ext::zero(), one, Ext::zero()}));
}

TEST(EqTable, EntriesAreEqAtBooleanAndScale) {
  FieldRng rng(45);
  std::vector<Ext> point(6);
  for (auto& z : point) z = rng.ext();
  const Ext scale = rng.ext();
  auto table = eq_table(point);
  auto scaled = eq_table(point, scale);
  // Six coordinates give 2^6 = 64 entries.
  ASSERT_EQ(table.size(), 64u);
  Ext sum = Ext::zero();
  for (std::uint64_t j = 0; j < 64; ++j) {
    EXPECT_EQ(table[j], *eq_at_boolean(point, j)) << j;
    EXPECT_EQ(scaled[j], table[j] * scale) << j;
    std::vector<Ext> bits;
    // Bits are pushed from bit 5 down to bit 0, so bits[0] is the high bit. For example, j = 5
    // gives (0,0,0,1,0,1).
    for (int k = 5; k >= 0; --k) bits.push_back((j >> k) & 1 ? Ext::one() : Ext::zero());
    EXPECT_EQ(table[j], *eq_eval(point, bits)) << j;
    sum += table[j];
  }
  // The sum factors as the product over i of ((1 - z_i) + z_i), and each factor is 1.
  EXPECT_EQ(sum, Ext::one());  // the equality polynomial sums to 1 over the hypercube
}

TEST(EqEval, ShapesAndSymmetry) {
  FieldRng rng(46);
  std::vector<Ext> x = {rng.ext(), rng.ext(), rng.ext()}, y = {rng.ext(), rng.ext(), rng.ext()};
  // Each factor x·y + (1 - x)(1 - y) is unchanged by swapping x and y, so the product is
  // symmetric.
  EXPECT_EQ(*eq_eval(x, y), *eq_eval(y, x));
  const Ext one = Ext::one();
  Ext expected = one;
  for (int i = 0; i < 3; ++i) expected *= x[i] * y[i] + (one - x[i]) * (one - y[i]);
  EXPECT_EQ(*eq_eval(x, y), expected);
  // Two empty points give the empty product, 1.
  EXPECT_EQ(*eq_eval({}, {}), one);
  std::vector<Ext> shorter = {rng.ext(), rng.ext()};
  // Points of different lengths give an empty optional, not a fatal error.
  EXPECT_FALSE(eq_eval(x, shorter).has_value());
}

TEST(EqAtBoolean, IndexRangeAndZeroIndex) {
  FieldRng rng(47);
  std::vector<Ext> point(7);
  for (auto& z : point) z = rng.ext();
  // Seven coordinates allow indices 0 to 127, so 128 is out of range.
  EXPECT_FALSE(eq_at_boolean(point, 128).has_value());
  EXPECT_TRUE(eq_at_boolean(point, 127).has_value());
  Ext expected = Ext::one();
  for (auto& z : point) expected *= Ext::one() - z;
  // Index 0 has every bit 0, so every factor is 1 - z.
  EXPECT_EQ(*eq_at_boolean(point, 0), expected);
  EXPECT_EQ(*eq_at_boolean({}, 0), Ext::one());
  // With no coordinates only index 0 exists.
  EXPECT_FALSE(eq_at_boolean({}, 1).has_value());
}

TEST(MleEval, EqualsDotProductWithEqualityTable) {
  FieldRng rng(48);
  // n = 0 gives a one-entry table, so mle_eval returns that single value.
  for (std::size_t n : {0u, 1u, 3u, 8u}) {
    std::vector<Ext> point(n);
    for (auto& z : point) z = rng.ext();
    std::vector<kb31_t> base(std::size_t{1} << n);
    for (auto& v : base) v = rng.base();
    std::vector<Ext> ext(base.size());
    for (auto& v : ext) v = rng.ext();
    auto eq = eq_table(point);
    Ext dot_base = Ext::zero(), dot_ext = Ext::zero();
    for (std::size_t j = 0; j < base.size(); ++j) {
      dot_base += eq[j] * base[j];
      dot_ext += eq[j] * ext[j];
    }
    // Checked for both base-field and extension tables.
    EXPECT_EQ(*mle_eval(base, point), dot_base) << n;
    EXPECT_EQ(*mle_eval(ext, point), dot_ext) << n;
  }
}

TEST(MleEval, BooleanPointsReadTableEntriesAndShapesAreChecked) {
  std::vector<kb31_t> table = {kb31_t::from_canonical(10), kb31_t::from_canonical(11), kb31_t::from_canonical(12),
                               kb31_t::from_canonical(13)};
  // (1, 0) is index 2: coordinate 0 is the high bit.
  std::vector<Ext> p10 = {Ext::one(), Ext::zero()};
  // (1, 0) is index 2, whose entry is 12.
  EXPECT_EQ(*mle_eval(table, p10), c(12));
  std::vector<Ext> p01 = {Ext::zero(), Ext::one()};
  EXPECT_EQ(*mle_eval(table, p01), c(11));
  std::vector<Ext> p3 = {Ext::one(), Ext::zero(), Ext::zero()};
  // Three coordinates need 8 entries; a table of 4 gives an empty optional.
  EXPECT_FALSE(mle_eval(table, p3).has_value());
  std::vector<kb31_t> three(3);
  // A length of 3 is not a power of two, so it is refused. The explicit span picks the base-field
  // overload.
  EXPECT_FALSE(mle_eval(std::span<const kb31_t>(three), p10).has_value());
}

}  // namespace
}  // namespace vask::field
