// The kernels with barriers and warp collectives again, with the emulation's fibers started and
// resumed in a shuffled order: a missing barrier would change a result here.
#include "gpu/hostemu/control.h"
#include "cuda/tensor_cases.h"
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

}  // namespace
}  // namespace vask::gpu::prove::test
