// The race check of the tsan preset: what ThreadSanitizer is told about emulated GPU threads and
// about the order CUDA gives host and device work (docs/gpu.md, "Race check").
//
// Each emulated GPU thread is a ThreadSanitizer fiber. Fiber switches carry no synchronisation,
// the executor's own bookkeeping is invisible to ThreadSanitizer (ignored reads and writes), and
// the only happens-before edges between emulated threads are the ones CUDA gives: barriers, warp
// collectives, atomics, and the start and end of a kernel in stream order. In every other build
// these functions compile to nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// VASK_RACE_CHECK is defined by the build (VASK_TSAN) for every target, instrumented or not.
#if defined(VASK_RACE_CHECK)
#define VASK_HOSTEMU_RACE_CHECK 1
#endif

namespace vask::hostemu::detail::race {

// A synchronisation object: its address is what ThreadSanitizer releases into and acquires from.
// Heap-allocated and shared, so that an event or a stream tail can refer to the end of a piece of
// work for as long as needed; freeing it forgets the clocks it holds.
struct Cell {
  alignas(8) unsigned char byte[8];
};
using Token = std::shared_ptr<Cell>;
using Tokens = std::vector<Token>;

#if defined(VASK_HOSTEMU_RACE_CHECK)
inline constexpr bool kEnabled = true;

// The ThreadSanitizer context (thread or fiber) that runs now.
void* current();
// A new fiber context with no happens-before from its creator.
void* create_fiber();
void destroy_fiber(void* fiber);
// Makes `fiber` ThreadSanitizer's current context without synchronisation (no stack switch).
void switch_to(void* fiber);
// Reads and writes of the current context are not checked until the matching end.
void ignore_begin();
void ignore_end();
// Synchronisation of the current context (locks, atomics) orders nothing until the matching end.
void ignore_sync_begin();
void ignore_sync_end();
void release(const void* address);
void acquire(const void* address);
// A frame of the current context's call stack (as in reports) called from `call_site`.
void func_entry(void* call_site);
void func_exit();
// Forgets every access recorded on [p, p + n) and every synchronisation object there.
void forget(void* p, std::size_t n);
// Forgets the synchronisation object at `address` (its clocks start empty again).
void reset_sync(const void* address);
// Forgets the accesses to the static thread-local storage of the program on this OS thread,
// where the emulation keeps `__shared__` variables: a new block's shared memory is new memory.
void forget_static_tls();

Token new_token();

// Scoped ignoring of reads and writes (emulation code running on behalf of device code).
class IgnoreScope {
 public:
  IgnoreScope() { ignore_begin(); }
  ~IgnoreScope() { ignore_end(); }
  IgnoreScope(const IgnoreScope&) = delete;
  IgnoreScope& operator=(const IgnoreScope&) = delete;
};

#else
inline constexpr bool kEnabled = false;

inline void* current() { return nullptr; }
inline void* create_fiber() { return nullptr; }
inline void destroy_fiber(void*) {}
inline void switch_to(void*) {}
inline void ignore_begin() {}
inline void ignore_end() {}
inline void ignore_sync_begin() {}
inline void ignore_sync_end() {}
inline void release(const void*) {}
inline void acquire(const void*) {}
inline void func_entry(void*) {}
inline void func_exit() {}
inline void forget(void*, std::size_t) {}
inline void reset_sync(const void*) {}
inline void forget_static_tls() {}
inline Token new_token() { return nullptr; }

class IgnoreScope {
 public:
  IgnoreScope() = default;
  IgnoreScope(const IgnoreScope&) = delete;
  IgnoreScope& operator=(const IgnoreScope&) = delete;
};
#endif

}  // namespace vask::hostemu::detail::race
