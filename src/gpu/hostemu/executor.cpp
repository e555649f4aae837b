// Fiber executor: runs the blocks of a kernel launch, each block's threads as cooperative fibers
// on Boost.Context's context switch, switching only at barriers and warp collectives.
//
// Threads start lazily, in order: a fiber runs threads one after another, as a plain loop, until
// one of them blocks; that thread keeps the fiber and the next thread starts on a new one. A
// kernel that never synchronises therefore runs each block as a plain loop on one fiber (two
// context switches per block), while a kernel with barriers gets one stack per blocked thread. When no fiber is
// runnable, the block is either at a barrier (every live thread waits at the same one: release
// them all), finished, or stuck (threads diverged around a barrier, or a warp collective waits
// for a lane that will not come): the last is reported as a kernel fault, never a hang.
//
// Race check (tsan preset, VASK_RACE_CHECK): this file is not instrumented. Every GPU thread runs
// as its own ThreadSanitizer fiber context ("identity"), switched without synchronisation; the
// executor's own memory traffic is hidden (ignored reads and writes in every context while it
// runs, including the hand-off: the resuming side tells ThreadSanitizer the target and opens an
// ignore scope there, which the target closes when it resumes); and the happens-before edges are
// only CUDA's: a block barrier or a completed warp collective orders every participant's past
// before every participant's future, a kernel's threads start after the work the launch follows
// and end into the launch's end (both set up by the runtime). docs/gpu.md describes the check.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <vector>

#include <fmt/format.h>

#include "gpu/hostemu/executor.h"
#include "gpu/hostemu/executor_impl.h"
#include "gpu/hostemu/race_check.h"

#if defined(__SANITIZE_ADDRESS__)
#define VASK_HOSTEMU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VASK_HOSTEMU_ASAN 1
#endif
#endif
#if defined(VASK_HOSTEMU_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define VASK_NO_ASAN __attribute__((no_sanitize_address))
#else
#define VASK_NO_ASAN
#endif

namespace bctx = boost::context::detail;

namespace vask::hostemu::detail {

constinit thread_local ThreadContext* tls_current = nullptr;

namespace {

// AddressSanitizer must be told about every stack switch, or it reports false errors (and
// misses real ones) on fiber stacks.
inline void asan_start_switch(void** fake_stack, const void* bottom, std::size_t size) {
#if defined(VASK_HOSTEMU_ASAN)
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#else
  (void)fake_stack, (void)bottom, (void)size;
#endif
}
inline void asan_finish_switch(void* fake_stack, const void** bottom_old, std::size_t* size_old) {
#if defined(VASK_HOSTEMU_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, bottom_old, size_old);
#else
  (void)fake_stack, (void)bottom_old, (void)size_old;
#endif
}

// Formats a fault message into a stack buffer (no heap: the fiber's frames are never unwound).
template <typename... A>
[[noreturn]] void fault_fmt(cudaError_t code, fmt::format_string<A...> format, A&&... args) {
  char buf[512];
  auto r = fmt::format_to_n(buf, sizeof buf - 1, format, std::forward<A>(args)...);
  *r.out = '\0';
  kernel_fault(code, buf);
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "hostemu: %s\n", what);
  std::abort();
}

// Fiber stacks: mapped once per host thread and reused by every launch; only touched pages cost
// memory. A guard page below each stack turns an overflow into a crash instead of corruption.
// ThreadSanitizer's instrumentation makes frames larger: the race check gets twice the room.
constexpr std::size_t kStackSize = race::kEnabled ? 256 * 1024 : 128 * 1024;

struct Stack {
  void* mapping;
  std::size_t mapping_size;
  unsigned char* bottom;
  std::size_t size;
};

class StackPool {
 public:
  StackPool() = default;
  StackPool(const StackPool&) = delete;
  StackPool& operator=(const StackPool&) = delete;
  ~StackPool() {
    for (auto& s : all_) munmap(s->mapping, s->mapping_size);
  }
  Stack* take() {
    if (!free_.empty()) {
      Stack* s = free_.back();
      free_.pop_back();
      return s;
    }
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t total = kStackSize + page;
    void* m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) die("cannot map a fiber stack");
    if (mprotect(m, page, PROT_NONE) != 0) die("cannot protect a fiber stack guard page");
    auto s = std::make_unique<Stack>(Stack{m, total, static_cast<unsigned char*>(m) + page, kStackSize});
    all_.push_back(std::move(s));
    return all_.back().get();
  }
  // A stack whose fiber was abandoned mid-kernel still carries the poisoned redzones of its live
  // frames; clear them before the stack serves another fiber.
  void give_back(Stack* s, bool abandoned) {
#if defined(VASK_HOSTEMU_ASAN)
    if (abandoned) ASAN_UNPOISON_MEMORY_REGION(s->bottom, s->size);
#else
    (void)abandoned;
#endif
    free_.push_back(s);
  }

 private:
  std::vector<std::unique_ptr<Stack>> all_;
  std::vector<Stack*> free_;
};

thread_local StackPool tls_stacks;

// Race check: ThreadSanitizer contexts for GPU threads, each with a stack of its own (so that
// a stack never carries another context's accesses). Creating a context costs about a
// millisecond and most of a megabyte, so they are pooled, first in first out. A context carries
// everything its earlier users knew, so one is handed out again only once `reserve` (a block's
// worth of) other contexts went back after it, and a block returns its contexts only when it
// ends: a context is never reused within its block, nor (unless the pool is short) by the next
// blocks.
struct Identity {
  void* context;
  Stack* stack;
};

class IdentityPool {
 public:
  Identity take(std::size_t reserve) {
    AnnotateSync guard;  // the pool's lock orders nothing that device code could see
    std::lock_guard<std::mutex> lock(mu_);
    if (free_.size() > reserve) {
      Identity id = free_.front();
      free_.pop_front();
      return id;
    }
    return Identity{race::create_fiber(), stacks_.take()};
  }
  void give_back(std::vector<Identity>& ids) {
    AnnotateSync guard;
    std::lock_guard<std::mutex> lock(mu_);
    for (const Identity& id : ids) free_.push_back(id);
    ids.clear();
  }

 private:
  struct AnnotateSync {
    AnnotateSync() { race::ignore_sync_begin(); }
    ~AnnotateSync() { race::ignore_sync_end(); }
  };
  std::mutex mu_;
  std::deque<Identity> free_;
  StackPool stacks_;
};

IdentityPool& identities() {
  static auto* pool = new IdentityPool();  // never destroyed: contexts live as long as the process
  return *pool;
}

enum class FiberState : std::uint8_t { NotStarted, Ready, Running, AtBarrier, AtWarp, Exited };

struct Fiber {
  ThreadContext ctx{};
  FiberState state = FiberState::NotStarted;
  bctx::fcontext_t fctx = nullptr;
  Stack* stack = nullptr;
  const char* wait_file = nullptr;
  unsigned wait_line = 0;
  WarpOp op = WarpOp::SyncWarp;
  unsigned mask = 0;
  void* payload = nullptr;
  WarpCompletion completion = nullptr;
  void* asan_fake = nullptr;
  void* identity = nullptr;   // race check: this thread's ThreadSanitizer context
  void* call_site = nullptr;  // race check: where device code entered its current warp collective
};

struct LaunchShared {
  std::atomic<bool> faulted{false};
  std::mutex mu;
  LaunchResult result;
};

std::string coords(uint3 v) { return fmt::format("({},{},{})", v.x, v.y, v.z); }

const char* site_name(const char* file) {
  const char* slash = file ? std::strrchr(file, '/') : nullptr;
  return slash ? slash + 1 : (file ? file : "?");
}

std::string site(const char* file, unsigned line) { return fmt::format("{}:{}", site_name(file), line); }

bool same_site(const Fiber& a, const Fiber& b) {
  return a.wait_line == b.wait_line &&
         (a.wait_file == b.wait_file || (a.wait_file && b.wait_file && std::strcmp(a.wait_file, b.wait_file) == 0));
}

std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

class BlockRunner;
thread_local BlockRunner* tls_runner = nullptr;

class BlockRunner {
 public:
  BlockRunner(const LaunchSpec& spec, LaunchShared& shared) : spec_(spec), shared_(shared) {
    const dim3 b = spec.block;
    n_ = b.x * b.y * b.z;
    fibers_.resize(n_);
    dynamic_.reset(new unsigned char[spec.dynamic_shared]);
    for (unsigned i = 0; i < n_; ++i) {
      ThreadContext& c = fibers_[i].ctx;
      c.thread_idx = uint3{i % b.x, (i / b.x) % b.y, i / (b.x * b.y)};
      c.block_dim = b;
      c.grid_dim = spec.grid;
      c.linear = i;
      c.lane = i % 32;
      c.warp = i / 32;
      c.dynamic_shared = dynamic_.get();
    }
    warps_ = (n_ + 31) / 32;
    live_mask_.resize(warps_);
    waits_.resize(warps_);
  }
  BlockRunner(const BlockRunner&) = delete;
  BlockRunner& operator=(const BlockRunner&) = delete;

  void run(std::uint64_t block) {
    // Race check: a new block's shared memory is new memory, whatever ran on this host thread.
    if (race::kEnabled) {
      race::forget_static_tls();
      dynamic_.reset(new unsigned char[spec_.dynamic_shared]);
      for (auto& f : fibers_) f.ctx.dynamic_shared = dynamic_.get();
      sched_identity_ = race::current();
    }
    const dim3 g = spec_.grid;
    uint3 bidx{static_cast<unsigned>(block % g.x), static_cast<unsigned>((block / g.x) % g.y),
               static_cast<unsigned>(block / (static_cast<std::uint64_t>(g.x) * g.y))};
    for (auto& f : fibers_) {
      f.ctx.block_idx = bidx;
      f.state = FiberState::NotStarted;
      f.stack = nullptr;
      f.asan_fake = nullptr;
    }
    for (unsigned w = 0; w < warps_; ++w) {
      unsigned lanes = (w + 1 == warps_ && n_ % 32 != 0) ? n_ % 32 : 32;
      live_mask_[w] = lanes == 32 ? 0xffffffffu : ((1u << lanes) - 1u);
      waits_[w].clear();
    }
    block_ = block;
    releases_ = 0;
    live_ = n_;
    faulted_ = false;
    ready_.clear();
    head_ = 0;
    for (unsigned i = 0; i < n_; ++i) ready_.push_back(i);
    maybe_shuffle();

    BlockRunner* outer = tls_runner;
    tls_runner = this;
    schedule();
    tls_runner = outer;

    for (auto& f : fibers_) {
      if (f.stack != nullptr) {
        if (!race::kEnabled) tls_stacks.give_back(f.stack, /*abandoned=*/true);
        f.stack = nullptr;
      }
    }
    if (race::kEnabled) retire_identities();
  }

  // ---- called on fibers ----

  void barrier(const char* file, unsigned line) {
    Fiber& f = fibers_[current_];
    f.state = FiberState::AtBarrier;
    f.wait_file = file;
    f.wait_line = line;
    suspend();
  }

  void collective(WarpOp op, unsigned mask, void* payload, WarpCompletion completion, const char* file, unsigned line,
                  void* call_site) {
    Fiber& f = fibers_[current_];
    f.call_site = call_site;
    if (((mask >> f.ctx.lane) & 1u) == 0) {
      fault_fmt(cudaErrorLaunchFailure, "{} at {}:{}: the calling lane {} is not named in its mask {:#010x}",
                warp_op_name(op), site_name(file), line, f.ctx.lane, mask);
    }
    f.state = FiberState::AtWarp;
    f.op = op;
    f.mask = mask;
    f.payload = payload;
    f.completion = completion;
    f.wait_file = file;
    f.wait_line = line;
    const unsigned warp = f.ctx.warp;
    std::vector<WarpWait>& waits = waits_[warp];
    std::size_t w = find_wait(warp, op, mask, completion);
    if (w == waits.size()) waits.push_back(WarpWait{op, mask, completion, 0});
    waits[w].arrived |= 1u << f.ctx.lane;
    if (try_complete(warp, w)) {
      f.state = FiberState::Running;
      return;
    }
    suspend();
  }

  [[noreturn]] void fault(cudaError_t code, const char* message) {
    Fiber& f = fibers_[current_];
    {
      std::lock_guard<std::mutex> lock(shared_.mu);
      if (shared_.result.fault == cudaSuccess) {
        shared_.result.fault = code;
        shared_.result.message =
            fmt::format("block {} thread {}: {}", coords(f.ctx.block_idx), coords(f.ctx.thread_idx), message);
      }
    }
    shared_.faulted.store(true, std::memory_order_relaxed);
    faulted_ = true;
    f.state = FiberState::Exited;
    leave();
  }

 private:
  void maybe_shuffle() {
    if (!spec_.schedule_seed) return;
    std::uint64_t s = *spec_.schedule_seed ^ (block_ * 0xd1b54a32d192ed03ull) ^ (releases_ * 0x8cb92ba72f3d8dd7ull);
    for (std::size_t i = ready_.size() - head_; i > 1; --i) {
      std::size_t j = splitmix(s) % i;
      std::swap(ready_[head_ + i - 1], ready_[head_ + j]);
    }
  }

  void schedule() {
    for (;;) {
      while (head_ < ready_.size()) {
        unsigned i = ready_[head_++];
        resume(i);
        if (faulted_ || shared_.faulted.load(std::memory_order_relaxed)) return;
      }
      ready_.clear();
      head_ = 0;
      if (live_ == 0) return;
      if (!release_barrier()) {
        report_stall();
        return;
      }
    }
  }

  // Every live thread waits at one barrier: release them. Otherwise the block is stuck.
  bool release_barrier() {
    const Fiber* first = nullptr;
    for (const auto& f : fibers_) {
      if (f.state == FiberState::Exited) continue;
      if (f.state != FiberState::AtBarrier) return false;
      if (first == nullptr)
        first = &f;
      else if (!same_site(*first, f))
        return false;
    }
    ++releases_;
    std::size_t first_ready = ready_.size();
    for (unsigned i = 0; i < n_; ++i) {
      if (fibers_[i].state == FiberState::AtBarrier) {
        fibers_[i].state = FiberState::Ready;
        ready_.push_back(i);
      }
    }
    if (race::kEnabled) order_group(ready_.data() + first_ready, ready_.size() - first_ready);
    maybe_shuffle();
    return true;
  }

  void report_stall() {
    // Describe up to a few distinct waits, grouped by site.
    std::string what;
    int groups = 0;
    std::vector<bool> seen(n_, false);
    bool any_barrier = false;
    for (unsigned i = 0; i < n_ && groups < 4; ++i) {
      const Fiber& f = fibers_[i];
      if (seen[i] || f.state == FiberState::Exited) continue;
      unsigned count = 0;
      for (unsigned j = i; j < n_; ++j) {
        const Fiber& g = fibers_[j];
        if (!seen[j] && g.state == f.state && same_site(f, g) && (f.state != FiberState::AtWarp || g.op == f.op)) {
          seen[j] = true;
          ++count;
        }
      }
      if (!what.empty()) what += "; ";
      if (f.state == FiberState::AtBarrier) {
        any_barrier = true;
        what += fmt::format("{} thread(s) from {} wait at __syncthreads ({})", count, coords(f.ctx.thread_idx),
                            site(f.wait_file, f.wait_line));
      } else {
        unsigned base = f.ctx.warp * 32;
        unsigned arrived = 0;
        for (unsigned l = 0; l < 32 && base + l < n_; ++l) {
          const Fiber& g = fibers_[base + l];
          if (g.state == FiberState::AtWarp && g.op == f.op && g.mask == f.mask) arrived |= 1u << l;
        }
        unsigned missing = f.mask & live_mask_[f.ctx.warp] & ~arrived;
        what += fmt::format(
            "{} thread(s) from {} wait at {} ({}) with mask {:#010x}, lanes {:#010x} of warp {} "
            "do not arrive",
            count, coords(f.ctx.thread_idx), warp_op_name(f.op), site(f.wait_file, f.wait_line), f.mask, missing,
            f.ctx.warp);
      }
      ++groups;
    }
    std::string message =
        any_barrier ? "threads diverged around a barrier: " + what : "warp collective cannot complete: " + what;
    {
      std::lock_guard<std::mutex> lock(shared_.mu);
      if (shared_.result.fault == cudaSuccess) {
        shared_.result.fault = cudaErrorLaunchFailure;
        shared_.result.message = fmt::format("block {}: {}", coords(fibers_[0].ctx.block_idx), message);
      }
    }
    shared_.faulted.store(true, std::memory_order_relaxed);
    faulted_ = true;
  }

  // The collective lanes of `warp` wait in with this operation, mask and completion, or the end
  // of the warp's list.
  std::size_t find_wait(unsigned warp, WarpOp op, unsigned mask, WarpCompletion completion) const {
    const std::vector<WarpWait>& waits = waits_[warp];
    std::size_t w = 0;
    while (w < waits.size() && !(waits[w].op == op && waits[w].mask == mask && waits[w].completion == completion)) ++w;
    return w;
  }

  // Completes the collective waits_[warp][w] once every live lane its mask names has arrived in
  // it. A lane waits in one collective at a time, so a named lane missing from `arrived` has not
  // arrived or waits in another (operation, mask or completion differ): either way not yet.
  bool try_complete(unsigned warp, std::size_t w) {
    std::vector<WarpWait>& waits = waits_[warp];
    const WarpWait wait = waits[w];
    unsigned group = wait.mask & live_mask_[warp];
    if ((group & ~wait.arrived) != 0) return false;
    void* payloads[32] = {};
    unsigned base = warp * 32;
    for (unsigned bits = group; bits != 0; bits &= bits - 1) {
      unsigned lane = static_cast<unsigned>(__builtin_ctz(bits));
      payloads[lane] = fibers_[base + lane].payload;
    }
    if (race::kEnabled) {
      unsigned members[32];
      std::size_t count = 0;
      for (unsigned bits = group; bits != 0; bits &= bits - 1)
        members[count++] = base + static_cast<unsigned>(__builtin_ctz(bits));
      order_group(members, count);
    }
    wait.completion(wait.op, group, payloads);
    waits[w] = waits.back();
    waits.pop_back();
    for (unsigned bits = group; bits != 0; bits &= bits - 1) {
      unsigned idx = base + static_cast<unsigned>(__builtin_ctz(bits));
      if (idx == current_ && fibers_[idx].state != FiberState::Exited) continue;
      fibers_[idx].state = FiberState::Ready;
      ready_.push_back(idx);
    }
    return true;
  }

  // An exited lane is no longer waited for: groups that only lacked it may now complete (tried in
  // the order of their lowest waiting lane).
  void complete_after_exit(unsigned warp, unsigned lane) {
    if (waits_[warp].empty()) return;
    unsigned base = warp * 32;
    for (unsigned l = 0; l < 32 && base + l < n_; ++l) {
      const Fiber& g = fibers_[base + l];
      if (g.state != FiberState::AtWarp || ((g.mask >> lane) & 1u) == 0) continue;
      std::size_t w = find_wait(warp, g.op, g.mask, g.completion);
      if (w < waits_[warp].size()) try_complete(warp, w);
    }
  }

  void resume(unsigned i) {
    Fiber& f = fibers_[i];
    current_ = i;
    if (f.state == FiberState::NotStarted) {
      if (race::kEnabled)
        start_identity(f);
      else
        f.stack = tls_stacks.take();
      f.fctx = bctx::make_fcontext(f.stack->bottom + f.stack->size, f.stack->size, &BlockRunner::entry);
    }
    f.state = FiberState::Running;
    tls_current = &f.ctx;
    void* fake = nullptr;
    asan_start_switch(&fake, f.stack->bottom, f.stack->size);
    // Hand-off: the target's context runs from here, ignoring until it has resumed.
    race::switch_to(f.identity);
    race::ignore_begin();
    bctx::transfer_t t = bctx::jump_fcontext(f.fctx, this);
    race::ignore_end();  // opened for this context by the fiber that switched back
    asan_finish_switch(fake, nullptr, nullptr);
    tls_current = nullptr;
    // The fiber may have run further threads after i: current_ is the one it stopped with.
    Fiber& g = fibers_[current_];
    if (g.state == FiberState::Exited) {
      if (!faulted_) {
        if (!race::kEnabled) tls_stacks.give_back(g.stack, /*abandoned=*/false);  // else the context's
        g.stack = nullptr;
      }
    } else {
      g.fctx = t.fctx;
    }
  }

  VASK_NO_ASAN static void entry(bctx::transfer_t t) {
    auto* self = static_cast<BlockRunner*>(t.data);
    asan_finish_switch(nullptr, &self->sched_stack_bottom_, &self->sched_stack_size_);
    self->sched_ = t.fctx;
    self->run_threads();
    self->leave();
  }

  // Runs the current thread, then, as long as the next thread due is one that has not started,
  // that one on the same fiber; returns to the scheduler otherwise.
  __attribute__((noinline)) void run_threads() {
    for (;;) {
      // Race check: the thread's context is current and ignoring (since the hand-off). It
      // starts after what the launch follows; the invoker copies the arguments and runs device
      // code unignored (runtime.h).
      for (const void* after : spec_.start_after) race::acquire(after);
      spec_.invoker(spec_.kernel, spec_.args);
      if (spec_.end_into != nullptr) race::release(spec_.end_into);
      Fiber& f = fibers_[current_];
      f.state = FiberState::Exited;
      --live_;
      live_mask_[f.ctx.warp] &= ~(1u << f.ctx.lane);
      complete_after_exit(f.ctx.warp, f.ctx.lane);
      // (Under the race check every thread runs on its context's own stack: no hand-over.)
      if (race::kEnabled || head_ >= ready_.size() || fibers_[ready_[head_]].state != FiberState::NotStarted ||
          shared_.faulted.load(std::memory_order_relaxed))
        return;
      unsigned next = ready_[head_++];
      Fiber& n = fibers_[next];
      n.stack = f.stack;
      f.stack = nullptr;
      n.state = FiberState::Running;
      current_ = next;
      tls_current = &n.ctx;
    }
  }

  // ---- race check ----

  // Gives a starting thread its context and the context's stack.
  void start_identity(Fiber& f) {
    Identity id = identities().take(n_);
    f.identity = id.context;
    f.stack = id.stack;
    used_identities_.push_back(id);
  }

  // Every member's past happens before every member's future: all release into one fresh
  // synchronisation object, then all acquire it. Members are suspended (or the caller).
  void order_group(const unsigned* members, std::size_t count) {
    void* back = race::current();
    race::reset_sync(&group_cell_);
    for (std::size_t i = 0; i < count; ++i) {
      race::switch_to(fibers_[members[i]].identity);
      race::release(&group_cell_);
    }
    for (std::size_t i = 0; i < count; ++i) {
      race::switch_to(fibers_[members[i]].identity);
      race::acquire(&group_cell_);
    }
    race::switch_to(back);
  }

 public:
  // Makes the accesses that follow count as those of `lane` of the running thread's warp.
  void* enter_lane(unsigned lane) {
    void* back = race::current();
    const Fiber& f = fibers_[current_];
    const Fiber& l = fibers_[f.ctx.warp * 32 + lane];
    race::switch_to(l.identity);
    race::ignore_end();             // the lane waits inside the executor, ignoring
    race::func_entry(l.call_site);  // reports show the lane's device code calling the completion
    return back;
  }
  void leave_lane(void* back) {
    race::func_exit();
    race::ignore_begin();
    race::switch_to(back);
  }

 private:
  // At the end of a block: threads that did not end (the block faulted) end into the launch's
  // end too, since the kernel is over. The contexts of a faulted block still hold frames that
  // never returned and open ignore scopes, so they are neither reused nor destroyed (faults are
  // rare: tests of faults); the others go back to the pool.
  void retire_identities() {
    bool clean = !faulted_;
    for (auto& f : fibers_) {
      if (f.identity == nullptr) continue;
      if (f.state != FiberState::Exited || faulted_) clean = false;
    }
    if (clean) {
      identities().give_back(used_identities_);
    } else {
      void* back = race::current();
      for (auto& f : fibers_) {
        if (f.identity == nullptr) continue;
        race::switch_to(f.identity);
        if (spec_.end_into != nullptr) race::release(spec_.end_into);
      }
      race::switch_to(back);
      used_identities_.clear();
    }
    for (auto& f : fibers_) f.identity = nullptr;
  }

  void suspend() {
    unsigned me = current_;
    asan_start_switch(&fibers_[me].asan_fake, sched_stack_bottom_, sched_stack_size_);
    race::switch_to(sched_identity_);
    race::ignore_begin();  // closed by the scheduler when the jump returns there
    bctx::transfer_t t = bctx::jump_fcontext(sched_, nullptr);
    race::ignore_end();  // opened by the scheduler's hand-off
    asan_finish_switch(fibers_[me].asan_fake, &sched_stack_bottom_, &sched_stack_size_);
    sched_ = t.fctx;
  }

  // Final switch away from a fiber that will not run again.
  [[noreturn]] VASK_NO_ASAN void leave() {
    asan_start_switch(nullptr, sched_stack_bottom_, sched_stack_size_);
    race::ignore_end();  // the thread's context is balanced when it goes back to the pool
    race::switch_to(sched_identity_);
    race::ignore_begin();
    bctx::jump_fcontext(sched_, nullptr);
    __builtin_unreachable();
  }

  const LaunchSpec& spec_;
  LaunchShared& shared_;
  unsigned n_ = 0;
  unsigned warps_ = 0;
  std::vector<Fiber> fibers_;
  std::vector<unsigned> live_mask_;
  // The warp collectives each warp's lanes wait in: one entry per distinct operation, mask and
  // completion (usually one), with the lanes that arrived in it, so that an arrival checks its
  // group's completion with one mask test instead of rescanning the lanes.
  struct WarpWait {
    WarpOp op;
    unsigned mask;
    WarpCompletion completion;
    unsigned arrived;
  };
  std::vector<std::vector<WarpWait>> waits_;
  std::unique_ptr<unsigned char[]> dynamic_;
  std::vector<unsigned> ready_;
  std::size_t head_ = 0;
  unsigned live_ = 0;
  unsigned current_ = 0;
  bool faulted_ = false;
  std::uint64_t block_ = 0;
  std::uint64_t releases_ = 0;
  bctx::fcontext_t sched_ = nullptr;
  void* sched_identity_ = nullptr;
  std::vector<Identity> used_identities_;
  race::Cell group_cell_{};
  const void* sched_stack_bottom_ = nullptr;
  std::size_t sched_stack_size_ = 0;
};

BlockRunner& runner(const char* what) {
  if (tls_runner == nullptr || tls_current == nullptr) outside_kernel(what);
  return *tls_runner;
}

}  // namespace

const char* warp_op_name(WarpOp op) {
  switch (op) {
    case WarpOp::SyncWarp: return "__syncwarp";
    case WarpOp::Shfl: return "__shfl_sync";
    case WarpOp::ShflUp: return "__shfl_up_sync";
    case WarpOp::ShflDown: return "__shfl_down_sync";
    case WarpOp::ShflXor: return "__shfl_xor_sync";
    case WarpOp::Ballot: return "__ballot_sync";
    case WarpOp::Any: return "__any_sync";
    case WarpOp::All: return "__all_sync";
    case WarpOp::WmmaLoad: return "wmma::load_matrix_sync";
    case WarpOp::WmmaStore: return "wmma::store_matrix_sync";
    case WarpOp::WmmaMma: return "wmma::mma_sync";
  }
  return "warp collective";
}

void outside_kernel(const char* what) {
  std::fprintf(stderr, "hostemu: %s used outside a running kernel\n", what);
  std::abort();
}

// Device code enters the executor here; the race check hides the executor's work from
// ThreadSanitizer in the calling thread's context.
void sync_threads(const char* file, unsigned line) {
  [[maybe_unused]] race::IgnoreScope executor;
  runner("__syncthreads").barrier(file, line);
}

void warp_collective(WarpOp op, unsigned mask, void* payload, WarpCompletion completion, const char* file,
                     unsigned line) {
  [[maybe_unused]] race::IgnoreScope executor;
  runner(warp_op_name(op)).collective(op, mask, payload, completion, file, line, __builtin_return_address(0));
}

void kernel_fault(cudaError_t code, const char* message) {
  race::ignore_begin();  // ended when the thread leaves (its context is then retired)
  runner("a device fault").fault(code, message);
}

#if defined(VASK_RACE_CHECK)
LaneAccess::LaneAccess(unsigned lane) : back_(runner("a warp collective").enter_lane(lane)) {}
LaneAccess::~LaneAccess() { runner("a warp collective").leave_lane(back_); }
#endif

void complete_shuffle(WarpOp op, unsigned group, void* const* payloads) {
  std::uint64_t results[32];
  for (unsigned bits = group; bits != 0; bits &= bits - 1) {
    unsigned lane = static_cast<unsigned>(__builtin_ctz(bits));
    const auto* p = static_cast<const ShflPayload*>(payloads[lane]);
    unsigned w = p->width;
    if (w == 0 || w > 32 || (w & (w - 1)) != 0)
      fault_fmt(cudaErrorLaunchFailure, "{}: width {} is not a power of two up to 32", warp_op_name(op), w);
    unsigned seg_start = lane & ~(w - 1);
    unsigned seg_end = seg_start + w - 1;
    int j = static_cast<int>(lane);
    switch (op) {
      case WarpOp::Shfl: j = static_cast<int>(seg_start | (p->operand & (w - 1))); break;
      case WarpOp::ShflUp: j = static_cast<int>(lane) - static_cast<int>(p->operand & 31u); break;
      case WarpOp::ShflDown: j = static_cast<int>(lane + (p->operand & 31u)); break;
      case WarpOp::ShflXor: j = static_cast<int>(lane ^ (p->operand & 31u)); break;
      default: break;
    }
    bool in_range = op == WarpOp::ShflUp ? j >= static_cast<int>(seg_start) : j <= static_cast<int>(seg_end);
    if (!in_range) j = static_cast<int>(lane);
    if (((group >> j) & 1u) == 0) {
      // On the device the value of a lane that does not take part is undefined.
      fault_fmt(cudaErrorLaunchFailure, "{} in lane {} reads lane {}, which does not take part (mask or exited)",
                warp_op_name(op), lane, j);
    }
    results[lane] = static_cast<const ShflPayload*>(payloads[j])->value;
  }
  for (unsigned bits = group; bits != 0; bits &= bits - 1) {
    unsigned lane = static_cast<unsigned>(__builtin_ctz(bits));
    static_cast<ShflPayload*>(payloads[lane])->result = results[lane];
  }
}

void complete_vote(WarpOp op, unsigned group, void* const* payloads) {
  unsigned ballot = 0;
  for (unsigned bits = group; bits != 0; bits &= bits - 1) {
    unsigned lane = static_cast<unsigned>(__builtin_ctz(bits));
    if (static_cast<const VotePayload*>(payloads[lane])->predicate != 0) ballot |= 1u << lane;
  }
  unsigned result = op == WarpOp::Ballot ? ballot : op == WarpOp::Any ? (ballot != 0) : (ballot == group);
  for (unsigned bits = group; bits != 0; bits &= bits - 1) {
    unsigned lane = static_cast<unsigned>(__builtin_ctz(bits));
    static_cast<VotePayload*>(payloads[lane])->result = result;
  }
}

LaunchResult execute_kernel(const LaunchSpec& spec) {
  LaunchShared shared;
  const std::uint64_t blocks = static_cast<std::uint64_t>(spec.grid.x) * spec.grid.y * spec.grid.z;
  // Race check: the launching thread and the host threads that run blocks are ordered through
  // these (oneTBB's own synchronisation is invisible to ThreadSanitizer). Device code never
  // acquires what host threads release here.
  race::Cell host_cells[2]{};
  race::release(&host_cells[0]);
  auto run_range = [&](std::uint64_t begin, std::uint64_t end) {
    race::acquire(&host_cells[0]);
    {
      [[maybe_unused]] race::IgnoreScope executor;
      BlockRunner r(spec, shared);
      for (std::uint64_t b = begin; b < end; ++b) {
        if (shared.faulted.load(std::memory_order_relaxed)) break;
        r.run(b);
      }
    }
    race::release(&host_cells[1]);
  };
  auto run_grid = [&] {
    int workers = tbb::this_task_arena::max_concurrency();
    if (blocks == 1 || workers <= 1) {
      run_range(0, blocks);
    } else {
      std::uint64_t grain = std::max<std::uint64_t>(1, blocks / (static_cast<std::uint64_t>(workers) * 4));
      tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, blocks, grain),
                        [&](const tbb::blocked_range<std::uint64_t>& r) { run_range(r.begin(), r.end()); });
    }
  };
  if (race::kEnabled) {
    // Each host thread running blocks holds up to a block's worth of ThreadSanitizer contexts
    // (most of a megabyte each): the race check runs blocks on two host threads.
    static tbb::task_arena* arena = new tbb::task_arena(2);
    arena->execute(run_grid);
  } else {
    run_grid();
  }
  race::acquire(&host_cells[1]);
  race::reset_sync(&host_cells[0]);
  race::reset_sync(&host_cells[1]);
  return shared.result;
}

}  // namespace vask::hostemu::detail

// Device-side assert: glibc's assert calls __assert_fail. Inside a kernel it records the device
// assert as the launch's sticky error (cudaErrorAssert) after printing the device's message, and
// ends the kernel; anywhere else it behaves as glibc's.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept {
  using namespace vask::hostemu::detail;
  if (tls_runner != nullptr && tls_current != nullptr) {
    const ThreadContext& c = *tls_current;
    char message[1024];
    auto r = fmt::format_to_n(message, sizeof message - 1,
                              "{}:{}: {}: block: [{},{},{}], thread: [{},{},{}] Assertion `{}` failed.", file, line,
                              function, c.block_idx.x, c.block_idx.y, c.block_idx.z, c.thread_idx.x, c.thread_idx.y,
                              c.thread_idx.z, assertion);
    *r.out = '\0';
    std::fprintf(stderr, "%s\n", message);
    kernel_fault(cudaErrorAssert, message);
  }
  using Real = void (*)(const char*, const char*, unsigned int, const char*);
  auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "__assert_fail"));
  if (real != nullptr) real(assertion, file, line, function);
  std::abort();
}
