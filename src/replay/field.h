// Scalar arithmetic of the replay worker: canonical KoalaBear operations, the layer mask, the
// four centred int8 limbs of a field value and the synthetic model.
//
// One body serves the host reference and the kernels, so every function here is host/device
// inline and works on plain integers only. Every value a kernel or the reference stores is
// canonical (0 <= x <= p - 1).
#pragma once

#include <cstdint>

#include "common/koala_bear_modulus.h"
#include "gpu/runtime/qualifiers.h"

namespace vask::vask_v4_replay {

// p = 2^31 - 2^24 + 1.
inline constexpr uint32_t kModulus = ::vask::kKoalaBearModulus;
// 2^32 mod p: multiplying a canonical value by it gives its Montgomery representative.
inline constexpr uint32_t kMontgomeryFactor = 33'554'430u;
// 0x80808080 = 128 x (1 + 2^8 + 2^16 + 2^24): the offset the centred limbs remove from a value.
inline constexpr int64_t kLimbOffset = 2'155'905'152;
// Coefficients per mask record (bytes per record in a coefficient file), at every shape; smaller
// shapes read only the first 1 + log2 R + log2 W of them. The one home of the record size.
inline constexpr uint32_t kRecordCoefficients = 20;
// The batch kernels find item b's records at b x 385 x 20: the input record and 384 layers
// (`shape.h` ties it to the production shape's records per item).
inline constexpr uint64_t kBatchRecordsPerItem = 385;

// v mod p in 0..p-1: the truncating remainder, plus p when it is negative.
VASK_HD_INLINE uint32_t canonicalize_signed(int64_t v) {
  int64_t r = v % static_cast<int64_t>(kModulus);
  if (r < 0) r += kModulus;
  return static_cast<uint32_t>(r);
}

VASK_HD_INLINE uint32_t mul_field(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>((static_cast<uint64_t>(a) * b) % kModulus);
}

VASK_HD_INLINE uint32_t cube_field(uint32_t a) { return mul_field(mul_field(a, a), a); }

// Sum of two canonical values: both are below 2^31, so the u32 sum cannot wrap.
VASK_HD_INLINE uint32_t add_canonical(uint32_t a, uint32_t b) {
  uint32_t s = a + b;
  return s > kModulus - 1 ? s - kModulus : s;
}

// c[0] plus the row-bit and column-bit coefficients of the set bits, reduced once at the end.
// Twenty u32 terms cannot overflow the 64-bit sum.
VASK_HD_INLINE uint32_t coordinate_mask(const uint32_t* coefficients, uint32_t row, uint32_t column, uint32_t row_bits,
                                        uint32_t column_bits) {
  uint64_t sum = coefficients[0];
  for (uint32_t i = 0; i < row_bits; ++i) {
    if ((row >> i) & 1u) sum += coefficients[1 + i];
  }
  for (uint32_t j = 0; j < column_bits; ++j) {
    if ((column >> j) & 1u) sum += coefficients[1 + row_bits + j];
  }
  return static_cast<uint32_t>(sum % kModulus);
}

// The stored byte of limb k of x: byte k of x XOR 0x80, read as int8 it is byte_k - 128.
VASK_HD_INLINE int8_t centered_limb(uint32_t x, uint32_t k) {
  return static_cast<int8_t>(static_cast<uint8_t>(((x >> (8 * k)) & 0xFFu) ^ 0x80u));
}

// Writes the four limbs of x into a stacked limb matrix: limb k of (row, column) at
// (4 row + k) x width + column. Kernels call it; the host build may call it from tests.
VASK_DEVICE VASK_INLINE void write_centered_limbs(uint32_t x, int8_t* limbs, uint64_t row, uint64_t column,
                                                  uint64_t width) {
  for (uint32_t k = 0; k < 4; ++k) {
    limbs[(4 * row + k) * width + column] = centered_limb(x, k);
  }
}

// The limb identity: the four limb products of one column plus the column term (the weight sum,
// or 1 for a single value) give the exact integer dot product. |result| < 2^52 for W = 4096.
VASK_HD_INLINE int64_t combine_limb_products(int64_t a0, int64_t a1, int64_t a2, int64_t a3, int64_t column_term) {
  return a0 + 256 * a1 + 65'536 * a2 + 16'777'216 * a3 + kLimbOffset * column_term;
}

// Weight of layer l from input k to output column n, -8..7, with wrapping u32 arithmetic.
// Every 16 consecutive inputs carry each value once, so a column of W inputs sums to -W/2.
VASK_HD_INLINE int32_t synthetic_weight(uint32_t layer, uint32_t k, uint32_t n) {
  return static_cast<int32_t>((5u * layer + k + 3u * n) & 15u) - 8;
}

// The synthetic model's base value of element (row, column), computed in 64 bits.
VASK_HD_INLINE uint32_t synthetic_base_value(uint64_t row, uint64_t column) {
  return static_cast<uint32_t>((131'071ull * row + 8'191ull * column + 17ull) % kModulus);
}

// Number of trailing zero bits: log2 of a power of two. The one log2 of the worker: kernels, the
// host reference and the shape's constant sizes all use it.
VASK_HD_INLINE constexpr uint32_t log2_exact(uint32_t power_of_two) {
  uint32_t bits = 0;
  while (bits < 32 && ((power_of_two >> bits) & 1u) == 0) ++bits;
  return bits;
}

// Canonical value in Montgomery form, as the trace files store it.
VASK_HD_INLINE uint32_t to_montgomery(uint32_t canonical) {
  return static_cast<uint32_t>((static_cast<uint64_t>(canonical) * kMontgomeryFactor) % kModulus);
}

}  // namespace vask::vask_v4_replay
