// The sumcheck provers' refusals: broken preconditions stop the process before any device work.
// Each case first arms the emulation to fail the next allocation, copy and launch, so a refusal
// that came only after device work would die with the device failure's text instead.
#include <cstdint>
#include <vector>

#include "gpu/hostemu/control.h"
#include "gpu/prove/jagged_sumcheck/hadamard.h"
#include "jagged_sumcheck/sumcheck_support.h"

namespace vask::gpu::prove::test {
namespace {

void fail_any_device_work() {
  hostemu::inject_fault("cudaMallocAsync", 1, cudaErrorMemoryAllocation);
  hostemu::inject_fault("cudaMemcpyAsync", 1, cudaErrorInvalidValue);
  hostemu::inject_fault("cudaLaunchKernel", 1, cudaErrorInvalidValue);
}

std::vector<Ext> zeros(std::size_t n) { return std::vector<Ext>(n, Ext::zero()); }

// Runs f on tables uploaded before the device is armed to fail.
template <class F>
void with_tables(const std::vector<std::size_t>& lengths, F&& f) {
  in_scope([&](const TaskScope& scope) {
    std::vector<DeviceTensor<Ext>> tables;
    for (std::size_t len : lengths) tables.push_back(upload(zeros(len), scope));
    fail_any_device_work();
    f(std::move(tables));
  });
}

TEST(SumcheckRefusalsDeathTest, TwoAndThreeTableForms) {
  Challenger ch = Challenger::fresh();
  struct Case {
    std::vector<std::size_t> lengths;
    void (*run)(std::vector<DeviceTensor<Ext>>, Challenger&);
    const char* message;
  } cases[] = {
      {{8, 16},
       [](std::vector<DeviceTensor<Ext>> t, Challenger& c) {
         simple_hadamard_sumcheck<Ext>(std::move(t[0]), std::move(t[1]), c, Ext::zero());
       },
       "unequal sizes: \\[1, 8\\] and \\[1, 16\\]"},
      {{2, 2},
       [](std::vector<DeviceTensor<Ext>> t, Challenger& c) {
         simple_hadamard_sumcheck<Ext>(std::move(t[0]), std::move(t[1]), c, Ext::zero());
       },
       "at least 2 variables, the tables have 1"},
      {{8, 8, 4},
       [](std::vector<DeviceTensor<Ext>> t, Challenger& c) {
         triple_hadamard_sumcheck(std::move(t[0]), std::move(t[1]), std::move(t[2]), c, Ext::zero());
       },
       "unequal sizes: \\[1, 8\\] and \\[1, 4\\]"},
      {{8, 4, 8},
       [](std::vector<DeviceTensor<Ext>> t, Challenger& c) {
         cubic_transition_sumcheck(std::move(t[0]), std::move(t[1]), std::move(t[2]), c, Ext::zero());
       },
       "unequal sizes: \\[1, 8\\] and \\[1, 4\\]"},
      {{1, 1, 1},
       [](std::vector<DeviceTensor<Ext>> t, Challenger& c) {
         cubic_transition_sumcheck(std::move(t[0]), std::move(t[1]), std::move(t[2]), c, Ext::zero());
       },
       "number of variables must be greater than zero"},
      {{6, 6, 5},
       [](std::vector<DeviceTensor<Ext>> t, Challenger&) {
         triple_fix_and_sum_as_poly(std::move(t[0]), std::move(t[1]), std::move(t[2]), Ext::one(), Ext::zero());
       },
       "unequal sizes"},
      {{5, 5, 5},
       [](std::vector<DeviceTensor<Ext>> t, Challenger&) {
         cubic_transition_fix_and_sum_as_poly(std::move(t[0]), std::move(t[1]), std::move(t[2]), Ext::one(),
                                              Ext::zero());
       },
       "needs an even height, not 5"},
  };
  for (const Case& c : cases)
    EXPECT_DEATH(with_tables(c.lengths, [&](std::vector<DeviceTensor<Ext>> t) { c.run(std::move(t), ch); }), c.message);
}

TEST(SumcheckRefusalsDeathTest, MultiPointPreconditions) {
  FieldRng rng(41);
  const std::vector<Ext> z3 = random_exts(rng, 3), z2 = random_exts(rng, 2), z4 = random_exts(rng, 4);
  const Ext v1 = rng.ext(), v2 = rng.ext();
  struct Case {
    std::vector<std::size_t> lengths;
    std::vector<std::vector<Ext>> points;
    std::vector<Ext> claims;
    Ext total;
    const char* message;
  } cases[] = {
      {{}, {}, {}, Ext::zero(), "at least one trace"},
      {{8, 8}, {z3}, {v1}, v1, "2 traces and 1 points"},
      {{8, 8}, {z3, z3}, {v1}, v1, "2 points and 1 claims"},
      {{8, 8}, {z3, z3}, {v1, v2}, v1 + v2 + Ext::one(), "the claims sum to .*, not to the total claim"},
      {{8, 8}, {z3, z2}, {v1, v2}, v1 + v2, "an equality point has 2 coordinates, the traces 3 variables"},
      {{8, 8}, {z4, z3}, {v1, v2}, v1 + v2, "an equality point has 4 coordinates, the traces 3 variables"},
      {{8, 16}, {z3, z3}, {v1, v2}, v1 + v2, "a trace has 4 variables, the first trace 3"},
      {{1}, {{}}, {v1}, v1, "number of variables must be greater than zero"},
  };
  for (const Case& c : cases) {
    Challenger ch = Challenger::fresh();
    EXPECT_DEATH(with_tables(c.lengths,
                             [&](std::vector<DeviceTensor<Ext>> t) {
                               multi_hadamard_sumcheck_at_points(std::move(t), c.points, c.claims, ch, c.total);
                             }),
                 c.message);
  }
  const std::vector<RoundPoly> uneven = {RoundPoly(3, Ext::zero()), RoundPoly(4, Ext::zero())};
  EXPECT_DEATH(sum_round_polynomials(uneven), "round polynomial length\n  left: 4\n right: 3");
}

}  // namespace
}  // namespace vask::gpu::prove::test
