/*
 * Tests the 31-bit field kb31_t with modulus 0x7f000001 and its degree-4 extension. Elements are
 * held in Montgomery form, and the tests pin that form, its round trip and its canonical boundary.
 * Base and extension arithmetic is checked against plain modular arithmetic and against schoolbook
 * polynomial products reduced with X^4 = 3, including inverses, powers and mixed base-extension
 * operations. The last tests fix the byte encoding: canonical values as little-endian 32-bit
 * words, four per extension element. Any word at or above the modulus is refused.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "field/encoding.h"
#include "field/extension.h"
#include "field/koala_bear.h"
#include "test_util.h"

namespace vask::field {
namespace {

using testing::FieldRng;
using testing::P;

TEST(KoalaBear, MontgomeryFormOfKnownValues) {
  // Montgomery form of 1 is 2^32 mod p: 2^31 mod p = 0x00ffffff, so 2^32 mod p = 0x01fffffe.
  EXPECT_EQ(kb31_t::one().mont, 0x01fffffeu);
  EXPECT_EQ(kb31_t::from_canonical(1).mont, 0x01fffffeu);
  EXPECT_EQ(kb31_t::from_canonical(0).mont, 0u);
  // 2 in Montgomery form is 2^33 mod p.
  EXPECT_EQ(kb31_t::from_canonical(2).mont, static_cast<std::uint32_t>((std::uint64_t{1} << 33) % P));
  // Integers at or above p are reduced.
  EXPECT_EQ(kb31_t::from_canonical(0x7f000001u), kb31_t::zero());
  // 0xffffffff - 2p = 0x01fffffd, the canonical value expected here.
  EXPECT_EQ(kb31_t::from_canonical(0xffffffffu).to_canonical(), 0xffffffffu % P);
  // The canonical value of a Montgomery word is one reduction: word 1 is 2^-32.
  const std::uint64_t r = (std::uint64_t{1} << 32) % P;
  // Montgomery word 1 stands for 2^-32; multiplying its canonical value by 2^32 mod p must give 1.
  EXPECT_EQ(std::uint64_t{kb31_t::from_montgomery(1).to_canonical()} * r % P, 1u);
}

TEST(KoalaBear, MontgomeryRoundTrip) {
  // Includes p - 1 = 0x7f000000 and p - 2, the top of the canonical range.
  for (std::uint32_t v : {0u, 1u, 2u, 0x7effffffu, 0x7f000000u, 12345678u}) {
    kb31_t x = kb31_t::from_canonical(v);
    // The stored word is always fully reduced, never in [p, 2^32).
    EXPECT_LT(x.mont, P);
    EXPECT_EQ(x.to_canonical(), v);
    EXPECT_EQ(x.mont, static_cast<std::uint32_t>((std::uint64_t{v} << 32) % P));
  }
  FieldRng rng(1);
  for (int i = 0; i < 2000; ++i) {
    std::uint32_t v = rng.canonical();
    EXPECT_EQ(kb31_t::from_canonical(v).to_canonical(), v);
  }
}

TEST(KoalaBear, IsCanonicalBoundary) {
  EXPECT_TRUE(is_canonical(0));
  EXPECT_TRUE(is_canonical(0x7f000000u));
  EXPECT_FALSE(is_canonical(0x7f000001u));
  EXPECT_FALSE(is_canonical(0x7f000002u));
  EXPECT_FALSE(is_canonical(0xffffffffu));
}

TEST(KoalaBear, ArithmeticMatchesPlainModularArithmetic) {
  FieldRng rng(2);
  const std::uint32_t edges[] = {0u, 1u, 2u, 0x7f000000u, 0x7effffffu, 0x00ffffffu, 0x40000000u};
  auto check = [](std::uint32_t a, std::uint32_t b) {
    kb31_t x = kb31_t::from_canonical(a), y = kb31_t::from_canonical(b);
    EXPECT_EQ((x + y).to_canonical(), testing::ref_add(a, b)) << a << " " << b;
    EXPECT_EQ((x - y).to_canonical(), testing::ref_sub(a, b)) << a << " " << b;
    EXPECT_EQ((x * y).to_canonical(), testing::ref_mul(a, b)) << a << " " << b;
    EXPECT_EQ((-x).to_canonical(), testing::ref_sub(0, a)) << a;
    // Results of every operation must be fully reduced, not just congruent.
    EXPECT_LT((x * y).mont, P);
    EXPECT_LT((x + y).mont, P);
    EXPECT_LT((x - y).mont, P);
  };
  for (auto a : edges)
    for (auto b : edges) check(a, b);
  for (int i = 0; i < 5000; ++i) check(rng.canonical(), rng.canonical());
}

TEST(KoalaBear, InverseAndPowIdentities) {
  // Zero has no inverse; inverse() returns zero for it rather than failing.
  EXPECT_EQ(kb31_t::zero().inverse(), kb31_t::zero());
  EXPECT_EQ(kb31_t::one().inverse(), kb31_t::one());
  // (p + 1) / 2 times 2 is p + 1, which is 1 mod p.
  EXPECT_EQ(kb31_t::from_canonical(2).inverse().to_canonical(), (P + 1) / 2);
  EXPECT_EQ(kb31_t::zero().pow(0), kb31_t::one());
  EXPECT_EQ(kb31_t::from_canonical(3).pow(5).to_canonical(), 243u);
  FieldRng rng(3);
  for (int i = 0; i < 300; ++i) {
    kb31_t x = rng.nonzero();
    EXPECT_EQ(x * x.inverse(), kb31_t::one());
    // Fermat: every nonzero x satisfies x^(p-1) = 1.
    EXPECT_EQ(x.pow(P - 1), kb31_t::one());
    kb31_t y = rng.base();
    EXPECT_EQ(x.pow(7) * x.pow(9), x.pow(16));
    EXPECT_EQ((x * y) * x.inverse(), y);
  }
}

// Product of two extension elements as plain polynomials, reduced with X^4 = 3.
std::array<std::uint64_t, 4> naive_ext_mul(const std::array<std::uint64_t, 4>& a,
                                           const std::array<std::uint64_t, 4>& b) {
  std::array<std::uint64_t, 7> prod{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) prod[i + j] = testing::ref_add(prod[i + j], testing::ref_mul(a[i], b[j]));
  std::array<std::uint64_t, 4> r{};
  for (int k = 0; k < 4; ++k) r[k] = prod[k];
  // X^4 = 3 folds X^4, X^5, X^6 onto 3, 3X, 3X^2, so coefficient k adds 3 * prod[k] into k - 4.
  for (int k = 4; k < 7; ++k) r[k - 4] = testing::ref_add(r[k - 4], testing::ref_mul(3, prod[k]));
  return r;
}

std::array<std::uint64_t, 4> canon(const kb31_extension_t& x) {
  return {x.c[0].to_canonical(), x.c[1].to_canonical(), x.c[2].to_canonical(), x.c[3].to_canonical()};
}

TEST(KoalaBearExtension, ProductEqualsNaivePolynomialProduct) {
  FieldRng rng(4);
  // X · X^3 = X^4 = 3.
  auto X = kb31_extension_t::from_canonical(0, 1, 0, 0);
  auto X3 = kb31_extension_t::from_canonical(0, 0, 0, 1);
  EXPECT_EQ(X * X3, kb31_extension_t::from_canonical(3, 0, 0, 0));
  // All coordinates at p - 1 make every partial product as large as possible.
  auto top = kb31_extension_t::from_canonical(P - 1, P - 1, P - 1, P - 1);
  EXPECT_EQ(canon(top * top), naive_ext_mul(canon(top), canon(top)));
  for (int i = 0; i < 2000; ++i) {
    auto a = rng.ext(), b = rng.ext();
    EXPECT_EQ(canon(a * b), naive_ext_mul(canon(a), canon(b)));
  }
}

TEST(KoalaBearExtension, EmbeddingAndMixedOperations) {
  FieldRng rng(5);
  for (int i = 0; i < 200; ++i) {
    kb31_t x = rng.base(), y = rng.base();
    auto a = rng.ext();
    EXPECT_EQ(kb31_extension_t::from_base(x) * kb31_extension_t::from_base(y), kb31_extension_t::from_base(x * y));
    // Mixed operations with a base element must equal those with its embedding.
    EXPECT_EQ(a * x, a * kb31_extension_t::from_base(x));
    EXPECT_EQ(a + x, a + kb31_extension_t::from_base(x));
    EXPECT_EQ(a - x, a - kb31_extension_t::from_base(x));
    EXPECT_EQ(a - a, kb31_extension_t::zero());
    EXPECT_EQ(a + (-a), kb31_extension_t::zero());
    EXPECT_TRUE(kb31_extension_t::from_base(x).is_base());
  }
}

TEST(KoalaBearExtension, InverseOfRandomElements) {
  FieldRng rng(6);
  EXPECT_EQ(kb31_extension_t::zero().inverse(), kb31_extension_t::zero());
  EXPECT_EQ(kb31_extension_t::one().inverse(), kb31_extension_t::one());
  for (int i = 0; i < 500; ++i) {
    auto a = rng.ext();
    if (a.is_zero()) continue;
    auto inv = a.inverse();
    EXPECT_EQ(a * inv, kb31_extension_t::one());
    EXPECT_EQ(inv * a, kb31_extension_t::one());
  }
  // Elements with zero coordinates in every pattern, including pure base and pure X^k elements.
  for (unsigned mask = 1; mask < 16; ++mask) {
    kb31_extension_t a = kb31_extension_t::zero();
    for (int k = 0; k < 4; ++k)
      if (mask & (1u << k)) a.c[k] = rng.nonzero();
    EXPECT_EQ(a * a.inverse(), kb31_extension_t::one()) << mask;
  }
  // The inverse of a base element stays in the base field.
  kb31_t x = rng.nonzero();
  // Inverting an embedded base element must give the embedding of the base inverse.
  EXPECT_EQ(kb31_extension_t::from_base(x).inverse(), kb31_extension_t::from_base(x.inverse()));
}

TEST(KoalaBearExtension, PowMatchesRepeatedProduct) {
  FieldRng rng(7);
  auto a = rng.ext();
  kb31_extension_t acc = kb31_extension_t::one();
  for (int e = 0; e < 20; ++e) {
    // pow(0) is one; each later exponent must match one more multiplication.
    EXPECT_EQ(a.pow(e), acc) << e;
    acc *= a;
  }
  // The multiplicative group has order p^4 - 1, so a^(p^4 - 1) = 1; check via (a^(p^2))^(p^2) = a.
  auto frob2 = a.pow(P * P);
  EXPECT_EQ(frob2.pow(P * P), a);
}

TEST(FieldEncoding, CanonicalLittleEndianWords) {
  std::uint8_t buf[4];
  // Stores the canonical value, not the Montgomery word: 1 is written as bytes 01 00 00 00.
  store_canonical_le(buf, kb31_t::one());
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(buf[3], 0);
  store_canonical_le(buf, kb31_t::from_canonical(0x7f000000u));
  EXPECT_EQ(load_le<std::uint32_t>(buf), 0x7f000000u);
  ASSERT_TRUE(load_canonical_le(buf).has_value());
  EXPECT_EQ(load_canonical_le(buf)->to_canonical(), 0x7f000000u);

  struct Case {
    std::uint32_t word;
    bool accepted;
  };
  // Only words below p are accepted, both from bytes and from a raw word.
  for (Case c : {Case{0, true}, Case{0x7f000000u, true}, Case{0x7f000001u, false}, Case{0xffffffffu, false}}) {
    store_le<std::uint32_t>(buf, c.word);
    EXPECT_EQ(load_canonical_le(buf).has_value(), c.accepted) << c.word;
    EXPECT_EQ(kb31_from_canonical_checked(c.word).has_value(), c.accepted) << c.word;
  }
}

TEST(FieldEncoding, ExtensionLayoutAndRoundTrip) {
  auto x = kb31_extension_t::from_canonical(1, 2, 3, 0x7f000000u);
  Bytes out;
  put_canonical(out, x);
  // The encoding size must match the output of put_canonical.
  ASSERT_EQ(out.size(), KB31_EXTENSION_ENCODED_BYTES);
  // Coordinates c0 to c3 sit at byte offsets 0, 4, 8 and 12.
  EXPECT_EQ(load_le<std::uint32_t>(out.data()), 1u);
  EXPECT_EQ(load_le<std::uint32_t>(out.data() + 4), 2u);
  EXPECT_EQ(load_le<std::uint32_t>(out.data() + 8), 3u);
  EXPECT_EQ(load_le<std::uint32_t>(out.data() + 12), 0x7f000000u);
  std::uint8_t buf[16];
  store_canonical_le(buf, x);
  // The appending and the fixed-buffer encoders must produce the same bytes.
  EXPECT_TRUE(std::equal(out.begin(), out.end(), buf));
  auto back = load_canonical_extension_le(out.data());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, x);
  // A non-canonical word in any coordinate refuses the whole element.
  for (int k = 0; k < 4; ++k) {
    Bytes bad = out;
    store_le<std::uint32_t>(bad.data() + 4 * k, 0x7f000001u);
    EXPECT_FALSE(load_canonical_extension_le(bad.data()).has_value()) << k;
  }
}

}  // namespace
}  // namespace vask::field
