#include <gmp.h>
#include <gtest/gtest.h>

#include "crypto/bls12_381/fp.h"
#include "crypto/bls12_381/tower.h"
#include "test_support.h"

namespace vask::bls12_381 {
namespace {

using testing::Rng;

constexpr std::string_view kPHex =
    "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab";

// Big integers through GMP, an independent reference for the limb arithmetic.
class Mpz {
 public:
  Mpz() { mpz_init(v_); }
  explicit Mpz(std::string_view hex) {
    mpz_init(v_);
    mpz_set_str(v_, std::string(hex).c_str(), 16);
  }
  explicit Mpz(ByteSpan be) {
    mpz_init(v_);
    mpz_import(v_, be.size(), 1, 1, 0, 0, be.data());
  }
  Mpz(const Mpz&) = delete;
  ~Mpz() { mpz_clear(v_); }
  mpz_ptr get() { return v_; }
  std::string hex() const {
    char* s = mpz_get_str(nullptr, 16, v_);
    std::string out(s);
    free(s);
    return out;
  }

 private:
  mpz_t v_;
};

std::string fp_hex(const Fp& a) {
  Mpz m(a.to_bytes_be());
  return m.hex();
}

TEST(Fp, ArithmeticMatchesGmp) {
  Rng rng(1);
  Mpz p(kPHex);
  for (int i = 0; i < 50; ++i) {
    const auto wa = rng.wide();
    const auto wb = rng.wide();
    const Fp a = Fp::from_wide_bytes_be(wa);
    const Fp b = Fp::from_wide_bytes_be(wb);
    Mpz ma(wa), mb(wb), r;
    mpz_mod(ma.get(), ma.get(), p.get());
    mpz_mod(mb.get(), mb.get(), p.get());
    ASSERT_EQ(fp_hex(a), ma.hex()) << "wide reduction";

    mpz_mul(r.get(), ma.get(), mb.get());
    mpz_mod(r.get(), r.get(), p.get());
    EXPECT_EQ(fp_hex(a * b), r.hex());
    mpz_add(r.get(), ma.get(), mb.get());
    mpz_mod(r.get(), r.get(), p.get());
    EXPECT_EQ(fp_hex(a + b), r.hex());
    mpz_sub(r.get(), ma.get(), mb.get());
    mpz_mod(r.get(), r.get(), p.get());
    EXPECT_EQ(fp_hex(a - b), r.hex());
    mpz_invert(r.get(), ma.get(), p.get());
    EXPECT_EQ(fp_hex(a.inverse()), r.hex());
    EXPECT_EQ(a * a.inverse(), Fp::one());
    EXPECT_EQ(a.is_square(), mpz_legendre(ma.get(), p.get()) >= 0);
  }
}

TEST(Fp, WideReductionOfTheLargestInput) {
  std::array<std::uint8_t, 64> all_ones;
  all_ones.fill(0xff);
  Mpz m(all_ones), p(kPHex);
  mpz_mod(m.get(), m.get(), p.get());
  EXPECT_EQ(fp_hex(Fp::from_wide_bytes_be(all_ones)), m.hex());
}

// Big-endian bytes of a GMP value below 2^(8 n).
template <std::size_t N>
std::array<std::uint8_t, N> mpz_bytes(mpz_ptr v) {
  std::array<std::uint8_t, N> out{};
  std::size_t count = 0;
  std::uint8_t buf[N + 8];
  mpz_export(buf, &count, 1, 1, 0, 0, v);
  if (count > N) fatal("mpz_bytes: value too wide");
  std::copy(buf, buf + count, out.end() - count);
  return out;
}

// Values where carries and the final subtraction of the Montgomery product are at their limits
// (all below p), as hexadecimal.
std::vector<std::string> edge_values() {
  Mpz p(kPHex);
  std::vector<std::string> out = {"0", "1", "2", "ffffffffffffffff", "10000000000000000",
                                  "ffffffffffffffffffffffffffffffffffffffffffffffff"};  // 2^192 - 1
  Mpz v;
  mpz_setbit(v.get(), 380);
  out.push_back(v.hex());
  for (unsigned long k : {1ul, 2ul}) {
    mpz_sub_ui(v.get(), p.get(), k);  // p - 1, p - 2
    out.push_back(v.hex());
  }
  mpz_fdiv_q_2exp(v.get(), p.get(), 1);  // (p - 1) / 2
  out.push_back(v.hex());
  mpz_add_ui(v.get(), v.get(), 1);  // (p + 1) / 2
  out.push_back(v.hex());
  mpz_fdiv_q_2exp(v.get(), p.get(), 192);  // p with its low 192 bits cleared, and one less
  mpz_mul_2exp(v.get(), v.get(), 192);
  out.push_back(v.hex());
  mpz_sub_ui(v.get(), v.get(), 1);
  out.push_back(v.hex());
  return out;
}

TEST(Fp, ArithmeticMatchesGmpOnEdgeValues) {
  // Each value enters both as a canonical value and as raw Montgomery limbs (the limbs the
  // product routine works on), against every other.
  Mpz p(kPHex);
  std::vector<Fp> values;
  for (const auto& hex : edge_values()) {
    Mpz v(hex);
    ASSERT_LT(mpz_cmp(v.get(), p.get()), 0) << hex;
    const auto be = mpz_bytes<48>(v.get());
    const auto canonical = Fp::from_bytes_be(be);
    ASSERT_TRUE(canonical.has_value()) << hex;
    values.push_back(*canonical);
    Limbs<6> limbs{};
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 8; ++j) limbs[i] |= std::uint64_t{be[47 - 8 * i - j]} << (8 * j);
    }
    values.push_back(Fp::from_montgomery(limbs));
  }
  for (const Fp& a : values) {
    Mpz ma(ByteSpan(a.to_bytes_be())), r;
    ASSERT_LT(mpz_cmp(ma.get(), p.get()), 0);
    for (const Fp& b : values) {
      Mpz mb(ByteSpan(b.to_bytes_be()));
      mpz_mul(r.get(), ma.get(), mb.get());
      mpz_mod(r.get(), r.get(), p.get());
      const Fp product = a * b;
      ASSERT_EQ(fp_hex(product), r.hex()) << fp_hex(a) << " * " << fp_hex(b);
      // Fully reduced, or equal values would compare unequal.
      ASSERT_FALSE(detail::geq(product.montgomery(), detail::kP)) << fp_hex(a) << " * " << fp_hex(b);
      mpz_add(r.get(), ma.get(), mb.get());
      mpz_mod(r.get(), r.get(), p.get());
      ASSERT_EQ(fp_hex(a + b), r.hex()) << fp_hex(a) << " + " << fp_hex(b);
      ASSERT_FALSE(detail::geq((a + b).montgomery(), detail::kP)) << fp_hex(a) << " + " << fp_hex(b);
      mpz_sub(r.get(), ma.get(), mb.get());
      mpz_mod(r.get(), r.get(), p.get());
      ASSERT_EQ(fp_hex(a - b), r.hex()) << fp_hex(a) << " - " << fp_hex(b);
      ASSERT_FALSE(detail::geq((a - b).montgomery(), detail::kP)) << fp_hex(a) << " - " << fp_hex(b);
    }
    mpz_mul(r.get(), ma.get(), ma.get());
    mpz_mod(r.get(), r.get(), p.get());
    EXPECT_EQ(fp_hex(a.square()), r.hex()) << fp_hex(a);
    EXPECT_FALSE(detail::geq(a.square().montgomery(), detail::kP)) << fp_hex(a);
  }
}

TEST(Fp2, ProductMatchesSchoolbookOnEdgeValues) {
  // The Fp2 product defers its reductions; against (a0 b0 - a1 b1) + (a0 b1 + a1 b0) u from Fp
  // operations, with coordinates where the deferred sums and differences are at their limits.
  std::vector<Fp> values;
  for (const auto& hex : edge_values()) values.push_back(Fp::from_hex(hex));
  Rng rng(14);
  for (int i = 0; i < 3; ++i) values.push_back(rng.fp());
  for (const Fp& a0 : values) {
    for (const Fp& a1 : values) {
      for (const Fp& b0 : {values[0], values[1], values[7], values[8], values[11], values.back()}) {
        for (const Fp& b1 : {values[1], values[7], values[9], values[12], values.back()}) {
          const Fp2 product = Fp2{a0, a1} * Fp2{b0, b1};
          ASSERT_EQ(product, (Fp2{a0 * b0 - a1 * b1, a0 * b1 + a1 * b0}))
              << fp_hex(a0) << " " << fp_hex(a1) << " " << fp_hex(b0) << " " << fp_hex(b1);
          ASSERT_FALSE(detail::geq(product.c0.montgomery(), detail::kP));
          ASSERT_FALSE(detail::geq(product.c1.montgomery(), detail::kP));
        }
      }
    }
  }
}

TEST(Fp, WideReductionAtItsPieceBoundaries) {
  // The 64-byte input is reduced in three 192-bit pieces; values whose pieces are at their
  // largest or carry into the next one.
  Rng rng(6);
  Mpz p(kPHex);
  const std::vector<std::string> cases = {
      "0",
      "ffffffffffffffffffffffffffffffffffffffffffffffff",                                  // 2^192 - 1
      "1000000000000000000000000000000000000000000000000",                                 // 2^192
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // 2^384 - 1
      "1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",  // 2^384
      "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab",  // p
  };
  for (const auto& hex : cases) {
    Mpz v(hex), r;
    mpz_mod(r.get(), v.get(), p.get());
    EXPECT_EQ(fp_hex(Fp::from_wide_bytes_be(mpz_bytes<64>(v.get()))), r.hex()) << hex;
  }
  // p times a random 128-bit factor plus a small offset.
  for (int i = 0; i < 20; ++i) {
    Mpz v, k, r;
    mpz_set_ui(k.get(), rng.u64());
    mpz_mul_2exp(k.get(), k.get(), 64);
    mpz_add_ui(k.get(), k.get(), rng.u64());
    mpz_mul(v.get(), p.get(), k.get());
    mpz_add_ui(v.get(), v.get(), static_cast<unsigned long>(i));
    mpz_mod(r.get(), v.get(), p.get());
    EXPECT_EQ(fp_hex(Fp::from_wide_bytes_be(mpz_bytes<64>(v.get()))), r.hex());
  }
}

TEST(Fp, StrictDecodingRefusesValuesFromP) {
  auto p_bytes = testing::hex_bytes(kPHex);
  std::array<std::uint8_t, 48> b;
  std::copy(p_bytes.begin(), p_bytes.end(), b.begin());
  EXPECT_FALSE(Fp::from_bytes_be(b).has_value());  // p itself
  b[47] -= 1;
  const auto below = Fp::from_bytes_be(b);  // p - 1
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(*below, -Fp::one());
  EXPECT_EQ(below->to_bytes_be(), b);
  b.fill(0xff);
  EXPECT_FALSE(Fp::from_bytes_be(b).has_value());
}

TEST(Fp, SquareRootsAndTheirOrdering) {
  Rng rng(2);
  int non_squares = 0;
  for (int i = 0; i < 40; ++i) {
    const Fp a = rng.fp();
    const auto r = a.square().sqrt();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(*r == a || *r == -a);
    // Exactly one of a non-zero pair of roots is the larger.
    EXPECT_NE(a.is_lexicographically_largest(), (-a).is_lexicographically_largest());
    if (!a.is_square()) {
      ++non_squares;
      EXPECT_FALSE(a.sqrt().has_value());
    }
  }
  EXPECT_GT(non_squares, 0);
  EXPECT_FALSE(Fp::zero().is_lexicographically_largest());
  // (p - 1) / 2 is not larger than itself; (p + 1) / 2 = -(p - 1) / 2 is.
  const Fp half = (Fp::one() + Fp::one()).inverse();  // (p + 1) / 2
  EXPECT_TRUE(half.is_lexicographically_largest());
  EXPECT_FALSE((half - Fp::one()).is_lexicographically_largest());
}

TEST(Tower, ExtensionRelations) {
  const Fp2 u{Fp::zero(), Fp::one()};
  EXPECT_EQ(u * u, -Fp2::one());
  const Fp6 v{Fp2::zero(), Fp2::one(), Fp2::zero()};
  const Fp6 xi{Fp2{Fp::one(), Fp::one()}, Fp2::zero(), Fp2::zero()};
  EXPECT_EQ(v * v * v, xi);
  const Fp12 w{Fp6::zero(), Fp6::one()};
  EXPECT_EQ(w * w, (Fp12{v, Fp6::zero()}));
}

template <class F>
void check_field_laws(F a, F b, F c) {
  EXPECT_EQ((a * b) * c, a * (b * c));
  EXPECT_EQ(a * b, b * a);
  EXPECT_EQ((a + b) * c, a * c + b * c);
  EXPECT_EQ(a.square(), a * a);
  EXPECT_EQ(a * a.inverse(), F::one());
  if constexpr (requires(std::span<const std::uint64_t> e) { a.pow(e); }) {
    // Exponentiation against repeated multiplication, across window boundaries.
    F power = F::one();
    for (int k = 0; k < 37; ++k) power *= a;
    const std::uint64_t e[2] = {37, 0};
    EXPECT_EQ(a.pow(e), power);
    const std::uint64_t e_high[2] = {0, 1};  // 2^64: sixty-four squarings
    F sq = a;
    for (int k = 0; k < 64; ++k) sq = sq.square();
    EXPECT_EQ(a.pow(e_high), sq);
  }
  EXPECT_EQ(F::zero().inverse(), F::zero());
}

TEST(Tower, FieldLawsOnRandomElements) {
  Rng rng(3);
  for (int i = 0; i < 5; ++i) {
    check_field_laws(rng.fp2(), rng.fp2(), rng.fp2());
    check_field_laws(rng.fp6(), rng.fp6(), rng.fp6());
    check_field_laws(rng.fp12(), rng.fp12(), rng.fp12());
  }
}

TEST(Tower, FrobeniusMapsAreTheStatedConjugations) {
  Rng rng(4);
  const auto p = detail::kP;
  const Fp2 a = rng.fp2();
  EXPECT_EQ(a.pow(p), a.conjugate());
  // x^(p^6) on Fp12 sends w to -w.
  Mpz mp(kPHex), e;
  mpz_pow_ui(e.get(), mp.get(), 6);
  std::vector<std::uint64_t> limbs(40);
  std::size_t n = 0;
  mpz_export(limbs.data(), &n, -1, 8, 0, 0, e.get());
  limbs.resize(n);
  const Fp12 f = rng.fp12();
  EXPECT_EQ(f.pow(limbs), f.conjugate());
}

// Exponents derived from p: p^k and (p^k - 1) / r style quotients, as little-endian limbs.
std::vector<std::uint64_t> mpz_limbs(mpz_ptr v) {
  std::vector<std::uint64_t> limbs(mpz_sizeinbase(v, 2) / 64 + 1);
  std::size_t n = 0;
  mpz_export(limbs.data(), &n, -1, 8, 0, 0, v);
  limbs.resize(n);
  return limbs;
}

std::vector<std::uint64_t> p_power(unsigned long k) {
  Mpz mp(kPHex), e;
  mpz_pow_ui(e.get(), mp.get(), k);
  return mpz_limbs(e.get());
}

// An element of the cyclotomic subgroup: f^((p^6 - 1)(p^2 + 1)) by plain exponentiation.
Fp12 cyclotomic_element(Rng& rng) {
  Mpz mp(kPHex), e, t;
  mpz_pow_ui(e.get(), mp.get(), 6);
  mpz_sub_ui(e.get(), e.get(), 1);
  mpz_pow_ui(t.get(), mp.get(), 2);
  mpz_add_ui(t.get(), t.get(), 1);
  mpz_mul(e.get(), e.get(), t.get());
  return rng.fp12().pow(mpz_limbs(e.get()));
}

TEST(Tower, FrobeniusMapsMatchExponentiation) {
  Rng rng(7);
  const auto p1 = p_power(1);
  const auto p2 = p_power(2);
  for (int i = 0; i < 3; ++i) {
    const Fp12 f = rng.fp12();
    EXPECT_EQ(f.frobenius(), f.pow(p1));
    EXPECT_EQ(f.frobenius2(), f.pow(p2));
    EXPECT_EQ(f.frobenius().frobenius(), f.frobenius2());
  }
}

TEST(Tower, CyclotomicSquareEqualsSquareOnTheSubgroup) {
  Rng rng(8);
  for (int i = 0; i < 4; ++i) {
    const Fp12 m = cyclotomic_element(rng);
    EXPECT_EQ(m.cyclotomic_square(), m.square());
    EXPECT_EQ(m.cyclotomic_square().cyclotomic_square(), m.square().square());
  }
  // The fixture matters: off the subgroup the formula does not square.
  const Fp12 f = rng.fp12();
  EXPECT_NE(f.cyclotomic_square(), f.square());
}

TEST(Tower, SparseProductsEqualFullProducts) {
  Rng rng(9);
  for (int i = 0; i < 5; ++i) {
    const Fp6 a = rng.fp6();
    const Fp2 b0 = rng.fp2(), b1 = rng.fp2(), b2 = rng.fp2();
    EXPECT_EQ(a.mul_by_01(b0, b1), a * (Fp6{b0, b1, Fp2::zero()}));
    EXPECT_EQ(a.mul_by_1(b1), a * (Fp6{Fp2::zero(), b1, Fp2::zero()}));
    const Fp12 f = rng.fp12();
    const Fp12 line{{b0, b1, Fp2::zero()}, {Fp2::zero(), b2, Fp2::zero()}};  // b0 + b1 w^2 + b2 w^3
    EXPECT_EQ(f.mul_by_line(b0, b1, b2), f * line);
  }
}

TEST(Tower, Fp2SquareRoots) {
  Rng rng(5);
  for (int i = 0; i < 20; ++i) {
    Fp2 a = rng.fp2();
    if (i == 0) a.c1 = Fp::zero();  // a pure Fp value whose root may need u
    if (i == 1) a.c0 = Fp::zero();
    const auto r = a.square().sqrt();
    ASSERT_TRUE(r.has_value()) << i;
    EXPECT_TRUE(*r == a || *r == -a);
  }
  // A non-square of Fp2: xi = 1 + u is the tower's non-residue.
  EXPECT_FALSE((Fp2{Fp::one(), Fp::one()}).sqrt().has_value());
  const Fp2 non_square_fp{Fp::from_u64(11), Fp::zero()};  // 11 is no square in Fp, but is in Fp2
  EXPECT_FALSE(Fp::from_u64(11).is_square());
  const auto r = non_square_fp.sqrt();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->square(), non_square_fp);
}

}  // namespace
}  // namespace vask::bls12_381
