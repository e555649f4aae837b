/*
 * Checks the duplex behaviour of the field Challenger against a hand-run model: a 16-lane state
 * permuted by poseidon2_permute. Observed elements overwrite lanes 0 to 7 in order, and a full
 * buffer of 8 permutes immediately. Samples are read from lane 7 downward, and any observation
 * discards what is left of them. The tests also pin how extension elements, digests, integers and
 * tagged byte strings are split into base elements. They cover bit sampling and witness checking,
 * which observe then sample, and the fatal refusal of integers at or above the modulus.
 */
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "field/challenger.h"
#include "field/poseidon2.h"
#include "test_util.h"

namespace vask::field {
namespace {

using testing::FieldRng;

using State = std::array<kb31_t, 16>;

// Takes the state by value so callers keep their copy and get a permuted one back.
State permuted(State s) {
  poseidon2_permute(s.data());
  return s;
}

State state_of(const Challenger& c) {
  State s{};
  // Copies all 16 lanes, so comparisons cover the capacity lanes 8 to 15 too.
  for (int i = 0; i < 16; ++i) s[i] = c.sponge_state[i];
  return s;
}

TEST(Challenger, SamplesTakeLanesSevenDownToZeroThenDuplex) {
  Challenger c = Challenger::fresh();
  const kb31_t x = kb31_t::from_canonical(42);
  c.observe(x);
  State expected{};
  expected[0] = x;
  // The first sample permutes a zero state whose lane 0 holds x.
  expected = permuted(expected);
  for (int lane = 7; lane >= 0; --lane) EXPECT_EQ(c.sample(), expected[lane]) << lane;
  // The output buffer is exhausted and nothing is buffered: the next sample permutes the state as is.
  expected = permuted(expected);
  // With no input buffered, the state is permuted unchanged and lane 7 is read again.
  EXPECT_EQ(c.sample(), expected[7]);
  EXPECT_EQ(state_of(c), expected);
}

TEST(Challenger, ObserveEmptiesOutputBufferAndOverwritesOnlyItsLanes) {
  FieldRng rng(31);
  Challenger c = Challenger::fresh();
  for (int i = 0; i < 3; ++i) c.observe(rng.base());
  (void)c.sample();
  // Three inputs and one sample: one of the 8 outputs is used, 7 remain.
  ASSERT_EQ(c.output_len, 7u);
  const State before = state_of(c);
  const kb31_t y = rng.base(), z = rng.base();
  c.observe(y);
  c.observe(z);
  EXPECT_EQ(c.output_len, 0u);
  // Observation discards the 7 unread outputs; only the two new inputs are pending.
  EXPECT_EQ(c.input_len, 2u);
  // The next sample duplexes: lanes 0 and 1 take the inputs, lanes 2..15 keep their values.
  State expected = before;
  expected[0] = y;
  expected[1] = z;
  expected = permuted(expected);
  // Samples continue downward from lane 7 of the new permutation.
  EXPECT_EQ(c.sample(), expected[7]);
  EXPECT_EQ(c.sample(), expected[6]);
}

TEST(Challenger, FullRateDuplexesAtOnce) {
  FieldRng rng(32);
  Challenger c = Challenger::fresh();
  State expected{};
  for (int i = 0; i < 8; ++i) {
    expected[i] = rng.base();
    c.observe(expected[i]);
  }
  // Eight inputs fill lanes 0 to 7 and trigger the permutation during observe, not at the next
  // sample.
  expected = permuted(expected);
  EXPECT_EQ(c.input_len, 0u);
  EXPECT_EQ(c.output_len, 8u);
  EXPECT_EQ(state_of(c), expected);
  // Sampling right after a full-rate observation uses that permutation's lanes, no further one.
  EXPECT_EQ(c.sample(), expected[7]);
  // Reading lane 7 leaves the state untouched: no extra permutation.
  EXPECT_EQ(state_of(c), expected);
}

TEST(Challenger, SeedingWithTaggedDigestAbsorbsThirtyThreeElements) {
  std::array<std::uint8_t, 32> digest{};
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(200 + i);
  Challenger c = Challenger::fresh();
  c.observe_tagged_bytes(digest);
  // 33 elements: the length 32 and the 32 bytes; four full blocks of 8 and one still buffered.
  std::array<kb31_t, 33> elems{};
  elems[0] = kb31_t::from_canonical(32);
  for (int i = 0; i < 32; ++i) elems[1 + i] = kb31_t::from_canonical(digest[i]);
  State expected{};
  for (int block = 0; block < 4; ++block) {
    // Each block overwrites lanes 0 to 7 of the previous permuted state; lanes 8 to 15 carry over.
    for (int k = 0; k < 8; ++k) expected[k] = elems[8 * block + k];
    expected = permuted(expected);
  }
  EXPECT_EQ(state_of(c), expected);
  ASSERT_EQ(c.input_len, 1u);
  // The 33rd element, the last digest byte, stays in the buffer.
  EXPECT_EQ(c.input_buffer[0], elems[32]);
  // A following 43-byte tag continues the partly filled buffer.
  constexpr std::string_view tag = "LanternHollow/Brightweave/V4/Commitments/v1";
  c.observe_tagged_bytes(as_bytes(tag));
  // 1 buffered + 1 length element + 43 bytes = 45 elements; 45 mod 8 = 5 remain buffered.
  EXPECT_EQ(c.input_len, (1 + 1 + 43) % 8);
}

TEST(Challenger, EncodingsOfExtensionDigestAndIntegers) {
  FieldRng rng(33);
  auto e = rng.ext();
  Poseidon2Digest d{};
  for (auto& v : d.values) v = rng.base();
  Challenger a = Challenger::fresh(), b = Challenger::fresh();
  a.observe(e);
  a.observe(d);
  a.observe_u64(7);
  for (auto cc : e.c) b.observe(cc);
  for (auto v : d.values) b.observe(v);
  b.observe(kb31_t::from_canonical(7));
  // Equality covers the whole challenger. An extension is its four coordinates c0 first, a digest
  // is its values in order, and a small integer is one canonical element.
  EXPECT_EQ(a, b);
  // Sampled extension elements are four samples, c0 first; points are extension samples in order.
  Challenger fork = a;
  auto s = a.sample_extension();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s.c[k], fork.sample()) << k;
  Challenger fork2 = a;
  auto point = a.sample_point(3);
  ASSERT_EQ(point.size(), 3u);
  for (auto& coord : point) EXPECT_EQ(coord, fork2.sample_extension());
  // sample_point leaves exactly the state that the same number of extension samples would.
  EXPECT_EQ(a, fork2);
}

TEST(Challenger, SampleBitsKeepsLowBitsOfCanonicalValue) {
  Challenger a = Challenger::fresh();
  a.observe(kb31_t::from_canonical(9));
  for (unsigned bits : {0u, 1u, 16u, 24u, 31u, 32u}) {
    Challenger fork = a;
    const std::uint32_t v = fork.sample().to_canonical();
    // Shifting 1u by 32 would be undefined, so 32 bits takes the full mask; 0 bits gives mask 0
    // and a zero result.
    const std::uint32_t mask = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
    // Advances a, so the next iteration's fork starts from the next sample.
    EXPECT_EQ(a.sample_bits(bits), v & mask) << bits;
  }
}

TEST(Challenger, CheckWitnessObservesThenSamples) {
  FieldRng rng(34);
  Challenger base = Challenger::fresh();
  for (int i = 0; i < 3; ++i) base.observe(rng.base());
  const unsigned bits = 6;
  // Find a passing witness by search (expected ~64 tries).
  std::uint32_t found = 0;
  // About 1 in 64 witnesses pass for 6 bits; the bound stops the search if check_witness never
  // accepts.
  for (std::uint32_t i = 0;; ++i) {
    Challenger trial = base;
    if (trial.check_witness(bits, kb31_t::from_canonical(i))) {
      found = i;
      break;
    }
    ASSERT_LT(i, 100000u);
  }
  Challenger checked = base;
  EXPECT_TRUE(checked.check_witness(bits, kb31_t::from_canonical(found)));
  Challenger manual = base;
  manual.observe(kb31_t::from_canonical(found));
  EXPECT_EQ(manual.sample().to_canonical() & ((1u << bits) - 1), 0u);
  // check_witness must leave the same state as observing the witness and sampling once by hand.
  EXPECT_EQ(checked, manual);
  // bits = 0 accepts every witness.
  Challenger any = base;
  EXPECT_TRUE(any.check_witness(0, kb31_t::from_canonical(12345)));
}

TEST(Challenger, WitnessAfterSevenBufferedInputsDuplexesOnObserve) {
  FieldRng rng(35);
  Challenger c = Challenger::fresh();
  State expected{};
  for (int i = 0; i < 7; ++i) {
    expected[i] = rng.base();
    c.observe(expected[i]);
  }
  const kb31_t w = kb31_t::from_canonical(77);
  // The witness becomes the 8th input, filling the buffer.
  expected[7] = w;
  expected = permuted(expected);
  Challenger checked = c;
  (void)checked.check_witness(8, w);
  // One permutation only: the sample is lane 7 of the observation's duplex.
  EXPECT_EQ(state_of(checked), expected);
  // Observing the witness permutes at once; the sample takes lane 7 of that permutation, leaving 7
  // outputs.
  EXPECT_EQ(checked.output_len, 7u);
}

TEST(ChallengerDeathTest, IntegerAtOrAboveModulusIsFatal) {
  Challenger c = Challenger::fresh();
  // A value equal to the modulus is refused, not reduced to zero.
  EXPECT_DEATH(c.observe_u64(KB31_MODULUS), "does not fit");
}

}  // namespace
}  // namespace vask::field
