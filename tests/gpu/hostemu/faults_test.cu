// Kernel faults the emulation must report instead of hanging or passing silently: threads
// diverging around a barrier, warp collectives missing a lane, device asserts, and a missing
// barrier exposed by the shuffled fiber schedule.
#undef NDEBUG  // device asserts must be live in these kernels
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/hostemu/control.h"
#include "gpu/runtime/wmma.h"
#include "support.h"

namespace vask::gpu::test {
namespace {

using ::testing::HasSubstr;

class FaultTest : public GpuTest {
 protected:
  void TearDown() override {
    hostemu::set_schedule_seed(std::nullopt);
    GpuTest::TearDown();
  }
  // A kernel fault is held back until the next synchronisation, then stays sticky.
  void expect_sticky(cudaError_t code) {
    EXPECT_EQ(cudaDeviceSynchronize(), code);
    EXPECT_EQ(cudaGetLastError(), code);
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 16), code);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  }
};

__global__ void diverging_barrier(int* out) {
  if (threadIdx.x < 16) {
    __syncthreads();
    out[threadIdx.x] = 1;
  } else {
    __syncthreads();
    out[threadIdx.x] = 2;
  }
}

__global__ void barrier_against_shuffle(int* out) {
  int v = static_cast<int>(threadIdx.x);
  if (threadIdx.x == 5) {
    __syncthreads();  // lane 5 never reaches the shuffle the rest of its warp waits in
  } else {
    v = __shfl_xor_sync(0xffffffffu, v, 1);
    __syncthreads();
  }
  out[threadIdx.x] = v;
}

__global__ void shuffle_from_exited_lane(int* out) {
  if (threadIdx.x == 7) return;
  out[threadIdx.x] = __shfl_xor_sync(0xffffffffu, static_cast<int>(threadIdx.x), 1);
}

__global__ void lane_outside_own_mask(int* out) { out[threadIdx.x] = __shfl_sync(0x1u, 1, 0); }

__global__ void asserting(const int* values, int* out) {
  unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  int v = values[i];
  assert(v >= 0);
  out[i] = v;
}

__global__ void wmma_load(int* out) {
  nvcuda::wmma::fragment<nvcuda::wmma::accumulator, 16, 16, 16, int> acc;
  nvcuda::wmma::load_matrix_sync(acc, out, 16, nvcuda::wmma::mem_row_major);
}
__global__ void wmma_load_misaligned(int* out) {
  nvcuda::wmma::fragment<nvcuda::wmma::accumulator, 16, 16, 16, int> acc;
  nvcuda::wmma::load_matrix_sync(acc, out + 1, 16, nvcuda::wmma::mem_row_major);
}

TEST_F(FaultTest, DivergedBarrierAndStuckCollectivesAreFaultsNotHangs) {
  struct Case {
    const char* name;
    void (*kernel)(int*);
    unsigned threads;
    const char* detail;
  };
  const Case cases[] = {
      {"barriers at two sites", diverging_barrier, 32, "threads diverged around a barrier"},
      {"barrier against shuffle", barrier_against_shuffle, 32, "__shfl_xor_sync"},
      {"shuffle reading an exited lane", shuffle_from_exited_lane, 32, "reads lane 7"},
      {"lane outside its own mask", lane_outside_own_mask, 32, "not named in its mask"},
      {"wmma in a partial warp", wmma_load, 16, "without all 32 lanes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceArray<int> out(c.threads);
    // The launch itself is accepted; the fault belongs to the kernel's execution.
    ASSERT_EQ(launch(c.kernel, dim3(1), dim3(c.threads), 0, nullptr, out.get()), cudaSuccess);
    EXPECT_THAT(hostemu::last_kernel_fault(), HasSubstr(c.detail));
    expect_sticky(cudaErrorLaunchFailure);
  }
}

// Threads past the end return early; the others still pass their barriers, since exited
// threads count as arrived.
__global__ void early_exit_then_barrier(const int* in, int* out, unsigned n) {
  __shared__ int tile[64];
  unsigned i = threadIdx.x;
  if (i >= n) return;
  tile[i] = in[i];
  __syncthreads();
  out[i] = tile[n - 1 - i];
  __syncthreads();
  out[i] += 1;
}

TEST_F(FaultTest, ExitedThreadsCountAsArrivedAtBarriers) {
  std::vector<int> host(64);
  for (int i = 0; i < 64; ++i) host[i] = i * 10;
  DeviceArray<int> in(host), out(64);
  ASSERT_EQ(launch(early_exit_then_barrier, dim3(1), dim3(64), 0, nullptr, in.get(), out.get(), 40u), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<int> got = out.download();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(got[i], (39 - i) * 10 + 1) << i;
}

// Lanes 20..31 exit; the ballot over the full mask completes with the remaining lanes.
__global__ void ballot_after_exits(unsigned* out) {
  if (threadIdx.x >= 20) return;
  out[threadIdx.x] = __ballot_sync(0xffffffffu, threadIdx.x % 2 == 0);
}

TEST_F(FaultTest, MisalignedWmmaPointerIsMisalignedAddress) {
  DeviceArray<int> data(512);
  ASSERT_EQ(launch(wmma_load_misaligned, dim3(1), dim3(32), 0, nullptr, data.get()), cudaSuccess);
  EXPECT_THAT(hostemu::last_kernel_fault(), HasSubstr("not 16-byte aligned"));
  expect_sticky(cudaErrorMisalignedAddress);
}

TEST_F(FaultTest, ExitedLanesAreNotWaitedForByVotes) {
  DeviceArray<unsigned> out(32);
  out.fill_bytes(0);
  ASSERT_EQ(launch(ballot_after_exits, dim3(1), dim3(32), 0, nullptr, out.get()), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<unsigned> got = out.download();
  for (unsigned i = 0; i < 20; ++i) EXPECT_EQ(got[i], 0x55555u) << i;
}

TEST_F(FaultTest, DeviceAssertIsStickyAssertError) {
  std::vector<int> values(64, 3);
  DeviceArray<int> in(values), out(64);
  ASSERT_EQ(launch(asserting, dim3(2), dim3(32), 0, nullptr, in.get(), out.get()), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);

  values[40] = -1;
  in.upload(values);
  ASSERT_EQ(launch(asserting, dim3(2), dim3(32), 0, nullptr, in.get(), out.get()), cudaSuccess);
  std::string fault = hostemu::last_kernel_fault();
  EXPECT_THAT(fault, HasSubstr("block: [1,0,0], thread: [8,0,0] Assertion `v >= 0` failed."));
  EXPECT_EQ(cudaGetErrorString(cudaErrorAssert), std::string("device-side assert triggered"));
  expect_sticky(cudaErrorAssert);
}

__global__ void count_run(int* counter) {
  if (threadIdx.x == 0) *counter += 1;
}

TEST_F(FaultTest, NoKernelRunsAfterAFaultUntilItIsReported) {
  std::vector<int> values(32, 4);
  values[3] = -4;
  DeviceArray<int> in(values), out(32);
  int runs = 0;  // host memory: reachable by kernels in the emulation only
  ASSERT_EQ(launch(count_run, dim3(1), dim3(32), 0, nullptr, &runs), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);  // the host reads what the kernel wrote
  ASSERT_EQ(runs, 1);
  ASSERT_EQ(launch(asserting, dim3(1), dim3(32), 0, nullptr, in.get(), out.get()), cudaSuccess);
  EXPECT_EQ(launch(count_run, dim3(1), dim3(32), 0, nullptr, &runs), cudaSuccess);
  EXPECT_EQ(runs, 1);  // the faulted device ran nothing more
  EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaErrorAssert);
}

// Thread 0 publishes a value through shared memory; with the barrier every thread sees it under
// any schedule, without it some schedule lets a thread read first.
__global__ void publish(int token, int* out, bool with_barrier) {
  __shared__ int value;
  if (threadIdx.x == 0) value = token;
  if (with_barrier) __syncthreads();
  out[threadIdx.x] = value;
}

TEST_F(FaultTest, ShuffledScheduleExposesMissingBarrier) {
#if defined(VASK_RACE_CHECK)
  GTEST_SKIP() << "the race check reports this kernel's deliberate race at once (race_check_test.cu)";
#endif
  DeviceArray<int> out(64);
  auto all_see = [&](int token, bool with_barrier) {
    EXPECT_EQ(launch(publish, dim3(1), dim3(64), 0, nullptr, token, out.get(), with_barrier), cudaSuccess);
    for (int v : out.download())
      if (v != token) return false;
    return true;
  };
  int token = 1;
  // In launch order thread 0 runs first, which hides the missing barrier (unless the environment
  // shuffles the schedule already, as in the test command's seeded run).
  if (std::getenv("VASK_HOSTEMU_SCHEDULE_SEED") == nullptr) {
    EXPECT_TRUE(all_see(++token, false));
  }
  bool exposed = false;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    hostemu::set_schedule_seed(seed);
    EXPECT_TRUE(all_see(++token, true)) << "seed " << seed;
    exposed = exposed || !all_see(++token, false);
  }
  EXPECT_TRUE(exposed);
}

}  // namespace
}  // namespace vask::gpu::test
