/*
 * Checks the batched Poseidon2 entry points against their single-input counterparts:
 * poseidon2_permute_many against poseidon2_permute, leaf_hash_many against leaf_hash on each row,
 * and poseidon2_compress_many against poseidon2_compress. The permutation batch is run on every
 * backend this machine supports, as listed by runnable_backends. Backend selection itself is
 * checked through choose_poseidon2_backend and cpu_has_avx2.
 */
#include "field/poseidon2_batch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "field/poseidon2.h"
#include "field/poseidon2_hash.h"
#include "test_util.h"

namespace vask::field {
namespace {

using testing::FieldRng;

// The backends this machine can run: the scalar one always, AVX2 when the CPU has it.
std::vector<Poseidon2Backend> runnable_backends() {
  // The scalar backend is always runnable.
  std::vector<Poseidon2Backend> b{Poseidon2Backend::Scalar};
  // AVX2 is added only when the process-wide choice is AVX2, which the first test ties to
  // cpu_has_avx2.
  if (poseidon2_backend() == Poseidon2Backend::Avx2) b.push_back(Poseidon2Backend::Avx2);
  return b;
}
// Labels the backend in failure messages.
const char* name(Poseidon2Backend b) { return b == Poseidon2Backend::Avx2 ? "avx2" : "scalar"; }

TEST(Poseidon2Batch, BackendIsAvx2OnlyWhereTheCpuHasIt) {
  // Without AVX2 the scalar backend is chosen on every platform.
  EXPECT_EQ(choose_poseidon2_backend(false), Poseidon2Backend::Scalar);
  EXPECT_EQ(poseidon2_backend(), choose_poseidon2_backend(cpu_has_avx2()));
#if defined(__x86_64__)
  // On x86-64 the flag alone selects AVX2; other targets skip this check.
  EXPECT_EQ(choose_poseidon2_backend(true), Poseidon2Backend::Avx2);
#endif
}

// Batches of every length around the group of 8, random states and the extremes of the field in
// the same batch, each against the scalar permutation; the first state is the known answer.
TEST(Poseidon2Batch, EveryBackendEqualsTheScalarPermutation) {
  FieldRng rng(31);
  for (Poseidon2Backend backend : runnable_backends())
    for (std::size_t count : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 64u, 101u}) {
      std::vector<Poseidon2State> states(count);
      for (std::size_t s = 0; s < count; ++s)
        for (int i = 0; i < 16; ++i) {
          // States 0 to 3 are fixed: lanes 0..15 (the known-answer input), all p - 1, all zero,
          // and a raw Montgomery word of p - 1. Later states are random.
          if (s == 0) states[s][i] = kb31_t::from_canonical(static_cast<std::uint32_t>(i));
          else if (s == 1) states[s][i] = kb31_t::from_canonical(KB31_MODULUS - 1);
          else if (s == 2) states[s][i] = kb31_t::zero();
          else if (s == 3) states[s][i] = kb31_t::from_montgomery(KB31_MODULUS - 1);
          else states[s][i] = rng.base();
        }
      // A copy is permuted one state at a time with the scalar permutation to give the expected
      // results.
      std::vector<Poseidon2State> expected = states;
      for (auto& s : expected) poseidon2_permute(s.data());
      // The counts include 0 and values on either side of multiples of 8, so partial and empty
      // groups are covered.
      poseidon2_permute_many(states, backend);
      for (std::size_t s = 0; s < count; ++s) ASSERT_EQ(states[s], expected[s]) << name(backend) << " state " << s << " of " << count;
      if (count > 0) {
        // These are the same sixteen outputs that the single-state known-answer test expects for
        // input 0..15.
        const std::array<std::uint32_t, 16> known = {986707630u, 1530413532u, 563118945u, 1636001875u,
                                                     1073746324u, 1545357629u, 724076569u, 222337925u,
                                                     1522845793u, 1874643340u, 846287763u, 632024221u,
                                                     290755035u,  948889828u,  315129773u, 617098691u};
        for (int i = 0; i < 16; ++i) EXPECT_EQ(states[0][i].to_canonical(), known[i]) << name(backend);
      }
    }
}

TEST(Poseidon2Batch, LeafHashesEqualTheSponge) {
  FieldRng rng(32);
  for (std::size_t width : {0u, 1u, 7u, 8u, 9u, 16u, 17u, 256u})
    for (std::size_t count : {1u, 5u, 8u, 13u}) {
      // Rows are stored back to back, width values each; width 0 makes every row an empty input.
      std::vector<kb31_t> rows(width * count);
      for (auto& v : rows) v = rng.base();
      std::vector<Poseidon2Digest> out(count);
      leaf_hash_many(rows, width, out);
      for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(out[i], leaf_hash(std::span(rows).subspan(i * width, width))) << "width " << width << " row " << i;
    }
}

TEST(Poseidon2Batch, CompressionsEqualTheTwoToOneCompression) {
  FieldRng rng(33);
  for (std::size_t count : {1u, 8u, 11u}) {
    std::vector<Poseidon2Digest> left(count), right(count), out(count);
    for (auto* list : {&left, &right})
      for (auto& d : *list)
        for (auto& v : d.values) v = rng.base();
    // Entry i of out is the compression of left[i] with right[i], in that order; order matters
    // because compression is not symmetric.
    poseidon2_compress_many(left, right, out);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(out[i], poseidon2_compress(left[i], right[i])) << i;
  }
}

}  // namespace
}  // namespace vask::field
