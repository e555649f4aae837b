// The race check's interface to ThreadSanitizer (tsan preset only; see race_check.h).
#include "gpu/hostemu/race_check.h"

#include <cstdint>

#include "gpu/hostemu/control.h"

#if defined(VASK_HOSTEMU_RACE_CHECK)

#include <link.h>
#include <sanitizer/tsan_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>

// Annotations and runtime entry points that the public header does not declare.
extern "C" {
void __tsan_func_entry(void* call_pc);
void __tsan_func_exit();
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
void AnnotateIgnoreSyncBegin(const char* file, int line);
void AnnotateIgnoreSyncEnd(const char* file, int line);
// The Java interface's allocation entry points are the runtime's only way to declare a range of
// memory new: "allocating" it forgets its shadow (the accesses recorded there) and "freeing" it
// forgets its synchronisation objects. Neither needs the Java heap to be set up.
void __tsan_java_alloc(std::uintptr_t ptr, std::uintptr_t size);
void __tsan_java_free(std::uintptr_t ptr, std::uintptr_t size);

// Every program with the race check halts at the first report: a race fails its test.
const char* __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }
// oneTBB's library is not instrumented: the allocations and comparisons its threads make through
// intercepted calls while they start and stop are ordered by synchronisation the race check
// cannot see. Code that hands work to the pool says how it is ordered (annotations).
const char* __tsan_default_suppressions() { return "called_from_lib:libtbb.so\n"; }
}

namespace {
std::atomic<std::uint64_t> g_reports{0};
}

// Called by ThreadSanitizer for every report it prints.
extern "C" void __tsan_on_report(void*) { g_reports.fetch_add(1, std::memory_order_relaxed); }

namespace vask::hostemu {
std::uint64_t races_reported() { return g_reports.load(std::memory_order_relaxed); }
}  // namespace vask::hostemu

namespace vask::hostemu::detail::race {

void* current() { return __tsan_get_current_fiber(); }

void* create_fiber() {
  // Creating a context normally orders the creator before it; a GPU thread has no such edge.
  AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
  void* f = __tsan_create_fiber(0);
  AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
  return f;
}

void destroy_fiber(void* fiber) { __tsan_destroy_fiber(fiber); }

void switch_to(void* fiber) { __tsan_switch_to_fiber(fiber, __tsan_switch_to_fiber_no_sync); }

// Reads and writes share one ignore counter in ThreadSanitizer: one call does what the pair
// AnnotateIgnoreReadsBegin and AnnotateIgnoreWritesBegin does, at half the cost.
void ignore_begin() { __tsan_ignore_thread_begin(); }
void ignore_end() { __tsan_ignore_thread_end(); }

void ignore_sync_begin() { AnnotateIgnoreSyncBegin(__FILE__, __LINE__); }
void ignore_sync_end() { AnnotateIgnoreSyncEnd(__FILE__, __LINE__); }

void release(const void* address) { __tsan_release(const_cast<void*>(address)); }
void acquire(const void* address) { __tsan_acquire(const_cast<void*>(address)); }

void func_entry(void* call_site) { __tsan_func_entry(call_site); }
void func_exit() { __tsan_func_exit(); }

void forget(void* p, std::size_t n) {
  auto begin = (reinterpret_cast<std::uintptr_t>(p) + 7) & ~std::uintptr_t{7};
  auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~std::uintptr_t{7};
  if (end <= begin) return;
  __tsan_java_alloc(begin, end - begin);
  // Allocating recorded a heap block at `begin` (for reports); drop it again.
  __tsan_java_free(begin, 8);
}

void reset_sync(const void* address) {
  __tsan_java_free(reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t{7}, 8);
}

namespace {

// The program's own thread-local storage (where `__shared__` variables live): x86-64 puts the
// executable's TLS block right below the thread pointer, rounded up to its alignment.
struct TlsImage {
  std::size_t span = 0;
};

int find_main_tls(dl_phdr_info* info, std::size_t, void* out) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_TLS) continue;
    std::size_t align = ph.p_align == 0 ? 1 : ph.p_align;
    static_cast<TlsImage*>(out)->span = (ph.p_memsz + align - 1) / align * align + align;
  }
  return 1;  // the first object is the program itself
}

const TlsImage& main_tls() {
  static const TlsImage image = [] {
    TlsImage t;
    dl_iterate_phdr(&find_main_tls, &t);
    return t;
  }();
  return image;
}

}  // namespace

void forget_static_tls() {
  std::size_t span = main_tls().span;
  if (span == 0) return;
  unsigned char* tp = nullptr;
  asm("mov %%fs:0, %0" : "=r"(tp));
  forget(tp - span, span);
}

Token new_token() { return std::make_shared<Cell>(); }

}  // namespace vask::hostemu::detail::race

#else

namespace vask::hostemu {
std::uint64_t races_reported() { return 0; }
}  // namespace vask::hostemu

#endif
