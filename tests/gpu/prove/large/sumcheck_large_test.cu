// The matrix relation's sumcheck at its production size, 19 variables (tables of 524,288
// entries), against the host reference prover.
#include <cstdint>
#include <vector>

#include "jagged_sumcheck/sumcheck_support.h"

namespace vask::gpu::prove::test {
namespace {

TEST(TripleHadamardSumcheckLarge, ProductionMatrixSizeEqualsTheReferenceProver) {
  constexpr std::size_t kLen = std::size_t{1} << 19;
  FieldRng rng(19);
  const std::vector<Ext> a = random_exts(rng, kLen), b = random_exts(rng, kLen), c = random_exts(rng, kLen);
  const std::vector<ProductTerm> terms = {{Ext::one(), {0, 1, 2}}};
  const Ext claim = true_claim({a, b, c}, terms);
  const Challenger before = started_challenger(19);
  Challenger challenger = before;
  const SumcheckOutput run = in_scope([&](const TaskScope& scope) {
    return triple_hadamard_sumcheck(upload(a, scope), upload(b, scope), upload(c, scope), challenger, claim);
  });
  expect_matches_reference(run, challenger, {a, b, c}, terms, 3, claim, before, 3);
}

}  // namespace
}  // namespace vask::gpu::prove::test
