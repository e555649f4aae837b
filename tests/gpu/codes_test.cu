// The numbers that host code stores, compares or passes on must be the runtime's. Compiled in
// both builds, these checks hold the emulation's values against the toolkit's under nvcc.
#include <cstddef>

#include "support.h"

namespace vask::gpu::test {
namespace {

static_assert(cudaSuccess == 0 && cudaErrorInvalidValue == 1 && cudaErrorMemoryAllocation == 2);
static_assert(cudaErrorInitializationError == 3 && cudaErrorInvalidConfiguration == 9);
static_assert(cudaErrorInvalidSymbol == 13 && cudaErrorInvalidDevicePointer == 17);
static_assert(cudaErrorInvalidMemcpyDirection == 21 && cudaErrorInvalidDeviceFunction == 98);
static_assert(cudaErrorNoDevice == 100 && cudaErrorInvalidDevice == 101);
static_assert(cudaErrorInvalidResourceHandle == 400 && cudaErrorNotReady == 600);
static_assert(cudaErrorIllegalAddress == 700 && cudaErrorLaunchOutOfResources == 701 && cudaErrorLaunchTimeout == 702);
static_assert(cudaErrorAssert == 710 && cudaErrorIllegalInstruction == 715 && cudaErrorMisalignedAddress == 716);
static_assert(cudaErrorLaunchFailure == 719 && cudaErrorNotSupported == 801 && cudaErrorUnknown == 999);

static_assert(cudaStreamNonBlocking == 1 && cudaEventDisableTiming == 2 && cudaEventBlockingSync == 1);
static_assert(cudaMemcpyHostToDevice == 1 && cudaMemcpyDeviceToHost == 2 && cudaMemcpyDeviceToDevice == 3 &&
              cudaMemcpyDefault == 4);
static_assert(cudaMemPoolAttrReleaseThreshold == 4 && cudaMemPoolAttrReservedMemCurrent == 5 &&
              cudaMemPoolAttrUsedMemCurrent == 7);
static_assert(cudaFuncAttributeMaxDynamicSharedMemorySize == 8);
static_assert(cudaDevAttrMaxThreadsPerBlock == 1 && cudaDevAttrMaxBlockDimZ == 4 && cudaDevAttrMaxGridDimZ == 7 &&
              cudaDevAttrMaxSharedMemoryPerBlock == 8 && cudaDevAttrWarpSize == 10 &&
              cudaDevAttrMultiProcessorCount == 16 && cudaDevAttrComputeCapabilityMajor == 75 &&
              cudaDevAttrComputeCapabilityMinor == 76 && cudaDevAttrMaxSharedMemoryPerBlockOptin == 97);

// The fields the project reads exist with these types in both builds.
static_assert(sizeof(cudaDeviceProp::name) == 256);
static_assert(std::is_same_v<decltype(cudaDeviceProp::totalGlobalMem), std::size_t>);
static_assert(std::is_same_v<decltype(cudaDeviceProp::sharedMemPerBlockOptin), std::size_t>);
static_assert(std::is_same_v<decltype(cudaDeviceProp::multiProcessorCount), int>);
static_assert(std::is_same_v<decltype(cudaFuncAttributes::ptxVersion), int>);
static_assert(std::is_same_v<decltype(cudaFuncAttributes::maxDynamicSharedSizeBytes), int>);

// Atomics exist only for the operand types the device offers.
template <class T>
concept has_atomic_exch = requires(T* p, T v) {
  atomicExch(p, v);
};
template <class T>
concept has_atomic_add = requires(T* p, T v) {
  atomicAdd(p, v);
};
static_assert(has_atomic_exch<unsigned> && has_atomic_exch<int> && has_atomic_exch<unsigned long long> &&
              has_atomic_exch<float>);
static_assert(!has_atomic_exch<unsigned char> && !has_atomic_exch<signed char> && !has_atomic_exch<bool>);
static_assert(has_atomic_add<unsigned> && !has_atomic_add<unsigned char> && !has_atomic_add<short>);

}  // namespace
}  // namespace vask::gpu::test
