// int8 warp matrix products (wmma) against host products, in the three int8 shapes and with both
// operand layouts, both store layouts and several warps per block.
#include <cstdint>
#include <random>
#include <vector>

#include "gpu/runtime/wmma.h"
#include "support.h"

namespace vask::gpu::test {
namespace {

using namespace nvcuda;

// D = A x B + C for rows x cols outputs with an inner dimension `inner`; one warp per M x N
// output tile, stepping through the inner dimension K at a time. A is row-major (rows x inner)
// or column-major, B is column-major (element (k, n) at n x inner + k) or row-major; C is
// row-major; D is stored row-major or column-major.
template <int M, int N, int K, class LayoutA, class LayoutB>
__global__ void wmma_gemm(const signed char* a, const signed char* b, const int* c, int* d, unsigned rows,
                          unsigned cols, unsigned inner, bool store_col_major) {
  unsigned warp = threadIdx.x / 32;
  unsigned tile = blockIdx.x * (blockDim.x / 32) + warp;
  unsigned tiles_n = cols / N;
  if (tile >= (rows / M) * tiles_n) return;  // whole warps only
  unsigned m0 = (tile / tiles_n) * M, n0 = (tile % tiles_n) * N;
  constexpr bool a_col = std::is_same_v<LayoutA, wmma::col_major>;
  constexpr bool b_col = std::is_same_v<LayoutB, wmma::col_major>;

  wmma::fragment<wmma::accumulator, M, N, K, int> acc;
  wmma::load_matrix_sync(acc, c + m0 * cols + n0, cols, wmma::mem_row_major);
  for (unsigned k0 = 0; k0 < inner; k0 += K) {
    wmma::fragment<wmma::matrix_a, M, N, K, signed char, LayoutA> fa;
    wmma::fragment<wmma::matrix_b, M, N, K, signed char, LayoutB> fb;
    wmma::load_matrix_sync(fa, a_col ? a + k0 * rows + m0 : a + m0 * inner + k0, a_col ? rows : inner);
    wmma::load_matrix_sync(fb, b_col ? b + n0 * inner + k0 : b + k0 * cols + n0, b_col ? inner : cols);
    wmma::mma_sync(acc, fa, fb, acc);
  }
  if (store_col_major)
    wmma::store_matrix_sync(d + n0 * rows + m0, acc, rows, wmma::mem_col_major);
  else
    wmma::store_matrix_sync(d + m0 * cols + n0, acc, cols, wmma::mem_row_major);
}

__global__ void wmma_fill(int* d) {
  wmma::fragment<wmma::accumulator, 16, 16, 16, int> acc;
  wmma::fill_fragment(acc, -7);
  wmma::store_matrix_sync(d, acc, 16, wmma::mem_row_major);
}

template <int M, int N, int K, class LayoutA, class LayoutB>
void check_product(unsigned rows, unsigned cols, unsigned inner, bool store_col_major, std::uint32_t seed) {
  SCOPED_TRACE(::testing::Message() << M << "x" << N << "x" << K << " rows " << rows << " cols " << cols << " inner "
                                    << inner << (store_col_major ? " col-major store" : ""));
  constexpr bool a_col = std::is_same_v<LayoutA, wmma::col_major>;
  constexpr bool b_col = std::is_same_v<LayoutB, wmma::col_major>;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(-128, 127);
  std::vector<signed char> a(rows * inner), b(inner * cols);
  std::vector<int> c(rows * cols);
  for (auto& v : a) v = static_cast<signed char>(byte(rng));
  for (auto& v : b) v = static_cast<signed char>(byte(rng));
  a[0] = -128, b[0] = -128;  // the extreme product
  for (auto& v : c) v = static_cast<int>(rng() % 2000001) - 1000000;
  auto at_a = [&](unsigned m, unsigned k) { return a_col ? a[k * rows + m] : a[m * inner + k]; };
  auto at_b = [&](unsigned k, unsigned n) { return b_col ? b[n * inner + k] : b[k * cols + n]; };

  DeviceArray<signed char> da(a), db(b);
  DeviceArray<int> dc(c), dd(rows * cols);
  unsigned tiles = (rows / M) * (cols / N);
  unsigned warps_per_block = 2;
  unsigned blocks = (tiles + warps_per_block - 1) / warps_per_block;
  ASSERT_EQ(launch(wmma_gemm<M, N, K, LayoutA, LayoutB>, dim3(blocks), dim3(32 * warps_per_block), 0, nullptr, da.get(),
                   db.get(), dc.get(), dd.get(), rows, cols, inner, store_col_major),
            cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<int> got = dd.download();
  for (unsigned m = 0; m < rows; ++m) {
    for (unsigned n = 0; n < cols; ++n) {
      std::int64_t want = c[m * cols + n];
      for (unsigned k = 0; k < inner; ++k) want += int{at_a(m, k)} * int{at_b(k, n)};
      int value = store_col_major ? got[n * rows + m] : got[m * cols + n];
      ASSERT_EQ(value, want) << "m " << m << " n " << n;
    }
  }
}

TEST_F(GpuTest, WmmaInt8ProductsEqualHostProducts) {
  check_product<16, 16, 16, wmma::row_major, wmma::col_major>(32, 48, 64, false, 1);
  check_product<16, 16, 16, wmma::col_major, wmma::row_major>(32, 32, 32, true, 2);
  check_product<32, 8, 16, wmma::row_major, wmma::col_major>(64, 24, 48, false, 3);
  check_product<32, 8, 16, wmma::col_major, wmma::col_major>(64, 16, 32, true, 4);
  check_product<8, 32, 16, wmma::row_major, wmma::col_major>(24, 64, 32, false, 5);
  check_product<8, 32, 16, wmma::row_major, wmma::row_major>(16, 32, 32, true, 6);
}

TEST_F(GpuTest, WmmaFillFragment) {
  DeviceArray<int> d(256);
  ASSERT_EQ(launch(wmma_fill, dim3(1), dim3(32), 0, nullptr, d.get()), cudaSuccess);
  for (int v : d.download()) EXPECT_EQ(v, -7);
}

}  // namespace
}  // namespace vask::gpu::test
