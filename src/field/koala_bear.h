// The KoalaBear prime field, p = 2^31 - 2^24 + 1 = 0x7f000001.
//
// `kb31_t` holds one element as its Montgomery representative x·2^32 mod p, always fully reduced
// into [0, p). That word is what lives in memory (host records and device buffers alike, copied
// without conversion); the canonical value 0 <= v < p is what every hash and wire encoding takes.
// Convert with `kb31_t::from_canonical` and `to_canonical`; `kb31_t::from_montgomery` adopts a word
// already in Montgomery form (it must be below p: check with `is_canonical` first for outside data).
//
// Every function here is header-inline and qualified for host and device, so host references and
// kernels share one body. Arithmetic: add/sub with one conditional correction, Montgomery
// multiplication with R = 2^32 and -p^-1 mod 2^32 = 0x7effffff.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/koala_bear_modulus.h"
#include "gpu/runtime/qualifiers.h"

namespace vask::field {

inline constexpr std::uint32_t KB31_MODULUS = kKoalaBearModulus;
// -p^-1 mod 2^32, the Montgomery reduction factor.
inline constexpr std::uint32_t KB31_MONTY_MU = 0x7effffffu;
static_assert(static_cast<std::uint32_t>(KB31_MODULUS * KB31_MONTY_MU) == 0xffffffffu);

// True when `v` is a canonical value (or a valid Montgomery word): v < p. 0x7f000000 passes,
// 0x7f000001 and above do not.
VASK_HD_INLINE constexpr bool is_canonical(std::uint32_t v) { return v < KB31_MODULUS; }

// One Montgomery reduction: t·2^-32 mod p, fully reduced. Requires t < p·2^32.
VASK_HD_INLINE constexpr std::uint32_t kb31_monty_reduce(std::uint64_t t) {
  const std::uint32_t m = static_cast<std::uint32_t>(t) * KB31_MONTY_MU;
  const std::uint64_t u = (t + static_cast<std::uint64_t>(m) * KB31_MODULUS) >> 32;
  return static_cast<std::uint32_t>(u >= KB31_MODULUS ? u - KB31_MODULUS : u);
}

struct kb31_t {
  // The Montgomery representative x·2^32 mod p, in [0, p).
  std::uint32_t mont;

  // 2^32 mod p (the word of 1) and 2^64 mod p (used to enter Montgomery form).
  static constexpr std::uint32_t R_MOD_P = static_cast<std::uint32_t>((std::uint64_t{1} << 32) % KB31_MODULUS);
  static constexpr std::uint32_t R2_MOD_P =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(R_MOD_P) * R_MOD_P % KB31_MODULUS);

  // Adopts a Montgomery word as is. Precondition: word < p.
  VASK_HD_INLINE static constexpr kb31_t from_montgomery(std::uint32_t word) { return kb31_t{word}; }
  // The element of the integer v mod p (any u32 is accepted and reduced; decoders of outside data
  // check `is_canonical` first so that no non-canonical encoding is silently accepted).
  VASK_HD_INLINE static constexpr kb31_t from_canonical(std::uint32_t v) {
    return kb31_t{kb31_monty_reduce(static_cast<std::uint64_t>(v) * R2_MOD_P)};
  }
  VASK_HD_INLINE static constexpr kb31_t zero() { return kb31_t{0}; }
  VASK_HD_INLINE static constexpr kb31_t one() { return kb31_t{R_MOD_P}; }

  // The canonical value in [0, p): one Montgomery reduction of the word.
  VASK_HD_INLINE constexpr std::uint32_t to_canonical() const { return kb31_monty_reduce(mont); }
  VASK_HD_INLINE constexpr bool is_zero() const { return mont == 0; }

  VASK_HD_INLINE friend constexpr bool operator==(kb31_t a, kb31_t b) { return a.mont == b.mont; }
  VASK_HD_INLINE friend constexpr bool operator!=(kb31_t a, kb31_t b) { return a.mont != b.mont; }

  VASK_HD_INLINE friend constexpr kb31_t operator+(kb31_t a, kb31_t b) {
    std::uint32_t s = a.mont + b.mont;  // < 2p < 2^32
    return kb31_t{s >= KB31_MODULUS ? s - KB31_MODULUS : s};
  }
  VASK_HD_INLINE friend constexpr kb31_t operator-(kb31_t a, kb31_t b) {
    return kb31_t{a.mont >= b.mont ? a.mont - b.mont : a.mont + KB31_MODULUS - b.mont};
  }
  VASK_HD_INLINE friend constexpr kb31_t operator-(kb31_t a) {
    return kb31_t{a.mont == 0 ? 0u : KB31_MODULUS - a.mont};
  }
  VASK_HD_INLINE friend constexpr kb31_t operator*(kb31_t a, kb31_t b) {
    return kb31_t{kb31_monty_reduce(static_cast<std::uint64_t>(a.mont) * b.mont)};
  }
  VASK_HD_INLINE constexpr kb31_t& operator+=(kb31_t b) { return *this = *this + b; }
  VASK_HD_INLINE constexpr kb31_t& operator-=(kb31_t b) { return *this = *this - b; }
  VASK_HD_INLINE constexpr kb31_t& operator*=(kb31_t b) { return *this = *this * b; }

  VASK_HD_INLINE constexpr kb31_t square() const { return *this * *this; }
  VASK_HD_INLINE constexpr kb31_t dbl() const { return *this + *this; }

  // this^e by square-and-multiply; x^0 = 1 (also for x = 0).
  VASK_HD_INLINE constexpr kb31_t pow(std::uint64_t e) const {
    kb31_t base = *this;
    kb31_t acc = one();
    while (e != 0) {
      if (e & 1) acc *= base;
      base = base.square();
      e >>= 1;
    }
    return acc;
  }
  // The multiplicative inverse x^(p-2); the inverse of zero is reported as zero, so callers that
  // can meet zero must check `is_zero` themselves.
  VASK_HD_INLINE constexpr kb31_t inverse() const { return pow(KB31_MODULUS - 2); }
};

// Copied bytewise between host and device buffers.
static_assert(sizeof(kb31_t) == 4 && std::is_trivially_copyable_v<kb31_t> && std::is_standard_layout_v<kb31_t>);
static_assert(kb31_t::one().mont == 0x01fffffeu);
static_assert(kb31_t::from_canonical(1) == kb31_t::one());
static_assert(kb31_t::from_canonical(KB31_MODULUS - 1).to_canonical() == KB31_MODULUS - 1);

}  // namespace vask::field
