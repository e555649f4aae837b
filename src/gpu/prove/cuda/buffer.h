// DeviceBuffer<T>: a typed array in device memory of a task scope.
//
// Everything is stream-ordered on the scope's stream: the allocation (from the device's default
// memory pool), the copies and the free when the buffer is dropped, so a free is queued behind
// all earlier work that reads the memory. A buffer keeps its own scope clone and must be dropped
// before the `run_sync_in_place` that made the scope returns.
//
// Zero elements allocate and free nothing: the buffer then points at the element's alignment, a
// stand-in that is never dereferenced. Field elements (`kb31_t`, `kb31_extension_t`) keep their
// Montgomery words on both sides, so copies convert nothing.
//
// Failures: a byte count above the largest signed 64-bit value is fatal ("capacity overflow"),
// a failed device allocation is fatal ("allocation failed"), a failed copy is returned as
// `CopyError` ("copy error") after the new memory has been freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/error_fields.h"
#include "common/result.h"
#include "gpu/prove/cuda/runtime.h"
#include "gpu/prove/cuda/task.h"

namespace vask::gpu::prove {

// A host-device copy failed: "copy error", debug form "CopyError".
class CopyError final : public FieldError {
 public:
  CopyError();
};

namespace detail {

// n elements of `width` bytes; fatal ("capacity overflow") beyond the largest signed 64-bit value.
std::size_t byte_count(std::uint64_t n, std::size_t width);
// `bytes` (> 0) from the scope; fatal ("allocation failed") when the device refuses.
void* allocate_or_die(const TaskScope& scope, std::size_t bytes, std::size_t align);
// Queues a zero fill of `bytes` on the scope's stream; a failure is fatal.
void fill_zero(const TaskScope& scope, void* ptr, std::size_t bytes);

// The pointer of an empty container.
template <class T>
T* dangling() {
  return reinterpret_cast<T*>(alignof(T));
}

}  // namespace detail

template <class T>
class DeviceBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "device buffers hold plain values copied bytewise");

 public:
  DeviceBuffer(DeviceBuffer&& other) noexcept
      : ptr_(std::exchange(other.ptr_, detail::dangling<T>())),
        scope_(other.scope_),
        capacity_(std::exchange(other.capacity_, 0)),
        len_(std::exchange(other.len_, 0)) {}
  DeviceBuffer& operator=(DeviceBuffer&& other) noexcept {
    if (this != &other) {
      release();
      ptr_ = std::exchange(other.ptr_, detail::dangling<T>());
      scope_ = other.scope_;
      capacity_ = std::exchange(other.capacity_, 0);
      len_ = std::exchange(other.len_, 0);
    }
    return *this;
  }
  DeviceBuffer(const DeviceBuffer&) = delete;
  DeviceBuffer& operator=(const DeviceBuffer&) = delete;
  ~DeviceBuffer() { release(); }

  // Room for n elements, none of them initialised (length 0).
  static DeviceBuffer with_capacity(std::uint64_t n, const TaskScope& scope) {
    const std::size_t bytes = detail::byte_count(n, sizeof(T));
    if (n == 0) return DeviceBuffer(detail::dangling<T>(), scope, 0, 0);
    return DeviceBuffer(static_cast<T*>(detail::allocate_or_die(scope, bytes, alignof(T))), scope, n, 0);
  }

  // n elements whose bytes are all zero.
  static DeviceBuffer zeroed(std::uint64_t n, const TaskScope& scope) {
    DeviceBuffer buffer = with_capacity(n, scope);
    detail::fill_zero(scope, buffer.ptr_, detail::byte_count(n, sizeof(T)));
    buffer.len_ = n;
    return buffer;
  }

  // A copy of a host slice. Returns without waiting for the device: a pageable source may be
  // changed at once, a page-locked one only after the scope's stream has passed the copy.
  static Result<DeviceBuffer, CopyError> from_host_slice(std::span<const T> host, const TaskScope& scope) {
    DeviceBuffer buffer = with_capacity(host.size(), scope);
    const std::size_t bytes = host.size_bytes();
    // A zero-byte copy would hand the stand-in pointer to the runtime; there is nothing to copy.
    if (bytes > 0 &&
        cuda_mem_copy_host_to_device_async(buffer.ptr_, host.data(), bytes, scope.stream()) != CUDA_SUCCESS_CSL)
      return Err{CopyError()};
    buffer.len_ = host.size();
    return buffer;
  }
  static Result<DeviceBuffer, CopyError> from_host(const std::vector<T>& host, const TaskScope& scope) {
    return from_host_slice(std::span<const T>(host), scope);
  }

  // The buffer's elements on the host. The copy into pageable memory has completed, after all
  // work queued before it on the stream, when this returns.
  Result<std::vector<T>, CopyError> to_host() const {
    const std::size_t bytes = detail::byte_count(len_, sizeof(T));
    std::vector<T> host(len_);
    if (bytes > 0 && cuda_mem_copy_device_to_host_async(host.data(), ptr_, bytes, scope_.stream()) != CUDA_SUCCESS_CSL)
      return Err{CopyError()};
    return host;
  }

  T* data() { return ptr_; }
  const T* data() const { return ptr_; }
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t len() const { return len_; }
  const TaskScope& scope() const { return scope_; }
  // Marks the first n elements initialised (after a kernel or copy wrote them); n <= capacity.
  void set_len(std::uint64_t n) {
    if (n > capacity_) fatal("device buffer length beyond its capacity");
    len_ = n;
  }

 private:
  DeviceBuffer(T* ptr, const TaskScope& scope, std::uint64_t capacity, std::uint64_t len)
      : ptr_(ptr), scope_(scope), capacity_(capacity), len_(len) {}
  void release() noexcept {
    if (capacity_ > 0) scope_.deallocate(ptr_);
    capacity_ = 0;
    len_ = 0;
  }

  T* ptr_;
  TaskScope scope_;
  std::uint64_t capacity_;
  std::uint64_t len_;
};

}  // namespace vask::gpu::prove
