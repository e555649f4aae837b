/*
 * Holds the copy error and the buffer helpers, which treat overflow, allocation failure and memset
 * failure as fatal.
 */
#include "gpu/prove/cuda/buffer.h"

#include <cstdint>

namespace vask::gpu::prove {

namespace {
constexpr VariantRow kCopyRow = {"CopyError", "copy error"};
}  // namespace

CopyError::CopyError() : FieldError(kCopyRow, {}, SourceRule::None) {}

namespace detail {

std::size_t byte_count(std::uint64_t n, std::size_t width) {
  // The byte count must not exceed INT64_MAX. Dividing first checks this without overflowing, and
  // a zero width always passes.
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (width != 0 && n > kMax / width) fatal("capacity overflow");
  return static_cast<std::size_t>(n * width);
}

void* allocate_or_die(const TaskScope& scope, std::size_t bytes, std::size_t align) {
  auto allocated = scope.allocate(bytes, align);
  if (!allocated) fatal("allocation failed");
  return allocated.value();
}

void fill_zero(const TaskScope& scope, void* ptr, std::size_t bytes) {
  // Zero bytes queues no memset.
  if (bytes == 0) return;
  auto filled = status_to_result(cuda_mem_set_async(ptr, 0, bytes, scope.stream()));
  if (!filled) fatal(filled.error().debug());
}

}  // namespace detail
}  // namespace vask::gpu::prove
