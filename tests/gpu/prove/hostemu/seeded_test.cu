// The kernels with barriers and warp collectives again, with the emulation's fibers started and
// resumed in a shuffled order: a missing barrier would change a result here.
#include "cuda/tensor_cases.h"
#include "field/challenger.h"
#include "gpu/hostemu/control.h"
#include "gpu/prove/challenger/challenger.h"
#include "support.h"

namespace vask::gpu::prove::test {
namespace {

constexpr std::uint64_t kSeed = 0x5eed;

TEST(ShuffledSchedule, DotProductsMatchTheHost) {
  hostemu::set_schedule_seed(kSeed);
  check_dot_products();
}

TEST(ShuffledSchedule, SumsMatchTheHost) {
  hostemu::set_schedule_seed(kSeed);
  check_sums_over_last_dimension();
}

TEST(ShuffledSchedule, GrindingWitnessPassesTheCheck) {
  hostemu::set_schedule_seed(kSeed);
  field::Challenger challenger = field::Challenger::fresh();
  challenger.observe(field::kb31_t::from_canonical(77));
  field::Challenger check = challenger;
  const field::kb31_t witness = in_scope(
      [&](const TaskScope& scope) { return grind_koala_bear_challenger_on_device(challenger, 12, scope); });
  EXPECT_TRUE(check.check_witness(12, witness));
}

}  // namespace
}  // namespace vask::gpu::prove::test
