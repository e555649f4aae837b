// The number-theoretic transform of the Reed-Solomon encoder: a batched low-degree extension of
// KoalaBear columns read as polynomial coefficients.
//
// For a column x_0 .. x_{n−1} (n = 2^k) and N = 2^(k+b), `batch_coset_dft` writes
//   y[j] = P(w^r(j)),  P(X) = Σ_i x_i·(3·shift)^i·X^i,
// w = 3^((p−1)/N) the primitive N-th root of unity from the generator 3, r(j) the log2 N-bit
// reversal of j when the output is bit-reversed (then positions 2t and 2t + 1 hold P(y) and
// P(−y)), r(j) = j otherwise. With shift = 3^(−1) the coefficients are taken as they are.
//
// How: the zero-padded coefficient vector is transformed by decimation in frequency, which takes
// natural order to bit-reversed order. Its first b stages only meet zeros in their upper halves,
// so one spread kernel writes their result at once (block t of the output column holds
// x_i·w^(i·r_b(t))); the remaining k stages run per column block of n values: one kernel per
// stage while the two values of a butterfly lie in different shared-memory chunks (2048 values,
// 8 KiB), then one kernel that does the rest of the stages in shared memory, chunk by chunk. A natural-order output
// costs one more permuting kernel.
//
// Twiddles: for each transform size N, a table of w^j (j < N/2) in device memory, made on first
// use of that size on the current device (the upload is awaited once, on the caller's stream)
// and kept for the process; later calls only look it up. A failed setup is not kept: the next
// call tries again.
#pragma once

#include <cstdint>

#include "field/koala_bear.h"
#include "field/two_adic.h"
#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove {

using field::kb31_t;

using field::KB31_GENERATOR;
using field::KB31_TWO_ADICITY;
using field::two_adic_root_of_unity;

// Encodes m columns (input column c at input + c·2^k, output column c at output + c·2^(k+b);
// input and output do not overlap, the input is left unchanged) on `stream`, returning a status
// text of the host layer (cuda/runtime.h): CUDA_SUCCESS_CSL, or the runtime's text of the first
// failing call. k + b above 24 is fatal: KoalaBear has no larger two-adic subgroup. k = 0 gives
// the constant codeword x_0; m = 0 does nothing.
const char* batch_coset_dft(kb31_t* output, const kb31_t* input, std::uint32_t k, std::uint32_t b, kb31_t shift,
                            std::uint32_t m, bool bit_reverse_output, cudaStream_t stream);

// The kernels, launched by batch_coset_dft (parameters in order):
//   spread      output, input, log_n, log_blowup, total values (m·N), twiddles, coset factor 3·shift
//   dif_stage   data, butterflies (m·N/2), log_n, log_half (log2 of the butterfly span), log N, twiddles
//   dif_shared  data, chunks (m·N/chunk), log_chunk, log N, twiddles (chunk values of shared memory)
//   bit_reverse data, total values (m·N), log N
using NttSpreadKernelFn = void (*)(kb31_t*, const kb31_t*, std::uint32_t, std::uint32_t, std::uint64_t, const kb31_t*,
                                   kb31_t);
using NttStageKernelFn = void (*)(kb31_t*, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, const kb31_t*);
using NttSharedKernelFn = void (*)(kb31_t*, std::uint64_t, std::uint32_t, std::uint32_t, const kb31_t*);
using NttBitReverseKernelFn = void (*)(kb31_t*, std::uint64_t, std::uint32_t);

NttSpreadKernelFn ntt_spread_kernel();
NttStageKernelFn ntt_dif_stage_kernel();
NttSharedKernelFn ntt_dif_shared_kernel();
NttBitReverseKernelFn ntt_bit_reverse_kernel();

// The largest chunk the shared-memory kernel transforms: 2^NTT_LOG_CHUNK values.
inline constexpr std::uint32_t NTT_LOG_CHUNK = 11;
// Threads per block of every NTT kernel.
inline constexpr std::uint32_t NTT_THREADS = 256;

}  // namespace vask::gpu::prove
