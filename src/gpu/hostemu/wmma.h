// Warp-level matrix fragments (the toolkit's nvcuda::wmma API) for int8 inputs with int32
// accumulation, in the shapes m16n16k16, m32n8k16 and m8n32k16.
//
// Each lane of a warp holds its share of a fragment (num_elements = rows x cols / 32, as on the
// device). Loads, stores and mma_sync are warp collectives: all 32 lanes must call them together
// with the same arguments, or the kernel faults. How elements map to lanes is unspecified on the
// device; here lane l holds the elements l x num_elements ... in row-major order of the
// fragment's matrix. Pointers must be 16-byte aligned and leading dimensions multiples of
// 16 bytes (the device's vector loads need that; a violation is a misaligned-address fault).
#pragma once

#include <cstdint>
#include <limits>
#include <source_location>
#include <type_traits>

#include "gpu/hostemu/device.h"
#include "gpu/hostemu/executor.h"

namespace nvcuda::wmma {

// Emulates the int8 warp matrix API on the host. A fragment is a plain per-lane array. Each load,
// store or mma_sync packs the lane's pointers into a payload and passes it to warp_collective with
// a completion function. The completion receives one payload per lane, indexed by lane, and does
// the whole warp's work in one call. complete_mem checks that all lanes agree, then moves each
// lane's slice between memory and its fragment; complete_mma rebuilds the full matrices from all
// 32 fragments before multiplying. dims derives each fragment's matrix from one shape triple for
// all three uses.
struct row_major {};
struct col_major {};
struct matrix_a {};
struct matrix_b {};
struct accumulator {};

enum layout_t { mem_row_major, mem_col_major };

namespace detail {

// Maps a fragment use to its matrix: matrix_a is M×K, matrix_b K×N and the accumulator M×N; any
// other use leaves dims undefined and fails to compile.
template <class Use, int M, int N, int K>
struct dims;
template <int M, int N, int K>
struct dims<matrix_a, M, N, K> {
  static constexpr int rows = M, cols = K;
};
template <int M, int N, int K>
struct dims<matrix_b, M, N, K> {
  static constexpr int rows = K, cols = N;
};
template <int M, int N, int K>
struct dims<accumulator, M, N, K> {
  static constexpr int rows = M, cols = N;
};

template <int M, int N, int K>
inline constexpr bool int8_shape = (M == 16 && N == 16 && K == 16) || (M == 32 && N == 8 && K == 16) ||
                                   (M == 8 && N == 32 && K == 16);

}  // namespace detail

template <class Use, int M, int N, int K, class T, class Layout = void>
class fragment {
  static_assert(detail::int8_shape<M, N, K>, "int8 fragments come in the shapes 16x16x16, 32x8x16 and 8x32x16");
  static_assert(std::is_same_v<Use, accumulator> ? std::is_same_v<T, int> : std::is_same_v<T, signed char>,
                "int8 fragments: signed char for matrix_a and matrix_b, int for the accumulator");
  static_assert(std::is_same_v<Use, accumulator>
                    ? std::is_void_v<Layout>
                    : (std::is_same_v<Layout, row_major> || std::is_same_v<Layout, col_major>),
                "matrix_a and matrix_b fragments take row_major or col_major; accumulators take no layout");

 public:
  using element_type = T;
  // The lane's share of the fragment matrix. For example, matrix_a of m32n8k16 is 32×16 = 512
  // values, 16 per lane, and matrix_b of that shape is 16×8, 4 per lane; every listed shape
  // divides evenly by 32.
  static constexpr int num_elements = detail::dims<Use, M, N, K>::rows * detail::dims<Use, M, N, K>::cols / 32;
  element_type x[num_elements];
};

// Sets only the calling lane's share and is not a collective; type_identity_t keeps v out of
// deduction, so an int literal can fill a signed char fragment.
template <class Use, int M, int N, int K, class T, class Layout>
inline void fill_fragment(fragment<Use, M, N, K, T, Layout>& f, const std::type_identity_t<T>& v) {
  for (int i = 0; i < f.num_elements; ++i) f.x[i] = v;
}

namespace detail {

using ::vask::hostemu::detail::WarpOp;

// One lane's request: frag is that lane's own array, while mem, ldm and col_major must match
// across the warp; ldm counts elements, not bytes.
struct MemPayload {
  void* frag;
  void* mem;
  unsigned ldm;
  bool col_major;
};

// Checks run in order: the full mask first, then every lane's mem, ldm and layout against lane 0
// (frag is per-lane and not compared), then alignment of the shared pointer and of ldm in bytes.
// For int, ldm 4 is 16 bytes and passes while ldm 2 is 8 and faults; for signed char, ldm must be
// a multiple of 16.
template <class T>
void check_all_lanes_and_alignment(WarpOp op, unsigned group, void* const* payloads) {
  if (group != 0xffffffffu)
    ::vask::hostemu::detail::kernel_fault(cudaErrorLaunchFailure, "wmma operation without all 32 lanes of the warp");
  const auto* p0 = static_cast<const MemPayload*>(payloads[0]);
  for (int l = 1; l < 32; ++l) {
    const auto* p = static_cast<const MemPayload*>(payloads[l]);
    if (p->mem != p0->mem || p->ldm != p0->ldm || p->col_major != p0->col_major)
      ::vask::hostemu::detail::kernel_fault(cudaErrorLaunchFailure,
                                            "wmma lanes of one warp passed different pointers or leading dimensions");
  }
  if (reinterpret_cast<std::uintptr_t>(p0->mem) % 16 != 0 || (p0->ldm * sizeof(T)) % 16 != 0)
    ::vask::hostemu::detail::kernel_fault(
        cudaErrorMisalignedAddress, op == WarpOp::WmmaStore
                                        ? "wmma::store_matrix_sync: pointer or leading dimension not 16-byte aligned"
                                        : "wmma::load_matrix_sync: pointer or leading dimension not 16-byte aligned");
}

template <class T, int Rows, int Cols, bool Store>
void complete_mem(WarpOp op, unsigned group, void* const* payloads) {
  check_all_lanes_and_alignment<T>(op, group, payloads);
  constexpr int per_lane = Rows * Cols / 32;
  for (int lane = 0; lane < 32; ++lane) {
    // The race check counts each lane's loads and stores as that lane's.
    ::vask::hostemu::detail::LaneAccess as_lane(static_cast<unsigned>(lane));
    const auto* p = static_cast<const MemPayload*>(payloads[lane]);
    T* frag = static_cast<T*>(p->frag);
    T* mem = static_cast<T*>(p->mem);
    for (int i = 0; i < per_lane; ++i) {
      // Lane l owns row-major fragment elements from l·per_lane on. For a 16×16 accumulator
      // per_lane is 8, so lane 3 holds e = 24..31; e = 24 is row 1, column 8, which sits at ldm +
      // 8 in row-major memory and at 8·ldm + 1 in column-major memory.
      int e = lane * per_lane + i;
      int r = e / Cols, c = e % Cols;
      std::size_t at = p->col_major ? std::size_t(c) * p->ldm + r : std::size_t(r) * p->ldm + c;
      if constexpr (Store)
        mem[at] = frag[i];
      else
        frag[i] = mem[at];
    }
  }
}

// Per-lane fragment arrays for d = a·b + c; only lane 0's satf is read.
struct MmaPayload {
  int* d;
  const signed char* a;
  const signed char* b;
  const int* c;
  bool satf;
};

// Every lane's a, b and c are copied into local full matrices before any d is written, so the same
// fragment may be passed as both d and c. The Layout of a and b plays no part here, because loads
// already left each fragment in row-major order of its matrix.
template <int M, int N, int K>
void complete_mma(WarpOp, unsigned group, void* const* payloads) {
  if (group != 0xffffffffu)
    ::vask::hostemu::detail::kernel_fault(cudaErrorLaunchFailure, "wmma::mma_sync without all 32 lanes of the warp");
  constexpr int na = M * K / 32, nb = K * N / 32, nc = M * N / 32;
  signed char a[M][K];
  signed char b[K][N];
  int c[M][N];
  for (int lane = 0; lane < 32; ++lane) {
    const auto* p = static_cast<const MmaPayload*>(payloads[lane]);
    for (int i = 0; i < na; ++i) a[(lane * na + i) / K][(lane * na + i) % K] = p->a[i];
    for (int i = 0; i < nb; ++i) b[(lane * nb + i) / N][(lane * nb + i) % N] = p->b[i];
    for (int i = 0; i < nc; ++i) c[(lane * nc + i) / N][(lane * nc + i) % N] = p->c[i];
  }
  bool satf = static_cast<const MmaPayload*>(payloads[0])->satf;
  for (int lane = 0; lane < 32; ++lane) {
    const auto* p = static_cast<const MmaPayload*>(payloads[lane]);
    for (int i = 0; i < nc; ++i) {
      int m = (lane * nc + i) / N, n = (lane * nc + i) % N;
      // Sums in 64 bits: sixteen products of magnitude at most 128·128, plus an int32, cannot
      // overflow it.
      std::int64_t sum = c[m][n];
      for (int k = 0; k < K; ++k) sum += std::int64_t{a[m][k]} * b[k][n];
      // With satf the sum is clamped to the int range; without it the unsigned casts wrap it
      // modulo 2^32. For example, c = INT_MAX plus a product of 1 gives INT_MAX with satf and
      // INT_MIN without.
      if (satf) {
        sum = std::min<std::int64_t>(std::max<std::int64_t>(sum, std::numeric_limits<int>::min()),
                                     std::numeric_limits<int>::max());
      }
      p->d[i] = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(sum)));
    }
  }
}

}  // namespace detail

template <class Use, int M, int N, int K, class Layout>
inline void load_matrix_sync(fragment<Use, M, N, K, signed char, Layout>& f, const signed char* mptr, unsigned ldm,
                             std::source_location loc = std::source_location::current()) {
  using D = detail::dims<Use, M, N, K>;
  // The const_cast only fits the shared payload type, since a load never writes mem. The layout
  // comes from the fragment's type here; accumulator loads take it at run time. loc is the
  // caller's site, forwarded to warp_collective.
  detail::MemPayload p{f.x, const_cast<signed char*>(mptr), ldm, std::is_same_v<Layout, col_major>};
  ::vask::hostemu::detail::warp_collective(detail::WarpOp::WmmaLoad, 0xffffffffu, &p,
                                           &detail::complete_mem<signed char, D::rows, D::cols, false>, loc.file_name(),
                                           loc.line());
}

template <int M, int N, int K>
inline void load_matrix_sync(fragment<accumulator, M, N, K, int>& f, const int* mptr, unsigned ldm, layout_t layout,
                             std::source_location loc = std::source_location::current()) {
  // Accumulators are addressed with their M×N shape; mem_col_major selects column-major
  // addressing.
  detail::MemPayload p{f.x, const_cast<int*>(mptr), ldm, layout == mem_col_major};
  ::vask::hostemu::detail::warp_collective(detail::WarpOp::WmmaLoad, 0xffffffffu, &p,
                                           &detail::complete_mem<int, M, N, false>, loc.file_name(), loc.line());
}

template <int M, int N, int K>
inline void store_matrix_sync(int* mptr, const fragment<accumulator, M, N, K, int>& f, unsigned ldm, layout_t layout,
                              std::source_location loc = std::source_location::current()) {
  // Here the fragment is the source and mem the destination; the const_cast only fits the payload
  // type.
  detail::MemPayload p{const_cast<int*>(f.x), mptr, ldm, layout == mem_col_major};
  ::vask::hostemu::detail::warp_collective(detail::WarpOp::WmmaStore, 0xffffffffu, &p,
                                           &detail::complete_mem<int, M, N, true>, loc.file_name(), loc.line());
}

template <int M, int N, int K, class LayoutA, class LayoutB>
inline void mma_sync(fragment<accumulator, M, N, K, int>& d, const fragment<matrix_a, M, N, K, signed char, LayoutA>& a,
                     const fragment<matrix_b, M, N, K, signed char, LayoutB>& b,
                     const fragment<accumulator, M, N, K, int>& c, bool satf = false,
                     std::source_location loc = std::source_location::current()) {
  // complete_mma ignores its WarpOp argument; the shape template alone selects the completion.
  detail::MmaPayload p{d.x, a.x, b.x, c.x, satf};
  ::vask::hostemu::detail::warp_collective(detail::WarpOp::WmmaMma, 0xffffffffu, &p, &detail::complete_mma<M, N, K>,
                                           loc.file_name(), loc.line());
}

}  // namespace nvcuda::wmma
