// The kernels of the BaseFold prover. Kernel parameters, in order:
//   transposeEvenOdd  codeword [4, 2n] (in), pair tensor [8, n] (out), n: out[j][i] = in[j][2i] and
//                     out[4 + j][i] = in[j][2i + 1], so row i of the pairs holds codeword entries
//                     2i and 2i + 1 (four base coordinates each)
//   flattenToBase     extension values (in), base tensor [4, n] (out), n: out[j][i] = in[i].c[j]
#pragma once

#include <cstdint>

#include "field/extension.h"
#include "field/koala_bear.h"

namespace vask::gpu::prove {

using field::kb31_extension_t;
using field::kb31_t;

using TransposeEvenOddKernelFn = void (*)(const kb31_t*, kb31_t*, std::uint64_t);
using FlattenToBaseKernelFn = void (*)(const kb31_extension_t*, kb31_t*, std::uint64_t);

// Per base field F and extension EF.
template <class F, class EF>
struct RsCodeWordTransposeKernel;
template <>
struct RsCodeWordTransposeKernel<kb31_t, kb31_extension_t> {
  static TransposeEvenOddKernelFn transpose_even_odd_kernel();
};

template <class F, class EF>
struct MleFlattenKernel;
template <>
struct MleFlattenKernel<kb31_t, kb31_extension_t> {
  static FlattenToBaseKernelFn flatten_to_base_kernel();
};

// Getters.
const void* transpose_even_odd_koala_bear_base_ext_kernel();
const void* flatten_to_base_koala_bear_base_ext_kernel();

}  // namespace vask::gpu::prove
