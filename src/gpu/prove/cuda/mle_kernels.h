// The kernels of the multilinear operations, per element type (see cuda/tensor_kernels.h for
// the convention). Kernel parameters, in order:
//   partial_lagrange_naive      table (out), point, n (coordinates)
//   foldMle                     in, out, β (by value), half, count
//   fixLastVariableZeroPadding  in, out, α (by value), L, count
#pragma once

#include <cstdint>

#include "field/extension.h"
#include "field/koala_bear.h"

namespace vask::gpu::prove {

using field::kb31_extension_t;
using field::kb31_t;

template <class EF>
using PartialLagrangeKernelFn = void (*)(EF*, const EF*, std::uint64_t);
template <class EF>
using PairKernelFn = void (*)(const EF*, EF*, EF, std::uint64_t, std::uint64_t);

// The equality table of an extension point (base field F, extension EF).
template <class F, class EF>
struct PartialLagrangeKernel;
template <>
struct PartialLagrangeKernel<kb31_t, kb31_extension_t> {
  static PartialLagrangeKernelFn<kb31_extension_t> partial_lagrange_kernel();
};

// out[t] = in[2t] + β·in[2t + 1] for every row (input type F, output and challenge type EF).
template <class F, class EF>
struct FoldKernel;
template <>
struct FoldKernel<kb31_extension_t, kb31_extension_t> {
  static PairKernelFn<kb31_extension_t> fold_kernel();
};

// out[t] = e + α·(o − e) over the pairs of each row of length L, an odd row's missing last entry
// taken as zero.
template <class F, class EF>
struct FixLastVariableKernel;
template <>
struct FixLastVariableKernel<kb31_extension_t, kb31_extension_t> {
  static PairKernelFn<kb31_extension_t> fix_last_variable_zero_padding_kernel();
};

// Getters.
const void* partial_lagrange_koala_bear_extension();
const void* mle_fold_koala_bear_ext_ext();
const void* mle_fix_last_variable_koala_bear_ext_ext_zero_padding();

}  // namespace vask::gpu::prove
