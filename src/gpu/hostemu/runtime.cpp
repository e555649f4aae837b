// The runtime API subset of the host emulation.
//
// Work completes before each call returns, so every stream is always idle; what remains of
// asynchrony is how errors surface: a kernel fault (or an injected deferred fault) is held back
// until the next synchronising call, after which device faults stay sticky until
// cudaDeviceReset(), as on a GPU.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <sys/mman.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gpu/hostemu/control.h"
#include "gpu/hostemu/executor_impl.h"
#include "gpu/hostemu/race_check.h"
#include "gpu/hostemu/runtime.h"

namespace race = vask::hostemu::detail::race;

// Only the creation flags live in the handle. The stream's ordering state for the race check is
// kept in State::streams_order, keyed by this pointer.
struct CUstream_st {
  unsigned flags;
};
// An event carries two things: a wall-clock time point for cudaEventElapsedTime, and, in
// race-check builds, the tokens that cudaStreamWaitEvent appends to a stream and that
// cudaEventQuery and cudaEventSynchronize make the host acquire.
struct CUevent_st {
  unsigned flags;
  // Set by cudaEventRecord and never cleared. cudaEventElapsedTime refuses to compare an event
  // that was never recorded.
  bool recorded;
  std::chrono::steady_clock::time_point when;
  race::Tokens work;  // race check: the work the event's record follows
};
// Embedded in each Device, so a cudaMemPool_t is the address of that member. pool_device finds the
// owning Device by comparing addresses.
struct CUmemPoolHandle_st {
  int device;
};

namespace vask::hostemu {
namespace {

// 16 << 30 is 17179869184 bytes. It is reported as total memory and is the budget that device_free
// subtracts from.
constexpr std::size_t kDefaultMemory = std::size_t{16} << 30;

// load_config copies these defaults and replaces any field whose environment variable is set.
// sm_count is first replaced by the host's hardware thread count.
struct DeviceConfig {
  std::string name = "vask host emulation";
  int major = 8;
  int minor = 6;
  int sm_count = 1;
  std::size_t memory = kDefaultMemory;
  std::size_t shared_per_block = 48 * 1024;
  std::size_t shared_optin = 99 * 1024;
};

// Per-device accounting and error state. The three byte counters together count against
// config.memory in device_free.
struct Device {
  CUmemPoolHandle_st pool{};
  std::size_t sync_used = 0;    // cudaMalloc allocations
  std::size_t pool_used = 0;    // live stream-ordered allocations
  std::size_t pool_cached = 0;  // freed stream-ordered memory the pool still holds
  std::uint64_t release_threshold = 0;
  // Once set, enter returns it from every call on this device until cudaDeviceReset rebuilds the
  // devices.
  cudaError_t sticky = cudaSuccess;
  // A fault held back until the next synchronising call, which clears it and, for codes in
  // is_sticky_code, moves it into `sticky`. Only the first fault is kept while one is pending.
  cudaError_t pending = cudaSuccess;
};

// Stored in State::allocations under the address handed to the caller. `device` is the calling
// thread's device at allocation time, so release charges the right Device even after
// cudaSetDevice.
struct Allocation {
  std::size_t size;
  int device;
  bool pooled;
  void* mapping;  // large allocations: their own mapping (else null: from malloc)
  std::size_t mapping_size;
};

// Allocations from this size on get their own mapping, reserved without touching a page, and
// ending right below an inaccessible page, so that a model-sized buffer costs nothing until
// written and an overrun past its end faults. Smaller ones come from malloc with their exact
// size, which keeps AddressSanitizer's bounds checks exact.
constexpr std::size_t kMappedAllocation = std::size_t{32} << 20;

// Maps whole pages plus one guard page and places the buffer so that it ends just below the guard.
// With 4096-byte pages and size 33554532: body is 8193 pages = 33558528, the mapping is 33562624,
// and start = (3996/256)*256 = 3840. The buffer then ends at 33558372, which is 156 bytes short of
// the guard page. Returns null, with nothing left mapped, on failure.
void* map_allocation(std::size_t size, void*& mapping, std::size_t& mapping_size) {
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t body = (size + page - 1) / page * page;
  mapping_size = body + page;
  // MAP_NORESERVE asks for no swap reservation, so untouched pages of a large buffer cost no
  // memory.
  void* m = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  auto* base = static_cast<unsigned char*>(m);
  // Makes the page after the body inaccessible. If that fails, the whole mapping is released, so a
  // failed call leaks nothing.
  if (mprotect(base + body, page, PROT_NONE) != 0) {
    munmap(m, mapping_size);
    return nullptr;
  }
  mapping = m;
  std::size_t start = (body - size) / 256 * 256;  // 256-byte aligned, as close to the guard as that allows
  return base + start;
}

// `base` is the pointer given to the caller. For mapped allocations it lies inside the mapping, so
// the Allocation's own mapping and mapping_size must be what is unmapped.
void free_allocation(std::uintptr_t base, const Allocation& a) {
  if (a.mapping != nullptr)
    munmap(a.mapping, a.mapping_size);
  else
    std::free(reinterpret_cast<void*>(base));
}

// An entry can exist with a null invoker when set_kernel_ptx_version runs before register_kernel.
// Every lookup in this file treats such an entry as an unregistered function.
struct KernelInfo {
  KernelInvoker invoker = nullptr;
  unsigned parameters = 0;
  int max_dynamic_shared = -1;  // -1: the device default
  // -1 means unset. cudaFuncSetAttribute accepts -1 to 100, and the value is only reported back by
  // cudaFuncGetAttributes.
  int carveout = -1;
  // 0 means no override, and cudaFuncGetAttributes reports the configured compute capability
  // instead.
  int ptx_override = 0;
};

// A pending test injection: the `remaining`-th call to `function` reports `code` (now or deferred)
// or, when `corrupt` is set, succeeds with a corrupted copy.
struct Injection {
  std::string function;
  // Counted down by take_injection on each call to the matching function. inject_fault and
  // inject_corruption turn a request of 0 into 1.
  std::uint64_t remaining;  // calls until it fires (1 = the next call)
  cudaError_t code;
  FaultTiming timing;
  bool corrupt = false;  // a silent wrong result instead of an error code
};

// All runtime state lives here, guarded by `mu`. The kernel registry is kept apart under
// g_kernels_mu.
struct State {
  std::mutex mu;
  // Set even when load_config fails, so the init error persists until cudaDeviceReset clears the
  // flag and reloads.
  bool initialized = false;
  cudaError_t init_error = cudaSuccess;
  DeviceConfig config;
  int device_count = 1;
  // The schedule seed from the environment. cudaLaunchKernel uses it only when set_schedule_seed
  // has not supplied a value.
  std::optional<std::uint64_t> env_seed;
  std::optional<std::uint64_t> api_seed;
  // Mirrors api_seed.has_value(). Passing nullopt to set_schedule_seed therefore returns launches
  // to the environment seed.
  bool api_seed_set = false;
  std::vector<Device> devices;
  // Ordered by base address, so upper_bound followed by one step back finds the only allocation
  // that could contain a given address.
  std::map<std::uintptr_t, Allocation> allocations;
  std::map<std::uintptr_t, std::size_t> host_allocations;  // page-locked host memory: base, size
  // The set of created streams, used to validate handles. The three built-in handles are accepted
  // separately by valid_stream.
  std::set<cudaStream_t> streams;
  std::set<cudaEvent_t> events;
  std::vector<Injection> injections;
  std::string last_fault;
  // Race check: the order of work on each stream (legacy default stream, created streams, the
  // per-thread default stream of each host thread).
  struct StreamOrder {
    race::Tokens tail;      // the work that work issued next follows
    bool blocking = true;   // synchronises with the legacy default stream
    void* agent = nullptr;  // ThreadSanitizer context of the stream's copies, memsets and frees
  };
  // The legacy default stream's order. It is reset in place, not erased, by forget_stream_orders.
  StreamOrder legacy;
  // An entry is made on creation in race builds, or on demand by order_of, and is erased with its
  // fiber in cudaStreamDestroy.
  std::map<cudaStream_t, StreamOrder> streams_order;
  // cudaStreamPerThread resolves to a different order for each calling host thread.
  std::map<std::thread::id, StreamOrder> per_thread_order;
};

// Allocated once and never freed, so calls made during static destruction still find a live State.
State& state() {
  static State* s = new State();  // never destroyed: usable from static destructors too
  return *s;
}

// Lets take_injection return at once when nothing is armed. It is stored under s.mu, so relaxed
// ordering is enough for its readers, which also hold s.mu.
std::atomic<bool> g_injections_armed{false};

// Kernel registry, separate from the state lock: launches look kernels up on every call.
std::shared_mutex g_kernels_mu;
// Leaked like State, so registration from static constructors and lookups from static destructors
// find it alive. Callers must hold g_kernels_mu.
std::unordered_map<const void*, KernelInfo>& kernels() {
  static auto* k = new std::unordered_map<const void*, KernelInfo>();
  return *k;
}

// The current device of each host thread, starting at 0. It is changed only by cudaSetDevice and
// by cudaDeviceReset when the device count shrinks.
thread_local int tls_device = 0;
// The per-thread error that finish records and that cudaGetLastError returns and clears.
thread_local cudaError_t tls_last_error = cudaSuccess;

// Compares as int, so the listed values match even if the enum does not name them. A pending fault
// with one of these codes becomes sticky when reported and stops further kernel runs while it
// waits. Any other pending code is reported once and then cleared.
bool is_sticky_code(cudaError_t e) {
  switch (static_cast<int>(e)) {
    case 700:
    case 702:
    case 710:
    case 714:
    case 715:
    case 716:
    case 717:
    case 718:
    case 719:
    case 720: return true;
    default: return false;
  }
}

// Accepts only unsigned decimal digits: no sign, no whitespace, no empty string. The overflow test
// checks v*10+d ≤ UINT64_MAX before computing it. For example, "18446744073709551615" is accepted,
// while "...616" fails at its last digit because v=1844674407370955161 exceeds (MAX-6)/10 =
// 1844674407370955160.
bool parse_u64(const char* text, std::uint64_t& out) {
  if (text == nullptr || *text == '\0') return false;
  std::uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    std::uint64_t d = static_cast<std::uint64_t>(*p - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Reads the configuration from the environment; false (after one message) on a malformed value.
bool load_config(State& s) {
  // The configuration is built in a local copy. It reaches `s` only when every variable is valid,
  // so a failure leaves the previous devices untouched.
  DeviceConfig c;
  unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency may report 0 when unknown, hence the floor of 1.
  c.sm_count = hw == 0 ? 1 : static_cast<int>(hw);
  int count = 1;
  bool ok = true;
  auto bad = [&](const char* var, const char* value) {
    std::fprintf(stderr, "hostemu: %s has an invalid value '%s'\n", var, value);
    ok = false;
  };
  // An unset variable keeps the default. A value that does not parse or lies outside [min, max]
  // prints one message and marks the load failed; `return bad(...)` simply returns void.
  auto number = [&](const char* var, std::uint64_t min, std::uint64_t max, auto assign) {
    const char* v = std::getenv(var);
    if (v == nullptr) return;
    std::uint64_t x = 0;
    if (!parse_u64(v, x) || x < min || x > max) return bad(var, v);
    assign(x);
  };
  // A count of 0 is accepted. Every call going through enter then reports cudaErrorNoDevice.
  number("VASK_HOSTEMU_DEVICE_COUNT", 0, 64, [&](std::uint64_t x) { count = static_cast<int>(x); });
  // The name must be 1 to 255 characters. cudaGetDeviceProperties still truncates it to the size
  // of the name field.
  if (const char* v = std::getenv("VASK_HOSTEMU_DEVICE_NAME")) {
    if (std::strlen(v) == 0 || std::strlen(v) > 255)
      bad("VASK_HOSTEMU_DEVICE_NAME", v);
    else
      c.name = v;
  }
  // Expects "major.minor". "8.6" gives 8 and 6. "8" (no dot), ".6" (empty major), "0.6" and "8.10"
  // (minor above 9) are all rejected.
  if (const char* v = std::getenv("VASK_HOSTEMU_COMPUTE_CAPABILITY")) {
    const char* dot = std::strchr(v, '.');
    std::uint64_t major = 0, minor = 0;
    if (dot == nullptr || !parse_u64(std::string(v, dot).c_str(), major) || !parse_u64(dot + 1, minor) || major < 1 ||
        major > 99 || minor > 9)
      bad("VASK_HOSTEMU_COMPUTE_CAPABILITY", v);
    else
      c.major = static_cast<int>(major), c.minor = static_cast<int>(minor);
  }
  number("VASK_HOSTEMU_SM_COUNT", 1, 100000, [&](std::uint64_t x) { c.sm_count = static_cast<int>(x); });
  // Up to 1 << 46 bytes (64 TiB). Nothing is reserved up front; this is only the accounting limit.
  number("VASK_HOSTEMU_MEMORY_BYTES", 0, std::uint64_t{1} << 46, [&](std::uint64_t x) { c.memory = x; });
  number("VASK_HOSTEMU_SHARED_PER_BLOCK", 0, 1u << 24, [&](std::uint64_t x) { c.shared_per_block = x; });
  number("VASK_HOSTEMU_SHARED_OPTIN", 0, 1u << 24, [&](std::uint64_t x) { c.shared_optin = x; });
  std::optional<std::uint64_t> seed;
  // Any 64-bit value is a valid seed, 0 included.
  number("VASK_HOSTEMU_SCHEDULE_SEED", 0, UINT64_MAX, [&](std::uint64_t x) { seed = x; });
  // Checked only when the individual values parsed, so a bad value produces one message, not two.
  if (ok && c.shared_optin < c.shared_per_block) {
    std::fprintf(stderr, "hostemu: VASK_HOSTEMU_SHARED_OPTIN is below VASK_HOSTEMU_SHARED_PER_BLOCK\n");
    ok = false;
  }
  if (!ok) return false;
  s.config = c;
  s.device_count = count;
  s.env_seed = seed;
  // Recreates every device with zeroed accounting and errors, and numbers each pool with its
  // device index.
  s.devices.assign(static_cast<std::size_t>(count), Device{});
  for (int i = 0; i < count; ++i) s.devices[static_cast<std::size_t>(i)].pool.device = i;
  return true;
}

// Declared ahead because release_everything, above their definitions, needs both.
void host_waits_for_device(State& s);
void forget_stream_orders(State& s);

// The order matters. The host first acquires every stream's tail, so the frees below come after
// all device work in the race check. Only then are the stream fibers dropped, and memory, streams
// and events freed. Handles the program still holds become dangling.
void release_everything(State& s) {
  host_waits_for_device(s);
  forget_stream_orders(s);
  for (auto& [base, a] : s.allocations) free_allocation(base, a);
  s.allocations.clear();
  for (auto& [p, size] : s.host_allocations) std::free(reinterpret_cast<void*>(p));
  s.host_allocations.clear();
  for (cudaStream_t st : s.streams) delete st;
  s.streams.clear();
  for (cudaEvent_t ev : s.events) delete ev;
  s.events.clear();
  s.last_fault.clear();
}

// Runs load_config once per initialisation cycle. cudaDeviceReset clears `initialized` to force a
// reload.
void ensure_init(State& s) {
  if (s.initialized) return;
  s.initialized = true;
  s.init_error = load_config(s) ? cudaSuccess : cudaErrorInitializationError;
}

// Records the result of a call as the thread's last error.
cudaError_t finish(cudaError_t e) {
  // cudaErrorNotReady is a status, not a failure, so it does not overwrite the last error. A
  // success also leaves an earlier error in place.
  if (e != cudaSuccess && e != cudaErrorNotReady) tls_last_error = e;
  return e;
}

// Takes and returns the nth-call injection for `function` if this call is it.
std::optional<Injection> take_injection(State& s, const char* function) {
  // Every injection registered for this function counts down on each call. One that reaches zero
  // leaves the list, and the first of those is the one returned.
  if (!g_injections_armed.load(std::memory_order_relaxed)) return std::nullopt;
  std::optional<Injection> fired;
  std::vector<Injection> keep;
  for (Injection& inj : s.injections) {
    if (inj.function == function && --inj.remaining == 0) {
      if (!fired.has_value()) fired.emplace(std::move(inj));
    } else {
      keep.push_back(std::move(inj));
    }
  }
  s.injections = std::move(keep);
  // Disarms once the list empties, so later calls skip the scan.
  if (s.injections.empty()) g_injections_armed.store(false, std::memory_order_relaxed);
  return fired;
}

// The common start of every call that acts on the current device: initialisation, device
// presence, sticky errors, held-back errors at synchronising calls, and fault injection.
// Returns cudaSuccess when the call may proceed. `deferred` is set when an injected fault is to
// be reported later; the call then does its work.
struct Entry {
  // cudaSuccess means the caller may go on.
  cudaError_t error = cudaSuccess;
  // Set when an injected fault was parked in `pending`. The call still does its work, except that
  // cudaLaunchKernel skips the run.
  bool deferred_fault = false;
  bool corrupt_result = false;
  // Points into s.devices. It stays valid while s.mu is held, since only load_config reassigns the
  // vector.
  Device* device = nullptr;
};

// Checks run in a fixed order: initialisation, device presence, the thread's device index, sticky
// error, pending error (synchronising calls only), then injection. For example, a kernel fault
// leaves its code pending. The launch and later asynchronous calls still succeed, the next
// cudaMemcpy returns the code, and if the code is sticky every call after that returns it too.
Entry enter(State& s, const char* function, bool synchronising) {
  Entry r;
  ensure_init(s);
  if (s.init_error != cudaSuccess) {
    r.error = s.init_error;
    return r;
  }
  if (s.device_count == 0) {
    r.error = cudaErrorNoDevice;
    return r;
  }
  if (tls_device < 0 || tls_device >= s.device_count) {
    r.error = cudaErrorInvalidDevice;
    return r;
  }
  Device& d = s.devices[static_cast<std::size_t>(tls_device)];
  r.device = &d;
  if (d.sticky != cudaSuccess) {
    r.error = d.sticky;
    return r;
  }
  // Reporting consumes the pending fault, so exactly one synchronising call reports a non-sticky
  // fault.
  if (synchronising && d.pending != cudaSuccess) {
    cudaError_t e = d.pending;
    d.pending = cudaSuccess;
    if (is_sticky_code(e)) d.sticky = e;
    r.error = e;
    return r;
  }
  // A corruption injection returns success with the flag set. Only copy acts on that flag; other
  // callers ignore it.
  if (auto inj = take_injection(s, function)) {
    if (inj->corrupt) {
      r.corrupt_result = true;
      return r;
    }
    // An immediate fault fails this call without doing its work.
    if (inj->timing == FaultTiming::Immediate) {
      r.error = inj->code;
      return r;
    }
    // A deferred fault keeps an earlier pending fault if there is one, so the first fault is the
    // one reported.
    if (d.pending == cudaSuccess) d.pending = inj->code;
    r.deferred_fault = true;
  }
  return r;
}

// The null, legacy and per-thread handles are valid without being created. Any other handle must
// be in the set of created streams.
bool valid_stream(const State& s, cudaStream_t st) {
  return st == nullptr || st == cudaStreamLegacy || st == cudaStreamPerThread || s.streams.count(st) != 0;
}

// ---------------------------------------------------------------------------------------------
// Race check: the happens-before CUDA gives host and device work. Work on a stream follows the
// host's issue of it, the stream's earlier work, the events the stream was made to wait for,
// and (legacy default stream against blocking streams) the implicit synchronisation of the
// legacy default stream. The host is ordered after device work only by the calls that wait for
// it. Work is represented by tokens: a kernel's threads, or the stream's own ThreadSanitizer
// context for copies, memsets and frees, acquire what the work follows and release into its
// token. In other builds all of this does nothing.

State::StreamOrder& order_of(State& s, cudaStream_t st) {
  // Resolves a handle to its ordering record. operator[] creates an empty record for a handle seen
  // for the first time.
  if (st == nullptr || st == cudaStreamLegacy) return s.legacy;
  if (st == cudaStreamPerThread) return s.per_thread_order[std::this_thread::get_id()];
  return s.streams_order[st];
}

// Duplicates are kept. Acquiring the same token twice orders nothing more.
void append(race::Tokens& to, const race::Tokens& from) { to.insert(to.end(), from.begin(), from.end()); }

// What work issued on `st` now follows.
race::Tokens preceding_work(State& s, cudaStream_t st) {
  State::StreamOrder& o = order_of(s, st);
  race::Tokens after = o.tail;
  if (&o == &s.legacy) {
    for (auto& [handle, other] : s.streams_order)
      if (other.blocking) append(after, other.tail);
    for (auto& [thread, other] : s.per_thread_order) append(after, other.tail);
  } else if (o.blocking) {
    append(after, s.legacy.tail);
  }
  return after;
}

// The race-check view of one piece of stream work. Both members stay empty when the race check is
// off.
struct DeviceWork {
  race::Tokens after;  // what it follows, the host's issue included
  race::Token done;    // released when it ends
};

// Issues work on `st`: later work on the stream follows it.
DeviceWork issue(State& s, cudaStream_t st) {
  DeviceWork w;
  if (!race::kEnabled) return w;
  w.after = preceding_work(s, st);
  w.done = race::new_token();
  order_of(s, st).tail = {w.done};
  // A fresh token released by the host here, so the host's state at issue time reaches the device
  // work that acquires it.
  race::Token issued = race::new_token();
  w.after.push_back(issued);
  race::release(issued.get());  // last: the host's bookkeeping above comes before it
  return w;
}

// Runs device-side memory traffic (copy, memset, free) of `w` in the stream's context. Only the
// traffic itself is checked: the bookkeeping around it, on the host's stack, is ignored.
template <class F>
void on_device(State& s, cudaStream_t st, const DeviceWork& w, F&& traffic) {
  // Without the race check the traffic runs directly on the host context.
  if (!race::kEnabled) {
    traffic();
    return;
  }
  State::StreamOrder& o = order_of(s, st);
  // Each stream order gets one fiber, created on first use and reused. It is destroyed with the
  // stream or in forget_stream_orders.
  if (o.agent == nullptr) o.agent = race::create_fiber();
  // Saved so the host context resumes after the switch. The switches themselves carry no
  // synchronisation.
  void* host = race::current();
  race::switch_to(o.agent);
  // The acquires and the bookkeeping run ignored. The traffic functions lift the ignore around the
  // memory operation itself.
  race::ignore_begin();
  for (const race::Token& t : w.after) race::acquire(t.get());
  traffic();
  // Released after the traffic, so anything that later acquires the stream's tail is ordered after
  // these accesses.
  race::release(w.done.get());
  race::ignore_end();
  race::switch_to(host);
}

// Device-side traffic, called by on_device's callers with plain values (not read from the host's
// stack while checked).
void device_copy(void* dst, const void* src, std::size_t n) {
  // Expects to be called with ignoring on, as inside on_device, so only the memmove's own accesses
  // are checked. memmove also copes with overlapping ranges.
  race::ignore_end();
  std::memmove(dst, src, n);
  race::ignore_begin();
}
// Same pattern as device_copy, so only the memset's writes are checked.
void device_set(void* dst, int value, std::size_t n) {
  race::ignore_end();
  std::memset(dst, value, n);
  race::ignore_begin();
}

// Acquiring a token orders the host after everything released into it, which is what a wait for
// that work means to the race check.
void host_waits(const race::Tokens& work) {
  for (const race::Token& t : work) race::acquire(t.get());
}

// Orders the host after the latest work of every stream. It is used by device-wide waits,
// cudaFree, cudaFreeHost and reset.
void host_waits_for_device(State& s) {
  if (!race::kEnabled) return;
  host_waits(s.legacy.tail);
  for (auto& [handle, o] : s.streams_order) host_waits(o.tail);
  for (auto& [thread, o] : s.per_thread_order) host_waits(o.tail);
}

// Destroys each stream fiber and empties every order. The legacy record is reset in place because
// it is a member, not a map entry.
void forget_stream_orders(State& s) {
  auto drop = [](State::StreamOrder& o) {
    if (o.agent != nullptr) race::destroy_fiber(o.agent);
    o = State::StreamOrder{};
  };
  drop(s.legacy);
  for (auto& [handle, o] : s.streams_order) drop(o);
  for (auto& [thread, o] : s.per_thread_order) drop(o);
  s.streams_order.clear();
  s.per_thread_order.clear();
}

// upper_bound gives the first base above addr, and the element before it is the last base at or
// below addr. With base 0x1000 and size 0x100, address 0x10ff is inside and 0x1100 is not. A
// size-0 record contains nothing.
bool page_locked(const State& s, const void* p) {
  auto addr = reinterpret_cast<std::uintptr_t>(p);
  auto it = s.host_allocations.upper_bound(addr);
  if (it == s.host_allocations.begin()) return false;
  --it;
  return addr < it->first + it->second;
}

// Counts cached pool memory as used, and clamps at 0 instead of wrapping when usage exceeds the
// configured total.
std::size_t device_free(const State& s, const Device& d) {
  std::size_t used = d.sync_used + d.pool_used + d.pool_cached;
  return used >= s.config.memory ? 0 : s.config.memory - used;
}

// At synchronisation the default pool returns cached memory above its release threshold.
void trim_pool(Device& d) {
  std::uint64_t keep = d.release_threshold > d.pool_used ? d.release_threshold - d.pool_used : 0;
  if (d.pool_cached > keep) d.pool_cached = static_cast<std::size_t>(keep);
}

// The live device allocation that holds [p, p + n), if any.
bool in_device_allocation(const State& s, const void* p, std::size_t n) {
  auto addr = reinterpret_cast<std::uintptr_t>(p);
  auto it = s.allocations.upper_bound(addr);
  if (it == s.allocations.begin()) return false;
  --it;
  if (addr + n < addr) return false;
  return addr + n <= it->first + it->second.size;
}

// A size of 0 succeeds with a null pointer and no accounting. Every failure returns before any
// counter changes.
cudaError_t allocate(State& s, Device& d, void** ptr, std::size_t size, bool pooled) {
  if (ptr == nullptr) return cudaErrorInvalidValue;
  if (size == 0) {
    *ptr = nullptr;
    return cudaSuccess;
  }
  std::size_t from_cache = 0;
  // Stream-ordered allocations reuse cached bytes first, and only the rest must fit. With size 64
  // MiB and 48 MiB cached, 16 MiB must be free.
  if (pooled) {
    from_cache = std::min(size, d.pool_cached);
    if (size - from_cache > device_free(s, d)) return cudaErrorMemoryAllocation;
  } else if (size > device_free(s, d)) {
    return cudaErrorMemoryAllocation;
  }
  // Host memory stands for device memory.
  void* p = nullptr;
  void* mapping = nullptr;
  std::size_t mapping_size = 0;
  if (size >= kMappedAllocation) {
    p = map_allocation(size, mapping, mapping_size);
    if (p == nullptr) return cudaErrorMemoryAllocation;
  } else if (posix_memalign(&p, 256, size) != 0 || p == nullptr) {
    return cudaErrorMemoryAllocation;
  }
  // Cached bytes move to used. The new host block is fresh memory either way; only the accounting
  // is shared.
  if (pooled) {
    d.pool_cached -= from_cache;
    d.pool_used += size;
  } else {
    d.sync_used += size;
  }
  // Recorded under the returned address, which release and in_device_allocation look up.
  s.allocations.emplace(reinterpret_cast<std::uintptr_t>(p),
                        Allocation{size, tls_device, pooled, mapping, mapping_size});
  *ptr = p;
  return cudaSuccess;
}

// Frees a device allocation: at once after waiting for the device (cudaFree), or as work on
// `stream` (cudaFreeAsync).
cudaError_t release(State& s, void* ptr, std::optional<cudaStream_t> stream = std::nullopt) {
  // Only the exact address given by allocate is found. An interior pointer or a second free
  // returns cudaErrorInvalidValue.
  if (ptr == nullptr) return cudaSuccess;
  auto it = s.allocations.find(reinterpret_cast<std::uintptr_t>(ptr));
  if (it == s.allocations.end()) return cudaErrorInvalidValue;
  Device& owner = s.devices[static_cast<std::size_t>(it->second.device)];
  // Pooled bytes stay reserved as cache until trim_pool runs at a synchronising call.
  if (it->second.pooled) {
    owner.pool_used -= it->second.size;
    owner.pool_cached += it->second.size;
  } else {
    owner.sync_used -= it->second.size;
  }
  std::uintptr_t base = it->first;
  // Copied out because the map entry is erased before the memory is freed.
  Allocation a = it->second;
  s.allocations.erase(it);
  // cudaFreeAsync frees as stream work on the stream's fiber, with checking lifted so the race
  // check sees the free after the stream's earlier work. cudaFree instead orders the host after
  // all device work first.
  if (stream.has_value()) {
    DeviceWork w = issue(s, *stream);
    on_device(s, *stream, w, [base, a] {
      race::ignore_end();
      free_allocation(base, a);
      race::ignore_begin();
    });
  } else {
    host_waits_for_device(s);
    free_allocation(base, a);
  }
  return cudaSuccess;
}

// A copy as work on `stream`. `blocking` is cudaMemcpy (rather than cudaMemcpyAsync): the host
// then waits for it unless it is device to device. cudaMemcpyAsync makes the host wait when the
// host side is pageable memory, as the runtime does (it stages through page-locked memory).
// `corrupt`: an injected corruption flips the lowest bit of the first byte written.
cudaError_t copy(State& s, void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, cudaStream_t stream,
                 bool blocking, bool corrupt) {
  // The range test relies on the enum placing HostToHost first and Default last.
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return cudaErrorInvalidMemcpyDirection;
  if (count == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return cudaErrorInvalidValue;
  bool dst_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
  bool src_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
  // Explicit device sides must lie in one live device allocation. cudaMemcpyDefault skips these
  // checks and decides each side by lookup instead; with it, a pointer outside any allocation
  // counts as host memory.
  if (dst_device && !in_device_allocation(s, dst, count)) return cudaErrorInvalidValue;
  if (src_device && !in_device_allocation(s, src, count)) return cudaErrorInvalidValue;
  if (kind == cudaMemcpyDefault) {
    dst_device = in_device_allocation(s, dst, count);
    src_device = in_device_allocation(s, src, count);
  }
  // Even host-to-host copies are issued on the stream, so they are ordered after its earlier work.
  DeviceWork w = issue(s, stream);
  on_device(s, stream, w, [dst, src, count, corrupt] {
    device_copy(dst, src, count);
    // Flips bit 0 of the first destination byte after the copy, so the bytes written differ from
    // the source.
    if (corrupt) *static_cast<unsigned char*>(dst) ^= 1u;
  });
  // Device-to-device copies never make the host wait. cudaMemcpy waits otherwise. cudaMemcpyAsync
  // waits only when its host side is not page-locked memory; for host-to-host copies that side is
  // the destination.
  bool host_waits_now;
  if (dst_device && src_device)
    host_waits_now = false;
  else if (blocking)
    host_waits_now = true;
  else
    host_waits_now = !page_locked(s, dst_device ? src : dst);
  // Orders the host after this copy only, not after other streams.
  if (host_waits_now && race::kEnabled) host_waits({w.done});
  return cudaSuccess;
}

// A memset as work on `stream` (cudaMemset too: it does not make the host wait).
cudaError_t set_memory(State& s, void* ptr, int value, std::size_t count, cudaStream_t stream) {
  // A count of 0 succeeds even with a null pointer. memset stores the low byte, so 0x1ff writes
  // 0xff; the mask makes that explicit.
  if (count == 0) return cudaSuccess;
  if (ptr == nullptr || !in_device_allocation(s, ptr, count)) return cudaErrorInvalidValue;
  DeviceWork w = issue(s, stream);
  on_device(s, stream, w, [ptr, value, count] { device_set(ptr, value & 0xff, count); });
  return cudaSuccess;
}

// Callers must hold g_kernels_mu, shared to read or exclusive to write. The returned pointer is
// valid only while the lock is held.
KernelInfo* find_kernel(const void* func) {
  auto& k = kernels();
  auto it = k.find(func);
  return it == k.end() ? nullptr : &it->second;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registry and test controls.

void register_kernel(const void* kernel, KernelInvoker invoker, unsigned parameters) {
  {
    // Fast path: a repeat registration returns under the shared lock. Otherwise the exclusive lock
    // fills the entry, which may already hold a PTX override set earlier and keeps it.
    std::shared_lock lock(g_kernels_mu);
    auto& k = kernels();
    auto it = k.find(kernel);
    if (it != k.end() && it->second.invoker != nullptr) return;
  }
  std::unique_lock lock(g_kernels_mu);
  KernelInfo& info = kernels()[kernel];
  info.invoker = invoker;
  info.parameters = parameters;
}

void inject_fault(std::string_view function, unsigned nth_call, cudaError_t code, FaultTiming timing) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // 0 and 1 both mean the next matching call.
  if (nth_call == 0) nth_call = 1;
  // Arming happens under s.mu, so a call that is inside enter sees either the whole injection or
  // none of it.
  s.injections.push_back(Injection{std::string(function), nth_call, code, timing});
  g_injections_armed.store(true, std::memory_order_relaxed);
}

void inject_corruption(std::string_view function, unsigned nth_call) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (nth_call == 0) nth_call = 1;
  // The code and timing here are never used: enter handles `corrupt` before it reads them.
  s.injections.push_back(Injection{std::string(function), nth_call, cudaSuccess, FaultTiming::Immediate, true});
  g_injections_armed.store(true, std::memory_order_relaxed);
}

// Drops every pending injection, deferred ones not yet fired included. A fault already parked in
// `pending` stays there.
void clear_injected_faults() {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.injections.clear();
  g_injections_armed.store(false, std::memory_order_relaxed);
}

void set_kernel_ptx_version(const void* kernel, int ptx_version) {
  // Creates a registry entry if the kernel is not registered yet. cudaDeviceReset clears the
  // override.
  std::unique_lock lock(g_kernels_mu);
  kernels()[kernel].ptx_override = ptx_version;
}

void set_schedule_seed(std::optional<std::uint64_t> seed) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Read by cudaLaunchKernel at validation time, so a new seed applies to launches that start
  // afterwards.
  s.api_seed = seed;
  s.api_seed_set = seed.has_value();
}

// The message of the last faulting launch. Cleared by cudaDeviceReset through release_everything.
std::string last_kernel_fault() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.last_fault;
}

// Counts created streams and events not yet destroyed. The built-in stream handles are not
// counted.
LiveHandleCounts live_handle_counts() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return LiveHandleCounts{s.streams.size(), s.events.size()};
}

// `valid` is the caller's verdict on the symbol. A count of 0 succeeds without checking pointers.
// The copy runs like cudaMemcpy on the legacy stream and is not synchronising, so it does not
// report held-back faults.
cudaError_t copy_symbol(const char* api, void* dst, const void* src, size_t count, bool valid) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, api, false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (!valid || (count > 0 && (dst == nullptr || src == nullptr))) return finish(cudaErrorInvalidValue);
  if (count > 0) {
    // Like cudaMemcpy on the legacy default stream; the host waits for it.
    DeviceWork w = issue(s, nullptr);
    on_device(s, nullptr, w, [dst, src, count] { device_copy(dst, src, count); });
    if (race::kEnabled) host_waits({w.done});
  }
  return cudaSuccess;
}

}  // namespace vask::hostemu

using namespace vask::hostemu;

// ---------------------------------------------------------------------------------------------
// Errors. The strings are literals: stable pointers, usable before main().

const char* cudaGetErrorString(cudaError_t error) {
  // Codes without a case fall through to the generic message below, so any integer value is
  // accepted.
  switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInitializationError: return "initialization error";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidSymbol: return "invalid device symbol";
    case cudaErrorInvalidDevicePointer: return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case cudaErrorInvalidDeviceFunction: return "invalid device function";
    case cudaErrorNoDevice: return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorInvalidResourceHandle: return "invalid resource handle";
    case cudaErrorNotReady: return "device not ready";
    case cudaErrorIllegalAddress: return "an illegal memory access was encountered";
    case cudaErrorLaunchOutOfResources: return "too many resources requested for launch";
    case cudaErrorLaunchTimeout: return "the launch timed out and was terminated";
    case cudaErrorAssert: return "device-side assert triggered";
    case cudaErrorIllegalInstruction: return "an illegal instruction was encountered";
    case cudaErrorMisalignedAddress: return "misaligned address";
    case cudaErrorLaunchFailure: return "unspecified launch failure";
    case cudaErrorNotSupported: return "operation not supported";
    case cudaErrorUnknown: return "unknown error";
  }
  return "unrecognized error code";
}

const char* cudaGetErrorName(cudaError_t error) {
  switch (error) {
    case cudaSuccess: return "cudaSuccess";
    case cudaErrorInvalidValue: return "cudaErrorInvalidValue";
    case cudaErrorMemoryAllocation: return "cudaErrorMemoryAllocation";
    case cudaErrorInitializationError: return "cudaErrorInitializationError";
    case cudaErrorInvalidConfiguration: return "cudaErrorInvalidConfiguration";
    case cudaErrorInvalidSymbol: return "cudaErrorInvalidSymbol";
    case cudaErrorInvalidDevicePointer: return "cudaErrorInvalidDevicePointer";
    case cudaErrorInvalidMemcpyDirection: return "cudaErrorInvalidMemcpyDirection";
    case cudaErrorInvalidDeviceFunction: return "cudaErrorInvalidDeviceFunction";
    case cudaErrorNoDevice: return "cudaErrorNoDevice";
    case cudaErrorInvalidDevice: return "cudaErrorInvalidDevice";
    case cudaErrorInvalidResourceHandle: return "cudaErrorInvalidResourceHandle";
    case cudaErrorNotReady: return "cudaErrorNotReady";
    case cudaErrorIllegalAddress: return "cudaErrorIllegalAddress";
    case cudaErrorLaunchOutOfResources: return "cudaErrorLaunchOutOfResources";
    case cudaErrorLaunchTimeout: return "cudaErrorLaunchTimeout";
    case cudaErrorAssert: return "cudaErrorAssert";
    case cudaErrorIllegalInstruction: return "cudaErrorIllegalInstruction";
    case cudaErrorMisalignedAddress: return "cudaErrorMisalignedAddress";
    case cudaErrorLaunchFailure: return "cudaErrorLaunchFailure";
    case cudaErrorNotSupported: return "cudaErrorNotSupported";
    case cudaErrorUnknown: return "cudaErrorUnknown";
  }
  return "unrecognized error code";
}

// A sticky fault is returned without being cleared, and it hides the thread's own last error.
// Otherwise the thread's error is returned and reset to success.
cudaError_t cudaGetLastError() {
  State& s = state();
  std::lock_guard lock(s.mu);
  ensure_init(s);
  if (s.init_error == cudaSuccess && tls_device >= 0 && tls_device < s.device_count) {
    cudaError_t sticky = s.devices[static_cast<std::size_t>(tls_device)].sticky;
    if (sticky != cudaSuccess) return sticky;
  }
  cudaError_t e = tls_last_error;
  tls_last_error = cudaSuccess;
  return e;
}

// Same as cudaGetLastError but leaves the thread's error in place.
cudaError_t cudaPeekAtLastError() {
  State& s = state();
  std::lock_guard lock(s.mu);
  ensure_init(s);
  if (s.init_error == cudaSuccess && tls_device >= 0 && tls_device < s.device_count) {
    cudaError_t sticky = s.devices[static_cast<std::size_t>(tls_device)].sticky;
    if (sticky != cudaSuccess) return sticky;
  }
  return tls_last_error;
}

// ---------------------------------------------------------------------------------------------
// Devices.

cudaError_t cudaGetDeviceCount(int* count) {
  // Does not go through enter, so it works on a device with a sticky fault and never reports a
  // pending one.
  State& s = state();
  std::lock_guard lock(s.mu);
  ensure_init(s);
  if (count == nullptr) return finish(cudaErrorInvalidValue);
  // Only an immediate injection affects this call. A deferred or corruption injection is consumed
  // here without effect.
  if (auto inj = take_injection(s, "cudaGetDeviceCount"); inj && inj->timing == FaultTiming::Immediate)
    return finish(inj->code);
  if (s.init_error != cudaSuccess) {
    *count = 0;
    return finish(s.init_error);
  }
  *count = s.device_count;
  // With zero devices, *count is set to 0 and cudaErrorNoDevice is returned.
  return s.device_count == 0 ? finish(cudaErrorNoDevice) : cudaSuccess;
}

// Skips enter, so a sticky fault on the current device does not stop a thread from switching away.
cudaError_t cudaSetDevice(int device) {
  State& s = state();
  std::lock_guard lock(s.mu);
  ensure_init(s);
  if (s.init_error != cudaSuccess) return finish(s.init_error);
  if (s.device_count == 0) return finish(cudaErrorNoDevice);
  if (auto inj = take_injection(s, "cudaSetDevice"); inj && inj->timing == FaultTiming::Immediate)
    return finish(inj->code);
  if (device < 0 || device >= s.device_count) return finish(cudaErrorInvalidDevice);
  // Affects only the calling host thread.
  tls_device = device;
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  State& s = state();
  std::lock_guard lock(s.mu);
  ensure_init(s);
  if (s.init_error != cudaSuccess) return finish(s.init_error);
  if (s.device_count == 0) return finish(cudaErrorNoDevice);
  if (device == nullptr) return finish(cudaErrorInvalidValue);
  *device = tls_device;
  // Reports the thread's index even if a later reset shrank the device count, except when
  // cudaDeviceReset on this thread moved it back to 0.
  return cudaSuccess;
}

// Every device index gets the same properties: configured values plus fixed limits.
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  State& s = state();
  std::lock_guard lock(s.mu);
  ensure_init(s);
  if (s.init_error != cudaSuccess) return finish(s.init_error);
  if (s.device_count == 0) return finish(cudaErrorNoDevice);
  if (auto inj = take_injection(s, "cudaGetDeviceProperties"); inj && inj->timing == FaultTiming::Immediate)
    return finish(inj->code);
  if (prop == nullptr) return finish(cudaErrorInvalidValue);
  if (device < 0 || device >= s.device_count) return finish(cudaErrorInvalidDevice);
  const DeviceConfig& c = s.config;
  *prop = cudaDeviceProp{};
  // snprintf truncates the name to the field and always terminates it.
  std::snprintf(prop->name, sizeof prop->name, "%s", c.name.c_str());
  prop->totalGlobalMem = c.memory;
  prop->sharedMemPerBlock = c.shared_per_block;
  prop->regsPerBlock = 65536;
  prop->warpSize = 32;
  prop->maxThreadsPerBlock = 1024;
  prop->maxThreadsDim[0] = 1024;
  prop->maxThreadsDim[1] = 1024;
  prop->maxThreadsDim[2] = 64;
  // The grid and block limits match the checks in cudaLaunchKernel.
  prop->maxGridSize[0] = 2147483647;
  prop->maxGridSize[1] = 65535;
  prop->maxGridSize[2] = 65535;
  prop->totalConstMem = 65536;
  prop->major = c.major;
  prop->minor = c.minor;
  prop->multiProcessorCount = c.sm_count;
  prop->maxThreadsPerMultiProcessor = 1536;
  // With the defaults, 99 KiB + 1 KiB gives 102400 bytes.
  prop->sharedMemPerMultiprocessor = c.shared_optin + 1024;
  prop->sharedMemPerBlockOptin = c.shared_optin;
  return cudaSuccess;
}

// Goes through cudaGetDeviceProperties, so it has the same checks and injections under that
// function's name. The state lock is released between the two calls. Unlisted attributes return
// cudaErrorInvalidValue.
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  cudaDeviceProp p;
  cudaError_t e = cudaGetDeviceProperties(&p, device);
  if (e != cudaSuccess) return e;
  if (value == nullptr) return finish(cudaErrorInvalidValue);
  switch (attr) {
    case cudaDevAttrMaxThreadsPerBlock: *value = p.maxThreadsPerBlock; break;
    case cudaDevAttrMaxBlockDimX: *value = p.maxThreadsDim[0]; break;
    case cudaDevAttrMaxBlockDimY: *value = p.maxThreadsDim[1]; break;
    case cudaDevAttrMaxBlockDimZ: *value = p.maxThreadsDim[2]; break;
    case cudaDevAttrMaxGridDimX: *value = p.maxGridSize[0]; break;
    case cudaDevAttrMaxGridDimY: *value = p.maxGridSize[1]; break;
    case cudaDevAttrMaxGridDimZ: *value = p.maxGridSize[2]; break;
    // The size fields are bounded by load_config (at most 1 << 24 for shared memory), so the int
    // conversions here cannot overflow.
    case cudaDevAttrMaxSharedMemoryPerBlock: *value = static_cast<int>(p.sharedMemPerBlock); break;
    case cudaDevAttrTotalConstantMemory: *value = static_cast<int>(p.totalConstMem); break;
    case cudaDevAttrWarpSize: *value = p.warpSize; break;
    case cudaDevAttrMultiProcessorCount: *value = p.multiProcessorCount; break;
    case cudaDevAttrMaxThreadsPerMultiProcessor: *value = p.maxThreadsPerMultiProcessor; break;
    case cudaDevAttrComputeCapabilityMajor: *value = p.major; break;
    case cudaDevAttrComputeCapabilityMinor: *value = p.minor; break;
    case cudaDevAttrMaxSharedMemoryPerMultiprocessor: *value = static_cast<int>(p.sharedMemPerMultiprocessor); break;
    case cudaDevAttrMaxSharedMemoryPerBlockOptin: *value = static_cast<int>(p.sharedMemPerBlockOptin); break;
    default: return finish(cudaErrorInvalidValue);
  }
  return cudaSuccess;
}

// Synchronising, so it reports a held-back fault. It then orders the host after every stream and
// trims the pool cache.
cudaError_t cudaDeviceSynchronize() {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaDeviceSynchronize", true);
  if (e.error != cudaSuccess) return finish(e.error);
  host_waits_for_device(s);
  trim_pool(*e.device);
  return cudaSuccess;
}

// Skips enter, so it recovers a device stuck on a sticky fault. The environment is read again, and
// the devices with their counters and errors are rebuilt.
cudaError_t cudaDeviceReset() {
  State& s = state();
  std::lock_guard lock(s.mu);
  release_everything(s);
  s.initialized = false;
  ensure_init(s);
  {
    std::unique_lock klock(g_kernels_mu);
    // Registrations survive the reset; only the per-kernel attributes return to their defaults.
    for (auto& [k, info] : kernels()) {
      info.max_dynamic_shared = -1;
      info.carveout = -1;
      info.ptx_override = 0;
    }
  }
  // Only the calling thread's last error and current device are reset. Other threads keep theirs.
  tls_last_error = cudaSuccess;
  if (s.init_error != cudaSuccess) return finish(s.init_error);
  if (s.device_count == 0) return finish(cudaErrorNoDevice);
  // Keeps this thread's device when it is still in range after the reload.
  if (tls_device >= s.device_count) tls_device = 0;
  return cudaSuccess;
}

// Reports the current device's free bytes, with cached pool memory counted as used.
cudaError_t cudaMemGetInfo(size_t* free_bytes, size_t* total_bytes) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaMemGetInfo", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (free_bytes == nullptr || total_bytes == nullptr) return finish(cudaErrorInvalidValue);
  *free_bytes = device_free(s, *e.device);
  *total_bytes = s.config.memory;
  return cudaSuccess;
}

// ---------------------------------------------------------------------------------------------
// Memory.

cudaError_t cudaMalloc(void** ptr, size_t size) {
  // Not synchronising: a held-back fault does not stop an allocation.
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaMalloc", false);
  if (e.error != cudaSuccess) return finish(e.error);
  return finish(allocate(s, *e.device, ptr, size, false));
}

// Frees after ordering the host behind all device work; see release.
cudaError_t cudaFree(void* ptr) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaFree", false);
  if (e.error != cudaSuccess) return finish(e.error);
  return finish(release(s, ptr));
}

// The stream is validated, but the allocation is not issued as stream work. The memory is usable
// at once.
cudaError_t cudaMallocAsync(void** ptr, size_t size, cudaStream_t stream) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaMallocAsync", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (!valid_stream(s, stream)) return finish(cudaErrorInvalidResourceHandle);
  return finish(allocate(s, *e.device, ptr, size, true));
}

// The free becomes work on `stream`; see release.
cudaError_t cudaFreeAsync(void* ptr, cudaStream_t stream) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaFreeAsync", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (!valid_stream(s, stream)) return finish(cudaErrorInvalidResourceHandle);
  return finish(release(s, ptr, stream));
}

// 4096-byte aligned. A request of 0 still allocates one byte but records size 0, so page_locked
// never matches it.
cudaError_t cudaMallocHost(void** ptr, size_t size) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaMallocHost", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (ptr == nullptr) return finish(cudaErrorInvalidValue);
  void* p = nullptr;
  if (posix_memalign(&p, 4096, size == 0 ? 1 : size) != 0 || p == nullptr) return finish(cudaErrorMemoryAllocation);
  s.host_allocations.emplace(reinterpret_cast<std::uintptr_t>(p), size);
  *ptr = p;
  return cudaSuccess;
}

// Only pointers returned by cudaMallocHost are accepted; anything else returns
// cudaErrorInvalidValue.
cudaError_t cudaFreeHost(void* ptr) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaFreeHost", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (ptr == nullptr) return cudaSuccess;
  if (s.host_allocations.count(reinterpret_cast<std::uintptr_t>(ptr)) == 0) return finish(cudaErrorInvalidValue);
  host_waits_for_device(s);  // as on a GPU, freeing page-locked memory waits for the device
  s.host_allocations.erase(reinterpret_cast<std::uintptr_t>(ptr));
  std::free(ptr);
  return cudaSuccess;
}

// Accepts any valid device index, not only the current one.
cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* pool, int device) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaDeviceGetDefaultMemPool", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (pool == nullptr) return finish(cudaErrorInvalidValue);
  if (device < 0 || device >= s.device_count) return finish(cudaErrorInvalidDevice);
  *pool = &s.devices[static_cast<std::size_t>(device)].pool;
  return cudaSuccess;
}

namespace {
// A linear scan comparing addresses. Any handle that is not a device's pool member yields null.
Device* pool_device(State& s, cudaMemPool_t pool) {
  for (auto& d : s.devices)
    if (&d.pool == pool) return &d;
  return nullptr;
}
}  // namespace

// Only the release threshold is settable. `value` is read as an unsigned 64-bit byte count.
cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t pool, cudaMemPoolAttr attr, void* value) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaMemPoolSetAttribute", false);
  if (e.error != cudaSuccess) return finish(e.error);
  Device* d = pool_device(s, pool);
  if (d == nullptr || value == nullptr) return finish(cudaErrorInvalidValue);
  if (attr != cudaMemPoolAttrReleaseThreshold) return finish(cudaErrorInvalidValue);
  std::memcpy(&d->release_threshold, value, sizeof(std::uint64_t));
  return cudaSuccess;
}

// Reserved memory is live plus cached pool bytes; used memory is live bytes only.
cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t pool, cudaMemPoolAttr attr, void* value) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaMemPoolGetAttribute", false);
  if (e.error != cudaSuccess) return finish(e.error);
  Device* d = pool_device(s, pool);
  if (d == nullptr || value == nullptr) return finish(cudaErrorInvalidValue);
  std::uint64_t v = 0;
  switch (attr) {
    case cudaMemPoolAttrReleaseThreshold: v = d->release_threshold; break;
    case cudaMemPoolAttrReservedMemCurrent: v = d->pool_used + d->pool_cached; break;
    case cudaMemPoolAttrUsedMemCurrent: v = d->pool_used; break;
    default: return finish(cudaErrorInvalidValue);
  }
  std::memcpy(value, &v, sizeof v);
  return cudaSuccess;
}

// Synchronising on the legacy default stream. A corruption injection reaches copy through
// e.corrupt_result.
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaMemcpy", true);
  if (e.error != cudaSuccess) return finish(e.error);
  return finish(copy(s, dst, src, count, kind, nullptr, true, e.corrupt_result));
}

// Only a device-to-host copy reports held-back faults. Whether the host waits is decided inside
// copy.
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // A copy into host memory waits for the stream's earlier work, so it reports held-back errors.
  Entry e = enter(s, "cudaMemcpyAsync", kind == cudaMemcpyDeviceToHost);
  if (e.error != cudaSuccess) return finish(e.error);
  if (!valid_stream(s, stream)) return finish(cudaErrorInvalidResourceHandle);
  return finish(copy(s, dst, src, count, kind, stream, false, e.corrupt_result));
}

// Reports held-back faults like a synchronising call, but set_memory never makes the host wait.
cudaError_t cudaMemset(void* ptr, int value, size_t count) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaMemset", true);
  if (e.error != cudaSuccess) return finish(e.error);
  return finish(set_memory(s, ptr, value, count, nullptr));
}

// Not synchronising: a held-back fault stays pending.
cudaError_t cudaMemsetAsync(void* ptr, int value, size_t count, cudaStream_t stream) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaMemsetAsync", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (!valid_stream(s, stream)) return finish(cudaErrorInvalidResourceHandle);
  return finish(set_memory(s, ptr, value, count, stream));
}

// ---------------------------------------------------------------------------------------------
// Streams and events.

cudaError_t cudaStreamCreate(cudaStream_t* stream) { return cudaStreamCreateWithFlags(stream, cudaStreamDefault); }

// Only cudaStreamNonBlocking is accepted as a flag. A non-blocking stream gets no implicit
// ordering with the legacy default stream in preceding_work.
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaStreamCreateWithFlags", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (stream == nullptr || (flags & ~cudaStreamNonBlocking) != 0) return finish(cudaErrorInvalidValue);
  auto* st = new CUstream_st{flags};
  s.streams.insert(st);
  if (race::kEnabled) s.streams_order[st].blocking = (flags & cudaStreamNonBlocking) == 0;
  *stream = st;
  return cudaSuccess;
}

// Unknown or already destroyed handles return cudaErrorInvalidResourceHandle before anything is
// freed. The stream's fiber goes with it.
cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaStreamDestroy", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (s.streams.erase(stream) == 0) return finish(cudaErrorInvalidResourceHandle);
  if (auto it = s.streams_order.find(stream); it != s.streams_order.end()) {
    if (it->second.agent != nullptr) race::destroy_fiber(it->second.agent);
    s.streams_order.erase(it);
  }
  delete stream;
  return cudaSuccess;
}

// Acquires only this stream's tail. That tail's token already carries whatever the stream's work
// followed.
cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaStreamSynchronize", true);
  if (e.error != cudaSuccess) return finish(e.error);
  if (!valid_stream(s, stream)) return finish(cudaErrorInvalidResourceHandle);
  if (race::kEnabled) host_waits(order_of(s, stream).tail);
  trim_pool(*e.device);
  return cudaSuccess;
}

// Reports success because work is finished when each call returns. It still orders the host after
// the stream, as a successful query on a GPU does.
cudaError_t cudaStreamQuery(cudaStream_t stream) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaStreamQuery", true);
  if (e.error != cudaSuccess) return finish(e.error);
  if (!valid_stream(s, stream)) return finish(cudaErrorInvalidResourceHandle);
  if (race::kEnabled) host_waits(order_of(s, stream).tail);  // the stream is idle: its work is done
  return cudaSuccess;
}

// Later work on `stream` follows the work captured when the event was recorded. An event never
// recorded has no tokens and adds nothing.
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaStreamWaitEvent", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (!valid_stream(s, stream) || s.events.count(event) == 0) return finish(cudaErrorInvalidResourceHandle);
  if (flags != 0) return finish(cudaErrorInvalidValue);
  if (race::kEnabled) append(order_of(s, stream).tail, event->work);
  return cudaSuccess;
}

cudaError_t cudaEventCreate(cudaEvent_t* event) { return cudaEventCreateWithFlags(event, cudaEventDefault); }

// Only blocking-sync and disable-timing flags are accepted. Both are stored, but only
// disable-timing changes behaviour (cudaEventElapsedTime).
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaEventCreateWithFlags", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (event == nullptr || (flags & ~(cudaEventBlockingSync | cudaEventDisableTiming)) != 0)
    return finish(cudaErrorInvalidValue);
  auto* ev = new CUevent_st{flags, false, {}, {}};
  s.events.insert(ev);
  *event = ev;
  return cudaSuccess;
}

// The handle is removed from the set before deletion, so a second destroy returns
// cudaErrorInvalidResourceHandle.
cudaError_t cudaEventDestroy(cudaEvent_t event) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaEventDestroy", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (s.events.erase(event) == 0) return finish(cudaErrorInvalidResourceHandle);
  delete event;
  return cudaSuccess;
}

// Recording again replaces both the time and the work. On the legacy stream the captured work
// includes the tails of blocking streams, as preceding_work defines.
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaEventRecord", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (s.events.count(event) == 0 || !valid_stream(s, stream)) return finish(cudaErrorInvalidResourceHandle);
  event->recorded = true;
  event->when = std::chrono::steady_clock::now();
  if (race::kEnabled) event->work = preceding_work(s, stream);
  return cudaSuccess;
}

// Reports success because recorded work is already done, and orders the host after it.
cudaError_t cudaEventQuery(cudaEvent_t event) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaEventQuery", true);
  if (e.error != cudaSuccess) return finish(e.error);
  if (s.events.count(event) == 0) return finish(cudaErrorInvalidResourceHandle);
  if (race::kEnabled) host_waits(event->work);  // the event has completed
  return cudaSuccess;
}

// Like cudaEventQuery, but it also trims the pool cache as a synchronising call.
cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaEventSynchronize", true);
  if (e.error != cudaSuccess) return finish(e.error);
  if (s.events.count(event) == 0) return finish(cudaErrorInvalidResourceHandle);
  if (race::kEnabled) host_waits(event->work);
  trim_pool(*e.device);
  return cudaSuccess;
}

// Measures host time between the two record calls, because the work before each record finished
// when the call returned. Records 2.5 ms apart give 2.5. Reversed events give a negative value.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaEventElapsedTime", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (ms == nullptr) return finish(cudaErrorInvalidValue);
  if (s.events.count(start) == 0 || s.events.count(end) == 0) return finish(cudaErrorInvalidResourceHandle);
  // As on a GPU: events without timing, or not yet recorded, have no time to compare.
  if ((start->flags & cudaEventDisableTiming) || (end->flags & cudaEventDisableTiming) || !start->recorded ||
      !end->recorded)
    return finish(cudaErrorInvalidResourceHandle);
  *ms = std::chrono::duration<float, std::milli>(end->when - start->when).count();
  return cudaSuccess;
}

// ---------------------------------------------------------------------------------------------
// Kernels.

cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func) {
  // The lock order is s.mu, then g_kernels_mu, as in every function here that takes both. cc is
  // major*10+minor, so 8.6 gives 86.
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaFuncGetAttributes", false);
  if (e.error != cudaSuccess) return finish(e.error);
  if (attr == nullptr) return finish(cudaErrorInvalidValue);
  std::shared_lock klock(g_kernels_mu);
  KernelInfo* k = find_kernel(func);
  if (k == nullptr || k->invoker == nullptr) return finish(cudaErrorInvalidDeviceFunction);
  int cc = s.config.major * 10 + s.config.minor;
  *attr = cudaFuncAttributes{};
  attr->maxThreadsPerBlock = 1024;
  attr->numRegs = 32;
  attr->ptxVersion = k->ptx_override != 0 ? k->ptx_override : cc;
  attr->binaryVersion = cc;
  // Reports the kernel's opt-in limit if set, else the device's default per-block shared memory.
  attr->maxDynamicSharedSizeBytes =
      k->max_dynamic_shared >= 0 ? k->max_dynamic_shared : static_cast<int>(s.config.shared_per_block);
  attr->preferredShmemCarveout = k->carveout;
  return cudaSuccess;
}

// Dynamic shared memory may be raised up to the device's opt-in limit. The carveout accepts -1 to
// 100 and is stored only for reporting.
cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Entry e = enter(s, "cudaFuncSetAttribute", false);
  if (e.error != cudaSuccess) return finish(e.error);
  std::unique_lock klock(g_kernels_mu);
  KernelInfo* k = find_kernel(func);
  if (k == nullptr || k->invoker == nullptr) return finish(cudaErrorInvalidDeviceFunction);
  switch (attr) {
    case cudaFuncAttributeMaxDynamicSharedMemorySize:
      if (value < 0 || static_cast<std::size_t>(value) > s.config.shared_optin) return finish(cudaErrorInvalidValue);
      k->max_dynamic_shared = value;
      return cudaSuccess;
    case cudaFuncAttributePreferredSharedMemoryCarveout:
      if (value < -1 || value > 100) return finish(cudaErrorInvalidValue);
      k->carveout = value;
      return cudaSuccess;
  }
  return finish(cudaErrorInvalidValue);
}

// Validation happens under the state lock; the kernel then runs without it. A fault during the run
// is held back as pending, so the launch itself returns success.
cudaError_t cudaLaunchKernel(const void* func, dim3 grid, dim3 block, void** args, size_t shared_mem,
                             cudaStream_t stream) {
  State& s = state();
  detail::LaunchSpec spec;
  DeviceWork work;  // race check: what the kernel follows and its end (kept alive while it runs)
  {
    std::lock_guard lock(s.mu);
    Entry e = enter(s, "cudaLaunchKernel", false);
    if (e.error != cudaSuccess) return finish(e.error);
    if (!valid_stream(s, stream)) return finish(cudaErrorInvalidResourceHandle);
    std::size_t dynamic_limit = s.config.shared_per_block;
    {
      std::shared_lock klock(g_kernels_mu);
      KernelInfo* k = find_kernel(func);
      if (k == nullptr || k->invoker == nullptr) return finish(cudaErrorInvalidDeviceFunction);
      spec.invoker = k->invoker;
      // A kernel declared with parameters needs an argument array. A kernel with none accepts
      // null.
      if (k->parameters > 0 && args == nullptr) return finish(cudaErrorInvalidValue);
      if (k->max_dynamic_shared >= 0) dynamic_limit = static_cast<std::size_t>(k->max_dynamic_shared);
    }
    // The thread count is computed in 64 bits. Block (32,32,2) gives 2048 and is rejected as above
    // 1024.
    std::uint64_t threads = std::uint64_t{block.x} * block.y * block.z;
    if (grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 || block.y == 0 || block.z == 0 || block.x > 1024 ||
        block.y > 1024 || block.z > 64 || threads > 1024 || grid.x > 2147483647u || grid.y > 65535 || grid.z > 65535)
      return finish(cudaErrorInvalidConfiguration);
    // Dynamic shared memory beyond the kernel's opt-in (or the 48 KiB default) is rejected. For
    // example, 64 KiB without cudaFuncSetAttribute fails.
    if (shared_mem > dynamic_limit) return finish(cudaErrorInvalidValue);
    if (e.deferred_fault) return cudaSuccess;  // the injected fault stands for this kernel's run
    // A device that has faulted runs no further kernel, though the fault is not reported yet.
    if (is_sticky_code(e.device->pending)) return cudaSuccess;
    // Only launches that will actually run reach this point. Skipped launches issue no stream
    // work, so they add no token to the stream's tail.
    spec.kernel = func;
    spec.args = args;
    spec.grid = grid;
    spec.block = block;
    spec.dynamic_shared = shared_mem;
    // A seed from set_schedule_seed wins over the environment. Both may be empty.
    spec.schedule_seed = s.api_seed_set ? s.api_seed : s.env_seed;
    // The spec keeps raw pointers into the tokens. `work` holds those tokens alive until
    // execute_kernel returns.
    if (race::kEnabled) {
      work = issue(s, stream);
      for (const race::Token& t : work.after) spec.start_after.push_back(t.get());
      spec.end_into = work.done.get();
    }
  }
  // Runs without s.mu, so host threads can use the runtime while blocks execute on other host
  // threads.
  detail::LaunchResult r = detail::execute_kernel(spec);
  if (r.fault != cudaSuccess) {
    // Asserts printed the device's own message already.
    if (r.fault != cudaErrorAssert) std::fprintf(stderr, "hostemu: kernel fault: %s\n", r.message.c_str());
    // The lock is taken again only to record the fault. It goes to this thread's current device,
    // which is the device checked at entry.
    std::lock_guard lock(s.mu);
    s.last_fault = r.message;
    if (tls_device >= 0 && tls_device < s.device_count) {
      Device& d = s.devices[static_cast<std::size_t>(tls_device)];
      // Keeps a fault already pending, so the first fault is the one reported.
      if (d.pending == cudaSuccess) d.pending = r.fault;
    }
  }
  // Success whether or not the kernel faulted. The fault surfaces at the next synchronising call
  // through enter.
  return cudaSuccess;
}
