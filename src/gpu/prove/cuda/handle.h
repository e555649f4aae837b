// Ownership of one runtime handle (a stream or an event): moved, never copied, destroyed with
// the owner. A null handle (the default stream, or a moved-from owner) is never destroyed; a
// destroy call that fails ends the process with the CudaError's debug form.
#pragma once

#include <utility>

#include "common/error.h"
#include "gpu/prove/cuda/error.h"

namespace vask::gpu::prove {

template <class Handle, const char* (*DESTROY)(Handle)>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      destroy();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { destroy(); }

  Handle handle() const { return handle_; }

 private:
  void destroy() noexcept {
    if (handle_ == nullptr) return;
    auto destroyed = status_to_result(DESTROY(std::exchange(handle_, nullptr)));
    if (!destroyed) fatal(destroyed.error().debug());
  }
  Handle handle_ = nullptr;
};

}  // namespace vask::gpu::prove
