#include "gpu/prove/merkle_tree/hasher.h"

#include <utility>

namespace vask::gpu::prove {

Result<DeviceMerkleTreeHasher, CopyError> MerkleTreeHasher::to_device_sync(const TaskScope& scope) const {
  // A failed upload returns early: the buffers already made are dropped, which frees them.
  auto internal = DeviceBuffer<kb31_t>::from_host(internal_round_constants, scope);
  if (!internal) return Err{internal.error()};
  auto external = DeviceBuffer<std::array<kb31_t, 16>>::from_host(external_round_constants, scope);
  if (!external) return Err{external.error()};
  auto diagonal = DeviceBuffer<kb31_t>::from_host(mat_internal_diag_m1, scope);
  if (!diagonal) return Err{diagonal.error()};
  return DeviceMerkleTreeHasher{std::move(internal).value(), std::move(external).value(), std::move(diagonal).value(),
                                monty_inverse};
}

}  // namespace vask::gpu::prove
