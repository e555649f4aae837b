// Failures of the execution layer and of device memory, provoked through the emulation's fault
// injection and device configuration.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "field/extension.h"
#include "gpu/hostemu/control.h"
#include "gpu/prove/cuda/buffer.h"
#include "gpu/prove/cuda/device.h"
#include "gpu/prove/cuda/pinned.h"
#include "gpu/prove/cuda/runtime.h"
#include "gpu/prove/cuda/stream.h"
#include "gpu/prove/cuda/task.h"
#include "gpu/prove/cuda/tensor.h"
#include "support.h"

namespace vask::gpu::prove::test {
namespace {

using hostemu::inject_fault;
using hostemu::live_handle_counts;

// The first call builds the pool, so the test needs a process where none exists yet.
TEST(GlobalTaskPool, SecondCallCreatesNothing) {
  in_fresh_process([] {
    const auto before = live_handle_counts();
    const TaskPool& first = global_task_pool();
    const auto built = live_handle_counts();
    EXPECT_EQ(built.streams, before.streams + 64);
    EXPECT_EQ(built.events, before.events + 64);
    const TaskPool& second = global_task_pool();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(live_handle_counts().streams, built.streams);
    EXPECT_EQ(live_handle_counts().events, built.events);
  });
}

// A failed build destroys what it made: at task 3 (the fourth creation call) the event fails
// after stream 3 was made, the stream fails after tasks 0-2.
TEST(TaskPoolBuilder, FailedBuildDestroysEverythingMadeSoFar) {
  const std::string invalid = cudaGetErrorString(cudaErrorInvalidValue);
  struct Case {
    const char* function;
    cudaError_t code;
    TaskPoolBuildErrorKind kind;
    std::string debug;
  } cases[] = {
      {"cudaEventCreateWithFlags", cudaErrorMemoryAllocation, TaskPoolBuildErrorKind::EventCreationFailed,
       "EventCreationFailed(OutOfMemory)"},
      {"cudaStreamCreateWithFlags", cudaErrorInvalidValue, TaskPoolBuildErrorKind::StreamCreationFailed,
       "StreamCreationFailed(Other(cudaError: " + invalid + "))"},
  };
  for (const Case& c : cases) {
    const auto before = live_handle_counts();
    inject_fault(c.function, 4, c.code);
    TaskPoolBuilder builder;
    builder.num_tasks = 8;
    auto pool = builder.build();
    ASSERT_FALSE(pool.ok()) << c.function;
    EXPECT_EQ(pool.error().kind(), c.kind);
    EXPECT_EQ(pool.error().debug(), c.debug);
    EXPECT_EQ(live_handle_counts().streams, before.streams) << c.function;
    EXPECT_EQ(live_handle_counts().events, before.events) << c.function;
  }
}

TEST(TaskPoolBuilder, PoolIdsCountBuilds) {
  TaskPoolBuilder builder;
  builder.num_tasks = 2;
  auto first = builder.build();
  auto second = builder.build();
  ASSERT_TRUE(first.ok() && second.ok());
  auto a = first->try_task();
  auto b = second->try_task();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->task().pool_id() + 1, b->task().pool_id());
}

TEST(GlobalTaskPool, BuildErrorIsFatalWithItsDebugForm) {
  EXPECT_DEATH(
      {
        inject_fault("cudaEventCreateWithFlags", 4, cudaErrorMemoryAllocation);
        (void)global_task_pool();
      },
      "fatal: EventCreationFailed\\(OutOfMemory\\)");
}

TEST(Task, DroppingATaskThatDidNotFinishIsFatal) {
  TaskPoolBuilder builder;
  builder.num_tasks = 1;
  auto pool = builder.build();
  ASSERT_TRUE(pool.ok());
  EXPECT_DEATH(
      {
        inject_fault("cudaEventQuery", 1, cudaErrorNotReady);
        auto dropped = std::move(pool).value();
      },
      "fatal: attempting to drop a task that did not finish: NotReady");
}

TEST(CudaStream, NullStreamIsDroppedWithoutADestroyCall) {
  inject_fault("cudaStreamDestroy", 1, cudaErrorInvalidResourceHandle);
  { CudaStream null_stream(DEFAULT_STREAM); }
  { CudaStream empty; }
  // The injected failure is still waiting for the first destroy call.
  EXPECT_DEATH(
      {
        auto stream = CudaStream::create();
        ASSERT_TRUE(stream.ok());
      },
      "fatal: Other\\(cudaError: invalid resource handle\\)");
  hostemu::clear_injected_faults();
}

TEST(CudaMemoryInfo, FailureIsACudaError) {
  auto info = cuda_memory_info();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->second, std::uint64_t{16} << 30);
  inject_fault("cudaMemGetInfo", 1, cudaErrorMemoryAllocation);
  auto failed = cuda_memory_info();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), CudaErrorKind::OutOfMemory);
}

TEST(HostLayer, ReturnsTheSentinelOfTheFailure) {
  inject_fault("cudaMallocAsync", 1, cudaErrorMemoryAllocation);
  inject_fault("cudaStreamQuery", 1, cudaErrorNotReady);
  void* ptr = nullptr;
  EXPECT_EQ(cuda_malloc_async(&ptr, 16, nullptr), CUDA_OUT_OF_MEMORY);
  EXPECT_EQ(cuda_stream_query(nullptr), CUDA_NOT_READY);
  EXPECT_EQ(cuda_stream_query(nullptr), CUDA_SUCCESS_CSL);
}

TEST(DeviceBuffer, FailedUploadReturnsCopyErrorAndFreesItsMemory) {
  in_scope([](const TaskScope& scope) {
    const std::vector<field::kb31_extension_t> values(100, field::kb31_extension_t::one());
    inject_fault("cudaMemcpyAsync", 1, cudaErrorInvalidValue);
    auto buffer = DeviceBuffer<field::kb31_extension_t>::from_host(values, scope);
    ASSERT_FALSE(buffer.ok());
    EXPECT_EQ(buffer.error().message(), "copy error");
    EXPECT_EQ(buffer.error().debug(), "CopyError");
    EXPECT_EQ(pool_bytes_in_use(), 0u);

    inject_fault("cudaMemcpyAsync", 1, cudaErrorInvalidValue);
    auto tensor = DeviceTensor<field::kb31_extension_t>::from_host(Tensor(values, Dimensions{10, 10}), scope);
    ASSERT_FALSE(tensor.ok());
    EXPECT_EQ(pool_bytes_in_use(), 0u);
  });
}

TEST(DeviceBuffer, FailedDownloadReturnsCopyErrorAndTensorsStop) {
  in_scope([](const TaskScope& scope) {
    const std::vector<field::kb31_t> values(10, field::kb31_t::one());
    auto buffer = DeviceBuffer<field::kb31_t>::from_host(values, scope);
    ASSERT_TRUE(buffer.ok());
    inject_fault("cudaMemcpyAsync", 1, cudaErrorInvalidValue);
    auto back = buffer->to_host();
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error().debug(), "CopyError");

    auto tensor = DeviceTensor<field::kb31_t>::from_host(Tensor(values, Dimensions{2, 5}), scope);
    ASSERT_TRUE(tensor.ok());
    EXPECT_DEATH(
        {
          inject_fault("cudaMemcpyAsync", 1, cudaErrorInvalidValue);
          (void)tensor->to_host();
        },
        "fatal: .*CopyError");
  });
}

// The whole test runs in the death test's own process (threadsafe style: a fresh process, so no
// pool exists yet), where the device shrinks to 4 MiB; a small upload fits, an 8 MiB one is fatal.
TEST(DeviceBuffer, ExhaustedDeviceEndsAnUploadWithAllocationFailed) {
  const std::vector<field::kb31_extension_t> values(std::size_t{1} << 19);  // 8 MiB
  EXPECT_DEATH(
      {
        if (setenv("VASK_HOSTEMU_MEMORY_BYTES", "4194304", 1) != 0 || cudaDeviceReset() != cudaSuccess) {
          std::fputs("could not shrink the device\n", stderr);
          std::_Exit(1);
        }
        in_scope([&](const TaskScope& scope) {
          auto small = DeviceBuffer<field::kb31_extension_t>::from_host_slice(std::span(values).first(1024), scope);
          if (!small.ok()) {
            std::fputs("the small upload was refused\n", stderr);
            std::_Exit(1);
          }
          (void)DeviceBuffer<field::kb31_extension_t>::from_host(values, scope);
        });
      },
      "fatal: allocation failed");
}

TEST(PinnedAllocator, RefusalGivesANullPointerAndAFailedFreeIsFatal) {
  inject_fault("cudaMallocHost", 1, cudaErrorMemoryAllocation);
  PinnedAllocation refused = PinnedAllocator::allocate(4096, 8);
  EXPECT_EQ(refused.ptr, nullptr);
  PinnedAllocation a = PinnedAllocator::allocate(4096, 8);
  ASSERT_NE(a.ptr, nullptr);
  EXPECT_DEATH(
      {
        inject_fault("cudaFreeHost", 1, cudaErrorInvalidValue);
        PinnedAllocator::deallocate(a.ptr);
      },
      "fatal: Other\\(cudaError: invalid argument\\)");
  PinnedAllocator::deallocate(a.ptr);
}

}  // namespace
}  // namespace vask::gpu::prove::test
