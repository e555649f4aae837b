// The fiber executor's interface to device code: the running thread's coordinates, block
// barriers and warp collectives. Device code reaches it through the builtins of device.h.
#pragma once

#include <cstdint>

#include "gpu/hostemu/runtime.h"

namespace vask::hostemu::detail {

// Coordinates of one emulated GPU thread. The executor points `tls_current` at the running
// fiber's context on every switch: C++ thread_local storage belongs to the OS thread, and all
// fibers of a block run on the same OS thread, so a per-thread pointer updated at each switch
// gives every fiber its own coordinates.
struct ThreadContext {
  uint3 thread_idx;
  uint3 block_idx;
  dim3 block_dim;
  dim3 grid_dim;
  unsigned linear;  // thread index within the block (x fastest)
  unsigned lane;    // linear % 32
  unsigned warp;    // linear / 32
  unsigned char* dynamic_shared;
};

// constinit: no dynamic initialisation, so device code reads it directly, without the
// thread-local wrapper call (GCC 12 with UndefinedBehaviorSanitizer miscompiles the null check
// after that call in some kernels).
extern constinit thread_local ThreadContext* tls_current;

[[noreturn]] void outside_kernel(const char* what);

inline ThreadContext& current_thread(const char* what) {
  ThreadContext* c = tls_current;
  if (c == nullptr) outside_kernel(what);
  return *c;
}

// Block barrier: returns when every thread of the block that has not exited has arrived at
// the same barrier. Threads waiting at different barriers, or a barrier that cannot be reached
// because a warp collective is stuck, are reported as a kernel fault.
void sync_threads(const char* file, unsigned line);

enum class WarpOp : std::uint8_t {
  SyncWarp,
  Shfl,
  ShflUp,
  ShflDown,
  ShflXor,
  Ballot,
  Any,
  All,
  WmmaLoad,
  WmmaStore,
  WmmaMma,
};
const char* warp_op_name(WarpOp op);

// Runs once, in the last lane to arrive, when every non-exited lane named in the mask has
// arrived with the same operation and mask. `group` holds the lanes that take part;
// payloads[lane] is what each of them passed (null for the others).
using WarpCompletion = void (*)(WarpOp op, unsigned group, void* const* payloads);

// Warp collective: the calling lane must be named in `mask`. Blocks the calling fiber until
// the group completes; lanes named in the mask that have exited are not waited for.
void warp_collective(WarpOp op, unsigned mask, void* payload, WarpCompletion completion, const char* file,
                     unsigned line);

// Shuffles and votes: what each lane passes, and their completions.
struct ShflPayload {
  std::uint64_t value;
  std::uint64_t result;
  unsigned operand;  // source lane, delta or lane mask
  unsigned width;
};
void complete_shuffle(WarpOp op, unsigned group, void* const* payloads);

struct VotePayload {
  int predicate;
  unsigned result;
};
void complete_vote(WarpOp op, unsigned group, void* const* payloads);

// Race check (tsan preset): while a LaneAccess lives, memory accesses count as those of `lane` of
// the running warp. Completions that read or write memory on behalf of each lane (wmma loads and
// stores) use it; elsewhere it does nothing.
#if defined(VASK_RACE_CHECK)
class LaneAccess {
 public:
  explicit LaneAccess(unsigned lane);
  ~LaneAccess();
  LaneAccess(const LaneAccess&) = delete;
  LaneAccess& operator=(const LaneAccess&) = delete;

 private:
  void* back_;
};
#else
class LaneAccess {
 public:
  explicit LaneAccess(unsigned) {}
  LaneAccess(const LaneAccess&) = delete;
  LaneAccess& operator=(const LaneAccess&) = delete;
};
#endif

// Ends the running kernel with a sticky error. Called from device code (a fiber). The fiber's
// stack is abandoned, never unwound: callers pass text held in a stack buffer, not in an object
// that owns heap memory.
[[noreturn]] void kernel_fault(cudaError_t code, const char* message);

}  // namespace vask::hostemu::detail
