// The process-wide backend settings of the replay worker: which matrix-product backend the
// stacked products take and whether the batch layers run fused.
#pragma once

#include <cstdint>

namespace vask::vask_v4_replay {

// Written once during start-up: the device probe (`probe_gemm_backends`) sets the three backend
// flags, the environment then the fixed variant and the fused configuration. Afterwards only the
// fused self-check changes anything, setting `fused_config` to -1 once.
struct BackendSettings {
  bool use_dp4a_gemm = false;       // the portable kernel; no tensor-core code is trusted
  bool use_ada_gemm = false;        // configuration 2 is the automatic choice
  bool use_blackwell_gemm = false;  // configuration 8 (up to 4,095 rows) or 2 is automatic
  int32_t fork_gemm_variant = 0;    // 0 automatic, 1..7 a fixed configuration
  int32_t fused_config = -1;        // -1 unfused layers; 0..7 the fused configuration
};

inline BackendSettings backend;

}  // namespace vask::vask_v4_replay
