// The Poseidon2 permutation of width 16 over KoalaBear (S-box x^3, 4 + 4 full rounds, 20 partial).
//
// Structure: the external linear layer once; 4 full rounds (add the row's 16 constants, cube every
// lane, external layer); 20 partial rounds (add the constant to lane 0, cube lane 0, internal layer);
// 4 full rounds with the next 4 rows of constants.
//   External layer: each group of 4 lanes becomes M4·group, M4 = [[2,3,1,1],[1,2,3,1],[1,1,2,3],
//   [3,1,1,2]]; then every lane gains the sum of the lanes at its position in all 4 groups.
//   Internal layer: with S the sum of all lanes, lane i becomes (S + d_i·x_i)·2^-32, d =
//   `MAT_INTERNAL_DIAG_M1` = (-2, 1, 2, 4, ..., 2^13, 2^15); on Montgomery words that is one
//   Montgomery reduction of S + d_i·X_i (the factor 2^-32 is `MONTY_INVERSE`, word 1), and the
//   powers of two are shifts.
// Constants are added to the lanes' Montgomery words as Montgomery words.
//
// `poseidon2_permute(state, constants)` is header-inline for host and device and takes the constant
// table by reference, so kernels pass their constant-memory copy of `POSEIDON2_CONSTANTS` and host
// code the host one (or calls the one-argument form).
#pragma once

#include <cstdint>

#include "field/koala_bear.h"
#include "field/poseidon2_constants.h"
#include "gpu/runtime/qualifiers.h"

namespace vask::field {

inline constexpr int POSEIDON2_WIDTH = 16;
inline constexpr int POSEIDON2_FULL_ROUNDS_HALF = 4;
inline constexpr int POSEIDON2_PARTIAL_ROUNDS = 20;

// The round constants as Montgomery words, plus the internal diagonal as field elements.
struct Poseidon2Constants {
  kb31_t external[8][16];  // rows 0-3 initial full rounds, rows 4-7 final full rounds
  kb31_t internal[20];
  // d_i of the internal layer as field elements (documentation and cross-checks; the permutation
  // applies them as shifts) and 2^-32 (`MONTY_INVERSE`, Montgomery word 1).
  kb31_t mat_internal_diag_m1[16];
  kb31_t monty_inverse;
};

// d_i as signed integers: -2, then 2^0 .. 2^13, then 2^15.
inline constexpr std::int32_t MAT_INTERNAL_DIAG_M1[16] = {-2,  1,   2,   4,    8,    16,   32,   64,
                                                          128, 256, 512, 1024, 2048, 4096, 8192, 32768};

constexpr Poseidon2Constants make_poseidon2_constants() {
  Poseidon2Constants c{};
  for (int r = 0; r < 8; ++r)
    for (int i = 0; i < 16; ++i)
      c.external[r][i] = kb31_t::from_canonical(POSEIDON2_EXTERNAL_ROUND_CONSTANTS_CANONICAL[r][i]);
  for (int r = 0; r < 20; ++r) c.internal[r] = kb31_t::from_canonical(POSEIDON2_INTERNAL_ROUND_CONSTANTS_CANONICAL[r]);
  for (int i = 0; i < 16; ++i) {
    const std::int32_t d = MAT_INTERNAL_DIAG_M1[i];
    c.mat_internal_diag_m1[i] = d < 0 ? -kb31_t::from_canonical(static_cast<std::uint32_t>(-d))
                                      : kb31_t::from_canonical(static_cast<std::uint32_t>(d));
  }
  c.monty_inverse = kb31_t::from_montgomery(1);
  return c;
}

// The one host copy of the constants (compile-time Montgomery conversion of the canonical table).
inline constexpr Poseidon2Constants POSEIDON2_CONSTANTS = make_poseidon2_constants();

namespace poseidon2_detail {

// The permutation keeps its lanes as 64-bit words that are congruent to the Montgomery words but
// not always reduced ("lazy" lanes), so the linear layers need no reduction per addition. Bounds
// (p < 2^31): a reduced lane is below p; an S-box output is below 2p; the external layer maps
// lanes below 2p to lanes below 70p (M4's rows sum to 7, the column sums add 4·14p); the
// Montgomery reductions accept anything below p·2^32 and return a word below 2p.
using lane_t = std::uint64_t;

// w mod p for a word w < 2p, written without a branch or 64-bit comparison (w - p is in [-p, p) as
// a signed word) so that the compiler can run many lanes side by side with plain SSE2.
VASK_HD_INLINE constexpr std::uint32_t subtract_p_if_above(std::uint32_t w) {
  const std::int32_t d = static_cast<std::int32_t>(w - KB31_MODULUS);
  return static_cast<std::uint32_t>(d + static_cast<std::int32_t>(KB31_MODULUS & static_cast<std::uint32_t>(d >> 31)));
}

// x mod p for x < 127p: 2^31 = 2^24 - 1 (mod p) folds the bits above 31 (x >> 31 is at most 126)
// into a word below 2p.
VASK_HD_INLINE constexpr std::uint32_t reduce_lazy(lane_t x) {
  return subtract_p_if_above(static_cast<std::uint32_t>((x & 0x7fffffffu) + (x >> 31) * ((lane_t{1} << 24) - 1)));
}

// Montgomery reduction without the final correction: t·2^-32 as a word below 2p, for t < p·2^32.
VASK_HD_INLINE constexpr std::uint32_t monty_reduce_lazy(lane_t t) {
  const std::uint32_t m = static_cast<std::uint32_t>(t) * KB31_MONTY_MU;
  return static_cast<std::uint32_t>((t + static_cast<lane_t>(m) * KB31_MODULUS) >> 32);
}

// x^3 for a Montgomery word x < p, as a word below 2p. The square is reduced below p although
// below 2p would do (2p·p < p·2^32): with the square a 32-bit word again, host compilers run many
// lanes side by side with 32-bit vector lanes instead of emulating 64-bit vector products.
VASK_HD_INLINE constexpr std::uint32_t cube_word_lazy(std::uint32_t x) {
  const std::uint32_t x2 = subtract_p_if_above(monty_reduce_lazy(static_cast<lane_t>(x) * x));
  return monty_reduce_lazy(static_cast<lane_t>(x2) * x);
}
VASK_HD_INLINE constexpr std::uint32_t cube_word(std::uint32_t x) { return subtract_p_if_above(cube_word_lazy(x)); }
VASK_HD_INLINE constexpr kb31_t cube(kb31_t x) { return kb31_t::from_montgomery(cube_word(x.mont)); }

// The external layer on lanes below 2p; the result lanes are below 70p. M4 on a group x of 4 lanes,
// with s = x0+x1+x2+x3: y0 = s+x0+2x1, y1 = s+x1+2x2, y2 = s+x2+2x3, y3 = s+x3+2x0. Every lane
// then gains the sum of the M4 outputs at its position in all 4 groups, which is M4 applied to the
// sums of the inputs at each position (M4 is linear), so those sums do not wait for the groups.
VASK_HD_INLINE constexpr void external_layer_lazy(lane_t* x) {
  lane_t c[4] = {};
  for (int j = 0; j < 4; ++j) c[j] = (x[j] + x[4 + j]) + (x[8 + j] + x[12 + j]);
  const lane_t cs = (c[0] + c[1]) + (c[2] + c[3]);
  lane_t col[4] = {};
  for (int j = 0; j < 4; ++j) col[j] = cs + c[j] + 2 * c[(j + 1) & 3];
  for (int g = 0; g < 4; ++g) {
    const lane_t x0 = x[4 * g], x1 = x[4 * g + 1], x2 = x[4 * g + 2], x3 = x[4 * g + 3];
    const lane_t sum = (x0 + x1) + (x2 + x3);
    x[4 * g] = sum + x0 + 2 * x1 + col[0];
    x[4 * g + 1] = sum + x1 + 2 * x2 + col[1];
    x[4 * g + 2] = sum + x2 + 2 * x3 + col[2];
    x[4 * g + 3] = sum + x3 + 2 * x0 + col[3];
  }
}

// The internal layer on lanes held as 32-bit words below 2p, lane 0 apart: `y` (below 2p) is
// lane 0, x[1..15] are lanes 1-15, updated in place below 2p, and x[0] is scratch. Lane 0 becomes
// (S - 2·y)·2^-32, computed as (x1 + ... + x15 + 2p - y)·2^-32, and is returned plus `next`, a
// canonical Montgomery word (the next round's constant, or 0) that joins the same reduction as
// next·2^32; the return value is below p. The sum of lanes 1-15 does not wait for lane 0, so it
// overlaps lane 0's S-box. Lane i becomes (S + 2^k·x_i)·2^-32.
// The update of lanes 1-15 is one uniform loop over all 16 words, so that host compilers run it
// on vector registers (the factor 0 makes word 0 a throw-away); fully unrolled first, it is not
// vectorised, hence the unroll pragma for host compilers.
VASK_HD_INLINE constexpr std::uint32_t internal_layer_words(std::uint32_t* x, std::uint32_t y, std::uint32_t next) {
  const lane_t rest = ((lane_t{x[1]} + x[2]) + (lane_t{x[3]} + x[4])) + ((lane_t{x[5]} + x[6]) + (lane_t{x[7]} + x[8])) +
                      (((lane_t{x[9]} + x[10]) + (lane_t{x[11]} + x[12])) + ((lane_t{x[13]} + x[14]) + x[15]));
  const lane_t sum = rest + y;
  // 2^k of lane i as an integer: k = i - 1 for lanes 1-14, 15 for lane 15; 0 for word 0.
  constexpr std::uint32_t factors[16] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 32768};
#if !defined(__CUDACC__)
#pragma GCC unroll 1
#endif
  for (int i = 0; i < 16; ++i) x[i] = monty_reduce_lazy(sum + lane_t{x[i]} * factors[i]);
  // rest + 2p - y <= 32p < 2^36, so next·2^32 added stays below p·2^32 while next <= p - 2^4
  // (checked on the round constants below).
  return subtract_p_if_above(monty_reduce_lazy(rest + 2 * lane_t{KB31_MODULUS} - y + (lane_t{next} << 32)));
}

// The 20 partial rounds on lazy lanes below 127p, which become lanes below 2p. Each round's
// constant is added to lane 0 inside the previous round's reduction of lane 0.
VASK_HD_INLINE constexpr void partial_rounds_lazy(lane_t* lanes, const kb31_t* rc) {
  std::uint32_t x[16] = {};
  for (int i = 0; i < 16; ++i) x[i] = reduce_lazy(lanes[i]);
  std::uint32_t x0 = reduce_lazy(lane_t{x[0]} + rc[0].mont);
  for (int r = 0; r < POSEIDON2_PARTIAL_ROUNDS; ++r)
    x0 = internal_layer_words(x, cube_word_lazy(x0), r + 1 < POSEIDON2_PARTIAL_ROUNDS ? rc[r + 1].mont : 0);
  lanes[0] = x0;
  for (int i = 1; i < 16; ++i) lanes[i] = x[i];
}

// One full round on lazy lanes below 126p (the external layer's output, or lanes below 2p).
VASK_HD_INLINE constexpr void full_round_lazy(lane_t* state, const kb31_t* rc) {
  for (int i = 0; i < 16; ++i) state[i] = cube_word_lazy(reduce_lazy(state[i] + rc[i].mont));
  external_layer_lazy(state);
}

// Canonical-in, canonical-out forms of the two linear layers (what the permutation applies, one
// layer at a time).
VASK_HD_INLINE constexpr void external_layer(kb31_t* state) {
  lane_t lanes[16] = {};
  for (int i = 0; i < 16; ++i) lanes[i] = state[i].mont;
  external_layer_lazy(lanes);
  for (int i = 0; i < 16; ++i) state[i] = kb31_t::from_montgomery(reduce_lazy(lanes[i]));
}
VASK_HD_INLINE constexpr void internal_layer(kb31_t* state) {
  std::uint32_t x[16] = {};
  for (int i = 0; i < 16; ++i) x[i] = state[i].mont;
  state[0] = kb31_t::from_montgomery(internal_layer_words(x, x[0], 0));
  for (int i = 1; i < 16; ++i) state[i] = kb31_t::from_montgomery(subtract_p_if_above(x[i]));
}
VASK_HD_INLINE constexpr void full_round(kb31_t* state, const kb31_t* rc) {
  lane_t lanes[16] = {};
  for (int i = 0; i < 16; ++i) lanes[i] = state[i].mont;
  full_round_lazy(lanes, rc);
  for (int i = 0; i < 16; ++i) state[i] = kb31_t::from_montgomery(reduce_lazy(lanes[i]));
}

// The partial rounds add each round's constant inside a Montgomery reduction whose other terms
// reach 2^36 (internal_layer_words).
constexpr bool internal_constants_leave_room() {
  for (kb31_t c : POSEIDON2_CONSTANTS.internal)
    if (c.mont > KB31_MODULUS - 16) return false;
  return true;
}
static_assert(internal_constants_leave_room());

}  // namespace poseidon2_detail

// Permutes 16 lanes in place.
VASK_HD_INLINE constexpr void poseidon2_permute(kb31_t* state, const Poseidon2Constants& rc) {
  using poseidon2_detail::lane_t;
  lane_t lanes[16] = {};
  for (int i = 0; i < 16; ++i) lanes[i] = state[i].mont;
  poseidon2_detail::external_layer_lazy(lanes);
  for (int r = 0; r < POSEIDON2_FULL_ROUNDS_HALF; ++r) poseidon2_detail::full_round_lazy(lanes, rc.external[r]);
  poseidon2_detail::partial_rounds_lazy(lanes, rc.internal);
  for (int r = 0; r < POSEIDON2_FULL_ROUNDS_HALF; ++r)
    poseidon2_detail::full_round_lazy(lanes, rc.external[POSEIDON2_FULL_ROUNDS_HALF + r]);
  for (int i = 0; i < 16; ++i) state[i] = kb31_t::from_montgomery(poseidon2_detail::reduce_lazy(lanes[i]));
}

// Host form with the host table.
inline void poseidon2_permute(kb31_t* state) { poseidon2_permute(state, POSEIDON2_CONSTANTS); }

}  // namespace vask::field
