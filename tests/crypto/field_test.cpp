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
