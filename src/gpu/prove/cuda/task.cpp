/*
 * Lends pool tasks out, takes them back, and builds pools, including the process-wide one. It also
 * gives task scopes stream-ordered allocation and the final event wait. A pool's state is shared
 * by the pool handle and by every lent task, so the state outlives the handle while tasks are out.
 * A build queues every task before it releases any permit.
 */
#include "gpu/prove/cuda/task.h"

#include <semaphore>
#include <vector>

#include <tbb/concurrent_queue.h>

#include "gpu/prove/cuda/runtime.h"

namespace vask::gpu::prove {

// Each build consumes one id, whether or not the build then succeeds.
std::atomic<std::uint64_t> POOL_ID{0};

namespace detail {

// The idle tasks of a pool and one permit per idle task. A permit is released only after its
// task is back in the queue, and a task is popped only after a permit was taken, so a permit
// holder always finds a task.
struct PoolState {
  // Permits start at zero, and build releases them only after queueing. Capacity n bounds the
  // queue to the pool's task count.
  explicit PoolState(std::size_t n) : permits(0) { queue.set_capacity(static_cast<std::ptrdiff_t>(n)); }
  tbb::concurrent_bounded_queue<Task> queue;
  std::counting_semaphore<> permits;
};

}  // namespace detail

namespace {

constexpr std::uint64_t kDefaultTasks = 64;

void fatal_on_failure(const char* status) {
  auto r = status_to_result(status);
  if (!r) fatal(r.error().debug());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Task

Task& Task::operator=(Task&& other) noexcept {
  // Without the self-check, destroy() would drop this task's own stream and event before moving
  // from them.
  if (this != &other) {
    destroy();
    pool_id_ = other.pool_id_;
    index_ = other.index_;
    stream_ = std::move(other.stream_);
    event_ = std::move(other.event_);
  }
  return *this;
}

void Task::destroy() noexcept {
  // An empty slot (null event, default stream) has nothing to check or destroy.
  if (event_.handle() == nullptr && stream_.handle() == DEFAULT_STREAM) return;
  // The event is queried first, then the stream. Any status other than success, including work
  // still pending, is fatal.
  auto finished = status_to_result(cuda_event_query(event_.handle()));
  if (finished) finished = status_to_result(cuda_stream_query(stream_.handle()));
  if (!finished) fatal("attempting to drop a task that did not finish: " + finished.error().debug());
  stream_ = CudaStream();
  event_ = CudaEvent();
}

// ---------------------------------------------------------------------------------------------
// Errors

namespace {
// This array is indexed by TaskPoolBuildErrorKind (StreamCreationFailed 0, EventCreationFailed 1),
// so the row order must follow the enum.
constexpr VariantRow kBuildRows[] = {
    {"StreamCreationFailed", "failed to create a stream of the task pool"},
    {"EventCreationFailed", "failed to create an event of the task pool"},
};
constexpr VariantRow kTrySpawnRow = {"TryAcquireError", "no permits available"};
constexpr VariantRow kAllocRow = {"AllocError", "device allocation of {size} bytes (alignment {align}) failed"};
}  // namespace

// The cause is kept twice: as field 0 for the debug text, and as the held source that cause()
// reads back.
TaskPoolBuildError::TaskPoolBuildError(TaskPoolBuildErrorKind kind, const CudaError& cause)
    : FieldError(kBuildRows[static_cast<int>(kind)], {error_field("0", cause)}, SourceRule::Held, share_error(cause)),
      kind_(kind) {}

TrySpawnError::TrySpawnError() : FieldError(kTrySpawnRow, {plain_field("0", "NoPermits")}, SourceRule::None) {}

AllocError::AllocError(std::size_t size, std::size_t align)
    : FieldError(kAllocRow, {count_field("size", size), count_field("align", align)}, SourceRule::None) {}

// ---------------------------------------------------------------------------------------------
// Lending and returning

OwnedTask& OwnedTask::operator=(OwnedTask&& other) noexcept {
  if (this != &other) {
    give_back();
    task_ = std::move(other.task_);
    pool_ = std::move(other.pool_);
  }
  return *this;
}

void OwnedTask::give_back() noexcept {
  if (!pool_) return;
  // Moving pool_ out nulls it first, so a later give_back returns early. The local copy keeps the
  // state alive until the permit is released.
  std::shared_ptr<detail::PoolState> pool = std::move(pool_);
  // Should the queue be full the task is destroyed here instead (it cannot be, by the invariant).
  pool->queue.try_push(std::move(task_));
  task_ = Task();
  pool->permits.release();
}

Result<OwnedTask, TrySpawnError> TaskPool::try_task() const {
  // This never blocks: with no permit left, it returns TrySpawnError at once.
  if (!state_->permits.try_acquire()) return Err{TrySpawnError()};
  Task task;
  // A permit holder always finds a task, so an empty pop here ends the process.
  if (!state_->queue.try_pop(task)) fatal("task pool: a permit was taken but no task is idle");
  return OwnedTask(std::move(task), state_);
}

Result<TaskPool, TaskPoolBuildError> TaskPoolBuilder::build() const {
  const std::uint64_t pool_id = POOL_ID.fetch_add(1);
  // For example, id 2^63 has the top bit set.
  if (pool_id >> 63 != 0) fatal("task pool ids are exhausted");
  const std::uint64_t n = num_tasks.value_or(kDefaultTasks);

  cudaMemPool_t mem_pool = nullptr;
  // Both memory-pool calls run before any task is made, and their failures are fatal, not
  // returned.
  fatal_on_failure(cuda_device_get_default_mem_pool(&mem_pool, device_id));
  fatal_on_failure(cuda_mem_pool_set_release_threshold(mem_pool, mem_pool_release_threshold));

  // On an early return the tasks made so far are destroyed with the vector.
  std::vector<Task> tasks;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto stream = CudaStream::create();
    if (!stream) return Err{TaskPoolBuildError(TaskPoolBuildErrorKind::StreamCreationFailed, stream.error())};
    auto event = CudaEvent::create();
    if (!event) return Err{TaskPoolBuildError(TaskPoolBuildErrorKind::EventCreationFailed, event.error())};
    tasks.emplace_back(pool_id, i, std::move(stream).value(), std::move(event).value());
  }
  // With n 0 the loop made nothing, so this point is reached with an empty vector.
  if (n == 0) fatal("a task pool needs at least one task");

  auto state = std::make_shared<detail::PoolState>(n);
  for (Task& task : tasks) state->queue.push(std::move(task));
  state->permits.release(static_cast<std::ptrdiff_t>(n));
  return TaskPool(std::move(state));
}

const TaskPool& global_task_pool() {
  // Never destroyed: its tasks live until the process ends.
  static const TaskPool* pool = [] {
    TaskPoolBuilder builder;
    // With UINT64_MAX as the release threshold, the memory pool keeps freed memory instead of
    // returning it to the device when synchronizing.
    builder.mem_pool_release_threshold = UINT64_MAX;
    builder.device_id = 0;
    auto built = builder.build();
    if (!built) fatal(built.error().debug());
    return new TaskPool(std::move(built).value());
  }();
  return *pool;
}

// ---------------------------------------------------------------------------------------------
// Scopes

Result<void*, AllocError> TaskScope::allocate(std::size_t bytes, std::size_t align) const {
  void* ptr = nullptr;
  // The CUDA status is dropped. The error carries only the size and the alignment, and the
  // alignment never reaches CUDA.
  if (!status_to_result(cuda_malloc_async(&ptr, bytes, stream_))) return Err{AllocError(bytes, align)};
  return ptr;
}

void TaskScope::deallocate(void* ptr) const { fatal_on_failure(cuda_free_async(ptr, stream_)); }

namespace detail {

std::shared_ptr<OwnedTask> lend_global_task() {
  // try_task does not wait, so when every global task is lent this ends the process.
  auto lent = global_task_pool().try_task();
  if (!lent) fatal("failed to acquire a task from the pool: " + lent.error().debug());
  return std::make_shared<OwnedTask>(std::move(lent).value());
}

Result<void, CudaError> wait_for_task(const OwnedTask& task) {
  // The event is recorded after everything f queued, so synchronizing on it waits for all of that
  // work. A failed record returns before any wait.
  VASK_TRY(status_to_result(cuda_event_record(task.task().event(), task.task().stream())));
  return status_to_result(cuda_event_synchronize(task.task().event()));
}

}  // namespace detail

}  // namespace vask::gpu::prove
