// Several warp collectives waiting in one warp at once: lanes under disjoint masks form separate
// groups that complete independently (also when the last lane a group lacks exits instead of
// arriving), and lanes under one mask that call different collectives never complete together.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gpu/hostemu/control.h"
#include "support.h"

namespace vask::gpu::test {
namespace {

using ::testing::HasSubstr;

class WarpGroupTest : public GpuTest {
 protected:
  void TearDown() override {
    hostemu::set_schedule_seed(std::nullopt);
    GpuTest::TearDown();
  }
};

// Even lanes swap values with lane ^ 2 under the even mask while odd lanes vote under the odd
// mask, so both groups wait side by side in launch order. With `last_lane_exits`, lane 31 of each
// warp returns first: the odd group then completes when it exits, not when a lane arrives.
__global__ void even_shuffle_odd_ballot(unsigned* out, bool last_lane_exits) {
  const unsigned lane = threadIdx.x % 32;
  if (last_lane_exits && lane == 31) return;
  if (lane % 2 == 0) {
    out[threadIdx.x] = __shfl_xor_sync(0x55555555u, threadIdx.x * 10, 2);
  } else {
    out[threadIdx.x] = __ballot_sync(0xaaaaaaaau, lane % 4 == 1);
  }
}

// One mask, two collectives: even lanes vote with __ballot_sync, odd lanes with __any_sync.
__global__ void ballot_against_any(unsigned* out) {
  const unsigned lane = threadIdx.x % 32;
  out[threadIdx.x] = lane % 2 == 0 ? __ballot_sync(0xffffffffu, 1) : __any_sync(0xffffffffu, 1);
}

TEST_F(WarpGroupTest, DisjointMasksCompleteSeparatelyInEverySchedule) {
  constexpr unsigned kThreads = 64;  // two warps, so the groups of one warp never take the other's lanes
  const std::optional<std::uint64_t> seeds[] = {std::nullopt, 1, 2, 3};
  for (bool last_lane_exits : {false, true}) {
    for (const auto& seed : seeds) {
      SCOPED_TRACE(::testing::Message() << "last lane exits " << last_lane_exits << ", seed "
                                        << (seed ? static_cast<long long>(*seed) : -1));
      hostemu::set_schedule_seed(seed);
      DeviceArray<unsigned> out(kThreads);
      out.fill_bytes(0xff);
      ASSERT_EQ(launch(even_shuffle_odd_ballot, dim3(1), dim3(kThreads), 0, nullptr, out.get(), last_lane_exits),
                cudaSuccess);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << hostemu::last_kernel_fault();
      const std::vector<unsigned> got = out.download();
      for (unsigned t = 0; t < kThreads; ++t) {
        const unsigned lane = t % 32;
        if (last_lane_exits && lane == 31) {
          EXPECT_EQ(got[t], 0xffffffffu) << t;  // never written
        } else if (lane % 2 == 0) {
          EXPECT_EQ(got[t], (t ^ 2u) * 10) << t;
        } else {
          EXPECT_EQ(got[t], 0x22222222u) << t;  // lanes 1, 5, ..., 29
        }
      }
    }
  }
}

TEST_F(WarpGroupTest, DifferentCollectivesUnderOneMaskAreAStuckWarp) {
  DeviceArray<unsigned> out(32);
  ASSERT_EQ(launch(ballot_against_any, dim3(1), dim3(32), 0, nullptr, out.get()), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  const std::string fault = hostemu::last_kernel_fault();
  EXPECT_THAT(fault, HasSubstr("warp collective cannot complete"));
  EXPECT_THAT(fault, HasSubstr("__ballot_sync"));
  EXPECT_THAT(fault, HasSubstr("__any_sync"));
}

}  // namespace
}  // namespace vask::gpu::test
