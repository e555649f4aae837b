// The prover's weight output reduction kernel: one block per row of a bank's weight bytes, each
// byte taken as the signed weight byte - 125 and weighed with an equality table of the row's
// entries.
#pragma once

#include <cstdint>

#include "field/extension.h"
#include "field/koala_bear.h"
#include "gpu/runtime/qualifiers.h"

namespace vask::prover {

using field::kb31_extension_t;
using field::kb31_t;

// Threads per block of the reduction: a power of two, the size of its shared partial sums.
inline constexpr unsigned kWeightReductionThreads = 256;

// The field value of a weight byte x: x - 125, taken modulo p when negative.
VASK_HD_INLINE constexpr kb31_t weight_byte_value(std::uint8_t x) {
  return x >= 125 ? kb31_t::from_canonical(x - 125u) : -kb31_t::from_canonical(125u - x);
}

// (weights, output equality table, output, rows, width): output[i] = Σ_j eq[j]·value(weights[i·width + j]).
using WeightOutputReductionFn = void (*)(const std::uint8_t*, const kb31_extension_t*, kb31_extension_t*, std::uint64_t,
                                         std::uint64_t);
WeightOutputReductionFn weight_output_reduction();
// Getter.
const void* vask_weight_output_reduction_kernel();

}  // namespace vask::prover
