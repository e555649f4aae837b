// The BLS12-381 base field Fp (p is 381 bits): six 64-bit limbs in Montgomery form (R = 2^384).
//
// Every value is kept fully reduced (below p). Nothing here is constant-time: this code only
// verifies public data (beacon signatures and keys), it never touches secrets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace vask::bls12_381 {

__extension__ typedef unsigned __int128 u128;

// Little-endian 64-bit limbs of an unsigned integer.
template <std::size_t N>
using Limbs = std::array<std::uint64_t, N>;

namespace detail {

constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Big-endian hexadecimal (optional "0x") to N little-endian limbs; compile-time use only.
template <std::size_t N>
constexpr Limbs<N> limbs_from_hex(std::string_view hex) {
  if (hex.size() >= 2 && hex[0] == '0' && hex[1] == 'x') hex.remove_prefix(2);
  Limbs<N> out{};
  std::size_t bit = 0;
  for (std::size_t i = hex.size(); i-- > 0;) {
    const int d = hex_digit(hex[i]);
    if (d < 0 || bit >= 64 * N) ::vask::fatal("limbs_from_hex: bad digit or value too wide");
    out[bit / 64] |= static_cast<std::uint64_t>(d) << (bit % 64);
    bit += 4;
  }
  return out;
}

template <std::size_t N>
constexpr bool geq(const Limbs<N>& a, const Limbs<N>& b) {
  for (std::size_t i = N; i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return true;
}

// a -= b, returns the borrow.
template <std::size_t N>
constexpr std::uint64_t sub_in_place(Limbs<N>& a, const Limbs<N>& b) {
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
    a[i] = static_cast<std::uint64_t>(d);
    borrow = static_cast<std::uint64_t>(d >> 64) & 1;
  }
  return borrow;
}

// a += b, returns the carry.
template <std::size_t N>
constexpr std::uint64_t add_in_place(Limbs<N>& a, const Limbs<N>& b) {
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const u128 s = static_cast<u128>(a[i]) + b[i] + carry;
    a[i] = static_cast<std::uint64_t>(s);
    carry = static_cast<std::uint64_t>(s >> 64);
  }
  return carry;
}

inline constexpr Limbs<6> kP = limbs_from_hex<6>(
    "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab");

// -p^-1 mod 2^64, by Newton iteration.
constexpr std::uint64_t montgomery_inverse() {
  std::uint64_t inv = 1;
  for (int i = 0; i < 7; ++i) inv *= 2 - kP[0] * inv;
  return ~inv + 1;
}
inline constexpr std::uint64_t kPInv = montgomery_inverse();
static_assert(kP[0] * kPInv == ~std::uint64_t{0}, "-p^-1 * p must be -1 mod 2^64");

// 2^bits mod p by repeated doubling.
constexpr Limbs<6> pow2_mod_p(int bits) {
  Limbs<6> x{1, 0, 0, 0, 0, 0};
  for (int i = 0; i < bits; ++i) {
    const std::uint64_t carry = add_in_place(x, Limbs<6>(x));
    if (carry || geq(x, kP)) sub_in_place(x, kP);
  }
  return x;
}
inline constexpr Limbs<6> kR1 = pow2_mod_p(384);
inline constexpr Limbs<6> kR2 = pow2_mod_p(2 * 384);
inline constexpr Limbs<6> kR3 = pow2_mod_p(3 * 384);
inline constexpr Limbs<6> kR2Times2Pow192 = pow2_mod_p(2 * 384 + 192);

// Word addition and subtraction through the carry flag. GCC keeps a chain of these in flags
// (add/adc) where the same chain written with 128-bit sums costs extra zeroed registers and moves.
inline unsigned char add_carry(unsigned char carry, std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
#if defined(__x86_64__)
  unsigned long long r;
  carry = _addcarry_u64(carry, a, b, &r);
  out = r;
  return carry;
#else
  const u128 s = static_cast<u128>(a) + b + carry;
  out = static_cast<std::uint64_t>(s);
  return static_cast<unsigned char>(s >> 64);
#endif
}
inline unsigned char sub_borrow(unsigned char borrow, std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
#if defined(__x86_64__)
  unsigned long long r;
  borrow = _subborrow_u64(borrow, a, b, &r);
  out = r;
  return borrow;
#else
  const u128 d = static_cast<u128>(a) - b - borrow;
  out = static_cast<std::uint64_t>(d);
  return static_cast<unsigned char>((d >> 64) & 1);
#endif
}

// The six 64x64 -> 128-bit products a[j] * k, split into low and high words.
inline void row_products(const Limbs<6>& a, std::uint64_t k, std::uint64_t (&lo)[6], std::uint64_t (&hi)[6]) {
#pragma GCC unroll 6
  for (int j = 0; j < 6; ++j) {
    const u128 prod = static_cast<u128>(a[j]) * k;
    lo[j] = static_cast<std::uint64_t>(prod);
    hi[j] = static_cast<std::uint64_t>(prod >> 64);
  }
}

// Montgomery product a * b / R mod p, by coarsely integrated operand scanning, fully unrolled:
// each of six rounds adds a * b[i] and then m * p (m chosen so the low word cancels) and drops
// that word. The six 64x64 -> 128-bit products of a row are formed first, then their low and
// high halves go in by two carry chains.
//
// With a < p and any b < 2^384, the running value t stays below 2p: if t < 2p, then
// t + a b_i + m p < 2p + 2 (2^64 - 1) p = 2^65 p, so t' = (t + a b_i + m p) / 2^64 < 2p. Since
// 2p < 2^382, seven words hold every round and one conditional subtraction of p finishes. Callers with a first factor of p or more must
// reduce it first (Fp::from_wide_bytes_be splits its input for this).
inline Limbs<6> mont_mul(const Limbs<6>& a, const Limbs<6>& b) {
  std::uint64_t t[6] = {};
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) {
    std::uint64_t lo[6], hi[6], r[7];
    row_products(a, b[i], lo, hi);
    // r = t + a * b[i]
    unsigned char c = 0;
#pragma GCC unroll 6
    for (int j = 0; j < 6; ++j) c = add_carry(c, t[j], lo[j], r[j]);
    r[6] = c;
    c = 0;
#pragma GCC unroll 6
    for (int j = 0; j < 6; ++j) c = add_carry(c, r[j + 1], hi[j], r[j + 1]);
    // r += m * p with m = r[0] (-p^-1) mod 2^64, after which r[0] = 0
    row_products(kP, r[0] * kPInv, lo, hi);
    c = 0;
#pragma GCC unroll 6
    for (int j = 0; j < 6; ++j) c = add_carry(c, r[j], lo[j], r[j]);
    r[6] += c;
    c = 0;
#pragma GCC unroll 6
    for (int j = 0; j < 6; ++j) c = add_carry(c, r[j + 1], hi[j], r[j + 1]);
#pragma GCC unroll 6
    for (int j = 0; j < 6; ++j) t[j] = r[j + 1];
  }
  Limbs<6> reduced;
  unsigned char borrow = 0;
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) borrow = sub_borrow(borrow, t[i], kP[i], reduced[i]);
  if (borrow == 0) return reduced;
  return Limbs<6>{t[0], t[1], t[2], t[3], t[4], t[5]};
}

// The 768-bit product of two 384-bit values, schoolbook, each row's products formed first.
inline Limbs<12> mul_wide(const Limbs<6>& a, const Limbs<6>& b) {
  Limbs<12> t{};
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) {
    std::uint64_t lo[6], hi[6];
    row_products(a, b[i], lo, hi);
    // Rows so far sum below 2^(64 (i + 7)): neither chain carries past word i + 6.
    unsigned char c = 0;
#pragma GCC unroll 6
    for (int j = 0; j < 6; ++j) c = add_carry(c, t[i + j], lo[j], t[i + j]);
    t[i + 6] = c;
    c = 0;
#pragma GCC unroll 6
    for (int j = 0; j < 6; ++j) c = add_carry(c, t[i + j + 1], hi[j], t[i + j + 1]);
  }
  return t;
}

// Montgomery reduction T / R mod p of a 768-bit T below p R, fully reduced. Each round adds
// m p 2^(64 i) to clear word i; (T + M p) / R < 2p, so one conditional subtraction finishes.
inline Limbs<6> mont_reduce(Limbs<12> t) {
  std::uint64_t pending = 0;  // carry into word i + 6 left by the previous round
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) {
    std::uint64_t lo[6], hi[6];
    row_products(kP, t[i] * kPInv, lo, hi);
    unsigned char c = 0;
#pragma GCC unroll 6
    for (int j = 0; j < 6; ++j) c = add_carry(c, t[i + j], lo[j], t[i + j]);
    unsigned char d = 0;
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) d = add_carry(d, t[i + j + 1], hi[j], t[i + j + 1]);
    const u128 top = static_cast<u128>(t[i + 6]) + hi[5] + c + d + pending;
    t[i + 6] = static_cast<std::uint64_t>(top);
    pending = static_cast<std::uint64_t>(top >> 64);
  }
  Limbs<6> reduced;
  unsigned char borrow = 0;
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) borrow = sub_borrow(borrow, t[i + 6], kP[i], reduced[i]);
  if (borrow == 0) return reduced;
  return Limbs<6>{t[6], t[7], t[8], t[9], t[10], t[11]};
}

}  // namespace detail

class Fp {
 public:
  static constexpr std::size_t kBytes = 48;

  constexpr Fp() = default;  // zero

  static Fp zero() { return Fp(); }
  static Fp one() { return from_montgomery(detail::kR1); }
  static Fp from_u64(std::uint64_t v) { return from_canonical(Limbs<6>{v, 0, 0, 0, 0, 0}); }
  // From a value below p given as plain (non-Montgomery) limbs.
  static Fp from_canonical(const Limbs<6>& v) { return from_montgomery(detail::mont_mul(v, detail::kR2)); }
  // Compile-time-checked constants; the value must be below p.
  static Fp from_hex(std::string_view hex);
  static Fp from_montgomery(const Limbs<6>& m) {
    Fp f;
    f.m_ = m;
    return f;
  }

  // Strict big-endian decoding: nullopt unless the 48 bytes encode a value below p.
  static std::optional<Fp> from_bytes_be(std::span<const std::uint8_t, kBytes> bytes);
  // Any 64-byte big-endian integer, reduced modulo p.
  static Fp from_wide_bytes_be(std::span<const std::uint8_t, 64> bytes);
  std::array<std::uint8_t, kBytes> to_bytes_be() const;

  Limbs<6> canonical() const { return detail::mont_mul(m_, Limbs<6>{1, 0, 0, 0, 0, 0}); }
  const Limbs<6>& montgomery() const { return m_; }

  bool is_zero() const { return (m_[0] | m_[1] | m_[2] | m_[3] | m_[4] | m_[5]) == 0; }
  // The parity of the canonical value (sgn0 of hashing to curves).
  bool is_odd() const { return (canonical()[0] & 1) != 0; }
  // True when the canonical value exceeds (p - 1) / 2: the "larger" of a pair of square roots.
  bool is_lexicographically_largest() const;

  friend bool operator==(const Fp& a, const Fp& b) { return a.m_ == b.m_; }

  // Sums and differences without branches on the data (whether p is subtracted or added back
  // is a coin toss on field elements, which a branch predictor cannot learn).
  friend Fp operator+(const Fp& a, const Fp& b) {
    // a + b < 2p < 2^384: no carry out of the top limb.
    Limbs<6> sum, reduced;
    unsigned char c = 0;
    for (int i = 0; i < 6; ++i) c = detail::add_carry(c, a.m_[i], b.m_[i], sum[i]);
    c = 0;
    for (int i = 0; i < 6; ++i) c = detail::sub_borrow(c, sum[i], detail::kP[i], reduced[i]);
    const std::uint64_t keep_sum = std::uint64_t{0} - c;  // all ones when sum < p
    Fp r;
    for (int i = 0; i < 6; ++i) r.m_[i] = (sum[i] & keep_sum) | (reduced[i] & ~keep_sum);
    return r;
  }
  friend Fp operator-(const Fp& a, const Fp& b) {
    Fp r;
    unsigned char c = 0;
    for (int i = 0; i < 6; ++i) c = detail::sub_borrow(c, a.m_[i], b.m_[i], r.m_[i]);
    const std::uint64_t add_p = std::uint64_t{0} - c;  // all ones when a < b
    c = 0;
    for (int i = 0; i < 6; ++i) c = detail::add_carry(c, r.m_[i], detail::kP[i] & add_p, r.m_[i]);
    return r;
  }
  Fp operator-() const { return Fp() - *this; }
  friend Fp operator*(const Fp& a, const Fp& b) { return from_montgomery(detail::mont_mul(a.m_, b.m_)); }
  Fp& operator+=(const Fp& b) { return *this = *this + b; }
  Fp& operator-=(const Fp& b) { return *this = *this - b; }
  Fp& operator*=(const Fp& b) { return *this = *this * b; }

  Fp square() const { return *this * *this; }
  Fp doubled() const { return *this + *this; }
  // Raises to an exponent given as little-endian limbs.
  Fp pow(std::span<const std::uint64_t> exponent) const;
  // The multiplicative inverse; zero maps to zero.
  Fp inverse() const;
  // Euler's criterion; zero counts as a square.
  bool is_square() const;
  // A square root, when one exists (p = 3 mod 4, so it is a single exponentiation).
  std::optional<Fp> sqrt() const;

 private:
  Limbs<6> m_{};
};

// base^exponent (exponent as little-endian limbs) with fixed 4-bit windows, most significant
// first: one multiplication per four squarings. F needs one() and operator*; `square` squares
// (a caller may pass a squaring valid only on the subgroup that base lies in).
template <class F, class Square>
F pow_fixed_window(const F& base, std::span<const std::uint64_t> exponent, Square square) {
  F table[16];
  table[0] = F::one();
  for (int i = 1; i < 16; ++i) table[i] = table[i - 1] * base;
  F acc = F::one();
  bool started = false;
  for (std::size_t i = exponent.size(); i-- > 0;) {
    for (int shift = 60; shift >= 0; shift -= 4) {
      if (started) {
        for (int k = 0; k < 4; ++k) acc = square(acc);
      }
      const unsigned nibble = static_cast<unsigned>(exponent[i] >> shift) & 15;
      if (nibble != 0) {
        acc = started ? acc * table[nibble] : table[nibble];
        started = true;
      }
    }
  }
  return acc;
}

template <class F>
F pow_fixed_window(const F& base, std::span<const std::uint64_t> exponent) {
  return pow_fixed_window(base, exponent, [](const F& x) { return x.square(); });
}

}  // namespace vask::bls12_381
