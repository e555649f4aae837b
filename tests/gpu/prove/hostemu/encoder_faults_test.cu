// Encoder failures: a failed launch is returned by the transform as the runtime's text and is
// fatal in the encoder; a failed twiddle setup is not kept.
#include <vector>

#include "field/koala_bear.h"
#include "gpu/hostemu/control.h"
#include "gpu/prove/basefold/encoder.h"
#include "gpu/prove/basefold/ntt.h"
#include "gpu/prove/cuda/runtime.h"
#include "support.h"

namespace vask::gpu::prove::test {
namespace {

const kb31_t kUnshifted = kb31_t::from_canonical(KB31_GENERATOR).inverse();

TEST(BatchCosetDft, FailedLaunchReturnsTheRuntimeText) {
  in_scope([](const TaskScope& scope) {
    auto input = DeviceBuffer<kb31_t>::zeroed(8, scope);
    auto output = DeviceBuffer<kb31_t>::zeroed(16, scope);
    // The second launch: the first stage after the spread.
    hostemu::inject_fault("cudaLaunchKernel", 2, cudaErrorInvalidConfiguration);
    EXPECT_EQ(batch_coset_dft(output.data(), input.data(), 3, 1, kUnshifted, 1, true, scope.stream()),
              cudaGetErrorString(cudaErrorInvalidConfiguration));
  });
}

TEST(EncodeBatch, FailedLaunchIsFatal) {
  EXPECT_DEATH(in_scope([](const TaskScope& scope) {
                 auto input = DeviceTensor<kb31_t>::zeros({2, 8}, scope);
                 auto output = DeviceTensor<kb31_t>::with_sizes({2, 16}, scope);
                 hostemu::inject_fault("cudaLaunchKernel", 1, cudaErrorInvalidConfiguration);
                 encode_batch(1, input.view(), output);
               }),
               "fatal: Other\\(cudaError: invalid configuration argument\\)");
}

// The first use of size 2^8 (no other test of this program uses it) cannot allocate its table:
// the status says so and the next call builds the table and encodes.
TEST(BatchCosetDft, FailedTwiddleSetupIsRetried) {
  std::vector<kb31_t> column(128, kb31_t::zero());
  column[0] = kb31_t::one();
  const std::vector<kb31_t> out = in_scope([&](const TaskScope& scope) {
    auto input = DeviceBuffer<kb31_t>::from_host(column, scope).value();
    auto output = DeviceBuffer<kb31_t>::zeroed(256, scope);
    hostemu::inject_fault("cudaMalloc", 1, cudaErrorMemoryAllocation);
    EXPECT_EQ(batch_coset_dft(output.data(), input.data(), 7, 1, kUnshifted, 1, true, scope.stream()),
              CUDA_OUT_OF_MEMORY);
    EXPECT_EQ(batch_coset_dft(output.data(), input.data(), 7, 1, kUnshifted, 1, true, scope.stream()),
              CUDA_SUCCESS_CSL);
    return output.to_host().value();
  });
  EXPECT_EQ(out, std::vector<kb31_t>(256, kb31_t::one()));
}

}  // namespace
}  // namespace vask::gpu::prove::test
