// Kernels of the NTT (basefold/ntt.cpp launches them). Every kernel walks its work with a
// grid-stride loop over 64-bit indices, so any grid size covers any batch.
#include <cstdint>

#include "field/koala_bear.h"
#include "gpu/prove/basefold/ntt.h"
#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove {
namespace {

// v with its low `bits` bits reversed (bits at most 32; 0 gives 0).
__device__ __forceinline__ std::uint32_t reverse_low_bits(std::uint32_t v, std::uint32_t bits) {
  return bits == 0 ? 0u : __brev(v) >> (32 - bits);
}

// w^e for 0 <= e < N from the table of w^j, j < N/2: w^(N/2) = −1.
__device__ __forceinline__ kb31_t twiddle_power(const kb31_t* twiddles, std::uint64_t e, std::uint64_t half) {
  if (e == 0) return kb31_t::one();
  return e < half ? twiddles[e] : -twiddles[e - half];
}

// The first b stages of the transform of the zero-padded column: block t (of 2^b blocks of n
// values) of output column c holds x_i·(coset·w^r_b(t))^i, with the coset power only when the
// coset factor is not 1.
__global__ void nttSpread(kb31_t* output, const kb31_t* input, std::uint32_t log_n, std::uint32_t log_blowup,
                          std::uint64_t total, const kb31_t* twiddles, kb31_t coset) {
  const std::uint32_t log_size = log_n + log_blowup;
  const std::uint64_t n_mask = (std::uint64_t{1} << log_n) - 1;
  const std::uint64_t size_mask = (std::uint64_t{1} << log_size) - 1;
  const std::uint64_t half = (std::uint64_t{1} << log_size) / 2;
  for (std::uint64_t g = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x; g < total;
       g += std::uint64_t{blockDim.x} * gridDim.x) {
    const std::uint64_t column = g >> log_size;
    const std::uint64_t position = g & size_mask;
    const std::uint64_t i = position & n_mask;
    const std::uint32_t t = static_cast<std::uint32_t>(position >> log_n);
    kb31_t factor = twiddle_power(twiddles, i * reverse_low_bits(t, log_blowup), half);
    if (coset != kb31_t::one()) factor *= coset.pow(i);
    output[g] = input[(column << log_n) + i] * factor;
  }
}

// One decimation-in-frequency stage on every block of n values: the butterfly (lo, lo + h) in
// its group of 2h values, i = lo mod h, makes (a + b, (a − b)·w_2h^i) with w_2h = w^(N/2h).
__global__ void nttDifStage(kb31_t* data, std::uint64_t butterflies, std::uint32_t log_n, std::uint32_t log_half,
                            std::uint32_t log_size, const kb31_t* twiddles) {
  const std::uint64_t per_block_mask = (std::uint64_t{1} << (log_n - 1)) - 1;
  const std::uint64_t h_mask = (std::uint64_t{1} << log_half) - 1;
  const std::uint32_t twiddle_shift = log_size - log_half - 1;
  for (std::uint64_t g = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x; g < butterflies;
       g += std::uint64_t{blockDim.x} * gridDim.x) {
    const std::uint64_t block = g >> (log_n - 1);
    const std::uint64_t within = g & per_block_mask;
    const std::uint64_t i = within & h_mask;
    const std::uint64_t lo = (block << log_n) + ((within >> log_half) << (log_half + 1)) + i;
    const kb31_t a = data[lo];
    const kb31_t b = data[lo + (h_mask + 1)];
    data[lo] = a + b;
    data[lo + (h_mask + 1)] = (a - b) * (i == 0 ? kb31_t::one() : twiddles[i << twiddle_shift]);
  }
}

// The last log_chunk stages on chunks of 2^log_chunk consecutive values, in shared memory: each
// block loads a chunk, runs the stages with a barrier after each, and writes it back.
__global__ void nttDifShared(kb31_t* data, std::uint64_t chunks, std::uint32_t log_chunk, std::uint32_t log_size,
                             const kb31_t* twiddles) {
  VASK_DYNAMIC_SHARED(kb31_t, values);
  const std::uint32_t chunk = 1u << log_chunk;
  for (std::uint64_t c = blockIdx.x; c < chunks; c += gridDim.x) {
    kb31_t* source = data + (c << log_chunk);
    for (std::uint32_t v = threadIdx.x; v < chunk; v += blockDim.x) values[v] = source[v];
    __syncthreads();
    for (std::uint32_t log_half = log_chunk; log_half-- > 0;) {
      const std::uint32_t h = 1u << log_half;
      for (std::uint32_t u = threadIdx.x; u < chunk / 2; u += blockDim.x) {
        const std::uint32_t i = u & (h - 1);
        const std::uint32_t lo = ((u >> log_half) << (log_half + 1)) + i;
        const kb31_t a = values[lo];
        const kb31_t b = values[lo + h];
        values[lo] = a + b;
        values[lo + h] = (a - b) * (i == 0 ? kb31_t::one() : twiddles[std::uint64_t{i} << (log_size - log_half - 1)]);
      }
      __syncthreads();
    }
    for (std::uint32_t v = threadIdx.x; v < chunk; v += blockDim.x) source[v] = values[v];
    // The next chunk's loads overwrite what the slower threads may still be writing back.
    __syncthreads();
  }
}

// Every column of N values permuted to bit-reversed order: the thread of the smaller index of
// each pair swaps it.
__global__ void nttBitReverse(kb31_t* data, std::uint64_t total, std::uint32_t log_size) {
  const std::uint64_t size_mask = (std::uint64_t{1} << log_size) - 1;
  for (std::uint64_t g = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x; g < total;
       g += std::uint64_t{blockDim.x} * gridDim.x) {
    const std::uint64_t j = g & size_mask;
    const std::uint64_t r = reverse_low_bits(static_cast<std::uint32_t>(j), log_size);
    if (j < r) {
      const std::uint64_t base = g - j;
      const kb31_t t = data[base + j];
      data[base + j] = data[base + r];
      data[base + r] = t;
    }
  }
}

}  // namespace

NttSpreadKernelFn ntt_spread_kernel() { return nttSpread; }
NttStageKernelFn ntt_dif_stage_kernel() { return nttDifStage; }
NttSharedKernelFn ntt_dif_shared_kernel() { return nttDifShared; }
NttBitReverseKernelFn ntt_bit_reverse_kernel() { return nttBitReverse; }

}  // namespace vask::gpu::prove
