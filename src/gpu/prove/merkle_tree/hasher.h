// The hasher descriptor of a Merkle tree: the round constants a hasher's kernels would read from
// device memory. A host form (plain lists) and a device form (one buffer per list, in the same
// order, and the value) exist; the KoalaBear width-16 hasher of this system needs none of it on
// the device (its kernels read constant memory), so its lists are empty.
#pragma once

#include <array>
#include <vector>

#include "common/result.h"
#include "field/koala_bear.h"
#include "gpu/prove/cuda/buffer.h"
#include "gpu/prove/cuda/task.h"

namespace vask::gpu::prove {

using field::kb31_t;

// The device form, on the scope it was uploaded to.
struct DeviceMerkleTreeHasher {
  DeviceBuffer<kb31_t> internal_round_constants;
  DeviceBuffer<std::array<kb31_t, 16>> external_round_constants;
  DeviceBuffer<kb31_t> mat_internal_diag_m1;
  kb31_t monty_inverse;
};

// The host form.
struct MerkleTreeHasher {
  std::vector<kb31_t> internal_round_constants;
  std::vector<std::array<kb31_t, 16>> external_round_constants;
  std::vector<kb31_t> mat_internal_diag_m1;
  kb31_t monty_inverse;

  // Uploads each list in field order (an empty list allocates and copies nothing) and returns
  // without waiting. On a failed upload the buffers made so far are freed and the copy error is
  // returned.
  Result<DeviceMerkleTreeHasher, CopyError> to_device_sync(const TaskScope& scope) const;
};

}  // namespace vask::gpu::prove
