// Internal: how the runtime hands a validated launch to the fiber executor.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gpu/hostemu/runtime.h"

namespace vask::hostemu::detail {

struct LaunchSpec {
  const void* kernel = nullptr;
  KernelInvoker invoker = nullptr;
  void** args = nullptr;
  dim3 grid;
  dim3 block;
  std::size_t dynamic_shared = 0;
  std::optional<std::uint64_t> schedule_seed;
  // Race check: every GPU thread acquires these at its start (the host's issue of the launch and
  // the work it follows in stream order) and releases into `end_into` when it ends.
  std::vector<const void*> start_after;
  const void* end_into = nullptr;
};

struct LaunchResult {
  cudaError_t fault = cudaSuccess;
  std::string message;
};

// Runs every block of the grid (blocks spread over host threads); returns the first fault.
LaunchResult execute_kernel(const LaunchSpec& spec);

}  // namespace vask::hostemu::detail
