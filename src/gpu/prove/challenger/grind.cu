// The grinding kernel (challenger/challenger.cpp launches it).
#undef NDEBUG  // the staged state is checked on the device as well
#include <cassert>
#include <cstdint>

#include "field/challenger.h"
#include "field/poseidon2.h"
#include "gpu/prove/challenger/challenger.h"
#include "gpu/runtime/cuda.h"

namespace vask::gpu::prove {
namespace {

static __constant__ field::Poseidon2Constants kPoseidon2 = field::POSEIDON2_CONSTANTS;

// Candidates i = first thread index, stepping by the grid's thread count, while i < n. Each runs
// check_witness on a private copy of the block's staged challenger; the first to pass publishes
// its witness and raises the flag, which every thread reads before its next candidate. When
// several pass before they see the flag the last store wins; each of them passes the check.
__global__ void grindKernel(const field::Challenger* challenger, kb31_t* witness, unsigned bits, std::uint64_t n,
                            std::uint32_t* found) {
  __shared__ field::Challenger staged;
  if (threadIdx.x == 0) staged = *challenger;
  __syncthreads();
  assert(staged.input_len < field::CHALLENGER_RATE && "buffer_sizes[0] <= RATE");
  for (std::uint64_t i = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x; i < n;
       i += std::uint64_t{blockDim.x} * gridDim.x) {
    // An atomic read: the flag is written by other blocks while this one runs.
    if (atomicAdd(found, 0u) != 0) return;
    field::Challenger local = staged;
    const kb31_t candidate = kb31_t::from_canonical(static_cast<std::uint32_t>(i));
    if (local.check_witness(bits, candidate, kPoseidon2)) {
      atomicExch(&witness->mont, candidate.mont);
      atomicExch(found, 1u);
      __threadfence();
      return;
    }
  }
}

}  // namespace

GrindKernelFn grind_kernel() { return grindKernel; }

const void* grind_koala_bear() { return vask::gpu::kernel_handle(grindKernel); }

}  // namespace vask::gpu::prove
