/*
 * Narrows a 64-bit launch size to 32 bits, ending the process when it does not fit.
 */
#include "gpu/prove/cuda/launch.h"

#include <fmt/format.h>

namespace vask::gpu::prove {

unsigned int launch_dim(std::uint64_t value) {
  if (value > UINT32_MAX) fatal(fmt::format("launch size {} does not fit in 32 bits", value));
  return static_cast<unsigned int>(value);
}

}  // namespace vask::gpu::prove
