// The configurable host device, its memory capacity, and fault injection.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/hostemu/control.h"
#include "support.h"

namespace vask::gpu::test {
namespace {

// Sets environment variables for one test and restores the default device afterwards.
class ConfigTest : public GpuTest {
 protected:
  void configure(const char* name, const char* value) {
    ASSERT_EQ(setenv(name, value, 1), 0);
    set_.push_back(name);
  }
  void TearDown() override {
    hostemu::clear_injected_faults();
    for (const char* name : set_) unsetenv(name);
    GpuTest::TearDown();
  }

 private:
  std::vector<const char*> set_;
};

__global__ void scale(int* data, int factor) { data[threadIdx.x] *= factor; }

TEST_F(ConfigTest, DefaultDevice) {
  cudaDeviceProp prop;
  ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
  EXPECT_STREQ(prop.name, "vask host emulation");
  EXPECT_EQ(prop.major, 8);
  EXPECT_EQ(prop.minor, 6);
  EXPECT_EQ(prop.totalGlobalMem, std::size_t{16} << 30);
  EXPECT_EQ(prop.sharedMemPerBlock, 48u * 1024);
  EXPECT_EQ(prop.sharedMemPerBlockOptin, 99u * 1024);
  EXPECT_GE(prop.multiProcessorCount, 1);
  cudaFuncAttributes attr;
  ASSERT_EQ(cudaFuncGetAttributes(&attr, scale), cudaSuccess);
  EXPECT_EQ(attr.ptxVersion, 86);
  EXPECT_EQ(attr.binaryVersion, 86);
}

TEST_F(ConfigTest, DeviceFromEnvironment) {
  configure("VASK_HOSTEMU_DEVICE_NAME", "test part");
  configure("VASK_HOSTEMU_COMPUTE_CAPABILITY", "12.0");
  configure("VASK_HOSTEMU_SM_COUNT", "3");
  configure("VASK_HOSTEMU_SHARED_OPTIN", "65536");
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  cudaDeviceProp prop;
  ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
  EXPECT_STREQ(prop.name, "test part");
  EXPECT_EQ(prop.major, 12);
  EXPECT_EQ(prop.minor, 0);
  EXPECT_EQ(prop.multiProcessorCount, 3);
  EXPECT_EQ(prop.sharedMemPerBlockOptin, 65536u);
  cudaFuncAttributes attr;
  ASSERT_EQ(cudaFuncGetAttributes(&attr, scale), cudaSuccess);
  EXPECT_EQ(attr.ptxVersion, 120);
  hostemu::set_kernel_ptx_version(scale, 74);
  ASSERT_EQ(cudaFuncGetAttributes(&attr, scale), cudaSuccess);
  EXPECT_EQ(attr.ptxVersion, 74);
  EXPECT_EQ(attr.binaryVersion, 120);
}

TEST_F(ConfigTest, MalformedOrMissingDevice) {
  configure("VASK_HOSTEMU_COMPUTE_CAPABILITY", "eight");
  EXPECT_EQ(cudaDeviceReset(), cudaErrorInitializationError);
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 8), cudaErrorInitializationError);
  configure("VASK_HOSTEMU_COMPUTE_CAPABILITY", "7.5");
  configure("VASK_HOSTEMU_DEVICE_COUNT", "0");
  EXPECT_EQ(cudaDeviceReset(), cudaErrorNoDevice);
  int count = -1;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(cudaMalloc(&p, 8), cudaErrorNoDevice);
  configure("VASK_HOSTEMU_DEVICE_COUNT", "2");
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(cudaSetDevice(1), cudaSuccess);
  int dev = -1;
  EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
  EXPECT_EQ(dev, 1);
  EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
}

TEST_F(ConfigTest, OutOfMemoryAtConfiguredCapacity) {
  configure("VASK_HOSTEMU_MEMORY_BYTES", "1048576");
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  std::size_t free_bytes = 0, total = 0;
  ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total), cudaSuccess);
  EXPECT_EQ(total, 1048576u);
  EXPECT_EQ(free_bytes, 1048576u);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 600 * 1024), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 600 * 1024), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMallocAsync(&b, 600 * 1024, nullptr), cudaErrorMemoryAllocation);
  EXPECT_STREQ(cudaGetErrorString(cudaErrorMemoryAllocation), "out of memory");
  ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total), cudaSuccess);
  EXPECT_EQ(free_bytes, 1048576u - 600 * 1024);
  ASSERT_EQ(cudaFree(a), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 1048576), cudaSuccess);  // out of memory is not sticky
  EXPECT_EQ(cudaFree(b), cudaSuccess);
}

TEST_F(ConfigTest, LargeAllocationsReserveAddressSpaceOnly) {
  // A model-sized allocation costs nothing until written; only the touched bytes are backed.
  void* p = nullptr;
  const std::size_t six_gib = std::size_t{6} << 30;
  ASSERT_EQ(cudaMalloc(&p, six_gib), cudaSuccess);
  auto* bytes = static_cast<unsigned char*>(p);
  ASSERT_EQ(cudaMemset(bytes + six_gib - 4096, 7, 4096), cudaSuccess);
  unsigned char last = 0;
  ASSERT_EQ(cudaMemcpy(&last, bytes + six_gib - 1, 1, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(last, 7);
  EXPECT_EQ(cudaMemcpy(&last, bytes + six_gib, 1, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
}

TEST_F(ConfigTest, InjectedFaultsImmediateAndNth) {
  hostemu::inject_fault("cudaMalloc", 2, cudaErrorMemoryAllocation);
  void* a = nullptr;
  void* b = nullptr;
  EXPECT_EQ(cudaMalloc(&a, 64), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 64), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMalloc(&b, 64), cudaSuccess);  // only the nth call fails
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  EXPECT_EQ(cudaFree(b), cudaSuccess);

  hostemu::inject_fault("cudaStreamQuery", 1, cudaErrorNotReady);
  EXPECT_EQ(cudaStreamQuery(nullptr), cudaErrorNotReady);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // "not ready" is not an error
  EXPECT_EQ(cudaStreamQuery(nullptr), cudaSuccess);

  hostemu::inject_fault("cudaEventCreateWithFlags", 1, cudaErrorMemoryAllocation);
  cudaEvent_t ev = nullptr;
  EXPECT_EQ(cudaEventCreateWithFlags(&ev, cudaEventDisableTiming), cudaErrorMemoryAllocation);
  EXPECT_EQ(ev, nullptr);
  (void)cudaGetLastError();
}

// A corrupted copy succeeds with one flipped bit in the first byte it wrote; only the nth call.
TEST_F(ConfigTest, InjectedCorruptionFlipsOneBitOfTheNthCopy) {
  DeviceArray<unsigned char> data(std::vector<unsigned char>{0x10, 0x20, 0x30, 0x40});
  hostemu::inject_corruption("cudaMemcpy", 2);
  std::vector<unsigned char> first(4);
  std::vector<unsigned char> second(4);
  std::vector<unsigned char> third(4);
  EXPECT_EQ(cudaMemcpy(first.data(), data.get(), 4, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(second.data(), data.get(), 4, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(third.data(), data.get(), 4, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(first, (std::vector<unsigned char>{0x10, 0x20, 0x30, 0x40}));
  EXPECT_EQ(second, (std::vector<unsigned char>{0x11, 0x20, 0x30, 0x40}));
  EXPECT_EQ(third, first);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

TEST_F(ConfigTest, InjectedFaultSurfacesAtNextSynchronisation) {
  std::vector<int> host(32, 2);
  DeviceArray<int> data(host);
  hostemu::inject_fault("cudaLaunchKernel", 1, cudaErrorLaunchFailure, hostemu::FaultTiming::Deferred);
  EXPECT_EQ(launch(scale, dim3(1), dim3(32), 0, nullptr, data.get(), 3), cudaSuccess);
  // Calls that do not wait for the device still succeed ...
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 16), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  // ... the next synchronisation reports the fault, and from then on it is sticky.
  EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);

  // A deferred code that is not a device fault is reported once.
  hostemu::inject_fault("cudaMemsetAsync", 1, cudaErrorInvalidValue, hostemu::FaultTiming::Deferred);
  DeviceArray<int> more(8);
  EXPECT_EQ(cudaMemsetAsync(more.get(), 0, 8 * sizeof(int), nullptr), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  (void)cudaGetLastError();
}

}  // namespace
}  // namespace vask::gpu::test
