// Device-side pieces the sumcheck kernels share: the fold of one pair, the exchange of a value
// with the neighbouring thread, and the block reduction of several sums. Include only from .cu
// files.
#pragma once

#include <cstdint>

#include "field/extension.h"
#include "field/koala_bear.h"
#include "gpu/prove/cuda/device_reduce.h"
#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove::device {

// Pair p of table f (entries 2p and 2p + 1, an entry at or beyond h being zero) with its last
// variable fixed at alpha: f0 + alpha·(f1 − f0).
template <class F>
__device__ inline kb31_extension_t fold_pair(const F* f, std::uint64_t p, std::uint64_t h,
                                             const kb31_extension_t& alpha) {
  const F f0 = 2 * p < h ? f[2 * p] : F::zero();
  const F f1 = 2 * p + 1 < h ? f[2 * p + 1] : F::zero();
  return alpha * (f1 - f0) + f0;
}

// The value of the thread whose rank differs in the lowest bit (every lane of the warp takes part).
__device__ inline kb31_extension_t exchange_with_neighbour(kb31_extension_t v) {
  for (int k = 0; k < 4; ++k) v.c[k] = kb31_t::from_montgomery(__shfl_xor_sync(FULL_WARP, v.c[k].mont, 1));
  return v;
}

// Reduces each of the K sums over the block and lets thread 0 store the k-th at
// partials[k·blocks + block]. The sums pass one after another through the same shared slots,
// and every thread reads the finished slot 0 before it is written again, hence the barrier
// before each reuse.
template <int K>
__device__ inline void store_block_sums(const kb31_extension_t (&sums)[K], kb31_extension_t* partials,
                                        std::uint64_t block, std::uint64_t blocks) {
  for (int k = 0; k < K; ++k) {
    if (k > 0) __syncthreads();
    const kb31_extension_t total = block_sum_in_thread0(sums[k]);
    if (threadIdx.x == 0) partials[k * blocks + block] = total;
  }
}

}  // namespace vask::gpu::prove::device
