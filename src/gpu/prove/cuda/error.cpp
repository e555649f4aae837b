/*
 * Builds CUDA errors from the status texts of the host layer. A status is sorted into a kind by
 * comparing its pointer with the runtime's fixed strings. OutOfMemory and NotReady carry no
 * fields. Other fills its message from a nested OtherError, which it also keeps as its held
 * source.
 */
#include "gpu/prove/cuda/error.h"

#include <memory>
#include <vector>

#include "gpu/prove/cuda/runtime.h"

namespace vask::gpu::prove {
namespace {

// The cause's row: its {0} is filled by the plain field named "0", so the message reads
// "cudaError: " followed by the runtime's text.
constexpr VariantRow kOtherRow = {"cudaError", "cudaError: {0}"};

// In variant order.
constexpr VariantRow kCudaRows[] = {
    {"OutOfMemory", "out of GPU memory"},
    {"NotReady", "not ready"},
    {"Other", "other CUDA error: {0}"},
};

}  // namespace

OtherError::OtherError(const char* status)
    : FieldError(kOtherRow, {plain_field("0", status)}, SourceRule::None), status_(status) {}

// The kind indexes kCudaRows directly, so that array must stay in CudaErrorKind order.
CudaError::CudaError(CudaErrorKind kind, const char* status)
    : FieldError(kCudaRows[static_cast<int>(kind)],
                 kind == CudaErrorKind::Other ? std::vector<Field>{error_field("0", OtherError(status))}
                                              : std::vector<Field>{},
                 kind == CudaErrorKind::Other ? SourceRule::Held : SourceRule::None,
                 kind == CudaErrorKind::Other ? std::make_shared<const OtherError>(status) : nullptr),
      kind_(kind),
      status_(status) {}

// A status matching neither pointer becomes Other, even a text equal to one of them stored at
// another address.
CudaError CudaError::from_status(const char* status) {
  if (status == CUDA_OUT_OF_MEMORY) return CudaError(CudaErrorKind::OutOfMemory, status);
  if (status == CUDA_NOT_READY) return CudaError(CudaErrorKind::NotReady, status);
  return CudaError(CudaErrorKind::Other, status);
}

Result<void, CudaError> status_to_result(const char* status) {
  if (status == CUDA_SUCCESS_CSL) return ok_void;
  return Err{CudaError::from_status(status)};
}

}  // namespace vask::gpu::prove
