// The Poseidon2 permutation of 8 states in AVX2 registers: vector i holds lane i of the 8 states,
// each 32-bit vector lane one Montgomery word below p. Same rounds as `poseidon2_permute`:
//   add:  t = a + b, then min(t, t - p) as unsigned words (t < 2p < 2^32);
//   sub:  t = a - b, then min(t, t + p);
//   Montgomery reduction of a 64-bit t < p·2^32: q = t·p^-1 mod 2^32, r = hi(t) - hi(q·p) lies in
//   (-p, p) and is t·2^-32 mod p; min(r, r + p) brings it to [0, p). The 32x32 -> 64-bit products
//   take the even lanes; the odd lanes are shifted down and multiplied separately.
//   Internal layer: lane 0 becomes (S - 2·x0)·2^-32, lane i (S + 2^k·x_i)·2^-32 with the power of
//   two as a 64-bit shift.
// This file is compiled with AVX2 enabled and uses only its own functions (internal linkage) and
// plain data of the shared headers, so none of its code can stand in for a generic function.
#include "field/poseidon2_avx2.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include <cstdint>

namespace vask::field::poseidon2_avx2 {
namespace {

using V = __m256i;

constexpr std::uint32_t kP = 0x7f000001u;
constexpr std::uint32_t kPInverse = 0x81000001u;  // p^-1 mod 2^32
static_assert(kP == KB31_MODULUS && static_cast<std::uint32_t>(kP * kPInverse) == 1u);

inline V splat(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }

struct Field {
  V p = splat(kP);
  V p_inverse = splat(kPInverse);
  V low_halves = _mm256_set1_epi64x(0xffffffffLL);

  V add(V a, V b) const {
    const V t = _mm256_add_epi32(a, b);
    return _mm256_min_epu32(t, _mm256_sub_epi32(t, p));
  }
  V sub(V a, V b) const {
    const V t = _mm256_sub_epi32(a, b);
    return _mm256_min_epu32(t, _mm256_add_epi32(t, p));
  }
  // even: the 64-bit t of lanes 0, 2, 4, 6; odd: of lanes 1, 3, 5, 7 (each below p·2^32).
  V reduce(V even, V odd) const {
    const V q_even = _mm256_mul_epu32(even, p_inverse);
    const V q_odd = _mm256_mul_epu32(odd, p_inverse);
    const V qp_even = _mm256_mul_epu32(q_even, p);
    const V qp_odd = _mm256_mul_epu32(q_odd, p);
    const V t_high = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xaa);
    const V qp_high = _mm256_blend_epi32(_mm256_srli_epi64(qp_even, 32), qp_odd, 0xaa);
    const V r = _mm256_sub_epi32(t_high, qp_high);
    return _mm256_min_epu32(r, _mm256_add_epi32(r, p));
  }
  V mul(V a, V b) const {
    return reduce(_mm256_mul_epu32(a, b), _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)));
  }
  V cube(V x) const { return mul(mul(x, x), x); }
};

inline void apply_m4(const Field& f, V* x) {
  const V s = f.add(f.add(x[0], x[1]), f.add(x[2], x[3]));
  const V y0 = f.add(f.add(s, x[0]), f.add(x[1], x[1]));
  const V y1 = f.add(f.add(s, x[1]), f.add(x[2], x[2]));
  const V y2 = f.add(f.add(s, x[2]), f.add(x[3], x[3]));
  const V y3 = f.add(f.add(s, x[3]), f.add(x[0], x[0]));
  x[0] = y0;
  x[1] = y1;
  x[2] = y2;
  x[3] = y3;
}

inline void external_layer(const Field& f, V* v) {
  for (int g = 0; g < 4; ++g) apply_m4(f, v + 4 * g);
  for (int j = 0; j < 4; ++j) {
    const V col = f.add(f.add(v[j], v[4 + j]), f.add(v[8 + j], v[12 + j]));
    for (int g = 0; g < 4; ++g) v[4 * g + j] = f.add(v[4 * g + j], col);
  }
}

template <int Shift>
inline V internal_lane(const Field& f, V sum_even, V sum_odd, V x) {
  const V even = _mm256_add_epi64(sum_even, _mm256_slli_epi64(_mm256_and_si256(x, f.low_halves), Shift));
  const V odd = _mm256_add_epi64(sum_odd, _mm256_slli_epi64(_mm256_srli_epi64(x, 32), Shift));
  return f.reduce(even, odd);
}

inline void internal_layer(const Field& f, V* v) {
  const V s = f.add(f.add(f.add(f.add(v[0], v[1]), f.add(v[2], v[3])), f.add(f.add(v[4], v[5]), f.add(v[6], v[7]))),
                    f.add(f.add(f.add(v[8], v[9]), f.add(v[10], v[11])), f.add(f.add(v[12], v[13]), f.add(v[14], v[15]))));
  const V first = f.sub(s, f.add(v[0], v[0]));
  v[0] = f.reduce(_mm256_and_si256(first, f.low_halves), _mm256_srli_epi64(first, 32));
  const V sum_even = _mm256_and_si256(s, f.low_halves);
  const V sum_odd = _mm256_srli_epi64(s, 32);
  v[1] = internal_lane<0>(f, sum_even, sum_odd, v[1]);
  v[2] = internal_lane<1>(f, sum_even, sum_odd, v[2]);
  v[3] = internal_lane<2>(f, sum_even, sum_odd, v[3]);
  v[4] = internal_lane<3>(f, sum_even, sum_odd, v[4]);
  v[5] = internal_lane<4>(f, sum_even, sum_odd, v[5]);
  v[6] = internal_lane<5>(f, sum_even, sum_odd, v[6]);
  v[7] = internal_lane<6>(f, sum_even, sum_odd, v[7]);
  v[8] = internal_lane<7>(f, sum_even, sum_odd, v[8]);
  v[9] = internal_lane<8>(f, sum_even, sum_odd, v[9]);
  v[10] = internal_lane<9>(f, sum_even, sum_odd, v[10]);
  v[11] = internal_lane<10>(f, sum_even, sum_odd, v[11]);
  v[12] = internal_lane<11>(f, sum_even, sum_odd, v[12]);
  v[13] = internal_lane<12>(f, sum_even, sum_odd, v[13]);
  v[14] = internal_lane<13>(f, sum_even, sum_odd, v[14]);
  v[15] = internal_lane<15>(f, sum_even, sum_odd, v[15]);
}

inline void full_round(const Field& f, V* v, const kb31_t* rc) {
  for (int i = 0; i < 16; ++i) v[i] = f.cube(f.add(v[i], splat(rc[i].mont)));
  external_layer(f, v);
}

}  // namespace

bool compiled() { return true; }

void permute_x8(kb31_t* states, const Poseidon2Constants& rc) {
  const Field f;
  // Transpose in: lanes[i][s] is lane i of state s.
  alignas(32) std::uint32_t lanes[16][8];
  for (int s = 0; s < 8; ++s)
    for (int i = 0; i < 16; ++i) lanes[i][s] = states[16 * s + i].mont;
  V v[16];
  for (int i = 0; i < 16; ++i) v[i] = _mm256_load_si256(reinterpret_cast<const V*>(lanes[i]));

  external_layer(f, v);
  for (int r = 0; r < POSEIDON2_FULL_ROUNDS_HALF; ++r) full_round(f, v, rc.external[r]);
  for (int r = 0; r < POSEIDON2_PARTIAL_ROUNDS; ++r) {
    v[0] = f.cube(f.add(v[0], splat(rc.internal[r].mont)));
    internal_layer(f, v);
  }
  for (int r = 0; r < POSEIDON2_FULL_ROUNDS_HALF; ++r) full_round(f, v, rc.external[POSEIDON2_FULL_ROUNDS_HALF + r]);

  for (int i = 0; i < 16; ++i) _mm256_store_si256(reinterpret_cast<V*>(lanes[i]), v[i]);
  for (int s = 0; s < 8; ++s)
    for (int i = 0; i < 16; ++i) states[16 * s + i].mont = lanes[i][s];
}

}  // namespace vask::field::poseidon2_avx2

#else

namespace vask::field::poseidon2_avx2 {

bool compiled() { return false; }
void permute_x8(kb31_t*, const Poseidon2Constants&) {}

}  // namespace vask::field::poseidon2_avx2

#endif
