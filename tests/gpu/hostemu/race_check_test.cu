// The race check of the tsan preset (docs/gpu.md, "Race check"): kernels that lack one piece of
// synchronisation are reported as data races, whatever order the emulation runs their threads
// in, and the same kernels with it are clean. The racy runs are death tests that run only in the
// tsan build (ThreadSanitizer ends the process with exit code 66 at the first report); the clean
// runs check their results in every host build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <vector>

#include "gpu/hostemu/control.h"
#include "support.h"

namespace vask::gpu::test {
namespace {

// ---- the kernels: each takes a flag that keeps or drops one piece of synchronisation

// Tree reduction of one block in shared memory. Without the barrier at the end of each step,
// a thread reads the partial sum of a thread that may not have written it yet.
__global__ void block_sum(const unsigned* in, unsigned* out, bool step_barrier) {
  __shared__ unsigned partial[128];
  const unsigned t = threadIdx.x, threads = blockDim.x, block = blockIdx.x;
  partial[t] = in[block * threads + t];
  __syncthreads();
  for (unsigned stride = threads / 2; stride > 0; stride /= 2) {
    if (t < stride) partial[t] += partial[t + stride];
    if (step_barrier) __syncthreads();
  }
  if (t == 0) out[blockIdx.x] = partial[0];
}

// A tile loaded into shared memory, published by a barrier, read rotated by one. The racy form
// reads its neighbour's element before the barrier instead of after it.
__global__ void rotate_tile(const int* in, int* out, bool read_after_barrier) {
  __shared__ int tile[64];
  unsigned t = threadIdx.x;
  tile[t] = in[t];
  int v;
  if (read_after_barrier) {
    __syncthreads();
    v = tile[(t + 1) % 64];
  } else {
    v = tile[(t + 1) % 64];
    __syncthreads();
  }
  out[t] = v;
}

// Lanes of a warp exchange values through shared memory: each writes its slot and reads its
// neighbour's, which needs __syncwarp between the two.
__global__ void warp_exchange(const int* in, int* out, bool sync_warp) {
  __shared__ int slots[64];
  unsigned warp = threadIdx.x / 32 * 32, lane = threadIdx.x % 32;
  slots[threadIdx.x] = in[threadIdx.x];
  if (sync_warp) __syncwarp();
  out[threadIdx.x] = slots[warp + (lane + 1) % 32];
}

// The first thread of every block counts its block in one global word.
__global__ void count_blocks(unsigned* counter, bool atomic) {
  if (threadIdx.x != 0) return;
  if (atomic)
    atomicAdd(counter, 1u);
  else
    *counter += 1;
}

// ---- runs

std::vector<unsigned> run_block_sum(bool step_barrier) {
  std::vector<unsigned> host(2 * 128);
  std::iota(host.begin(), host.end(), 1u);
  DeviceArray<unsigned> in(host), out(2);
  EXPECT_EQ(launch(block_sum, dim3(2), dim3(128), 0, nullptr, in.get(), out.get(), step_barrier), cudaSuccess);
  return out.download();
}

std::vector<int> run_rotate_tile(bool read_after_barrier) {
  std::vector<int> host(64);
  std::iota(host.begin(), host.end(), 100);
  DeviceArray<int> in(host), out(64);
  EXPECT_EQ(launch(rotate_tile, dim3(1), dim3(64), 0, nullptr, in.get(), out.get(), read_after_barrier), cudaSuccess);
  return out.download();
}

std::vector<int> run_warp_exchange(bool sync_warp) {
  std::vector<int> host(64);
  std::iota(host.begin(), host.end(), 7);
  DeviceArray<int> in(host), out(64);
  EXPECT_EQ(launch(warp_exchange, dim3(1), dim3(64), 0, nullptr, in.get(), out.get(), sync_warp), cudaSuccess);
  return out.download();
}

unsigned run_count_blocks(bool atomic) {
  DeviceArray<unsigned> counter(std::vector<unsigned>{0});
  EXPECT_EQ(launch(count_blocks, dim3(2), dim3(32), 0, nullptr, counter.get(), atomic), cudaSuccess);
  return counter.download()[0];
}

class RaceCheckTest : public GpuTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GpuTest::SetUp();
  }
};

// Runs a racy kernel in a child process, which must end with ThreadSanitizer's exit code and a
// data race report naming the kernel. (With TSAN_OPTIONS=halt_on_error=0 the child does not stop
// at the report; it then exits with the same code itself.)
#if defined(VASK_RACE_CHECK)
#define EXPECT_RACE_IN(kernel, run)                         \
  EXPECT_EXIT(                                              \
      {                                                     \
        run;                                                \
        std::_Exit(hostemu::races_reported() > 0 ? 66 : 0); \
      },                                                    \
      ::testing::ExitedWithCode(66), "ThreadSanitizer: data race.*" #kernel)
#else
#define EXPECT_RACE_IN(kernel, run) GTEST_SKIP() << "races are reported by the tsan preset's build only"
#endif

TEST_F(RaceCheckTest, BlockReductionIsCleanWithItsBarriers) {
  std::vector<unsigned> got = run_block_sum(true);
  EXPECT_EQ(got[0], 128u * 129 / 2);
  EXPECT_EQ(got[1], 128u * 128 + 128u * 129 / 2);
  EXPECT_EQ(hostemu::races_reported(), 0u);
}

TEST_F(RaceCheckTest, BlockReductionWithoutItsStepBarrierIsARace) { EXPECT_RACE_IN(block_sum, run_block_sum(false)); }

TEST_F(RaceCheckTest, SharedTileReadAfterItsBarrierIsClean) {
  std::vector<int> got = run_rotate_tile(true);
  for (int t = 0; t < 64; ++t) EXPECT_EQ(got[t], 100 + (t + 1) % 64) << t;
  EXPECT_EQ(hostemu::races_reported(), 0u);
}

TEST_F(RaceCheckTest, SharedTileReadBeforeItsBarrierIsARace) { EXPECT_RACE_IN(rotate_tile, run_rotate_tile(false)); }

TEST_F(RaceCheckTest, WarpExchangeWithSyncwarpIsClean) {
  std::vector<int> got = run_warp_exchange(true);
  for (int t = 0; t < 64; ++t) EXPECT_EQ(got[t], 7 + (t / 32) * 32 + (t % 32 + 1) % 32) << t;
  EXPECT_EQ(hostemu::races_reported(), 0u);
}

TEST_F(RaceCheckTest, WarpExchangeWithoutSyncwarpIsARace) { EXPECT_RACE_IN(warp_exchange, run_warp_exchange(false)); }

TEST_F(RaceCheckTest, BlocksCountingWithAnAtomicAreClean) {
  EXPECT_EQ(run_count_blocks(true), 2u);
  EXPECT_EQ(hostemu::races_reported(), 0u);
}

TEST_F(RaceCheckTest, BlocksWritingOneWordWithoutAnAtomicAreARace) {
  EXPECT_RACE_IN(count_blocks, run_count_blocks(false));
}

}  // namespace
}  // namespace vask::gpu::test
