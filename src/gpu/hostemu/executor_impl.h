// Internal: how the runtime hands a validated launch to the fiber executor.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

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
};

struct LaunchResult {
  cudaError_t fault = cudaSuccess;
  std::string message;
};

// Runs every block of the grid (blocks spread over host threads); returns the first fault.
LaunchResult execute_kernel(const LaunchSpec& spec);

}  // namespace vask::hostemu::detail
