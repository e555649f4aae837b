#include "gpu/prove/cuda/error.h"

#include "gpu/prove/cuda/runtime.h"

namespace vask::gpu::prove {
namespace {

struct Row {
  const char* name;
  const char* message;
};
// In variant order.
constexpr Row kRows[] = {
    {"OutOfMemory", "out of GPU memory"},
    {"NotReady", "not ready"},
    {"Other", "other CUDA error: "},
};

const Row& row(CudaErrorKind kind) { return kRows[static_cast<int>(kind)]; }

}  // namespace

std::string OtherError::message() const { return std::string("cudaError: ") + status_; }

std::string OtherError::debug() const { return message(); }

CudaError CudaError::from_status(const char* status) {
  if (status == CUDA_OUT_OF_MEMORY) return CudaError(CudaErrorKind::OutOfMemory, status);
  if (status == CUDA_NOT_READY) return CudaError(CudaErrorKind::NotReady, status);
  return CudaError(CudaErrorKind::Other, status);
}

std::string CudaError::message() const {
  if (kind_ == CudaErrorKind::Other) return row(kind_).message + other_.message();
  return row(kind_).message;
}

std::string CudaError::debug() const {
  if (kind_ == CudaErrorKind::Other) return std::string(row(kind_).name) + "(" + other_.debug() + ")";
  return row(kind_).name;
}

const Error* CudaError::source() const { return kind_ == CudaErrorKind::Other ? &other_ : nullptr; }

Result<void, CudaError> status_to_result(const char* status) {
  if (status == CUDA_SUCCESS_CSL) return ok_void;
  return Err{CudaError::from_status(status)};
}

}  // namespace vask::gpu::prove
