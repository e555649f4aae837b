// Kernels of the Hadamard, triple Hadamard and cubic-transition sumchecks (host side in
// hadamard.cpp and triple_hadamard.cpp). Arithmetic is the field's own, fully reduced, so every
// block stores exact field sums and the results do not depend on the grid.
#include <cstdint>

#include "gpu/prove/jagged_sumcheck/hadamard_kernels.h"
#include "gpu/prove/jagged_sumcheck/sumcheck_device.h"
#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove {
namespace {

using Ext = kb31_extension_t;
using device::exchange_with_neighbour;
using device::fold_pair;
using device::store_block_sums;

// Z = Σ a(x,0)·b(x,0) and S = Σ (a(x,0) + a(x,1))·(b(x,0) + b(x,1)) over the pairs of each row.
// Indices are 32-bit: tables hold fewer than 2^31 entries.
template <class A>
__global__ void hadamardSumAsPoly(Ext* partials, const A* a, const Ext* b, std::uint32_t log_half, std::uint64_t w) {
  const std::uint32_t half = std::uint32_t{1} << log_half;
  Ext sums[2] = {Ext::zero(), Ext::zero()};
  for (std::uint32_t i = blockIdx.x * blockDim.x + threadIdx.x; i < half; i += blockDim.x * gridDim.x)
    for (std::uint64_t j = blockIdx.y * blockDim.y + threadIdx.y; j < w; j += blockDim.y * gridDim.y) {
      const int t = 2 * static_cast<int>(half) * static_cast<int>(j) + 2 * static_cast<int>(i);
      const A a0 = a[t], a1 = a[t + 1];
      const Ext b0 = b[t], b1 = b[t + 1];
      sums[0] += a0 * b0;
      sums[1] += (a0 + a1) * (b0 + b1);
    }
  store_block_sums<2>(sums, partials, std::uint64_t{blockIdx.y} * gridDim.x + blockIdx.x,
                      std::uint64_t{gridDim.x} * gridDim.y);
}

// Folds both tables at alpha (one thread per folded entry; an odd h's last entry has a zero
// partner) and forms the next round's Z and S from the folded values: thread 2k holds folded
// entry 2k of its pair, thread 2k + 1 the entry beside it, and the two swap values.
template <class A>
__global__ void hadamardFixLastVariableAndSumAsPoly(const A* a, const Ext* b, Ext* a_out, Ext* b_out, Ext alpha,
                                                    Ext* partials, std::uint64_t h) {
  const std::uint64_t folded = (h + 1) / 2;
  const std::uint64_t stride = std::uint64_t{blockDim.x} * gridDim.x;
  Ext sums[2] = {Ext::zero(), Ext::zero()};
  // Every thread runs the same iterations, so that the whole warp meets at each exchange.
  for (std::uint64_t start = 0; start < folded; start += stride) {
    const std::uint64_t i = start + std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x;
    Ext fa = Ext::zero(), fb = Ext::zero();
    if (i < folded) {
      fa = fold_pair(a, i, h, alpha);
      fb = fold_pair(b, i, h, alpha);
      a_out[i] = fa;
      b_out[i] = fb;
    }
    const Ext pa = exchange_with_neighbour(fa), pb = exchange_with_neighbour(fb);
    if (threadIdx.x % 2 == 0)
      sums[0] += fa * fb;
    else
      sums[1] += (pa + fa) * (pb + fb);
  }
  store_block_sums<2>(sums, partials, blockIdx.x, gridDim.x);
}

// The two three-table forms: K sums at X = 0, 2, 3 (and 4) of a summand of three lines.
struct TripleForm {
  static constexpr int K = 3;
  __device__ static Ext summand(const Ext& a, const Ext& b, const Ext& c) { return a * b * c; }
};
struct CubicForm {
  static constexpr int K = 4;
  __device__ static Ext summand(const Ext& a, const Ext& b, const Ext& c) { return cubicTransitionRelation(a, b, c); }
};

// Adds the summand at X = 2, 3 (, 4) of the lines through (x0, x1) of each table to sums[1..K−1];
// the points are reached by adding the difference again and again.
template <class Form>
__device__ inline void add_at_two_and_up(Ext (&sums)[Form::K], const Ext (&x0)[3], const Ext (&x1)[3]) {
  Ext diff[3], at[3];
  for (int t = 0; t < 3; ++t) {
    diff[t] = x1[t] - x0[t];
    at[t] = x1[t];
  }
  for (int k = 1; k < Form::K; ++k) {
    for (int t = 0; t < 3; ++t) at[t] += diff[t];
    sums[k] += Form::summand(at[0], at[1], at[2]);
  }
}

template <class Form>
__global__ void threeTableSumAsPoly(Ext* partials, const Ext* a, const Ext* b, const Ext* c, std::uint32_t log_half) {
  const std::uint32_t half = std::uint32_t{1} << log_half;
  Ext sums[Form::K];
  for (Ext& s : sums) s = Ext::zero();
  for (std::uint32_t i = blockIdx.x * blockDim.x + threadIdx.x; i < half; i += blockDim.x * gridDim.x) {
    const int t = 2 * static_cast<int>(i);
    const Ext x0[3] = {a[t], b[t], c[t]};
    const Ext x1[3] = {a[t + 1], b[t + 1], c[t + 1]};
    sums[0] += Form::summand(x0[0], x0[1], x0[2]);
    add_at_two_and_up<Form>(sums, x0, x1);
  }
  store_block_sums<Form::K>(sums, partials, blockIdx.x, gridDim.x);
}

// Folds the three tables at alpha (⌊h/2⌋ entries, one per thread) and forms the next round's K
// sums from the folded values: the even thread of a pair adds the summand at 0 of its own
// entry, the odd thread the summands at 2, 3 (, 4) of the lines through both entries.
template <class Form>
__global__ void threeTableFixLastVariableAndSumAsPoly(const Ext* a, const Ext* b, const Ext* c, Ext* a_out, Ext* b_out,
                                                      Ext* c_out, Ext alpha, Ext* partials, std::uint64_t h) {
  const std::uint64_t folded = h / 2;
  const std::uint64_t stride = std::uint64_t{blockDim.x} * gridDim.x;
  Ext sums[Form::K];
  for (Ext& s : sums) s = Ext::zero();
  for (std::uint64_t start = 0; start < folded; start += stride) {
    const std::uint64_t i = start + std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x;
    Ext mine[3] = {Ext::zero(), Ext::zero(), Ext::zero()};
    if (i < folded) {
      mine[0] = fold_pair(a, i, h, alpha);
      mine[1] = fold_pair(b, i, h, alpha);
      mine[2] = fold_pair(c, i, h, alpha);
      a_out[i] = mine[0];
      b_out[i] = mine[1];
      c_out[i] = mine[2];
    }
    Ext other[3];
    for (int t = 0; t < 3; ++t) other[t] = exchange_with_neighbour(mine[t]);
    if (threadIdx.x % 2 == 0)
      sums[0] += Form::summand(mine[0], mine[1], mine[2]);
    else
      add_at_two_and_up<Form>(sums, other, mine);
  }
  store_block_sums<Form::K>(sums, partials, blockIdx.x, gridDim.x);
}

}  // namespace

HadamardSumKernelFn<kb31_t> HadamardKernels<kb31_t>::sum_as_poly() { return hadamardSumAsPoly<kb31_t>; }
HadamardFixKernelFn<kb31_t> HadamardKernels<kb31_t>::fix_last_variable_and_sum_as_poly() {
  return hadamardFixLastVariableAndSumAsPoly<kb31_t>;
}
HadamardSumKernelFn<Ext> HadamardKernels<Ext>::sum_as_poly() { return hadamardSumAsPoly<Ext>; }
HadamardFixKernelFn<Ext> HadamardKernels<Ext>::fix_last_variable_and_sum_as_poly() {
  return hadamardFixLastVariableAndSumAsPoly<Ext>;
}
TripleSumKernelFn triple_hadamard_sum_as_poly_kernel() { return threeTableSumAsPoly<TripleForm>; }
TripleFixKernelFn triple_hadamard_fix_last_variable_and_sum_as_poly_kernel() {
  return threeTableFixLastVariableAndSumAsPoly<TripleForm>;
}
TripleSumKernelFn cubic_transition_sum_as_poly_kernel() { return threeTableSumAsPoly<CubicForm>; }
TripleFixKernelFn cubic_transition_fix_last_variable_and_sum_as_poly_kernel() {
  return threeTableFixLastVariableAndSumAsPoly<CubicForm>;
}

const void* hadamard_sum_as_poly_base_ext_kernel() {
  return vask::gpu::kernel_handle(HadamardKernels<kb31_t>::sum_as_poly());
}
const void* hadamard_sum_as_poly_ext_ext_kernel() {
  return vask::gpu::kernel_handle(HadamardKernels<Ext>::sum_as_poly());
}
const void* hadamard_fix_last_variable_and_sum_as_poly_base_ext_kernel() {
  return vask::gpu::kernel_handle(HadamardKernels<kb31_t>::fix_last_variable_and_sum_as_poly());
}
const void* hadamard_fix_last_variable_and_sum_as_poly_ext_ext_kernel() {
  return vask::gpu::kernel_handle(HadamardKernels<Ext>::fix_last_variable_and_sum_as_poly());
}
const void* triple_hadamard_sum_as_poly_ext_kernel() {
  return vask::gpu::kernel_handle(triple_hadamard_sum_as_poly_kernel());
}
const void* triple_hadamard_fix_last_variable_and_sum_as_poly_ext_kernel() {
  return vask::gpu::kernel_handle(triple_hadamard_fix_last_variable_and_sum_as_poly_kernel());
}
const void* cubic_transition_sum_as_poly_ext_kernel() {
  return vask::gpu::kernel_handle(cubic_transition_sum_as_poly_kernel());
}
const void* cubic_transition_fix_last_variable_and_sum_as_poly_ext_kernel() {
  return vask::gpu::kernel_handle(cubic_transition_fix_last_variable_and_sum_as_poly_kernel());
}

}  // namespace vask::gpu::prove
