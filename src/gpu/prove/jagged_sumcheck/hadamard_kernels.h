// The kernels of the sumcheck provers (jagged_sumcheck/hadamard.h), their typed accessors and
// their getters (one handle per compiled instance, for cudaLaunchKernel).
//
// Every kernel runs blocks of 256 threads with 128 bytes of dynamic shared memory (one 16-byte
// slot per warp for the block reduction) and stores its sums per block:
//   two-sum kernels  Z (the sum at 0) at partials[b], S (the sum of pair sums) at partials[B + b]
//   K-sum kernels    the k-th sum at partials[k·B + b]
// with b the block's index (blockIdx.y·gridDim.x + blockIdx.x for the first-round Hadamard
// kernel, blockIdx.x elsewhere) and B the number of blocks.
//
// Kernel parameters, in order:
//   hadamardSumAsPoly                            partials, a, b, log2 of the pair count (u32), rows
//   hadamardFixLastVariableAndSumAsPoly          a, b, folded a, folded b, alpha, partials, h
//   paddedHadamardFixAndSum                      a, b, folded a, folded b, alpha, partials, h
//   tripleHadamardSumAsPoly, cubicTransitionSumAsPoly
//                                                partials, a, b, c, log2 of the pair count (u32)
//   tripleHadamardFixLastVariableAndSumAsPoly, cubicTransitionFixLastVariableAndSumAsPoly
//                                                a, b, c, folded a, b, c, alpha, partials, h
#pragma once

#include <cstdint>

#include "field/extension.h"
#include "field/koala_bear.h"
#include "gpu/runtime/qualifiers.h"

namespace vask::gpu::prove {

using field::kb31_extension_t;
using field::kb31_t;

// The summand of the cubic-transition sumcheck: c·(b − a³).
VASK_HD_INLINE constexpr kb31_extension_t cubicTransitionRelation(const kb31_extension_t& a, const kb31_extension_t& b,
                                                                  const kb31_extension_t& c) {
  return c * (b - a * a * a);
}

// Table a holds A (base or extension) elements; table b and everything produced are extension.
template <class A>
using HadamardSumKernelFn = void (*)(kb31_extension_t*, const A*, const kb31_extension_t*, std::uint32_t,
                                     std::uint64_t);
template <class A>
using HadamardFixKernelFn = void (*)(const A*, const kb31_extension_t*, kb31_extension_t*, kb31_extension_t*,
                                     kb31_extension_t, kb31_extension_t*, std::uint64_t);
using TripleSumKernelFn = void (*)(kb31_extension_t*, const kb31_extension_t*, const kb31_extension_t*,
                                   const kb31_extension_t*, std::uint32_t);
using TripleFixKernelFn = void (*)(const kb31_extension_t*, const kb31_extension_t*, const kb31_extension_t*,
                                   kb31_extension_t*, kb31_extension_t*, kb31_extension_t*, kb31_extension_t,
                                   kb31_extension_t*, std::uint64_t);

// The Hadamard kernels for table a of element type A.
template <class A>
struct HadamardKernels;
template <>
struct HadamardKernels<kb31_t> {
  static HadamardSumKernelFn<kb31_t> sum_as_poly();
  static HadamardFixKernelFn<kb31_t> fix_last_variable_and_sum_as_poly();
};
template <>
struct HadamardKernels<kb31_extension_t> {
  static HadamardSumKernelFn<kb31_extension_t> sum_as_poly();
  static HadamardFixKernelFn<kb31_extension_t> fix_last_variable_and_sum_as_poly();
};

// The fused kernel of the third and later rounds (extension tables only).
HadamardFixKernelFn<kb31_extension_t> padded_hadamard_fix_and_sum_kernel();

// The three-table kernels: first-round sums and fused rounds of the two forms.
TripleSumKernelFn triple_hadamard_sum_as_poly_kernel();
TripleFixKernelFn triple_hadamard_fix_last_variable_and_sum_as_poly_kernel();
TripleSumKernelFn cubic_transition_sum_as_poly_kernel();
TripleFixKernelFn cubic_transition_fix_last_variable_and_sum_as_poly_kernel();

// Getters.
const void* hadamard_sum_as_poly_base_ext_kernel();
const void* hadamard_sum_as_poly_ext_ext_kernel();
const void* hadamard_fix_last_variable_and_sum_as_poly_base_ext_kernel();
const void* hadamard_fix_last_variable_and_sum_as_poly_ext_ext_kernel();
const void* padded_hadamard_fix_and_sum();
const void* triple_hadamard_sum_as_poly_ext_kernel();
const void* triple_hadamard_fix_last_variable_and_sum_as_poly_ext_kernel();
const void* cubic_transition_sum_as_poly_ext_kernel();
const void* cubic_transition_fix_last_variable_and_sum_as_poly_ext_kernel();

}  // namespace vask::gpu::prove
