/*
 * Tests the 16-lane Poseidon2 permutation over KoalaBear. There is a known answer for input 0..15,
 * spot values from the constants table, and checks of the internal and external linear layers
 * against their matrix formulas. The whole permutation is also compared with textbook_permutation,
 * which recomputes it on canonical integers using the reference arithmetic from test_util.h. The
 * textbook model applies the external layer first, then four external rounds, twenty internal
 * rounds and four more external rounds. The last test compares every lane of the permutation with
 * that model.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "field/poseidon2.h"
#include "test_util.h"

namespace vask::field {
namespace {

using testing::FieldRng;

// Converts canonical integers into field elements lane by lane.
std::array<kb31_t, 16> from_canonical16(const std::array<std::uint32_t, 16>& v) {
  std::array<kb31_t, 16> s{};
  for (int i = 0; i < 16; ++i) s[i] = kb31_t::from_canonical(v[i]);
  return s;
}

TEST(Poseidon2, KnownAnswerForZeroToFifteen) {
  std::array<std::uint32_t, 16> in{};
  for (int i = 0; i < 16; ++i) in[i] = static_cast<std::uint32_t>(i);
  auto state = from_canonical16(in);
  poseidon2_permute(state.data());
  const std::array<std::uint32_t, 16> expected = {
      986707630u,  1530413532u, 563118945u, 1636001875u, 1073746324u, 1545357629u, 724076569u, 222337925u,
      1522845793u, 1874643340u, 846287763u, 632024221u,  290755035u,  948889828u,  315129773u, 617098691u};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(state[i].to_canonical(), expected[i]) << "lane " << i;
}

TEST(Poseidon2, ConstantsTableInMontgomeryForm) {
  // Entries are read back in canonical form and compared with fixed expected values.
  EXPECT_EQ(POSEIDON2_CONSTANTS.external[0][0].to_canonical(), 2128964168u);
  EXPECT_EQ(POSEIDON2_CONSTANTS.external[7][15].to_canonical(), 1199354861u);
  EXPECT_EQ(POSEIDON2_CONSTANTS.internal[19].to_canonical(), 879151050u);
  // The raw Montgomery word 1 is the element 2^-32, the factor applied by the internal layer.
  EXPECT_EQ(POSEIDON2_CONSTANTS.monty_inverse.mont, 1u);
  // The first diagonal entry, minus one, is -2.
  EXPECT_EQ(POSEIDON2_CONSTANTS.mat_internal_diag_m1[0], -kb31_t::from_canonical(2));
  EXPECT_EQ(POSEIDON2_CONSTANTS.mat_internal_diag_m1[15].to_canonical(), 32768u);
}

// The internal layer done with shifts equals the field formula lane_i = (S + d_i·x_i)·2^-32 with the
// documented diagonal table and MONTY_INVERSE.
TEST(Poseidon2, InternalLayerMatchesDiagonalFormula) {
  FieldRng rng(11);
  for (int trial = 0; trial < 50; ++trial) {
    std::array<kb31_t, 16> s{};
    for (auto& x : s) x = rng.base();
    // Trial 0 sets every lane to p - 1, the largest canonical value.
    if (trial == 0) s.fill(kb31_t::from_canonical(KB31_MODULUS - 1));
    // Lane 0 above the sum of the others: S - 2·x0 is negative as an integer.
    if (trial == 1) {
      s.fill(kb31_t::zero());
      // Only lane 0 is nonzero, and it is set by raw Montgomery word, so it exceeds the sum of the
      // other lanes.
      s[0] = kb31_t::from_montgomery(KB31_MODULUS - 1);
    }
    std::array<kb31_t, 16> expected{};
    kb31_t sum = kb31_t::zero();
    for (auto x : s) sum += x;
    for (int i = 0; i < 16; ++i)
      expected[i] = (sum + POSEIDON2_CONSTANTS.mat_internal_diag_m1[i] * s[i]) * POSEIDON2_CONSTANTS.monty_inverse;
    // The internal layer works in place on the 16 lanes.
    poseidon2_detail::internal_layer(s.data());
    EXPECT_EQ(s, expected);
  }
}

TEST(Poseidon2, ExternalLayerMatchesMatrixDefinition) {
  FieldRng rng(12);
  const int m4[4][4] = {{2, 3, 1, 1}, {1, 2, 3, 1}, {1, 1, 2, 3}, {3, 1, 1, 2}};
  std::array<kb31_t, 16> s{};
  for (auto& x : s) x = rng.base();
  std::array<kb31_t, 16> groups{};
  for (int g = 0; g < 4; ++g)
    for (int r = 0; r < 4; ++r) {
      kb31_t acc = kb31_t::zero();
      // Applies M4 to each block of 4 lanes.
      for (int c = 0; c < 4; ++c) acc += kb31_t::from_canonical(m4[r][c]) * s[4 * g + c];
      groups[4 * g + r] = acc;
    }
  std::array<kb31_t, 16> expected{};
  for (int i = 0; i < 16; ++i) {
    kb31_t col = kb31_t::zero();
    // col adds lane position i % 4 across all four blocks. For example, lane 5 gets groups[5] +
    // (groups[1] + groups[5] + groups[9] + groups[13]). Adding it to groups[i] gives 2·M4 on the
    // diagonal block and M4 elsewhere.
    for (int g = 0; g < 4; ++g) col += groups[4 * g + i % 4];
    expected[i] = groups[i] + col;
  }
  poseidon2_detail::external_layer(s.data());
  EXPECT_EQ(s, expected);
}


// The permutation from its definition on canonical integers (no Montgomery words, no lazy lanes):
// external matrix blocks 2·M4 on the diagonal and M4 elsewhere; internal matrix (1 + diag(d))·2^-32;
// the canonical round constants; x^3.
std::array<std::uint64_t, 16> textbook_permutation(std::array<std::uint64_t, 16> x) {
  using testing::ref_add;
  using testing::ref_mul;
  const std::uint64_t m4[4][4] = {{2, 3, 1, 1}, {1, 2, 3, 1}, {1, 1, 2, 3}, {3, 1, 1, 2}};
  // Computed by Fermat's little theorem as (2^32)^(p-2), using square-and-multiply.
  std::uint64_t inv_2_32 = 1;  // (2^32)^(p-2) mod p
  {
    // The base starts reduced, at 2^32 mod P, so every ref_mul operand is canonical.
    std::uint64_t base = (std::uint64_t{1} << 32) % testing::P, e = testing::P - 2;
    for (; e != 0; e >>= 1, base = ref_mul(base, base))
      if (e & 1) inv_2_32 = ref_mul(inv_2_32, base);
  }
  auto external = [&](std::array<std::uint64_t, 16>& s) {
    std::array<std::uint64_t, 16> y{};
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 16; ++j)
        y[i] = ref_add(y[i], ref_mul(m4[i % 4][j % 4] * (i / 4 == j / 4 ? 2 : 1), s[j]));
    s = y;
  };
  // The S-box is x^3.
  auto cube = [&](std::uint64_t v) { return ref_mul(ref_mul(v, v), v); };
  external(x);
  for (int r = 0; r < 8; ++r) {
    // An external round adds a constant to every lane, cubes every lane, then mixes with the full
    // matrix.
    for (int i = 0; i < 16; ++i) x[i] = cube(ref_add(x[i], POSEIDON2_EXTERNAL_ROUND_CONSTANTS_CANONICAL[r][i]));
    external(x);
    // The internal rounds run only after the fourth external round (r == 3).
    if (r != 3) continue;
    for (int k = 0; k < 20; ++k) {
      // An internal round adds a constant to lane 0 and cubes lane 0 only.
      x[0] = cube(ref_add(x[0], POSEIDON2_INTERNAL_ROUND_CONSTANTS_CANONICAL[k]));
      std::uint64_t sum = 0;
      for (auto v : x) sum = ref_add(sum, v);
      for (int i = 0; i < 16; ++i) {
        const std::int64_t d = MAT_INTERNAL_DIAG_M1[i];
        // A negative diagonal entry d is mapped to its field value P - |d| before multiplying.
        const std::uint64_t dx = ref_mul(d < 0 ? testing::P - static_cast<std::uint64_t>(-d) : static_cast<std::uint64_t>(d), x[i]);
        // This is the same (S + d_i·x_i)·2^-32 formula the Montgomery internal layer is tested
        // against above.
        x[i] = ref_mul(ref_add(sum, dx), inv_2_32);
      }
    }
  }
  return x;
}

// Random states and the extremes of every lane's range, against the definition: the permutation's
// lanes stay unreduced between rounds, and a wrong bound shows up here as a wrong value.
TEST(Poseidon2, PermutationEqualsTheTextbookDefinition) {
  FieldRng rng(21);
  for (int trial = 0; trial < 300; ++trial) {
    std::array<std::uint64_t, 16> canonical{};
    for (int i = 0; i < 16; ++i) {
      // Trials 0 to 2 are all zeros, all p - 1, and p - 1 alternating with 0. The remaining trials
      // are random.
      if (trial == 0) canonical[i] = 0;
      else if (trial == 1) canonical[i] = testing::P - 1;
      else if (trial == 2) canonical[i] = i % 2 == 0 ? testing::P - 1 : 0;
      else canonical[i] = rng.canonical();
    }
    std::array<kb31_t, 16> state{};
    for (int i = 0; i < 16; ++i) state[i] = kb31_t::from_canonical(static_cast<std::uint32_t>(canonical[i]));
    poseidon2_permute(state.data());
    const auto expected = textbook_permutation(canonical);
    // ASSERT stops at the first lane that differs, naming the trial and the lane.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(state[i].to_canonical(), expected[i]) << "trial " << trial << " lane " << i;
  }
}

}  // namespace
}  // namespace vask::field
