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

VASK_HD_INLINE constexpr kb31_t cube(kb31_t x) { return x.square() * x; }

// M4 on one group: with s = x0+x1+x2+x3, y0 = s+x0+2x1, y1 = s+x1+2x2, y2 = s+x2+2x3, y3 = s+x3+2x0.
VASK_HD_INLINE constexpr void apply_m4(kb31_t* x) {
  const kb31_t s = (x[0] + x[1]) + (x[2] + x[3]);
  const kb31_t y0 = s + x[0] + x[1].dbl();
  const kb31_t y1 = s + x[1] + x[2].dbl();
  const kb31_t y2 = s + x[2] + x[3].dbl();
  const kb31_t y3 = s + x[3] + x[0].dbl();
  x[0] = y0;
  x[1] = y1;
  x[2] = y2;
  x[3] = y3;
}

VASK_HD_INLINE constexpr void external_layer(kb31_t* state) {
  for (int g = 0; g < 4; ++g) apply_m4(state + 4 * g);
  for (int j = 0; j < 4; ++j) {
    const kb31_t col = (state[j] + state[4 + j]) + (state[8 + j] + state[12 + j]);
    for (int g = 0; g < 4; ++g) state[4 * g + j] += col;
  }
}

VASK_HD_INLINE constexpr void internal_layer(kb31_t* state) {
  kb31_t sum = kb31_t::zero();
  for (int i = 0; i < 16; ++i) sum += state[i];
  // Lane 0: S - 2·X_0 (a word below p), then one reduction.
  state[0] = kb31_t::from_montgomery(kb31_monty_reduce((sum - state[0].dbl()).mont));
  // Lanes 1..15: d_i = 2^(i-1) for i <= 14 and 2^15 for lane 15, added as a shifted word.
  for (int i = 1; i < 16; ++i) {
    const int shift = i == 15 ? 15 : i - 1;
    const std::uint64_t t = static_cast<std::uint64_t>(sum.mont) + (static_cast<std::uint64_t>(state[i].mont) << shift);
    state[i] = kb31_t::from_montgomery(kb31_monty_reduce(t));
  }
}

VASK_HD_INLINE constexpr void full_round(kb31_t* state, const kb31_t* rc) {
  for (int i = 0; i < 16; ++i) state[i] = cube(state[i] + rc[i]);
  external_layer(state);
}

}  // namespace poseidon2_detail

// Permutes 16 lanes in place.
VASK_HD_INLINE constexpr void poseidon2_permute(kb31_t* state, const Poseidon2Constants& rc) {
  poseidon2_detail::external_layer(state);
  for (int r = 0; r < POSEIDON2_FULL_ROUNDS_HALF; ++r) poseidon2_detail::full_round(state, rc.external[r]);
  for (int r = 0; r < POSEIDON2_PARTIAL_ROUNDS; ++r) {
    state[0] = poseidon2_detail::cube(state[0] + rc.internal[r]);
    poseidon2_detail::internal_layer(state);
  }
  for (int r = 0; r < POSEIDON2_FULL_ROUNDS_HALF; ++r)
    poseidon2_detail::full_round(state, rc.external[POSEIDON2_FULL_ROUNDS_HALF + r]);
}

// Host form with the host table.
inline void poseidon2_permute(kb31_t* state) { poseidon2_permute(state, POSEIDON2_CONSTANTS); }

}  // namespace vask::field
