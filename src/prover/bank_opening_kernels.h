// The bank opening's kernels over a bank's weight bytes (column c, row t at byte c·rows + t, each
// byte the weight plus 125, converted as it is read) and the extension addition that joins the
// fixed and dynamic halves of the batched polynomial.
#pragma once

#include <cstdint>

#include "field/extension.h"

namespace vask::prover {

using field::kb31_extension_t;

// Threads per block of the column evaluation: the size of its shared partial sums.
inline constexpr unsigned kFixedColumnThreads = 256;
// Threads per block of the row combination and of the addition.
inline constexpr unsigned kFixedRowThreads = 256;

// (weight bytes, coefficients, out, rows, width): out[t] = Σ_{c < width} coefficients[c]·w(bytes[c·rows + t]).
using FixedBankRlcFn = void (*)(const std::uint8_t*, const kb31_extension_t*, kb31_extension_t*, std::uint64_t,
                                std::uint64_t);
// (weight bytes, equality table, out, rows): block c writes out[c] = Σ_i table[i]·w(bytes[c·rows + i]).
using FixedBankEvaluateColumnsFn = void (*)(const std::uint8_t*, const kb31_extension_t*, kb31_extension_t*,
                                            std::uint64_t);
// (destination, source, n): destination[i] += source[i] for i < n.
using ExtAddInPlaceFn = void (*)(kb31_extension_t*, const kb31_extension_t*, std::uint64_t);

FixedBankRlcFn fixed_bank_rlc_kernel();
FixedBankEvaluateColumnsFn fixed_bank_evaluate_columns_kernel();
ExtAddInPlaceFn ext_add_in_place_kernel();

// Getters.
const void* vask_fixed_bank_rlc_kernel();
const void* vask_fixed_bank_evaluate_columns_kernel();
const void* vask_ext_add_in_place_kernel();

}  // namespace vask::prover
