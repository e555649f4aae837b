// Launch cost of the host emulation: an empty-ish one-warp launch, a grid of threads that never
// synchronise (each block a plain loop), and a grid whose threads meet at a barrier (one fiber
// per thread).
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/runtime/cuda.h"

namespace {

__global__ void store_index(unsigned* out, unsigned n) {
  unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = i;
}

__global__ void staged_store(const unsigned* in, unsigned* out) {
  __shared__ unsigned staged[256];
  staged[threadIdx.x] = in[blockIdx.x * blockDim.x + threadIdx.x];
  __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = staged[255 - threadIdx.x];
}

struct Buffers {
  explicit Buffers(unsigned n) {
    (void)cudaMalloc(reinterpret_cast<void**>(&in), n * sizeof(unsigned));
    (void)cudaMalloc(reinterpret_cast<void**>(&out), n * sizeof(unsigned));
    (void)cudaMemset(in, 0, n * sizeof(unsigned));
  }
  ~Buffers() {
    (void)cudaFree(in);
    (void)cudaFree(out);
  }
  unsigned* in = nullptr;
  unsigned* out = nullptr;
};

void BM_OneWarpLaunch(benchmark::State& state) {
  Buffers b(32);
  for (auto _ : state) {
    if (vask::gpu::launch(store_index, dim3(1), dim3(32), 0, nullptr, b.out, 32u) != cudaSuccess)
      state.SkipWithError("launch failed");
  }
}
BENCHMARK(BM_OneWarpLaunch);

void BM_GridWithoutBarriers(benchmark::State& state) {
  const unsigned blocks = static_cast<unsigned>(state.range(0)), n = blocks * 256;
  Buffers b(n);
  for (auto _ : state) {
    if (vask::gpu::launch(store_index, dim3(blocks), dim3(256), 0, nullptr, b.out, n) != cudaSuccess)
      state.SkipWithError("launch failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GridWithoutBarriers)->Arg(64)->Arg(1024)->UseRealTime();

void BM_GridWithBarrier(benchmark::State& state) {
  const unsigned blocks = static_cast<unsigned>(state.range(0)), n = blocks * 256;
  Buffers b(n);
  for (auto _ : state) {
    if (vask::gpu::launch(staged_store, dim3(blocks), dim3(256), 0, nullptr, b.in, b.out) != cudaSuccess)
      state.SkipWithError("launch failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GridWithBarrier)->Arg(64)->Arg(1024)->UseRealTime();

}  // namespace
