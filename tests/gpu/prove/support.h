// Shared helpers of the proving library's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Runs f in a fresh process of this test program, which runs only the current test (the death
// tests' threadsafe style, set in support.cpp), and fails the test when f fails there. For a test
// that needs a fresh process: no global task pool yet, or a device fault that stays sticky for the
// rest of the process. Under CTest every test has a process of its own anyway; this keeps the
// program passing when it runs all its tests in one process. f must hold no death test (one
// inside would be skipped in the child).
template <class F>
void in_fresh_process(F&& f) {
  EXPECT_EXIT(
      {
        std::forward<F>(f)();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "")
      << "an expectation failed in the test's fresh process (exit status 1)";
}

// Bytes of live stream-ordered allocations on device 0.
std::uint64_t pool_bytes_in_use();

}  // namespace vask::gpu::prove::test
