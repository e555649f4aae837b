/*
 * Tests the BLS12-381 curve groups and their compressed point encoding. Group arithmetic is
 * checked by algebraic laws on multiples of the generators, the windowed scalar product against a
 * plain double-and-add reference, and the digits of wnaf5 by summing them back. Decoding is
 * checked by round trips, the sign flag, canonical infinity and a table of refused encodings, each
 * paired with the BlsErrorKind it must report. An order-3 point on the G1 curve shows that
 * subgroup membership is checked apart from the curve equation.
 */
#include <gtest/gtest.h>

#include "crypto/bls12_381/encoding.h"
#include "test_support.h"

namespace vask::bls12_381 {
namespace {

using testing::hex_bytes;
using testing::Rng;

// Compressed generators, 48 bytes for G1 and 96 for G2; the encoding tests compare to_hex output
// with these lowercase strings.
constexpr std::string_view kG1GeneratorCompressed =
    "97f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb";
constexpr std::string_view kG2GeneratorCompressed =
    "93e02b6052719f607dacd3a088274f65596bd0d09920b61ab5da61bbdc7f5049334cf11213945d57e5ac7d055d042b7e"
    "024aa2b2f08f0a91260805272dc51051c6e47ad4fa403b02b4510b647ae3d1770bac0326a805bbefd48056c8c121bdb8";

TEST(Curve, GeneratorsLieInTheirGroups) {
  EXPECT_TRUE(g1_generator().on_curve());
  EXPECT_TRUE(g2_generator().on_curve());
  EXPECT_TRUE(in_g1(g1_generator()));
  EXPECT_TRUE(in_g2(g2_generator()));
  EXPECT_FALSE(G1::from_affine(g1_generator()).mul(7).is_identity());
}

template <class F>
void check_group_laws(const Affine<F>& base, Rng& rng) {
  using J = Jacobian<F>;
  const J g = J::from_affine(base);
  // Shifting right by two keeps each scalar below 2^62, so a + b cannot wrap in 64 bits and
  // g.mul(a + b) is the true sum.
  const std::uint64_t a = rng.u64() >> 2, b = rng.u64() >> 2;
  const J pa = g.mul(a), pb = g.mul(b);
  EXPECT_EQ(pa + pb, g.mul(a + b));
  EXPECT_EQ(pa + pb, pb + pa);
  EXPECT_EQ(pa.doubled(), pa + pa);
  EXPECT_TRUE((pa - pa).is_identity());
  EXPECT_EQ(pa + J::identity(), pa);
  EXPECT_EQ((pa + pb).to_affine(), J::from_affine((pa + pb).to_affine()).to_affine());
  EXPECT_TRUE((pa + pb).to_affine().on_curve());
  // (r - 1) P = -P
  Limbs<4> r_minus_1 = kGroupOrder;
  // The group order r is an odd prime, so its lowest limb is non-zero and subtracting one needs no
  // borrow; since rP is the identity for P in the subgroup, (r - 1)P is -P.
  r_minus_1[0] -= 1;
  EXPECT_EQ(pa.mul(r_minus_1), -pa);
}

TEST(Curve, GroupLaws) {
  Rng rng(10);
  check_group_laws(g1_generator(), rng);
  check_group_laws(g2_generator(), rng);
}

// Plain double-and-add, most significant bit first: the reference for the windowed product.
template <class F>
Jacobian<F> double_and_add(const Jacobian<F>& base, std::span<const std::uint64_t> scalar) {
  // acc is doubled before each conditional add, scanning limbs from the top (i-- > 0 counts down
  // without unsigned wrap) and bits 63 to 0, so leading zero bits only double the starting point.
  Jacobian<F> acc;
  for (std::size_t i = scalar.size(); i-- > 0;) {
    for (int bit = 63; bit >= 0; --bit) {
      acc = acc.doubled();
      if ((scalar[i] >> bit) & 1) acc = acc + base;
    }
  }
  return acc;
}

TEST(Curve, NafDigitsAreSparseAndSumToTheScalar) {
  Rng rng(12);
  // 31 exceeds 15, so it needs two digits: the only ones the checks below allow are -1 at position
  // 0 and +1 at position 5, exactly five apart.
  std::vector<Limbs<4>> scalars = {{0, 0, 0, 0}, {1, 0, 0, 0}, {31, 0, 0, 0}, {~0ull, ~0ull, ~0ull, ~0ull}};
  for (int i = 0; i < 10; ++i) scalars.push_back({rng.u64(), rng.u64(), rng.u64(), rng.u64()});
  for (const auto& k : scalars) {
    const auto digits = wnaf5(k);
    // Evaluate sum d_i 2^i in five 64-bit limbs (the top one catches 2^256 from all-ones).
    Limbs<5> acc{};
    // Each step doubles acc by carrying the top bit of each limb into the next, then adds or
    // subtracts the digit's magnitude.
    for (std::size_t i = digits.size(); i-- > 0;) {
      std::uint64_t carry = 0;
      for (auto& w : acc) {
        const std::uint64_t next = w >> 63;
        w = (w << 1) | carry;
        carry = next;
      }
      const int d = digits[i];
      const Limbs<5> mag{static_cast<std::uint64_t>(d < 0 ? -d : d), 0, 0, 0, 0};
      if (d > 0) detail::add_in_place(acc, mag);
      if (d < 0) detail::sub_in_place(acc, mag);
      // Non-zero digits must be odd and within -15 to 15, the range of a width-5 window.
      ASSERT_TRUE(d == 0 || ((d & 1) != 0 && d >= -15 && d <= 15)) << d;
    }
    EXPECT_EQ(acc, (Limbs<5>{k[0], k[1], k[2], k[3], 0}));
    // last == digits.size() marks that no non-zero digit has been seen yet; after that,
    // consecutive non-zero digits must be at least five positions apart.
    std::size_t last = digits.size();
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if (digits[i] == 0) continue;
      EXPECT_TRUE(last == digits.size() || i - last >= 5) << "digits at " << last << " and " << i;
      last = i;
    }
  }
}

TEST(Curve, WindowedMultiplicationEqualsDoubleAndAdd) {
  Rng rng(13);
  const G1 g1 = G1::from_affine(g1_generator());
  const G2 g2 = G2::from_affine(g2_generator());
  // Zero, one, all ones and r itself cover the empty scalar, a single bit, the full 256-bit width
  // and a multiple of the order.
  std::vector<Limbs<4>> scalars = {{0, 0, 0, 0}, {1, 0, 0, 0}, {~0ull, ~0ull, ~0ull, ~0ull}, kGroupOrder};
  for (int i = 0; i < 4; ++i) scalars.push_back({rng.u64(), rng.u64(), rng.u64(), rng.u64()});
  for (const auto& k : scalars) {
    EXPECT_EQ(g1.mul(k), double_and_add(g1, k));
    EXPECT_EQ(g2.mul(k), double_and_add(g2, k));
  }
  // A base outside the subgroup: the order-3 point (0, 2).
  const G1 t = G1::from_affine({Fp::zero(), Fp::from_u64(2), false});
  EXPECT_EQ(t.mul(kGroupOrder), double_and_add(t, kGroupOrder));
  EXPECT_FALSE(t.mul(kGroupOrder).is_identity());
}

TEST(Encoding, GeneratorsDecodeFromTheirCompressedForms) {
  const auto g1 = decode_g1(hex_bytes(kG1GeneratorCompressed));
  ASSERT_TRUE(g1.ok()) << g1.error().message();
  EXPECT_EQ(*g1, g1_generator());
  const auto g2 = decode_g2(hex_bytes(kG2GeneratorCompressed));
  ASSERT_TRUE(g2.ok()) << g2.error().message();
  EXPECT_EQ(*g2, g2_generator());
  EXPECT_EQ(to_hex(encode_g1(g1_generator())), kG1GeneratorCompressed);
  EXPECT_EQ(to_hex(encode_g2(g2_generator())), kG2GeneratorCompressed);
}

TEST(Encoding, SignBitSelectsTheRoot) {
  // Flipping the sign flag of a valid encoding gives the negated point.
  auto g1 = hex_bytes(kG1GeneratorCompressed);
  // 0x20 in the first byte is the sign flag; flipping it selects the other square root for y,
  // which is the negated point.
  g1[0] ^= 0x20;
  const auto neg1 = decode_g1(g1);
  ASSERT_TRUE(neg1.ok());
  EXPECT_EQ(*neg1, -g1_generator());
  auto g2 = hex_bytes(kG2GeneratorCompressed);
  g2[0] ^= 0x20;
  const auto neg2 = decode_g2(g2);
  ASSERT_TRUE(neg2.ok());
  EXPECT_EQ(*neg2, -g2_generator());
}

TEST(Encoding, RandomPointsRoundTrip) {
  Rng rng(11);
  for (int i = 0; i < 6; ++i) {
    const auto s = rng.scalar();
    const G1Affine p = G1::from_affine(g1_generator()).mul(s).to_affine();
    const auto dp = decode_g1(encode_g1(p));
    ASSERT_TRUE(dp.ok());
    EXPECT_EQ(*dp, p);
    const G2Affine q = G2::from_affine(g2_generator()).mul(s).to_affine();
    const auto dq = decode_g2(encode_g2(q));
    ASSERT_TRUE(dq.ok());
    EXPECT_EQ(*dq, q);
  }
  const auto inf = decode_g2(encode_g2(G2Affine::identity()));
  ASSERT_TRUE(inf.ok());
  EXPECT_TRUE(inf->infinity);
}

TEST(Encoding, CanonicalInfinityIsAccepted) {
  Bytes g1(48, 0);
  // 0xc0 sets the compression and infinity flags with every other bit zero.
  g1[0] = 0xc0;
  const auto p = decode_g1(g1);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->infinity);
  Bytes g2(96, 0);
  g2[0] = 0xc0;
  const auto q = decode_g2(g2);
  ASSERT_TRUE(q.ok());
  EXPECT_TRUE(q->infinity);
}

// Which decoder to call (G2 when g2 is true), the encoding as hex, and the error kind it must
// report.
struct Refusal {
  const char* name;
  bool g2;
  std::string hex;
  BlsErrorKind kind;
};

// Hex for n zero bytes, two characters per byte.
std::string zeros(std::size_t n) { return std::string(2 * n, '0'); }

TEST(Encoding, StrictDecodingRefuses) {
  const std::string p_hex =
      "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab";
  // Replacing the first hex digit of p with 9 turns its top byte 0x1a into 0x9a, setting the
  // compression flag on a coordinate equal to p; the G2 cases place c1 in the first 48 bytes and
  // c0 in the last 48.
  const std::vector<Refusal> cases = {
      {"g1 x = 0: order 3, outside G1", false, "80" + zeros(47), BlsErrorKind::NotInSubgroup},
      {"g1 x = 1: not on the curve", false, "80" + zeros(46) + "01", BlsErrorKind::NotOnCurve},
      {"g1 infinity with a stray bit", false, "c0" + zeros(46) + "01", BlsErrorKind::NonCanonicalInfinity},
      {"g1 infinity with the sign bit", false, "e0" + zeros(47), BlsErrorKind::NonCanonicalInfinity},
      {"g1 without the compression flag", false,
       "17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb",
       BlsErrorKind::MissingCompressionFlag},
      {"g1 uncompressed infinity", false, "40" + zeros(47), BlsErrorKind::MissingCompressionFlag},
      {"g1 x = p", false,
       "9a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab",
       BlsErrorKind::CoordinateOutOfRange},
      {"g1 x = all ones", false, "9f" + std::string(94, 'f'), BlsErrorKind::CoordinateOutOfRange},
      {"g1 too short", false, "80" + zeros(46), BlsErrorKind::WrongLength},
      {"g1 too long", false, std::string(kG1GeneratorCompressed) + "00", BlsErrorKind::WrongLength},
      {"g2 x = 2: on the curve, outside G2", true, "80" + zeros(94) + "02", BlsErrorKind::NotInSubgroup},
      {"g2 infinity with a stray bit in c0", true, "c0" + zeros(94) + "01", BlsErrorKind::NonCanonicalInfinity},
      {"g2 without the compression flag", true, "13" + std::string(kG2GeneratorCompressed.substr(2)),
       BlsErrorKind::MissingCompressionFlag},
      {"g2 c1 = p", true, "9" + p_hex.substr(1) + zeros(47) + "02", BlsErrorKind::CoordinateOutOfRange},
      {"g2 c0 = p", true, "80" + zeros(47) + p_hex, BlsErrorKind::CoordinateOutOfRange},
      {"g2 g1-sized", true, std::string(kG1GeneratorCompressed), BlsErrorKind::WrongLength},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE names the case in any failure, and ASSERT_FALSE stops the test at the first
    // encoding that is wrongly accepted.
    SCOPED_TRACE(c.name);
    const Bytes bytes = hex_bytes(c.hex);
    if (c.g2) {
      const auto r = decode_g2(bytes);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), c.kind) << r.error().debug();
    } else {
      const auto r = decode_g1(bytes);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), c.kind) << r.error().debug();
    }
  }
}

TEST(Encoding, FixtureOutsideTheSubgroupIsOnTheCurve) {
  // The refusal above is the subgroup check, not a curve check.
  const G1Affine p{Fp::zero(), Fp::from_u64(2), false};
  // y^2 = x^3 + 4 holds at x = 0, y = 2, and 3P is the identity, so the point has order 3 and lies
  // on the curve outside G1.
  EXPECT_TRUE(p.on_curve());
  EXPECT_TRUE(G1::from_affine(p).mul(3).is_identity());
  EXPECT_FALSE(in_g1(p));
}

TEST(Encoding, ErrorTexts) {
  // Pins the user-facing message and the debug form, including the bare-name debug form for kinds
  // that carry no data.
  const auto e = BlsError::wrong_length(47, 48);
  EXPECT_EQ(e.message(), "BLS12-381 point encoding has 47 bytes, expected 48");
  EXPECT_EQ(e.debug(), "WrongLength { actual: 47, expected: 48 }");
  EXPECT_EQ(BlsError::make(BlsErrorKind::NotInSubgroup).debug(), "NotInSubgroup");
}

}  // namespace
}  // namespace vask::bls12_381
