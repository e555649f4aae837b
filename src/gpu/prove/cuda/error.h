// CudaError: the error of every CUDA call of the proving library, made from a status text of the
// host layer (cuda/runtime.h).
//
//   variant      status pointer equals     message                  debug form
//   OutOfMemory  CUDA_OUT_OF_MEMORY        "out of GPU memory"      OutOfMemory
//   NotReady     CUDA_NOT_READY            "not ready"              NotReady
//   Other        anything else but success "other CUDA error: {0}"  Other({0:?})
//
// `Other` holds an `OtherError`, its cause: the runtime's text under the fixed tag "cudaError"
// ("cudaError: device-side assert triggered"), the same in message and debug form.
#pragma once

#include <string>

#include "common/error.h"
#include "common/result.h"

namespace vask::gpu::prove {

enum class CudaErrorKind { OutOfMemory, NotReady, Other };

class OtherError final : public Error {
 public:
  explicit OtherError(const char* status) : status_(status) {}
  // The runtime's text, as returned by the failing call.
  const char* status() const { return status_; }
  std::string message() const override;
  std::string debug() const override;

 private:
  const char* status_;
};

class CudaError final : public Error {
 public:
  // The error of a failed status (anything but CUDA_SUCCESS_CSL), told apart by pointer.
  static CudaError from_status(const char* status);

  CudaErrorKind kind() const { return kind_; }
  // The status text the error was made from.
  const char* status() const { return other_.status(); }

  std::string message() const override;
  std::string debug() const override;
  const Error* source() const override;

 private:
  CudaError(CudaErrorKind kind, const char* status) : kind_(kind), other_(status) {}
  CudaErrorKind kind_;
  OtherError other_;
};

// Success for CUDA_SUCCESS_CSL (by pointer), otherwise the CudaError of the status.
Result<void, CudaError> status_to_result(const char* status);

}  // namespace vask::gpu::prove
