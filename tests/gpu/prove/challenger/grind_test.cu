// Grinding on the device: the witness passes the host's check, the caller's challenger ends as
// the check leaves it, and the challenger states of the sponge's edge cases are handled.
#include <cstdint>
#include <vector>

#include "field/challenger.h"
#include "field/koala_bear.h"
#include "field/poseidon2.h"
#include "gpu/prove/challenger/challenger.h"
#include "support.h"
#include "test_util.h"

namespace vask::gpu::prove::test {
namespace {

using field::Challenger;
using field::kb31_t;
using field::testing::FieldRng;

// A challenger that has seen `inputs` values since its last duplex and has `outputs` unread
// outputs (0 to 7; only when no input is buffered: observing empties the output buffer).
Challenger challenger_with(std::uint32_t inputs, std::uint32_t outputs, std::uint64_t seed) {
  FieldRng rng(seed);
  Challenger c = Challenger::fresh();
  for (int i = 0; i < 11; ++i) c.observe(rng.base());
  (void)c.sample();  // duplexes: seven outputs remain
  for (std::uint32_t i = outputs; i < 7; ++i) (void)c.sample();
  for (std::uint32_t i = 0; i < inputs; ++i) c.observe(rng.base());
  EXPECT_EQ(c.input_len, inputs);
  EXPECT_EQ(c.output_len, inputs == 0 ? outputs : 0u);
  return c;
}

// Grinds on `challenger` and checks the witness on a copy taken before; the caller's challenger
// must end as that copy after its check.
kb31_t grind_and_check(Challenger& challenger, unsigned bits) {
  const Challenger before = challenger;
  const kb31_t witness = in_scope([&](const TaskScope& scope) {
    return DeviceGrindingChallenger<Challenger>::grind_device(challenger, bits, scope);
  });
  EXPECT_LT(witness.mont, field::KB31_MODULUS);
  EXPECT_LT(witness.to_canonical(), field::KB31_MODULUS);
  Challenger check = before;
  EXPECT_TRUE(check.check_witness(bits, witness)) << bits << " bits";
  EXPECT_TRUE(challenger == check) << "the caller's challenger observed the witness and drew one sample";
  return witness;
}

TEST(Grinding, WitnessPassesTheCheckForEveryBitCount) {
  for (unsigned bits : {0u, 1u, 12u, 16u}) {
    Challenger c = challenger_with(3, 0, bits);
    grind_and_check(c, bits);
  }
}

// The sample the check draws, spelled out from the sponge's definition for a challenger with
// `state` and `inputs` buffered (no outputs matter: observing empties them).
std::uint32_t expected_sample(const kb31_t* state, const std::vector<kb31_t>& inputs, kb31_t witness) {
  kb31_t lanes[16];
  for (int i = 0; i < 16; ++i) lanes[i] = state[i];
  for (std::size_t i = 0; i < inputs.size(); ++i) lanes[i] = inputs[i];
  lanes[inputs.size()] = witness;
  field::poseidon2_permute(lanes);
  return lanes[7].to_canonical();
}

TEST(Grinding, SpongeEdgeCases) {
  constexpr unsigned kBits = 8;
  struct Case {
    const char* name;
    std::uint32_t inputs;
    std::uint32_t outputs;
  } cases[] = {
      {"seven buffered inputs: the witness fills the rate", 7, 0},
      {"nothing buffered: the witness overwrites lane 0", 0, 0},
      {"unread outputs are discarded by the observation", 0, 5},
  };
  for (const Case& c : cases) {
    Challenger challenger = challenger_with(c.inputs, c.outputs, 100 + c.inputs + c.outputs);
    const Challenger before = challenger;
    const kb31_t witness = grind_and_check(challenger, kBits);
    const std::vector<kb31_t> inputs(before.input_buffer, before.input_buffer + before.input_len);
    EXPECT_EQ(expected_sample(before.sponge_state, inputs, witness) & ((1u << kBits) - 1), 0u) << c.name;
    // One permutation in all: the sample was lane 7 and seven outputs remain.
    EXPECT_EQ(challenger.output_len, 7u) << c.name;
    EXPECT_EQ(challenger.input_len, 0u) << c.name;
  }
}

TEST(Grinding, RefusesWhatItCannotTest) {
  Challenger c = challenger_with(0, 0, 9);
  EXPECT_DEATH(in_scope([&](const TaskScope& scope) { (void)grind_koala_bear_challenger_on_device(c, 32, scope); }),
               "fatal: grinding for 32 bits: at most 31 can be tested");
  Challenger full = c;
  full.input_len = 8;
  EXPECT_DEATH((void)DuplexChallenger(full), "fatal: assertion failed: input_len < CHALLENGER_RATE");
  Challenger overfull = c;
  overfull.output_len = 9;
  EXPECT_DEATH((void)DuplexChallenger(overfull), "fatal: assertion failed: output_len <= CHALLENGER_RATE");
}

TEST(Grinding, GetterReturnsTheRegisteredKernel) {
  cudaFuncAttributes attributes{};
  EXPECT_EQ(cudaFuncGetAttributes(&attributes, grind_koala_bear()), cudaSuccess);
  EXPECT_EQ(grind_koala_bear(), vask::gpu::kernel_handle(grind_kernel()));
}

}  // namespace
}  // namespace vask::gpu::prove::test
