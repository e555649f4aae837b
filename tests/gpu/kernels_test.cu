// Small kernels in the shapes the project's kernels take (reductions, tiles, atomics, flags),
// checked against host computations.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "support.h"

namespace vask::gpu::test {
namespace {

// ---- block reduction: butterfly shuffles inside each warp, then a tree over the warps' partial
// sums in dynamic shared memory.
__global__ void block_reduce(const std::uint32_t* in, std::uint32_t* out, unsigned n) {
  VASK_DYNAMIC_SHARED(std::uint32_t, partial);
  unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  std::uint32_t v = i < n ? in[i] : 0u;
  for (int offset = 16; offset > 0; offset /= 2) v += __shfl_xor_sync(0xffffffffu, v, offset);
  unsigned warps = blockDim.x / 32;
  if (threadIdx.x % 32 == 0) partial[threadIdx.x / 32] = v;
  __syncthreads();
  for (unsigned stride = warps / 2; stride > 0; stride /= 2) {
    if (threadIdx.x < stride) partial[threadIdx.x] += partial[threadIdx.x + stride];
    __syncthreads();
  }
  if (threadIdx.x == 0) out[blockIdx.x] = partial[0];
}

TEST_F(GpuTest, BlockReductionWithButterflyShufflesAndSharedTree) {
  const unsigned n = 5000, threads = 256, blocks = (n + threads - 1) / threads;
  std::vector<std::uint32_t> host(n);
  for (unsigned i = 0; i < n; ++i) host[i] = i * 2654435761u;
  DeviceArray<std::uint32_t> in(host), out(blocks);
  ASSERT_EQ(launch(block_reduce, dim3(blocks), dim3(threads), (threads / 32) * sizeof(std::uint32_t), nullptr, in.get(),
                   out.get(), n),
            cudaSuccess);
  std::vector<std::uint32_t> got = out.download();
  for (unsigned b = 0; b < blocks; ++b) {
    std::uint32_t want = 0;
    for (unsigned i = b * threads; i < std::min(n, (b + 1) * threads); ++i) want += host[i];
    EXPECT_EQ(got[b], want) << "block " << b;
  }
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

// ---- shared-tile transpose: 32 x 33 tile, blocks of 32 x 8 threads, each thread moving four
// elements; elements outside n are skipped on both sides.
__global__ void transpose_tile(const std::int8_t* input, std::int8_t* output, unsigned n) {
  __shared__ std::int8_t tile[32][33];
  unsigned col = blockIdx.x * 32 + threadIdx.x;
  for (unsigned q = 0; q < 4; ++q) {
    unsigned row = blockIdx.y * 32 + threadIdx.y + 8 * q;
    if (row < n && col < n) tile[threadIdx.y + 8 * q][threadIdx.x] = input[row * n + col];
  }
  __syncthreads();
  unsigned out_col = blockIdx.y * 32 + threadIdx.x;
  for (unsigned q = 0; q < 4; ++q) {
    unsigned out_row = blockIdx.x * 32 + threadIdx.y + 8 * q;
    if (out_row < n && out_col < n) output[out_row * n + out_col] = tile[threadIdx.x][threadIdx.y + 8 * q];
  }
}

TEST_F(GpuTest, SharedTileTransposeWithBarriers) {
  for (unsigned n : {32u, 70u}) {
    std::vector<std::int8_t> host(n * n);
    for (unsigned i = 0; i < n * n; ++i) host[i] = static_cast<std::int8_t>(i * 7 + 3);
    DeviceArray<std::int8_t> in(host), out(n * n);
    dim3 grid((n + 31) / 32, (n + 31) / 32);
    ASSERT_EQ(launch(transpose_tile, grid, dim3(32, 8), 0, nullptr, in.get(), out.get(), n), cudaSuccess);
    std::vector<std::int8_t> got = out.download();
    for (unsigned r = 0; r < n; ++r)
      for (unsigned c = 0; c < n; ++c) ASSERT_EQ(got[c * n + r], host[r * n + c]) << "n=" << n << " r=" << r;
  }
}

// ---- per-row compare-and-swap loop: every thread adds its value to its row's sum with a
// block-scoped CAS loop; a lost update shows in the sum.

__global__ void row_cas(const std::uint32_t* values, std::uint32_t* rows, unsigned width) {
  std::uint32_t* slot = &rows[blockIdx.x];
  std::uint32_t v = values[blockIdx.x * width + threadIdx.x];
  // The first read is atomic too: a plain load racing with the other threads' CAS is a data race
  // (the race check reports it).
  unsigned old = atomicAdd_block(reinterpret_cast<unsigned*>(slot), 0u);
  for (;;) {
    unsigned next = old + v;  // sum through CAS: each update must see every earlier one
    unsigned seen = atomicCAS_block(reinterpret_cast<unsigned*>(slot), old, next);
    if (seen == old) break;
    old = seen;
  }
}

TEST_F(GpuTest, PerRowCompareAndSwapLoop) {
  const unsigned rows = 6, width = 128;
  std::vector<std::uint32_t> host(rows * width);
  for (unsigned i = 0; i < host.size(); ++i) host[i] = i * i + 1;
  DeviceArray<std::uint32_t> values(host), sums(rows);
  sums.fill_bytes(0);
  ASSERT_EQ(launch(row_cas, dim3(rows), dim3(width), 0, nullptr, values.get(), sums.get(), width), cudaSuccess);
  std::vector<std::uint32_t> got = sums.download();
  for (unsigned r = 0; r < rows; ++r) {
    std::uint32_t want = std::accumulate(host.begin() + r * width, host.begin() + (r + 1) * width, 0u);
    EXPECT_EQ(got[r], want) << "row " << r;
  }
}

// ---- 3-D grid-stride copy: every element copied exactly once whatever the grid shape.
__global__ void grid_stride_copy(const std::uint64_t* in, std::uint64_t* out, std::uint64_t n) {
  std::uint64_t threads_per_block = std::uint64_t{blockDim.x} * blockDim.y * blockDim.z;
  std::uint64_t block = blockIdx.x + std::uint64_t{gridDim.x} * (blockIdx.y + std::uint64_t{gridDim.y} * blockIdx.z);
  std::uint64_t local =
      threadIdx.x + std::uint64_t{blockDim.x} * (threadIdx.y + std::uint64_t{blockDim.y} * threadIdx.z);
  std::uint64_t stride = threads_per_block * gridDim.x * gridDim.y * gridDim.z;
  for (std::uint64_t i = block * threads_per_block + local; i < n; i += stride) out[i] = in[i] + 1;
}

TEST_F(GpuTest, ThreeDimensionalGridStrideCopy) {
  const std::uint64_t n = 10007;
  std::vector<std::uint64_t> host(n);
  std::iota(host.begin(), host.end(), std::uint64_t{1} << 40);
  DeviceArray<std::uint64_t> in(host), out(n);
  ASSERT_EQ(launch(grid_stride_copy, dim3(3, 2, 2), dim3(8, 4, 2), 0, nullptr, in.get(), out.get(), n), cudaSuccess);
  std::vector<std::uint64_t> got = out.download();
  for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(got[i], host[i] + 1) << i;
}

// ---- a full 1024-thread block: coordinates, barrier and a shared array of 1024 entries.
__global__ void reverse_block(std::uint32_t* data) {
  __shared__ std::uint32_t buf[1024];
  unsigned t = threadIdx.x + blockDim.x * threadIdx.y;
  buf[t] = data[t];
  __syncthreads();
  data[t] = buf[1023 - t];
}

TEST_F(GpuTest, ThousandTwentyFourThreadBlock) {
  std::vector<std::uint32_t> host(1024);
  std::iota(host.begin(), host.end(), 100u);
  DeviceArray<std::uint32_t> data(host);
  ASSERT_EQ(launch(reverse_block, dim3(1), dim3(32, 32), 0, nullptr, data.get()), cudaSuccess);
  std::vector<std::uint32_t> got = data.download();
  for (unsigned i = 0; i < 1024; ++i) ASSERT_EQ(got[i], host[1023 - i]);
}

// ---- a binary tree of 64-byte nodes over 256 leaves kept in 16,320 bytes of dynamic shared
// memory (255 nodes: 64 x (2^8 - 1)), one level per barrier.
struct Node {
  std::uint32_t w[16];
};

__host__ __device__ inline Node combine(const Node& a, const Node& b) {
  Node r;
  for (int i = 0; i < 16; ++i) r.w[i] = (a.w[i] * 31u) ^ (b.w[(i + 5) % 16] + 0x9e3779b9u) ^ (a.w[(i + 1) % 16] >> 3);
  return r;
}

__global__ void shared_tree(const Node* leaves, Node* root) {
  VASK_DYNAMIC_SHARED(Node, tree);  // tree[0..127] level 7, then 64, ... 1 (heap without the leaves)
  unsigned t = threadIdx.x;         // 128 threads, one per node of the lowest stored level
  unsigned level_start = 0;
  if (t < 128) tree[t] = combine(leaves[2 * t], leaves[2 * t + 1]);
  __syncthreads();
  unsigned width = 128;
  while (width > 1) {
    unsigned next_start = level_start + width;
    if (t < width / 2) tree[next_start + t] = combine(tree[level_start + 2 * t], tree[level_start + 2 * t + 1]);
    __syncthreads();
    level_start = next_start;
    width /= 2;
  }
  if (t == 0) *root = tree[level_start];
}

TEST_F(GpuTest, SixteenThousandByteDynamicSharedTree) {
  static_assert(sizeof(Node) * 255 == 16320);
  std::vector<Node> leaves(256);
  for (unsigned i = 0; i < 256; ++i)
    for (unsigned j = 0; j < 16; ++j) leaves[i].w[j] = i * 977u + j * 131u;
  std::vector<Node> level = leaves;
  while (level.size() > 1) {
    std::vector<Node> up(level.size() / 2);
    for (std::size_t i = 0; i < up.size(); ++i) up[i] = combine(level[2 * i], level[2 * i + 1]);
    level = up;
  }
  DeviceArray<Node> d_leaves(leaves), d_root(1);
  ASSERT_EQ(launch(shared_tree, dim3(1), dim3(128), 16320, nullptr, d_leaves.get(), d_root.get()), cudaSuccess);
  Node got = d_root.download()[0];
  for (int j = 0; j < 16; ++j) EXPECT_EQ(got.w[j], level[0].w[j]) << j;
}

// ---- grid-wide found flag: threads search candidates with a grid stride, stop once the flag
// is set (atomic read), and a finder publishes its candidate (the first one wins), sets the flag
// by atomic exchange and fences. Flags and results that several threads touch are atomics: plain
// or volatile accesses there are data races, which the race check reports.
__global__ void find_first_multiple(std::uint32_t* witness, unsigned* found, std::uint32_t n, std::uint32_t target) {
  for (std::uint32_t i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) {
    if (atomicOr(found, 0u) != 0) return;
    if (i != 0 && (i * 2654435761u) % target == 0) {
      atomicCAS(witness, 0u, i);
      atomicExch(found, 1u);
      __threadfence();
      return;
    }
  }
}

TEST_F(GpuTest, GridWideFoundFlag) {
  const std::uint32_t target = 10007;
  DeviceArray<std::uint32_t> witness(1);
  DeviceArray<unsigned> found(1);
  found.fill_bytes(0);
  witness.fill_bytes(0);
  ASSERT_EQ(launch(find_first_multiple, dim3(64), dim3(128), 0, nullptr, witness.get(), found.get(), 1u << 20, target),
            cudaSuccess);
  EXPECT_EQ(found.download()[0], 1u);
  std::uint32_t w = witness.download()[0];
  EXPECT_NE(w, 0u);
  EXPECT_EQ((w * 2654435761u) % target, 0u);
}

// ---- kernel handles: the getter convention of the execution layer, with cudaLaunchKernel and
// an argument array.
__global__ void axpy(std::int64_t a, const std::int64_t* x, std::int64_t* y, unsigned n) {
  unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] += a * x[i];
}
const void* axpy_kernel() { return kernel_handle(axpy); }

TEST_F(GpuTest, LaunchThroughKernelHandleAndArgumentArray) {
  const unsigned n = 300;
  std::vector<std::int64_t> x(n), y(n);
  for (unsigned i = 0; i < n; ++i) x[i] = static_cast<std::int64_t>(i) - 150, y[i] = 7;
  DeviceArray<std::int64_t> dx(x), dy(y);
  std::int64_t a = -3;
  std::int64_t* px = dx.get();
  std::int64_t* py = dy.get();
  unsigned count = n;
  void* args[] = {&a, &px, &py, &count};
  ASSERT_EQ(cudaLaunchKernel(axpy_kernel(), dim3(3), dim3(128), args, 0, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<std::int64_t> got = dy.download();
  for (unsigned i = 0; i < n; ++i) ASSERT_EQ(got[i], 7 + a * x[i]);
}

}  // namespace
}  // namespace vask::gpu::test
