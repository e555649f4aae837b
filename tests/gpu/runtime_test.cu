// The runtime API subset: memory, copies, streams, events, errors, kernel attributes and launch
// validation, with the runtime's codes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace vask::gpu::test {
namespace {

__global__ void add_one(int* data, unsigned n) {
  unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] += 1;
}

__global__ void fill_dynamic(int* out) {
  VASK_DYNAMIC_SHARED(int, buf);
  buf[threadIdx.x] = static_cast<int>(threadIdx.x) * 3;
  __syncthreads();
  out[threadIdx.x] = buf[blockDim.x - 1 - threadIdx.x];
}

__global__ void touch_shared(unsigned char* out, unsigned bytes) {
  VASK_DYNAMIC_SHARED(unsigned char, buf);
  // One thread per block touches the last byte; one in the grid writes it out (no data race).
  if (bytes > 0 && threadIdx.x == 0 && threadIdx.y == 0 && threadIdx.z == 0) {
    buf[bytes - 1] = 1;
    if (blockIdx.x == 0 && blockIdx.y == 0 && blockIdx.z == 0) out[0] = buf[bytes - 1];
  }
}

__constant__ std::uint32_t round_constants[4];

__global__ void add_constants(std::uint32_t* data) { data[threadIdx.x] += round_constants[threadIdx.x % 4]; }

TEST_F(GpuTest, ConstantMemoryThroughSymbols) {
  const std::uint32_t constants[4] = {1, 10, 100, 1000};
  ASSERT_EQ(cudaMemcpyToSymbol(round_constants, constants, sizeof constants), cudaSuccess);
  DeviceArray<std::uint32_t> data(std::vector<std::uint32_t>(8, 5));
  ASSERT_EQ(launch(add_constants, dim3(1), dim3(8), 0, nullptr, data.get()), cudaSuccess);
  EXPECT_EQ(data.download(), (std::vector<std::uint32_t>{6, 15, 105, 1005, 6, 15, 105, 1005}));
  std::uint32_t back[2] = {};
  ASSERT_EQ(cudaMemcpyFromSymbol(back, round_constants, sizeof back, 2 * sizeof(std::uint32_t)), cudaSuccess);
  EXPECT_EQ(back[0], 100u);
  EXPECT_EQ(back[1], 1000u);
  // Past the symbol's end.
  EXPECT_EQ(cudaMemcpyToSymbol(round_constants, constants, sizeof constants, 4), cudaErrorInvalidValue);
  (void)cudaGetLastError();
}

TEST_F(GpuTest, CopiesInEveryDirectionAndMemset) {
  const std::size_t n = 1000;
  std::vector<std::uint8_t> host(n);
  for (std::size_t i = 0; i < n; ++i) host[i] = static_cast<std::uint8_t>(i * 13);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(cudaMalloc(&a, n), cudaSuccess);
  ASSERT_EQ(cudaMallocAsync(&b, n, nullptr), cudaSuccess);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 256, 0u);
  ASSERT_EQ(cudaMemcpy(a, host.data(), n, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(b, a, n, cudaMemcpyDeviceToDevice, nullptr), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(a, 0xab, 10, nullptr), cudaSuccess);
  std::vector<std::uint8_t> back(n), back_b(n);
  // A copy into pageable host memory has completed, after earlier work, when it returns.
  ASSERT_EQ(cudaMemcpyAsync(back.data(), a, n, cudaMemcpyDeviceToHost, nullptr), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(back_b.data(), b, n, cudaMemcpyDeviceToHost), cudaSuccess);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(back[i], i < 10 ? 0xab : host[i]) << i;
    EXPECT_EQ(back_b[i], host[i]) << i;
  }
  EXPECT_EQ(cudaFreeAsync(b, nullptr), cudaSuccess);
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
}

TEST_F(GpuTest, PageableSourceIsTakenWhenAsyncCopyReturns) {
  std::vector<int> host(64, 5);
  DeviceArray<int> dev(64);
  ASSERT_EQ(cudaMemcpyAsync(dev.get(), host.data(), 64 * sizeof(int), cudaMemcpyHostToDevice, nullptr), cudaSuccess);
  std::fill(host.begin(), host.end(), -1);  // the caller may reuse the source at once
  for (int v : dev.download()) EXPECT_EQ(v, 5);
}

TEST_F(GpuTest, PinnedHostMemoryRoundTrip) {
  int* pinned = nullptr;
  ASSERT_EQ(cudaMallocHost(reinterpret_cast<void**>(&pinned), 256 * sizeof(int)), cudaSuccess);
  for (int i = 0; i < 256; ++i) pinned[i] = i * i;
  DeviceArray<int> dev(256);
  ASSERT_EQ(cudaMemcpyAsync(dev.get(), pinned, 256 * sizeof(int), cudaMemcpyHostToDevice, nullptr), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  std::vector<int> got = dev.download();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(got[i], i * i);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

TEST_F(GpuTest, InvalidMemoryCallsAreRefused) {
  int local = 0;
  EXPECT_EQ(cudaFree(&local), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // reading the last error clears it
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 100), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(p, &local, sizeof local, static_cast<cudaMemcpyKind>(7)), cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidMemcpyDirection);
  (void)cudaGetLastError();
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);  // double free
  (void)cudaGetLastError();
}

TEST_F(GpuTest, StreamsAndEvents) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t untimed = nullptr, start = nullptr, stop = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);

  std::vector<int> host(1000, 1);
  DeviceArray<int> data(host);
  ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
  ASSERT_EQ(launch(add_one, dim3(4), dim3(256), 0, stream, data.get(), 1000u), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(untimed, stream), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(stop, stream), cudaSuccess);
  ASSERT_EQ(cudaEventSynchronize(untimed), cudaSuccess);
  ASSERT_EQ(cudaEventSynchronize(stop), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(untimed), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(stream), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  for (int v : data.download()) EXPECT_EQ(v, 2);

  float ms = -1.0f;
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
  EXPECT_GE(ms, 0.0f);
  // An event created without timing has no time to measure.
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, untimed), cudaErrorInvalidResourceHandle);
  (void)cudaGetLastError();

  // Both default streams are valid launch targets.
  EXPECT_EQ(launch(add_one, dim3(4), dim3(256), 0, cudaStreamLegacy, data.get(), 1000u), cudaSuccess);
  EXPECT_EQ(launch(add_one, dim3(4), dim3(256), 0, cudaStreamPerThread, data.get(), 1000u), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
  for (int v : data.download()) EXPECT_EQ(v, 4);

  EXPECT_EQ(cudaEventDestroy(untimed), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(stop), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST_F(GpuTest, ErrorStringsAreStablePointers) {
  const char* oom = cudaGetErrorString(cudaErrorMemoryAllocation);
  EXPECT_EQ(oom, cudaGetErrorString(cudaErrorMemoryAllocation));
  EXPECT_NE(oom, cudaGetErrorString(cudaErrorNotReady));
  EXPECT_NE(cudaGetErrorString(cudaSuccess), cudaGetErrorString(cudaErrorNotReady));
  EXPECT_STREQ(cudaGetErrorName(cudaErrorNotReady), "cudaErrorNotReady");
}

TEST_F(GpuTest, DevicePropertiesAgreeWithAttributes) {
  int count = 0;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  ASSERT_GE(count, 1);
  cudaDeviceProp prop;
  ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
  int v = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&v, cudaDevAttrComputeCapabilityMajor, 0), cudaSuccess);
  EXPECT_EQ(v, prop.major);
  ASSERT_EQ(cudaDeviceGetAttribute(&v, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
  EXPECT_EQ(v, prop.multiProcessorCount);
  ASSERT_EQ(cudaDeviceGetAttribute(&v, cudaDevAttrMaxSharedMemoryPerBlockOptin, 0), cudaSuccess);
  EXPECT_EQ(static_cast<std::size_t>(v), prop.sharedMemPerBlockOptin);
  EXPECT_EQ(prop.warpSize, 32);
  EXPECT_EQ(prop.maxThreadsPerBlock, 1024);
  EXPECT_EQ(cudaGetDeviceProperties(&prop, count), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
  (void)cudaGetLastError();
}

TEST_F(GpuTest, LaunchConfigurationLimits) {
  DeviceArray<unsigned char> out(1);
  struct Case {
    dim3 grid, block;
    std::size_t shared;
    cudaError_t want;
  };
  const Case cases[] = {
      {dim3(1), dim3(1024), 0, cudaSuccess},
      {dim3(1), dim3(1025), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(32, 33), 0, cudaErrorInvalidConfiguration},  // 1056 threads
      {dim3(1), dim3(1, 1, 64), 0, cudaSuccess},
      {dim3(1), dim3(1, 1, 65), 0, cudaErrorInvalidConfiguration},
      {dim3(1, 65535), dim3(1), 0, cudaSuccess},
      {dim3(1, 65536), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(1, 1, 65536), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(0), dim3(32), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(32, 0), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(32), 48 * 1024, cudaSuccess},
      {dim3(1), dim3(32), 48 * 1024 + 1, cudaErrorInvalidValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "grid " << c.grid.x << "x" << c.grid.y << "x" << c.grid.z << " block "
                                      << c.block.x << "x" << c.block.y << "x" << c.block.z << " shared " << c.shared);
    EXPECT_EQ(launch(touch_shared, c.grid, c.block, c.shared, nullptr, out.get(), static_cast<unsigned>(c.shared)),
              c.want);
    EXPECT_EQ(cudaGetLastError(), c.want);  // a refused launch sets the last error, and reading clears it
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);  // refusals are not sticky
}

TEST_F(GpuTest, OptInDynamicSharedMemory) {
  cudaDeviceProp prop;
  ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
  const int big = 64 * 1024;
  ASSERT_GE(prop.sharedMemPerBlockOptin, static_cast<std::size_t>(big));
  DeviceArray<int> out(256);
  EXPECT_EQ(launch(fill_dynamic, dim3(1), dim3(256), big, nullptr, out.get()), cudaErrorInvalidValue);
  (void)cudaGetLastError();
  ASSERT_EQ(cudaFuncSetAttribute(fill_dynamic, cudaFuncAttributeMaxDynamicSharedMemorySize, big), cudaSuccess);
  cudaFuncAttributes attr;
  ASSERT_EQ(cudaFuncGetAttributes(&attr, fill_dynamic), cudaSuccess);
  EXPECT_EQ(attr.maxDynamicSharedSizeBytes, big);
  EXPECT_GT(attr.ptxVersion, 0);
  ASSERT_EQ(launch(fill_dynamic, dim3(1), dim3(256), big, nullptr, out.get()), cudaSuccess);
  std::vector<int> got = out.download();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(got[i], (255 - i) * 3);
  EXPECT_EQ(cudaFuncSetAttribute(fill_dynamic, cudaFuncAttributeMaxDynamicSharedMemorySize,
                                 static_cast<int>(prop.sharedMemPerBlockOptin) + 1),
            cudaErrorInvalidValue);
  (void)cudaGetLastError();
}

TEST_F(GpuTest, DefaultMemoryPoolKeepsFreedMemoryUpToItsThreshold) {
  cudaMemPool_t pool = nullptr;
  ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, 0), cudaSuccess);
  const std::size_t size = 8u << 20;
  auto free_after_cycle = [&]() {
    void* p = nullptr;
    EXPECT_EQ(cudaMallocAsync(&p, size, nullptr), cudaSuccess);
    EXPECT_EQ(cudaFreeAsync(p, nullptr), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    std::size_t free_bytes = 0, total = 0;
    EXPECT_EQ(cudaMemGetInfo(&free_bytes, &total), cudaSuccess);
    return free_bytes;
  };
  std::size_t free0 = 0, total = 0;
  ASSERT_EQ(cudaMemGetInfo(&free0, &total), cudaSuccess);
  std::uint64_t threshold = UINT64_MAX;
  ASSERT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold), cudaSuccess);
  std::uint64_t read_back = 0;
  ASSERT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &read_back), cudaSuccess);
  EXPECT_EQ(read_back, UINT64_MAX);
  EXPECT_LE(free_after_cycle(), free0 - size);  // the pool keeps the freed bytes
  threshold = 0;
  ASSERT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold), cudaSuccess);
  EXPECT_GE(free_after_cycle(), free0 - (size / 2));  // released at synchronisation
}

}  // namespace
}  // namespace vask::gpu::test
