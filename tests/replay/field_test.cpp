/*
 * Checks the prime-field helpers and shape presets shared by the replay kernels and the host
 * reference. Each test feeds fixed inputs and compares them against hand-derived values, and the
 * tests do not depend on each other. They cover canonical reduction of signed values, products and
 * Montgomery conversion, centered byte limbs, and the identity that rebuilds a dot product from
 * limb dot products and a weight sum. They also cover the coefficient mask, the synthetic model
 * and shape validity.
 */
#include "replay/field.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "replay/reference.h"
#include "replay/shape.h"

namespace vask::vask_v4_replay {
namespace {

constexpr uint32_t P = kModulus;

TEST(ReplayField, CanonicalizeSignedTable) {
  struct Case {
    int64_t v;
    uint32_t want;
  };
  // A negative input maps to p minus its magnitude reduced mod p, so -125 gives p - 125. The
  // INT64_MIN expectation is computed in 128 bits because -INT64_MIN does not fit in int64_t.
  const Case cases[] = {
      {-1, 2'130'706'432u},
      {-static_cast<int64_t>(P), 0},
      {static_cast<int64_t>(P), 0},
      {-(int64_t{1} << 50), 1'594'363'937u},
      {int64_t{1} << 50, 536'342'496u},
      {0, 0},
      {static_cast<int64_t>(P) - 1, P - 1},
      {-125, P - 125},  // a base byte of -125 enters as p - 125
      {INT64_MIN, static_cast<uint32_t>((static_cast<__int128>(INT64_MIN) % P + P) % P)},
      {INT64_MAX, static_cast<uint32_t>(INT64_MAX % P)},
  };
  for (const Case& c : cases) EXPECT_EQ(canonicalize_signed(c.v), c.want) << c.v;
}

TEST(ReplayField, ProductCubeAndAddition) {
  // p - 1 stands for -1, so its square is 1 and its cube is p - 1 again. 0x7effffff squared
  // exceeds 32 bits, so its expected value is reduced in 64 bits.
  EXPECT_EQ(mul_field(P - 1, P - 1), 1u);
  EXPECT_EQ(mul_field(0x7effffffu, 0x7effffffu), static_cast<uint32_t>((uint64_t{0x7effffff} * 0x7effffff) % P));
  EXPECT_EQ(cube_field(P - 1), P - 1);
  EXPECT_EQ(cube_field(0), 0u);
  EXPECT_EQ(cube_field(2), 8u);
  // A sum of two canonical values wraps at most once: (p - 1) + (p - 1) = 2p - 2 comes back as p -
  // 2.
  EXPECT_EQ(add_canonical(P - 1, 1), 0u);
  EXPECT_EQ(add_canonical(P - 1, P - 1), P - 2);
  EXPECT_EQ(add_canonical(P - 2, 1), P - 1);
  // Montgomery form multiplies by a fixed factor, so the image of p - 1 (that is, -1) is p minus
  // the image of 1.
  EXPECT_EQ(to_montgomery(0), 0u);
  EXPECT_EQ(to_montgomery(1), 33'554'430u);
  EXPECT_EQ(to_montgomery(P - 1), P - 33'554'430u);
}

TEST(ReplayField, CenteredLimbsAndIdentity) {
  struct Case {
    uint32_t x;
    std::array<int, 4> limbs;
    std::array<uint8_t, 4> bytes;
  };
  // Limb k is byte k of x minus 128: for 0x12345678 the bytes 0x78, 0x56, 0x34, 0x12 give -8, -42,
  // -76, -110. The stored byte is that limb as int8, so -8 is stored as 0xF8.
  const Case cases[] = {
      {0, {-128, -128, -128, -128}, {0x80, 0x80, 0x80, 0x80}},
      {1, {-127, -128, -128, -128}, {0x81, 0x80, 0x80, 0x80}},
      {P - 1, {-128, -128, -128, -1}, {0x80, 0x80, 0x80, 0xFF}},
      {0x12345678u, {-8, -42, -76, -110}, {0xF8, 0xD6, 0xB4, 0x92}},
  };
  for (const Case& c : cases) {
    // Place the value at (row 1, column 2) of a 3-row matrix of width 5 to check the positions.
    std::vector<int8_t> limbs(4 * 3 * 5, 0x55);
    write_centered_limbs(c.x, limbs.data(), 1, 2, 5);
    // Limb k of (row, column) lands at index (4 * row + k) * width + column, so a row's four limbs
    // form four consecutive rows of the limb matrix. Here that gives indexes 22, 27, 32 and 37.
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(centered_limb(c.x, k), c.limbs[k]) << c.x << " limb " << k;
      EXPECT_EQ(static_cast<uint8_t>(limbs[(4 * 1 + k) * 5 + 2]), c.bytes[k]) << c.x << " limb " << k;
    }
    // Every other byte keeps the 0x55 sentinel, which proves that exactly four bytes were written.
    const int written = static_cast<int>(std::count(limbs.begin(), limbs.end(), int8_t{0x55}));
    EXPECT_EQ(written, 4 * 3 * 5 - 4);
    // With a single weight of 1, the limb sums are the limbs themselves and S is 1, so adding back
    // 128 per byte must return x.
    EXPECT_EQ(combine_limb_products(c.limbs[0], c.limbs[1], c.limbs[2], c.limbs[3], 1), int64_t{c.x});
  }
}

// The identity with weight sums: four limb dot products and S reproduce the exact dot product,
// also at the extremes (-128 limbs against -128 weights in every position).
TEST(ReplayField, LimbIdentityReproducesDotProducts) {
  const uint32_t w = 4096;
  const std::vector<uint32_t> acts = {0, 1, P - 1, 0x12345678u, 0x7f7f7f7fu & 0x7effffffu, 0x00808080u};
  for (uint32_t x : acts) {
    for (int weight : {-128, 127, -1, 0, 93}) {
      int64_t a[4] = {0, 0, 0, 0};
      int64_t s = 0;
      int64_t direct = 0;
      for (uint32_t k = 0; k < w; ++k) {
        // Weights alternate between weight and -weight / 2, which truncates: -1 gives 0 and 93
        // gives -46. This makes S differ from weight times w, so the S term is really exercised.
        const int wk = (k % 3 == 0) ? weight : -weight / 2;
        for (uint32_t i = 0; i < 4; ++i) a[i] += int64_t{centered_limb(x, i)} * wk;
        s += wk;
        direct += int64_t{x} * wk;
      }
      // Each limb and each weight lies in [-128, 127], so 4096 terms stay within 4096 * 128 * 128
      // = 2^26.
      for (int64_t ai : a) EXPECT_LE(ai < 0 ? -ai : ai, int64_t{1} << 26);
      EXPECT_EQ(combine_limb_products(a[0], a[1], a[2], a[3], s), direct) << x << " " << weight;
    }
  }
  // 4096 x (-128) x (-128) = 2^26 is the largest accumulator any backend sees.
  int64_t extreme = 0;
  for (uint32_t k = 0; k < w; ++k) extreme += int64_t{centered_limb(0, 0)} * -128;
  EXPECT_EQ(extreme, int64_t{1} << 26);
}

TEST(ReplayField, CoordinateMask) {
  const std::vector<uint32_t> c = make_coefficients(0);  // 20 large values
  // Row 0 and column 0 set no bits, so only c[0] remains. Row 127 and column 4095 set all 7 + 12
  // bits, so all 20 coefficients are added.
  EXPECT_EQ(coordinate_mask(c.data(), 0, 0, 7, 12), c[0] % P);
  const uint64_t all = std::accumulate(c.begin(), c.end(), uint64_t{0});
  EXPECT_EQ(coordinate_mask(c.data(), 127, 4095, 7, 12), all % P);
  // Row 5 (bits 0, 2), column 6 (bits 1, 2) with 3 row bits: c0 + c1 + c3 + c[4+1] + c[4+2].
  EXPECT_EQ(coordinate_mask(c.data(), 5, 6, 3, 3), (uint64_t{c[0]} + c[1] + c[3] + c[5] + c[6]) % P);
  // Bits beyond the counts are ignored.
  EXPECT_EQ(coordinate_mask(c.data(), 2, 4, 1, 2), c[0] % P);
  // Unreduced inputs: every coefficient 0xFFFFFFFF.
  const std::vector<uint32_t> big(20, 0xFFFFFFFFu);
  // Twenty values of 0xFFFFFFFF sum past 32 bits, so the expected value is summed and reduced in
  // 64 bits.
  EXPECT_EQ(coordinate_mask(big.data(), 127, 4095, 7, 12), (uint64_t{0xFFFFFFFF} * 20) % P);
}

TEST(ReplayField, MakeCoefficients) {
  // The list holds layers + 1 records of 20 coefficients each: 4 * 20 = 80 for three layers and
  // 385 * 20 = 7,700 for 384.
  const std::vector<uint32_t> three = make_coefficients(3);
  ASSERT_EQ(three.size(), 80u);
  EXPECT_EQ(three[0], 1'000'100u);
  EXPECT_EQ(three[1], 2'000'103u);
  EXPECT_EQ(three.back(), 80'000'337u);
  const std::vector<uint32_t> production = make_coefficients(384);
  ASSERT_EQ(production.size(), 7'700u);
  EXPECT_EQ(production.back(), 1'307'903'898u);
  for (uint32_t v : production) EXPECT_LT(v, P);
  // An all-ones layer count yields an empty list.
  EXPECT_TRUE(make_coefficients(0xFFFFFFFFu).empty());
}

TEST(ReplayField, SyntheticModel) {
  EXPECT_EQ(synthetic_weight(0, 0, 0), -8);
  // (1, 2, 3) gives (5 + 2 + 9) & 15 = 0, minus 8. The all-ones layer shows the layer product
  // wrapping in 32 bits.
  EXPECT_EQ(synthetic_weight(1, 2, 3), ((5 + 2 + 9) & 15) - 8);
  EXPECT_EQ(synthetic_weight(0xFFFFFFFFu, 0, 0), ((0xFFFFFFFFu * 5u) & 15u) - 8);  // wraps in u32
  // Every column sums to -W/2, in every layer phase.
  for (uint32_t w : {128u, 4096u}) {
    for (uint32_t layer = 0; layer < 16; ++layer) {
      for (uint32_t n = 0; n < w; n += (w == 4096 ? 7 : 1)) {
        int64_t sum = 0;
        // In that form the k term steps by one, so 16 consecutive k cover every residue of & 15,
        // whose values -8..7 sum to -8. W / 16 such blocks give -W / 2, for example -64 for W =
        // 128.
        for (uint32_t k = 0; k < w; ++k) sum += synthetic_weight(layer, k, n);
        ASSERT_EQ(sum, -static_cast<int64_t>(w / 2)) << "w " << w << " layer " << layer << " n " << n;
      }
    }
  }
  // The production base values stay below p; the largest sits at the last element.
  uint32_t largest = 0;
  for (uint32_t r = 0; r < 128; ++r) {
    for (uint32_t c = 0; c < 4096; ++c) largest = std::max(largest, synthetic_base_value(r, c));
  }
  EXPECT_EQ(largest, 50'188'179u);
  EXPECT_EQ(synthetic_base_value(127, 4095), 50'188'179u);
  EXPECT_EQ(synthetic_base_value(0, 0), 17u);
}

TEST(ReplayShape, PresetsAndValidity) {
  EXPECT_EQ(kProductionShape.bank_file_bytes(), 6'442'975'416u);
  EXPECT_EQ(kCiShape.coefficient_file_bytes_per_item(), 7'700u);
  // A CI trace bank holds two blocks, preactivations and then activations, of 128 layers each, and
  // each layer is 32 * 128 four-byte values: 4,194,304 bytes.
  EXPECT_EQ(kCiShape.trace_bank_bytes(), 2u * 128 * 32 * 128 * 4);
  EXPECT_EQ(kSmallSelfTestShape.row_bits(), 1u);
  EXPECT_EQ(kSmallSelfTestShape.column_bits(), 7u);
  struct Case {
    ReplayShape s;
    bool valid;
  };
  const Case cases[] = {
      {{128, 4096, 384, 64}, true}, {{3, 128, 3, 1}, false},        {{2, 120, 3, 1}, false},
      {{2, 8, 3, 1}, false},        {{2, 128, 4, 1}, false},        {{2, 128, 0, 1}, false},
      {{2, 128, 3, 0}, false},      {{1u << 8, 4096, 3, 1}, false},  // 1 + 8 + 12 bits > 20
  };
  for (const Case& c : cases) EXPECT_EQ(c.s.valid(), c.valid) << c.s.rows << "x" << c.s.width << "x" << c.s.layers;
}

}  // namespace
}  // namespace vask::vask_v4_replay
