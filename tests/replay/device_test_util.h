// Helpers of the replay tests that touch the (emulated) device.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/hostemu/control.h"
#include "gpu/runtime/cuda.h"
#include "replay/backend.h"
#include "replay/device_buffer.h"
#include "replay/drivers.h"

namespace vask::vask_v4_replay::testing {

template <class T>
DeviceBuffer<T> to_device(const std::vector<T>& host) {
  DeviceBuffer<T> buffer(host.size(), "test allocation");
  if (!host.empty()) buffer.upload(host.data(), host.size(), "test upload");
  return buffer;
}

template <class T>
std::vector<T> to_host(const DeviceBuffer<T>& buffer, size_t count, size_t offset = 0) {
  std::vector<T> out(count);
  buffer.download(out.data(), count, "test download", offset);
  return out;
}

template <class T>
std::vector<T> to_host(const DeviceBuffer<T>& buffer) {
  return to_host(buffer, buffer.size());
}

// Resets the emulated device. The batch cache of the drivers is freed first: it lives for the
// process, and a reset under it would leave it pointing at freed device memory for the next
// batch of a later test in the same process.
inline cudaError_t reset_device() {
  release_search_batch_cache();
  return cudaDeviceReset();
}

// Restores the process-wide backend settings and the emulated device after a test.
class ReplayDeviceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    backend = BackendSettings{};
    ::vask::hostemu::clear_injected_faults();
    if (device_changed_) {
      unsetenv("VASK_HOSTEMU_COMPUTE_CAPABILITY");
      reset_device();
    }
    cudaGetLastError();
  }
  // Makes device 0 report this compute capability ("major.minor"); resets the device.
  void emulate_device(const std::string& capability) {
    setenv("VASK_HOSTEMU_COMPUTE_CAPABILITY", capability.c_str(), 1);
    ASSERT_EQ(reset_device(), cudaSuccess);
    device_changed_ = true;
  }

 private:
  bool device_changed_ = false;
};

}  // namespace vask::vask_v4_replay::testing
