// Tasks, pools and run_sync_in_place; status texts and CudaError.
#undef NDEBUG  // live device asserts
#include <cassert>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gpu/prove/cuda/device.h"
#include "gpu/prove/cuda/error.h"
#include "gpu/prove/cuda/runtime.h"
#include "gpu/prove/cuda/task.h"
#include "support.h"

namespace vask::gpu::prove::test {
namespace {

__global__ void device_assert_fails(unsigned* out) {
  out[threadIdx.x] = threadIdx.x;
  assert(threadIdx.x != 3);
}

__global__ void add_to_each(unsigned* data, unsigned value, std::uint64_t n) {
  std::uint64_t i = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x;
  if (i < n) data[i] += value;
}

TEST(GlobalTaskPool, LendsSixtyFourTasksOfPoolZeroThenRefusesAtOnce) {
  const TaskPool& pool = global_task_pool();
  std::vector<OwnedTask> lent;
  std::set<std::uint64_t> indexes;
  std::set<cudaStream_t> streams;
  std::set<cudaEvent_t> events;
  for (int i = 0; i < 64; ++i) {
    auto task = pool.try_task();
    ASSERT_TRUE(task.ok()) << "task " << i;
    EXPECT_EQ(task->task().pool_id(), 0u);
    indexes.insert(task->task().index());
    streams.insert(task->task().stream());
    events.insert(task->task().event());
    lent.push_back(std::move(task).value());
  }
  EXPECT_EQ(indexes.size(), 64u);
  EXPECT_EQ(*indexes.begin(), 0u);
  EXPECT_EQ(*indexes.rbegin(), 63u);
  EXPECT_EQ(streams.size(), 64u);
  EXPECT_EQ(events.size(), 64u);
  EXPECT_FALSE(streams.count(DEFAULT_STREAM));
  EXPECT_TRUE(&global_task_pool() == &pool);

  auto refused = pool.try_task();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().debug(), "TryAcquireError(NoPermits)");
  EXPECT_DEATH((void)run_sync_in_place([](const TaskScope&) { return 1; }),
               "fatal: failed to acquire a task from the pool: TryAcquireError\\(NoPermits\\)");

  lent.pop_back();
  EXPECT_TRUE(pool.try_task().ok());
}

TEST(TaskPool, ReturnedTaskIsLentAgainWithItsStreamAndEvent) {
  TaskPoolBuilder builder;
  builder.num_tasks = 1;
  auto pool = builder.build();
  ASSERT_TRUE(pool.ok()) << pool.error().debug();
  cudaStream_t stream = nullptr;
  cudaEvent_t event = nullptr;
  {
    auto task = pool->try_task();
    ASSERT_TRUE(task.ok());
    stream = task->task().stream();
    event = task->task().event();
    EXPECT_EQ(task->task().index(), 0u);
    EXPECT_FALSE(pool->try_task().ok()) << "the only task is lent";
    ASSERT_EQ(cudaEventRecord(event, stream), cudaSuccess);
  }
  auto again = pool->try_task();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->task().stream(), stream);
  EXPECT_EQ(again->task().event(), event);
}

TEST(RunSyncInPlace, ReturnsTheCallablesResultAfterItsWorkFinished) {
  std::vector<unsigned> host(1000);
  for (unsigned i = 0; i < host.size(); ++i) host[i] = i;
  auto result = run_sync_in_place([&](const TaskScope& scope) {
    void* dev = nullptr;
    EXPECT_EQ(cuda_malloc_async(&dev, host.size() * sizeof(unsigned), scope.stream()), CUDA_SUCCESS_CSL);
    EXPECT_EQ(cuda_mem_copy_host_to_device_async(dev, host.data(), host.size() * sizeof(unsigned), scope.stream()),
              CUDA_SUCCESS_CSL);
    // Through the argument-array form: one address per parameter, each of the parameter's type.
    auto* data = static_cast<unsigned*>(dev);
    unsigned value = 7;
    std::uint64_t n = host.size();
    void* args[] = {&data, &value, &n};
    EXPECT_EQ(cuda_launch_kernel(vask::gpu::kernel_handle(add_to_each), dim3(4), dim3(256), args, 0, scope.stream()),
              CUDA_SUCCESS_CSL);
    EXPECT_EQ(cuda_mem_copy_device_to_host_async(host.data(), dev, host.size() * sizeof(unsigned), scope.stream()),
              CUDA_SUCCESS_CSL);
    EXPECT_EQ(cuda_free_async(dev, scope.stream()), CUDA_SUCCESS_CSL);
    return std::string("done");
  });
  ASSERT_TRUE(result.ok()) << result.error().debug();
  EXPECT_EQ(*result, "done");
  for (unsigned i = 0; i < host.size(); ++i) ASSERT_EQ(host[i], i + 7) << i;

  // A callable's own error passes through as its result; a void callable gives success.
  auto own = run_sync_in_place(
      [](TaskScope) -> Result<int, CudaError> { return Err{CudaError::from_status(CUDA_NOT_READY)}; });
  ASSERT_TRUE(own.ok());
  ASSERT_FALSE(own->ok());
  EXPECT_EQ(own->error().debug(), "NotReady");
  EXPECT_TRUE(run_sync_in_place([](TaskScope) {}).ok());
}

// The fault is sticky, so the test runs in a process of its own that ends with it.
TEST(RunSyncInPlace, DeviceAssertMakesTheFinalWaitReturnOther) {
  in_fresh_process([] {
    auto result = run_sync_in_place([](const TaskScope& scope) {
      void* out = nullptr;
      EXPECT_EQ(cuda_malloc_async(&out, 32 * sizeof(unsigned), scope.stream()), CUDA_SUCCESS_CSL);
      EXPECT_EQ(cuda_status(vask::gpu::launch(device_assert_fails, dim3(1), dim3(32), 0, scope.stream(),
                                              static_cast<unsigned*>(out))),
                CUDA_SUCCESS_CSL);
      return 42;
    });
    ASSERT_FALSE(result.ok());
    const CudaError& error = result.error();
    EXPECT_EQ(error.kind(), CudaErrorKind::Other);
    EXPECT_EQ(error.status(), cudaGetErrorString(cudaErrorAssert));
    EXPECT_EQ(error.message(), std::string("other CUDA error: cudaError: ") + cudaGetErrorString(cudaErrorAssert));
    EXPECT_EQ(error.debug(), std::string("Other(cudaError: ") + cudaGetErrorString(cudaErrorAssert) + ")");
    ASSERT_NE(error.source(), nullptr);
    EXPECT_EQ(error.source()->message(), std::string("cudaError: ") + cudaGetErrorString(cudaErrorAssert));
  });
}

TEST(GlobalTaskPool, KeepsFreedMemoryInTheDefaultPool) {
  (void)global_task_pool();
  cudaMemPool_t pool = nullptr;
  ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, 0), cudaSuccess);
  std::uint64_t threshold = 0;
  ASSERT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold), cudaSuccess);
  EXPECT_EQ(threshold, UINT64_MAX);
}

// Status texts are told apart by pointer: the same text elsewhere in memory is another failure.
TEST(CudaError, FromStatusTexts) {
  EXPECT_EQ(CUDA_SUCCESS_CSL, cudaGetErrorString(cudaSuccess));
  EXPECT_EQ(CUDA_OUT_OF_MEMORY, cudaGetErrorString(cudaErrorMemoryAllocation));
  EXPECT_EQ(CUDA_NOT_READY, cudaGetErrorString(cudaErrorNotReady));
  EXPECT_TRUE(status_to_result(CUDA_SUCCESS_CSL).ok());

  const std::string copied_out_of_memory = CUDA_OUT_OF_MEMORY;
  const char* invalid_value = cudaGetErrorString(cudaErrorInvalidValue);
  struct Case {
    const char* status;
    CudaErrorKind kind;
    std::string message;
    std::string debug;
  } cases[] = {
      {CUDA_OUT_OF_MEMORY, CudaErrorKind::OutOfMemory, "out of GPU memory", "OutOfMemory"},
      {CUDA_NOT_READY, CudaErrorKind::NotReady, "not ready", "NotReady"},
      {invalid_value, CudaErrorKind::Other, std::string("other CUDA error: cudaError: ") + invalid_value,
       std::string("Other(cudaError: ") + invalid_value + ")"},
      {copied_out_of_memory.c_str(), CudaErrorKind::Other, "other CUDA error: cudaError: " + copied_out_of_memory,
       "Other(cudaError: " + copied_out_of_memory + ")"},
  };
  for (const Case& c : cases) {
    auto r = status_to_result(c.status);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().kind(), c.kind) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().debug(), c.debug);
    EXPECT_EQ(r.error().source() != nullptr, c.kind == CudaErrorKind::Other) << c.message;
    if (const Error* other = r.error().source()) {
      EXPECT_EQ(other->message(), "cudaError: " + std::string(c.status));
      EXPECT_EQ(other->debug(), other->message());
    }
  }
  EXPECT_EQ(format_chain(status_to_result(invalid_value).error()),
            std::string("other CUDA error: cudaError: ") + invalid_value + ": cudaError: " + invalid_value);
}

TEST(CudaMemoryInfo, ReportsFreeAndTotalBytes) {
  auto info = cuda_memory_info();
  ASSERT_TRUE(info.ok()) << info.error().debug();
  EXPECT_GT(info->second, 0u);
  EXPECT_LE(info->first, info->second);
}

}  // namespace
}  // namespace vask::gpu::prove::test
