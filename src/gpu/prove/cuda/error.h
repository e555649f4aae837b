// CudaError: the error of every CUDA call of the proving library, made from a status text of the
// host layer (cuda/runtime.h).
//
//   variant      status pointer equals     message                  debug form
//   OutOfMemory  CUDA_OUT_OF_MEMORY        "out of GPU memory"      OutOfMemory
//   NotReady     CUDA_NOT_READY            "not ready"              NotReady
//   Other        anything else but success "other CUDA error: {0}"  Other({0:?})
//
// `Other` holds an `OtherError`, its cause: the runtime's text under the fixed tag "cudaError"
// ("cudaError: device-side assert triggered"), the same text in message and debug form.
#pragma once

#include <string>

#include "common/error_fields.h"
#include "common/result.h"

namespace vask::gpu::prove {

enum class CudaErrorKind { OutOfMemory, NotReady, Other };

class OtherError final : public FieldError {
 public:
  explicit OtherError(const char* status);
  // The runtime's text, as returned by the failing call.
  const char* status() const { return status_; }
  // The tagged text: this error's debug form is its message.
  std::string debug() const override { return message(); }

 private:
  const char* status_;
};

class CudaError final : public FieldError {
 public:
  // The error of a failed status (anything but CUDA_SUCCESS_CSL), told apart by pointer.
  static CudaError from_status(const char* status);

  CudaErrorKind kind() const { return kind_; }
  // The status text the error was made from.
  const char* status() const { return status_; }

 private:
  CudaError(CudaErrorKind kind, const char* status);
  CudaErrorKind kind_;
  const char* status_;
};

// Success for CUDA_SUCCESS_CSL (by pointer), otherwise the CudaError of the status.
Result<void, CudaError> status_to_result(const char* status);

}  // namespace vask::gpu::prove
