// Device-side building blocks of the block reductions, shared by the kernel files of this
// library: warp and block sums of extension elements, and a block-scoped atomic field addition.
// Include only from .cu files.
#pragma once

#include "field/extension.h"
#include "field/koala_bear.h"
#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove::device {

using field::kb31_extension_t;
using field::kb31_t;

inline constexpr unsigned FULL_WARP = 0xffffffffu;

// The sum over the 32 lanes of a warp, in every lane (butterfly at distances 16, 8, 4, 2, 1,
// coordinate by coordinate).
__device__ inline kb31_extension_t warp_sum(kb31_extension_t v) {
  for (int offset = 16; offset > 0; offset /= 2)
    for (int k = 0; k < 4; ++k) v.c[k] += kb31_t::from_montgomery(__shfl_xor_sync(FULL_WARP, v.c[k].mont, offset));
  return v;
}

// The sum over the block (blockDim.x a multiple of 32), valid in thread 0. Needs 16 bytes of
// dynamic shared memory per warp. Lane 0 of each warp stores the warp's sum; with W warps and P
// the largest power of two not above W, entries P.. are first folded onto 0..W-P-1, then a tree
// halves P down to 1, with a barrier after every step.
__device__ inline kb31_extension_t block_sum_in_thread0(kb31_extension_t v) {
  VASK_DYNAMIC_SHARED(kb31_extension_t, warp_sums);
  v = warp_sum(v);
  const unsigned t = threadIdx.x;
  const unsigned warps = blockDim.x / 32;
  if (t % 32 == 0) warp_sums[t / 32] = v;
  __syncthreads();
  unsigned p = 1;
  while (p * 2 <= warps) p *= 2;
  if (t < warps - p) warp_sums[t] += warp_sums[p + t];
  __syncthreads();
  for (unsigned s = p / 2; s > 0; s /= 2) {
    if (t < s) warp_sums[t] += warp_sums[t + s];
    __syncthreads();
  }
  return warp_sums[0];
}

// *address += value, atomically within the block. The loop starts from a guess of zero (the
// usual first value of a zero-filled output) rather than a plain read of the word.
__device__ inline void atomic_add_block(kb31_t* address, kb31_t value) {
  unsigned int* word = &address->mont;
  unsigned int expected = 0;
  for (;;) {
    const unsigned int seen = atomicCAS_block(word, expected, (kb31_t::from_montgomery(expected) + value).mont);
    if (seen == expected) return;
    expected = seen;
  }
}

}  // namespace vask::gpu::prove::device
