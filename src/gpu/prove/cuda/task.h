// Tasks and task scopes: the base on which all device work of the proving library runs.
//
// A task is one stream and one event. A pool builds its tasks once and lends them out; the
// process-wide pool (`global_task_pool`, 64 tasks, built on first use and never destroyed) is
// the one the prover uses. `run_sync_in_place(f)` lends one task, calls f on the calling thread
// with a `TaskScope` of it, then records the task's event on its stream and waits for it, so
// everything f queued has finished when it returns.
//
// A `TaskScope` is a weak handle: it does not keep its task lent. It must not be used after the
// `run_sync_in_place` that made it has returned (its stream then belongs to the pool again).
// Every device container (cuda/buffer.h, cuda/tensor.h) keeps a scope clone and queues its
// allocation, copies and free on the scope's stream.
//
// Lending never waits: with every task lent, `try_task` fails at once and `run_sync_in_place`
// ends the process with "failed to acquire a task from the pool".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/error.h"
#include "common/error_fields.h"
#include "common/result.h"
#include "gpu/prove/cuda/error.h"
#include "gpu/prove/cuda/event.h"
#include "gpu/prove/cuda/stream.h"
#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove {

// The id of the next pool to be built. An id with the top bit set ends the process.
extern std::atomic<std::uint64_t> POOL_ID;

class Task {
 public:
  Task() = default;  // holds nothing (a slot to pop a task into)
  Task(std::uint64_t pool_id, std::uint64_t index, CudaStream stream, CudaEvent event)
      : pool_id_(pool_id), index_(index), stream_(std::move(stream)), event_(std::move(event)) {}
  Task(Task&& other) noexcept = default;
  Task& operator=(Task&& other) noexcept;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  // Destroying a task checks that its work has finished (fatal otherwise), then destroys its
  // stream and event. Only a failed build and the end of a private pool destroy tasks.
  ~Task() { destroy(); }

  std::uint64_t pool_id() const { return pool_id_; }
  std::uint64_t index() const { return index_; }
  cudaStream_t stream() const { return stream_.handle(); }
  cudaEvent_t event() const { return event_.handle(); }

 private:
  void destroy() noexcept;
  std::uint64_t pool_id_ = 0;
  std::uint64_t index_ = 0;
  CudaStream stream_;
  CudaEvent event_;
};

enum class TaskPoolBuildErrorKind { StreamCreationFailed, EventCreationFailed };

// Debug forms "StreamCreationFailed(OutOfMemory)", "EventCreationFailed(Other(cudaError: ...))".
class TaskPoolBuildError final : public FieldError {
 public:
  TaskPoolBuildError(TaskPoolBuildErrorKind kind, const CudaError& cause);
  TaskPoolBuildErrorKind kind() const { return kind_; }
  const CudaError& cause() const { return static_cast<const CudaError&>(*held()); }

 private:
  TaskPoolBuildErrorKind kind_;
};

// A task could not be lent: no task is idle. Debug form "TryAcquireError(NoPermits)".
class TrySpawnError final : public FieldError {
 public:
  TrySpawnError();
};

namespace detail {
struct PoolState;
}

// A lent task. Dropping it returns the task to its pool: back into the queue first, then the
// permit, so whoever takes a permit always finds a task.
class OwnedTask {
 public:
  OwnedTask(OwnedTask&& other) noexcept = default;
  OwnedTask& operator=(OwnedTask&& other) noexcept;
  OwnedTask(const OwnedTask&) = delete;
  OwnedTask& operator=(const OwnedTask&) = delete;
  ~OwnedTask() { give_back(); }

  const Task& task() const { return task_; }

 private:
  friend class TaskPool;
  OwnedTask(Task task, std::shared_ptr<detail::PoolState> pool) : task_(std::move(task)), pool_(std::move(pool)) {}
  void give_back() noexcept;
  Task task_;
  std::shared_ptr<detail::PoolState> pool_;  // null once given back or moved from
};

// A shared handle to a pool's state; copies share the pool.
class TaskPool {
 public:
  // Lends an idle task, or fails at once when none is idle.
  Result<OwnedTask, TrySpawnError> try_task() const;

  friend bool operator==(const TaskPool& a, const TaskPool& b) { return a.state_ == b.state_; }

 private:
  friend struct TaskPoolBuilder;
  explicit TaskPool(std::shared_ptr<detail::PoolState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::PoolState> state_;
};

struct TaskPoolBuilder {
  std::optional<std::uint64_t> num_tasks;  // unset: 64
  std::uint64_t mem_pool_release_threshold = 0;
  std::int32_t device_id = 0;  // whose default memory pool receives the threshold

  // Creates the tasks in index order on the calling thread's current device. A stream or event
  // that cannot be created stops the build: everything made so far is destroyed and the error is
  // returned. Failing to reach the memory pool, and zero tasks, are fatal.
  Result<TaskPool, TaskPoolBuildError> build() const;
};

// The process-wide pool: 64 tasks, the largest release threshold on device 0's default memory
// pool. Built by the first call (concurrent first callers wait for that build; a build error is
// fatal), kept until the process ends.
const TaskPool& global_task_pool();

// A device allocation of a task scope failed: "AllocError { size: N, align: A }".
class AllocError final : public FieldError {
 public:
  AllocError(std::size_t size, std::size_t align);
};

class TaskScope {
 public:
  explicit TaskScope(const std::shared_ptr<OwnedTask>& cell) : cell_(cell), stream_(cell->task().stream()) {}

  // The lent task's stream: every operation given this scope queues its work here.
  cudaStream_t stream() const { return stream_; }

  // Stream-ordered allocation of `bytes` (> 0) from the device's default memory pool. The
  // alignment only travels in the error (the pool aligns every allocation to 256 bytes).
  Result<void*, AllocError> allocate(std::size_t bytes, std::size_t align) const;
  // Stream-ordered free; a failure is fatal.
  void deallocate(void* ptr) const;

 private:
  std::weak_ptr<OwnedTask> cell_;
  cudaStream_t stream_;
};

namespace detail {
// Lends a task of the global pool in a new cell; fatal when none is idle.
std::shared_ptr<OwnedTask> lend_global_task();
// Records the task's event on its stream and waits for it.
Result<void, CudaError> wait_for_task(const OwnedTask& task);
}  // namespace detail

// Runs f(TaskScope) on the calling thread with a task of the global pool, then waits until all
// device work f queued has finished. Returns f's result; when the final wait fails, the wait's
// CudaError instead (f's result is then discarded, even if it was an error of its own).
template <class F>
auto run_sync_in_place(F&& f) -> Result<std::invoke_result_t<F&, TaskScope>, CudaError> {
  using R = std::invoke_result_t<F&, TaskScope>;
  std::shared_ptr<OwnedTask> cell = detail::lend_global_task();
  TaskScope scope(cell);
  if constexpr (std::is_void_v<R>) {
    std::invoke(f, TaskScope(scope));
    return detail::wait_for_task(*cell);
  } else {
    R result = std::invoke(f, TaskScope(scope));
    auto waited = detail::wait_for_task(*cell);
    if (!waited) return Err{std::move(waited).error()};
    return Result<R, CudaError>(std::move(result));
  }
}

}  // namespace vask::gpu::prove
