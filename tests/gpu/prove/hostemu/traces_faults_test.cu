// Jagged traces: a failed upload to the device is fatal.
#include "gpu/hostemu/control.h"
#include "gpu/prove/utils/traces.h"
#include "support.h"

namespace vask::gpu::prove::test {
namespace {

TEST(JaggedTraceMle, FailedUploadIsFatal) {
  // The second upload (the pair-to-column list) fails.
  EXPECT_DEATH(
      in_scope([](const TaskScope& scope) {
        HostJaggedTraceMle host = HostJaggedTraceMle::from_chip_layout(std::vector<kb31_t>(24), {{"t", 3, 5, 2}}, 3);
        hostemu::inject_fault("cudaMemcpyAsync", 2, cudaErrorInvalidValue);
        (void)std::move(host).into_device(scope);
      }),
      "fatal: CopyError");
}

}  // namespace
}  // namespace vask::gpu::prove::test
