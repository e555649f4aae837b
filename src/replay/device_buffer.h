// A typed device allocation owned by one scope. The allocation and copies are checked with the
// caller's step texts; the free is not (a failed free has nothing left to report).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "gpu/runtime/cuda.h"
#include "replay/cuda_check.h"

namespace vask::vask_v4_replay {

template <class T>
class DeviceBuffer {
 public:
  DeviceBuffer() = default;
  DeviceBuffer(size_t count, const char* what) : count_(count) {
    void* p = nullptr;
    cuda_check(cudaMalloc(&p, count * sizeof(T)), what);
    data_ = static_cast<T*>(p);
  }
  DeviceBuffer(const DeviceBuffer&) = delete;
  DeviceBuffer& operator=(const DeviceBuffer&) = delete;
  DeviceBuffer(DeviceBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  DeviceBuffer& operator=(DeviceBuffer&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      count_ = std::exchange(other.count_, 0);
    }
    return *this;
  }
  ~DeviceBuffer() { reset(); }

  void reset() {
    if (data_ != nullptr) cudaFree(data_);
    data_ = nullptr;
    count_ = 0;
  }
  T* get() const { return data_; }
  size_t size() const { return count_; }
  size_t bytes() const { return count_ * sizeof(T); }

  void upload(const T* host, size_t count, const char* what, size_t offset = 0) {
    cuda_check(cudaMemcpy(data_ + offset, host, count * sizeof(T), cudaMemcpyHostToDevice), what);
  }
  void download(T* host, size_t count, const char* what, size_t offset = 0) const {
    cuda_check(cudaMemcpy(host, data_ + offset, count * sizeof(T), cudaMemcpyDeviceToHost), what);
  }

 private:
  T* data_ = nullptr;
  size_t count_ = 0;
};

}  // namespace vask::vask_v4_replay
