// Grinding failures: an upload that fails, and a search that finds nothing.
#include "field/challenger.h"
#include "gpu/hostemu/control.h"
#include "gpu/prove/challenger/challenger.h"
#include "support.h"

namespace vask::gpu::prove::test {
namespace {

using field::Challenger;

Challenger some_challenger() {
  Challenger c = Challenger::fresh();
  for (std::uint32_t i = 0; i < 5; ++i) c.observe(field::kb31_t::from_canonical(1000 + i));
  return c;
}

TEST(DuplexChallenger, FailedUploadReturnsCopyError) {
  in_scope([](const TaskScope& scope) {
    hostemu::inject_fault("cudaMemcpyAsync", 1, cudaErrorInvalidValue);
    auto device = DuplexChallenger(some_challenger()).to_device_sync(scope);
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error().debug(), "CopyError");
    EXPECT_EQ(pool_bytes_in_use(), 0u);
  });
}

// With the kernel skipped nothing is found: the zeroed witness fails the host's check. (Zero
// does not pass 16 bits for this challenger, as the first assertion shows.)
TEST(Grinding, NothingFoundStopsAtTheHostCheck) {
  Challenger probe = some_challenger();
  ASSERT_FALSE(probe.check_witness(16, field::kb31_t::zero()));
  EXPECT_DEATH(in_scope([](const TaskScope& scope) {
                 Challenger c = some_challenger();
                 // A deferred success: the launch runs no kernel and reports nothing.
                 hostemu::inject_fault("cudaLaunchKernel", 1, cudaSuccess, hostemu::FaultTiming::Deferred);
                 (void)grind_koala_bear_challenger_on_device(c, 16, scope);
               }),
               "fatal: assertion failed: challenger.check_witness\\(bits, witness\\)");
}

}  // namespace
}  // namespace vask::gpu::prove::test
