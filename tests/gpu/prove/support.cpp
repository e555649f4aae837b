#include "support.h"

namespace vask::gpu::prove::test {

std::uint64_t pool_bytes_in_use() {
  cudaMemPool_t pool = nullptr;
  EXPECT_EQ(cudaDeviceGetDefaultMemPool(&pool, 0), cudaSuccess);
  std::uint64_t used = 0;
  EXPECT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrUsedMemCurrent, &used), cudaSuccess);
  return used;
}

namespace {
// Death tests re-run their test in a fresh process up to the death statement: forking a process
// whose emulation has worker threads would leave the child without them. (Set once the flags
// exist, from a test environment.)
class ThreadsafeDeathTests : public ::testing::Environment {
 public:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
[[maybe_unused]] ::testing::Environment* const kThreadsafeDeathTests =
    ::testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);
}  // namespace

}  // namespace vask::gpu::prove::test
