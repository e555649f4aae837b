// The duplex-sponge challenger over width-16 Poseidon2 (WIDTH 16, RATE 8): the Fiat-Shamir
// transcript shared by prover and verifier. Behaviour, bit for bit:
//   observe(x): empty the output buffer; append x to the input buffer; at 8 inputs, duplex.
//   duplex: overwrite lanes 0..k-1 of the state with the k buffered inputs (lanes k..15 keep their
//     values), permute, empty the input buffer, refill the output buffer with lanes 0..7.
//   sample(): duplex if inputs are buffered or the output buffer is empty; then pop the last output,
//     so successive samples take lanes 7, 6, 5, ... of the state.
//   check_witness(bits, w): observe(w), sample; passes when the sample's canonical value has its
//     `bits` lowest bits zero.
// A fresh challenger has a zero state and empty buffers. It is a plain value: copy it to fork a
// transcript (the GPU grinding path reads its public fields to stage a device copy).
//
// Transcript encodings (host helpers): an integer n < p is one element of value n; a byte string is
// its length, then one element per byte; an extension element is c0, c1, c2, c3; a digest its 8
// values. A sampled extension element is 4 samples taken as c0..c3; a sampled point of n coordinates
// is n sampled extension elements, coordinate 0 first; sample_bits keeps the low bits of one sample's
// canonical value.
//
// The members taking a `Poseidon2Constants&` are header-inline for host and device; the others are
// host conveniences over `POSEIDON2_CONSTANTS`.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "field/extension.h"
#include "field/koala_bear.h"
#include "field/poseidon2.h"
#include "field/poseidon2_hash.h"
#include "gpu/runtime/qualifiers.h"

namespace vask::field {

inline constexpr int CHALLENGER_WIDTH = 16;
inline constexpr int CHALLENGER_RATE = 8;

struct Challenger {
  kb31_t sponge_state[16];
  kb31_t input_buffer[8];  // the first input_len entries are buffered inputs
  std::uint32_t input_len;
  kb31_t output_buffer[8];  // the first output_len entries are unread outputs, lane order
  std::uint32_t output_len;

  // A fresh challenger: zero state, empty buffers.
  VASK_HD_INLINE static constexpr Challenger fresh() {
    Challenger c{};
    return c;
  }

  VASK_HD_INLINE constexpr void duplex(const Poseidon2Constants& rc) {
    for (std::uint32_t i = 0; i < input_len; ++i) sponge_state[i] = input_buffer[i];
    input_len = 0;
    poseidon2_permute(sponge_state, rc);
    for (int i = 0; i < CHALLENGER_RATE; ++i) output_buffer[i] = sponge_state[i];
    output_len = CHALLENGER_RATE;
  }
  VASK_HD_INLINE constexpr void observe(kb31_t x, const Poseidon2Constants& rc) {
    output_len = 0;
    input_buffer[input_len++] = x;
    if (input_len == CHALLENGER_RATE) duplex(rc);
  }
  VASK_HD_INLINE constexpr kb31_t sample(const Poseidon2Constants& rc) {
    if (input_len != 0 || output_len == 0) duplex(rc);
    return output_buffer[--output_len];
  }
  // The low `bits` bits (0..32) of one sample's canonical value.
  VASK_HD_INLINE constexpr std::uint32_t sample_bits(unsigned bits, const Poseidon2Constants& rc) {
    const std::uint32_t mask = bits >= 32 ? 0xffffffffu : (std::uint32_t{1} << bits) - 1;
    return sample(rc).to_canonical() & mask;
  }
  VASK_HD_INLINE constexpr bool check_witness(unsigned bits, kb31_t witness, const Poseidon2Constants& rc) {
    observe(witness, rc);
    return sample_bits(bits, rc) == 0;
  }

  // Host conveniences.
  void duplex() { duplex(POSEIDON2_CONSTANTS); }
  void observe(kb31_t x) { observe(x, POSEIDON2_CONSTANTS); }
  void observe(const kb31_extension_t& x);
  void observe(const Poseidon2Digest& d);
  void observe(std::span<const kb31_t> xs);
  // Absorbs the integer n as one element; n >= p is a broken invariant (fatal).
  void observe_u64(std::uint64_t n);
  // Absorbs a byte string as its length, then one element per byte.
  void observe_tagged_bytes(ByteSpan bytes);
  kb31_t sample() { return sample(POSEIDON2_CONSTANTS); }
  kb31_extension_t sample_extension();
  std::vector<kb31_extension_t> sample_point(std::size_t coordinates);
  std::uint32_t sample_bits(unsigned bits) { return sample_bits(bits, POSEIDON2_CONSTANTS); }
  bool check_witness(unsigned bits, kb31_t witness) { return check_witness(bits, witness, POSEIDON2_CONSTANTS); }

  friend bool operator==(const Challenger& a, const Challenger& b);
};

}  // namespace vask::field
