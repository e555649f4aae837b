// Shared helpers of the proving library's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "gpu/prove/cuda/task.h"
#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove::test {

// Runs f in a task scope of the global pool and returns its result; the final wait must succeed.
template <class F>
auto in_scope(F&& f) {
  auto result = run_sync_in_place(std::forward<F>(f));
  if (!result.ok()) ADD_FAILURE() << "the final wait failed: " << result.error().debug();
  return std::move(result).value();
}

// Bytes of live stream-ordered allocations on device 0.
std::uint64_t pool_bytes_in_use();

}  // namespace vask::gpu::prove::test
