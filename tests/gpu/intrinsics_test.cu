// Integer intrinsics and atomics on the device, bit for bit, including the edges (zero inputs,
// sign bits, shift counts past 31, the most negative bytes).
#include <cstdint>
#include <vector>

#include "support.h"

namespace vask::gpu::test {
namespace {

__global__ void intrinsics(std::uint64_t* out) {
  int k = 0;
  out[k++] = static_cast<std::uint32_t>(__dp4a(static_cast<int>(0x80808080u), static_cast<int>(0x80808080u), 0));
  out[k++] = static_cast<std::uint32_t>(__dp4a(0x01ff02fe, 0x01010101, 5));
  out[k++] = __dp4a(0xffffffffu, 0xffffffffu, 1u);
  out[k++] = __umulhi(0xffffffffu, 0xffffffffu);
  out[k++] = static_cast<std::uint32_t>(__mulhi(-1, 1));
  out[k++] = static_cast<std::uint32_t>(__mulhi(0x40000000, 8));
  out[k++] = __umul64hi(0x8000000000000000ull, 4ull);
  out[k++] = static_cast<std::uint64_t>(__popc(0xffffffffu)) << 8 | static_cast<std::uint64_t>(__popc(0u));
  out[k++] = static_cast<std::uint64_t>(__clz(0)) << 8 | static_cast<std::uint64_t>(__clz(1));
  out[k++] = static_cast<std::uint64_t>(__clz(-1));
  out[k++] = static_cast<std::uint64_t>(__ffs(0)) << 16 | static_cast<std::uint64_t>(__ffs(1)) << 8 |
             static_cast<std::uint64_t>(__ffs(static_cast<int>(0x80000000u)));
  out[k++] = __brev(1u);
  out[k++] = __brev(0x12345678u);
  out[k++] = __byte_perm(0x33221100u, 0x77665544u, 0x5410u);
  out[k++] = __byte_perm(0x33221100u, 0x77665544u, 0x0123u);
  out[k++] = __byte_perm(0x33221100u, 0x77665544u, 0x7777u);
  out[k++] = __byte_perm(0x3322117fu, 0x77665544u, 0xffff8888u);
  out[k++] = __funnelshift_l(0x89abcdefu, 0x01234567u, 8);
  out[k++] = __funnelshift_l(0x89abcdefu, 0x01234567u, 40);
  out[k++] = __funnelshift_r(0x89abcdefu, 0x01234567u, 8);
  out[k++] = __funnelshift_r(0x89abcdefu, 0x01234567u, 0);
}

TEST_F(GpuTest, IntegerIntrinsicsAreExact) {
  const std::vector<std::uint64_t> want = {
      65536,                         // four (-128)^2
      5,                             // -2*1 + 2*1 + -1*1 + 1*1 + 5
      4 * 255 * 255 + 1,             // unsigned form
      0xfffffffeu,                   // high half of (2^32-1)^2
      0xffffffffu,                   // -1 * 1 = -1: high half all ones
      2,                             // 2^30 * 8 = 2^33
      2,                             // 2^63 * 4 = 2^65
      (32u << 8) | 0u,               // popc
      (32u << 8) | 31u,              // clz(0), clz(1)
      0,                             // clz(-1)
      (0u << 16) | (1u << 8) | 32u,  // ffs(0), ffs(1), ffs(sign bit)
      0x80000000u,
      0x1e6a2c48u,
      0x55441100u,
      0x00112233u,
      0x77777777u,
      0x7f7f7f7fu,  // only the low three bits of each selector nibble count
      0x23456789u,
      0x23456789u,  // the shift count is taken mod 32
      0x6789abcdu,
      0x89abcdefu,
  };
  DeviceArray<std::uint64_t> out(want.size());
  ASSERT_EQ(launch(intrinsics, dim3(1), dim3(1), 0, nullptr, out.get()), cudaSuccess);
  std::vector<std::uint64_t> got = out.download();
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "case " << i;
}

// Every atomic from many blocks at once: totals and extremes must be exact.
__global__ void atomics(int* i32, unsigned* u32, unsigned long long* u64, float* f32, unsigned* bits) {
  unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  atomicAdd(&i32[0], 1);
  atomicSub(&i32[1], 2);
  atomicMax(&i32[2], static_cast<int>(t) - 500);
  atomicMin(&i32[3], static_cast<int>(t) - 500);
  atomicAdd(&u32[0], t);
  atomicMax(&u32[1], t);
  atomicMin_block(&u32[2], t + 7);
  atomicExch(&u32[3], 9u);
  atomicAdd(&u64[0], 1ull << 33);
  atomicCAS(&u64[1], 0ull, static_cast<unsigned long long>(t) + 1);  // exactly one thread wins
  atomicAdd(f32, 0.5f);
  atomicOr(&bits[0], 1u << (t % 32));
  atomicAnd(&bits[1], ~(1u << (t % 16)));
  atomicXor(&bits[2], 1u << (t % 4));
}

TEST_F(GpuTest, AtomicsFromManyBlocks) {
  const unsigned blocks = 16, threads = 64, n = blocks * threads;
  DeviceArray<int> i32(std::vector<int>{0, 0, -1000000, 1000000});
  DeviceArray<unsigned> u32(std::vector<unsigned>{0, 0, 0xffffffffu, 0});
  DeviceArray<unsigned long long> u64(std::vector<unsigned long long>{0, 0});
  DeviceArray<float> f32(std::vector<float>{0.0f});
  DeviceArray<unsigned> bits(std::vector<unsigned>{0, 0xffffffffu, 0});
  ASSERT_EQ(
      launch(atomics, dim3(blocks), dim3(threads), 0, nullptr, i32.get(), u32.get(), u64.get(), f32.get(), bits.get()),
      cudaSuccess);
  EXPECT_EQ(i32.download(),
            (std::vector<int>{static_cast<int>(n), -2 * static_cast<int>(n), static_cast<int>(n) - 501, -500}));
  std::vector<unsigned> u = u32.download();
  EXPECT_EQ(u[0], n * (n - 1) / 2);
  EXPECT_EQ(u[1], n - 1);
  EXPECT_EQ(u[2], 7u);
  EXPECT_EQ(u[3], 9u);
  std::vector<unsigned long long> w = u64.download();
  EXPECT_EQ(w[0], static_cast<unsigned long long>(n) << 33);
  EXPECT_GE(w[1], 1u);
  EXPECT_LE(w[1], n);
  EXPECT_EQ(f32.download()[0], 0.5f * n);
  EXPECT_EQ(bits.download(), (std::vector<unsigned>{0xffffffffu, 0xffff0000u, 0u}));
}

}  // namespace
}  // namespace vask::gpu::test
