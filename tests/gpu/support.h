// Shared helpers of the GPU tests: a fixture that starts every test on a fresh device, and a
// small owning device array.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "gpu/runtime/cuda.h"

namespace vask::gpu::test {

// SetUp resets with ASSERT, so a device that cannot be reset stops the test before its body runs.
// TearDown drops the reset's result, so a failure there does not mark the test.
class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cudaDeviceReset(), cudaSuccess); }
  void TearDown() override { (void)cudaDeviceReset(); }
};

// Owns one device buffer of n elements. Copying is deleted so that each buffer is freed exactly
// once. If cudaMalloc fails, the test is marked failed but goes on with a null pointer.
template <class T>
class DeviceArray {
 public:
  explicit DeviceArray(std::size_t n) : n_(n) {
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&ptr_), n * sizeof(T)), cudaSuccess);
  }
  explicit DeviceArray(const std::vector<T>& host) : DeviceArray(host.size()) { upload(host); }
  DeviceArray(const DeviceArray&) = delete;
  DeviceArray& operator=(const DeviceArray&) = delete;
  ~DeviceArray() { (void)cudaFree(ptr_); }

  T* get() const { return ptr_; }
  std::size_t size() const { return n_; }
  // The host vector must hold exactly n_ elements. The copy is blocking, so the data is on the
  // device when this returns.
  void upload(const std::vector<T>& host) {
    ASSERT_EQ(host.size(), n_);
    ASSERT_EQ(cudaMemcpy(ptr_, host.data(), n_ * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  }
  // Sets every byte, not every element, to value, so only values such as 0 give a predictable
  // element for a multi-byte T.
  void fill_bytes(int value) { ASSERT_EQ(cudaMemset(ptr_, value, n_ * sizeof(T)), cudaSuccess); }
  std::vector<T> download() const {
    std::vector<T> host(n_);
    EXPECT_EQ(cudaMemcpy(host.data(), ptr_, n_ * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }

 private:
  T* ptr_ = nullptr;
  std::size_t n_;
};

}  // namespace vask::gpu::test
