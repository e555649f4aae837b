// Device-side builtins of the host emulation: qualifiers, thread coordinates, barriers, warp
// shuffles and votes, atomics, memory fences and integer intrinsics, all with the semantics of
// the real device. Included through "gpu/runtime/cuda.h" in the host build only.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <source_location>
#include <type_traits>
#include <utility>

#include "gpu/hostemu/executor.h"
#include "gpu/hostemu/runtime.h"

// ---------------------------------------------------------------------------------------------
// Qualifiers. Kernels and device functions are plain functions; __shared__ variables are
// per-OS-thread statics, which makes them per block: a block runs all its fibers on one OS
// thread, and an OS thread runs one block at a time. __constant__ variables are globals.

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline
#define __shared__ static thread_local
#define __constant__
#define __managed__
#define __align__(n) alignas(n)
#define __launch_bounds__(...)

// ---------------------------------------------------------------------------------------------
// Thread coordinates.

#define threadIdx (::std::as_const(::vask::hostemu::detail::current_thread("threadIdx")).thread_idx)
#define blockIdx (::std::as_const(::vask::hostemu::detail::current_thread("blockIdx")).block_idx)
#define blockDim (::std::as_const(::vask::hostemu::detail::current_thread("blockDim")).block_dim)
#define gridDim (::std::as_const(::vask::hostemu::detail::current_thread("gridDim")).grid_dim)
inline constexpr int warpSize = 32;

namespace vask::hostemu {
// Dynamic shared memory of the running block (VASK_DYNAMIC_SHARED expands to this).
inline unsigned char* dynamic_shared_memory() { return detail::current_thread("dynamic shared memory").dynamic_shared; }
}  // namespace vask::hostemu

// ---------------------------------------------------------------------------------------------
// Barriers and warp collectives.

inline void __syncthreads(std::source_location loc = std::source_location::current()) {
  ::vask::hostemu::detail::sync_threads(loc.file_name(), loc.line());
}

inline void __syncwarp(unsigned mask = 0xffffffffu, std::source_location loc = std::source_location::current()) {
  using namespace ::vask::hostemu::detail;
  warp_collective(
      WarpOp::SyncWarp, mask, nullptr, [](WarpOp, unsigned, void* const*) {}, loc.file_name(), loc.line());
}

namespace vask::hostemu::detail {

template <class T>
inline constexpr bool shuffle_type_v =
    std::is_same_v<T, int> || std::is_same_v<T, unsigned int> || std::is_same_v<T, long> ||
    std::is_same_v<T, unsigned long> || std::is_same_v<T, long long> || std::is_same_v<T, unsigned long long> ||
    std::is_same_v<T, float> || std::is_same_v<T, double>;

template <class T>
T shuffle(WarpOp op, unsigned mask, T var, unsigned operand, int width, const std::source_location& loc) {
  static_assert(shuffle_type_v<T>,
                "warp shuffles take int, unsigned, long, long long (signed or unsigned), "
                "float or double, as on the device");
  ShflPayload p{};
  std::memcpy(&p.value, &var, sizeof(T));
  p.operand = operand;
  p.width = static_cast<unsigned>(width);
  warp_collective(op, mask, &p, &complete_shuffle, loc.file_name(), loc.line());
  T out;
  std::memcpy(&out, &p.result, sizeof(T));
  return out;
}

inline unsigned vote(WarpOp op, unsigned mask, int predicate, const std::source_location& loc) {
  VotePayload p{predicate, 0};
  warp_collective(op, mask, &p, &complete_vote, loc.file_name(), loc.line());
  return p.result;
}

}  // namespace vask::hostemu::detail

template <class T>
T __shfl_sync(unsigned mask, T var, int src_lane, int width = warpSize,
              std::source_location loc = std::source_location::current()) {
  return ::vask::hostemu::detail::shuffle(::vask::hostemu::detail::WarpOp::Shfl, mask, var,
                                          static_cast<unsigned>(src_lane), width, loc);
}
template <class T>
T __shfl_up_sync(unsigned mask, T var, unsigned delta, int width = warpSize,
                 std::source_location loc = std::source_location::current()) {
  return ::vask::hostemu::detail::shuffle(::vask::hostemu::detail::WarpOp::ShflUp, mask, var, delta, width, loc);
}
template <class T>
T __shfl_down_sync(unsigned mask, T var, unsigned delta, int width = warpSize,
                   std::source_location loc = std::source_location::current()) {
  return ::vask::hostemu::detail::shuffle(::vask::hostemu::detail::WarpOp::ShflDown, mask, var, delta, width, loc);
}
template <class T>
T __shfl_xor_sync(unsigned mask, T var, int lane_mask, int width = warpSize,
                  std::source_location loc = std::source_location::current()) {
  return ::vask::hostemu::detail::shuffle(::vask::hostemu::detail::WarpOp::ShflXor, mask, var,
                                          static_cast<unsigned>(lane_mask), width, loc);
}
inline unsigned __ballot_sync(unsigned mask, int predicate,
                              std::source_location loc = std::source_location::current()) {
  return ::vask::hostemu::detail::vote(::vask::hostemu::detail::WarpOp::Ballot, mask, predicate, loc);
}
inline int __any_sync(unsigned mask, int predicate, std::source_location loc = std::source_location::current()) {
  return static_cast<int>(::vask::hostemu::detail::vote(::vask::hostemu::detail::WarpOp::Any, mask, predicate, loc));
}
inline int __all_sync(unsigned mask, int predicate, std::source_location loc = std::source_location::current()) {
  return static_cast<int>(::vask::hostemu::detail::vote(::vask::hostemu::detail::WarpOp::All, mask, predicate, loc));
}

// ---------------------------------------------------------------------------------------------
// Memory fences. Blocks run on several host threads; device atomics are relaxed, so the fences
// carry the ordering, as on the device.

// ThreadSanitizer does not model fences: under the race check (tsan preset) a fence is a
// read-modify-write of one device-wide atomic, which orders the fences of all threads in the
// order they run (a fence then orders what it orders on the device, and possibly more).
namespace vask::hostemu::detail {
inline void fence() {
#if defined(VASK_RACE_CHECK)
  static std::atomic<unsigned> fences{0};
  fences.fetch_add(0, std::memory_order_acq_rel);
#else
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}
}  // namespace vask::hostemu::detail
inline void __threadfence() { ::vask::hostemu::detail::fence(); }
inline void __threadfence_block() { ::vask::hostemu::detail::fence(); }
inline void __threadfence_system() { ::vask::hostemu::detail::fence(); }

// ---------------------------------------------------------------------------------------------
// Atomics: only the operand types the device offers, so an unsupported type fails to compile in
// both builds. Each returns the old value. The _block forms have the same effect here (a block
// is never split across host threads, and the device-wide form is the stronger one).

namespace vask::hostemu::detail {
template <class T>
inline std::atomic_ref<T> aref(T* p) {
  return std::atomic_ref<T>(*p);
}
template <class T>
inline T atomic_max(T* p, T v) {
  auto a = aref(p);
  T old = a.load(std::memory_order_relaxed);
  while (old < v && !a.compare_exchange_weak(old, v, std::memory_order_relaxed)) {}
  return old;
}
template <class T>
inline T atomic_min(T* p, T v) {
  auto a = aref(p);
  T old = a.load(std::memory_order_relaxed);
  while (v < old && !a.compare_exchange_weak(old, v, std::memory_order_relaxed)) {}
  return old;
}
template <class T>
inline T atomic_cas(T* p, T compare, T v) {
  aref(p).compare_exchange_strong(compare, v, std::memory_order_relaxed);
  return compare;
}
}  // namespace vask::hostemu::detail

#define VASK_HOSTEMU_ATOMIC(name, T, expr)                                \
  inline T name(T* address, T val) {                                      \
    [[maybe_unused]] auto a = ::vask::hostemu::detail::aref(address);     \
    return expr;                                                          \
  }                                                                       \
  inline T name##_block(T* address, T val) { return name(address, val); } \
  inline T name##_system(T* address, T val) { return name(address, val); }

VASK_HOSTEMU_ATOMIC(atomicAdd, int, a.fetch_add(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicAdd, unsigned int, a.fetch_add(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicAdd, unsigned long long, a.fetch_add(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicAdd, float, a.fetch_add(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicAdd, double, a.fetch_add(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicSub, int, a.fetch_sub(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicSub, unsigned int, a.fetch_sub(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicExch, int, a.exchange(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicExch, unsigned int, a.exchange(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicExch, unsigned long long, a.exchange(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicExch, float, a.exchange(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicMax, int, ::vask::hostemu::detail::atomic_max(address, val))
VASK_HOSTEMU_ATOMIC(atomicMax, unsigned int, ::vask::hostemu::detail::atomic_max(address, val))
VASK_HOSTEMU_ATOMIC(atomicMax, long long, ::vask::hostemu::detail::atomic_max(address, val))
VASK_HOSTEMU_ATOMIC(atomicMax, unsigned long long, ::vask::hostemu::detail::atomic_max(address, val))
VASK_HOSTEMU_ATOMIC(atomicMin, int, ::vask::hostemu::detail::atomic_min(address, val))
VASK_HOSTEMU_ATOMIC(atomicMin, unsigned int, ::vask::hostemu::detail::atomic_min(address, val))
VASK_HOSTEMU_ATOMIC(atomicMin, long long, ::vask::hostemu::detail::atomic_min(address, val))
VASK_HOSTEMU_ATOMIC(atomicMin, unsigned long long, ::vask::hostemu::detail::atomic_min(address, val))
VASK_HOSTEMU_ATOMIC(atomicAnd, int, a.fetch_and(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicAnd, unsigned int, a.fetch_and(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicAnd, unsigned long long, a.fetch_and(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicOr, int, a.fetch_or(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicOr, unsigned int, a.fetch_or(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicOr, unsigned long long, a.fetch_or(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicXor, int, a.fetch_xor(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicXor, unsigned int, a.fetch_xor(val, std::memory_order_relaxed))
VASK_HOSTEMU_ATOMIC(atomicXor, unsigned long long, a.fetch_xor(val, std::memory_order_relaxed))
#undef VASK_HOSTEMU_ATOMIC

#define VASK_HOSTEMU_ATOMIC_CAS(T)                                                                    \
  inline T atomicCAS(T* address, T compare, T val) {                                                  \
    return ::vask::hostemu::detail::atomic_cas(address, compare, val);                                \
  }                                                                                                   \
  inline T atomicCAS_block(T* address, T compare, T val) { return atomicCAS(address, compare, val); } \
  inline T atomicCAS_system(T* address, T compare, T val) { return atomicCAS(address, compare, val); }
VASK_HOSTEMU_ATOMIC_CAS(int)
VASK_HOSTEMU_ATOMIC_CAS(unsigned int)
VASK_HOSTEMU_ATOMIC_CAS(unsigned long long)
VASK_HOSTEMU_ATOMIC_CAS(unsigned short)
#undef VASK_HOSTEMU_ATOMIC_CAS

// ---------------------------------------------------------------------------------------------
// Integer intrinsics, bit-exact with the device instructions.

// Four-way byte dot product with 32-bit accumulate (wrapping).
inline int __dp4a(int a, int b, int c) {
  std::uint32_t acc = static_cast<std::uint32_t>(c);
  for (int i = 0; i < 4; ++i) {
    int x = static_cast<std::int8_t>(static_cast<std::uint32_t>(a) >> (8 * i));
    int y = static_cast<std::int8_t>(static_cast<std::uint32_t>(b) >> (8 * i));
    acc += static_cast<std::uint32_t>(x * y);
  }
  return static_cast<int>(acc);
}
inline unsigned int __dp4a(unsigned int a, unsigned int b, unsigned int c) {
  unsigned int acc = c;
  for (int i = 0; i < 4; ++i) acc += ((a >> (8 * i)) & 0xffu) * ((b >> (8 * i)) & 0xffu);
  return acc;
}
inline unsigned int __umulhi(unsigned int x, unsigned int y) {
  return static_cast<unsigned int>((static_cast<std::uint64_t>(x) * y) >> 32);
}
inline int __mulhi(int x, int y) {
  return static_cast<int>((static_cast<std::int64_t>(x) * static_cast<std::int64_t>(y)) >> 32);
}
inline unsigned long long __umul64hi(unsigned long long x, unsigned long long y) {
  return static_cast<unsigned long long>((static_cast<unsigned __int128>(x) * y) >> 64);
}
inline long long __mul64hi(long long x, long long y) {
  return static_cast<long long>((static_cast<__int128>(x) * y) >> 64);
}
inline int __popc(unsigned int x) { return __builtin_popcount(x); }
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned int>(x)); }
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x)); }
inline int __ffs(int x) { return __builtin_ffs(x); }
inline int __ffsll(long long x) { return __builtin_ffsll(x); }
inline unsigned int __brev(unsigned int x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
  return __builtin_bswap32(x);
}
inline unsigned long long __brevll(unsigned long long x) {
  return (static_cast<unsigned long long>(__brev(static_cast<unsigned int>(x))) << 32) |
         __brev(static_cast<unsigned int>(x >> 32));
}
// Byte permute: selector nibble n (its low three bits; the rest of the selector is ignored)
// picks byte 0..7 of {y:x} for result byte n.
inline unsigned int __byte_perm(unsigned int x, unsigned int y, unsigned int s) {
  std::uint64_t bytes = (static_cast<std::uint64_t>(y) << 32) | x;
  unsigned int r = 0;
  for (int n = 0; n < 4; ++n) {
    unsigned int sel = (s >> (4 * n)) & 7u;
    r |= static_cast<unsigned int>((bytes >> (8 * sel)) & 0xffu) << (8 * n);
  }
  return r;
}
// Funnel shifts of the 64-bit value {hi:lo} by (shift & 31).
inline unsigned int __funnelshift_l(unsigned int lo, unsigned int hi, unsigned int shift) {
  std::uint64_t v = (static_cast<std::uint64_t>(hi) << 32) | lo;
  return static_cast<unsigned int>((v << (shift & 31u)) >> 32);
}
inline unsigned int __funnelshift_r(unsigned int lo, unsigned int hi, unsigned int shift) {
  std::uint64_t v = (static_cast<std::uint64_t>(hi) << 32) | lo;
  return static_cast<unsigned int>(v >> (shift & 31u));
}
