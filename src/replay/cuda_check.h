// CUDA status checks of the replay worker: "what: " and the runtime's error text.
#pragma once

#include <string>

#include "gpu/runtime/cuda.h"
#include "replay/errors.h"

namespace vask::vask_v4_replay {

inline void cuda_check(cudaError_t status, const char* what) {
  if (status != cudaSuccess) fail(std::string(what) + ": " + cudaGetErrorString(status));
}

// Reads and clears the last launch error; raises "what: <text>" when there is one.
inline void check_last_launch(const char* what) { cuda_check(cudaGetLastError(), what); }

}  // namespace vask::vask_v4_replay
