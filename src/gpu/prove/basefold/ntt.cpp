#include "gpu/prove/basefold/ntt.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "common/error.h"
#include "gpu/prove/cuda/runtime.h"

namespace vask::gpu::prove {
namespace {

// The twiddle tables of one device, one per transform size 2^0 .. 2^24. A table is published
// with a release store once its upload has finished; readers load it with acquire and never
// lock. `mu` serialises the builders.
struct DeviceTwiddles {
  std::mutex mu;
  std::array<std::atomic<const kb31_t*>, KB31_TWO_ADICITY + 1> tables{};
};

DeviceTwiddles& twiddles_of_device(int device) {
  static std::mutex mu;
  static std::map<int, std::unique_ptr<DeviceTwiddles>> devices;
  std::lock_guard lock(mu);
  std::unique_ptr<DeviceTwiddles>& slot = devices[device];
  if (!slot) slot = std::make_unique<DeviceTwiddles>();
  return *slot;
}

// The table of w^j, j < max(1, N/2), for N = 2^log_size on the current device. The first call
// per size makes it on the host, uploads it on `stream` and waits for the upload; the memory
// stays allocated for the process.
const char* twiddles_for(std::uint32_t log_size, cudaStream_t stream, const kb31_t** out) {
  int device = 0;
  if (cudaError_t code = cudaGetDevice(&device); code != cudaSuccess) return cuda_status(code);
  DeviceTwiddles& cache = twiddles_of_device(device);
  if (const kb31_t* ready = cache.tables[log_size].load(std::memory_order_acquire)) {
    *out = ready;
    return CUDA_SUCCESS_CSL;
  }
  std::lock_guard lock(cache.mu);
  if (const kb31_t* ready = cache.tables[log_size].load(std::memory_order_acquire)) {
    *out = ready;
    return CUDA_SUCCESS_CSL;
  }
  const std::size_t count = std::max<std::size_t>(1, (std::size_t{1} << log_size) / 2);
  std::vector<kb31_t> host(count);
  const kb31_t w = two_adic_root_of_unity(log_size);
  kb31_t power = kb31_t::one();
  for (kb31_t& t : host) {
    t = power;
    power *= w;
  }
  void* table = nullptr;
  if (cudaError_t code = cudaMalloc(&table, count * sizeof(kb31_t)); code != cudaSuccess) return cuda_status(code);
  const char* status = cuda_mem_copy_host_to_device_async(table, host.data(), count * sizeof(kb31_t), stream);
  if (status == CUDA_SUCCESS_CSL) status = cuda_stream_synchronize(stream);
  if (status != CUDA_SUCCESS_CSL) {
    (void)cudaFree(table);
    return status;
  }
  cache.tables[log_size].store(static_cast<const kb31_t*>(table), std::memory_order_release);
  *out = static_cast<const kb31_t*>(table);
  return CUDA_SUCCESS_CSL;
}

// Blocks for `items` work items of NTT_THREADS each, capped (the kernels stride over the rest).
dim3 grid_for(std::uint64_t items, std::uint64_t per_block) {
  const std::uint64_t blocks = std::clamp<std::uint64_t>((items + per_block - 1) / per_block, 1, 1u << 20);
  return dim3(static_cast<unsigned int>(blocks), 1, 1);
}

}  // namespace

const char* batch_coset_dft(kb31_t* output, const kb31_t* input, std::uint32_t k, std::uint32_t b, kb31_t shift,
                            std::uint32_t m, bool bit_reverse_output, cudaStream_t stream) {
  if (std::uint64_t{k} + b > KB31_TWO_ADICITY)
    fatal(fmt::format("an NTT of size 2^{} is beyond KoalaBear's largest two-adic subgroup, of order 2^{}",
                      std::uint64_t{k} + b, KB31_TWO_ADICITY));
  if (m == 0) return CUDA_SUCCESS_CSL;
  const std::uint32_t log_size = k + b;
  const kb31_t* twiddles = nullptr;
  if (const char* status = twiddles_for(log_size, stream, &twiddles); status != CUDA_SUCCESS_CSL) return status;

  const std::uint64_t total = std::uint64_t{m} << log_size;
  const dim3 block(NTT_THREADS, 1, 1);
  const kb31_t coset = kb31_t::from_canonical(KB31_GENERATOR) * shift;
  cudaError_t code = vask::gpu::launch(ntt_spread_kernel(), grid_for(total, NTT_THREADS), block, 0, stream, output,
                                       input, k, b, total, twiddles, coset);
  // Stages whose butterflies span a chunk or more, each over the whole batch; then the rest of
  // them in shared memory, chunk by chunk.
  const std::uint32_t log_chunk = std::min(k, NTT_LOG_CHUNK);
  for (std::uint32_t log_half = k; code == cudaSuccess && log_half-- > log_chunk;)
    code = vask::gpu::launch(ntt_dif_stage_kernel(), grid_for(total / 2, NTT_THREADS), block, 0, stream, output,
                             total / 2, k, log_half, log_size, twiddles);
  if (code == cudaSuccess && log_chunk > 0) {
    const std::uint64_t chunks = total >> log_chunk;
    const dim3 chunk_block(std::min<std::uint32_t>(NTT_THREADS, 1u << (log_chunk - 1)), 1, 1);
    code = vask::gpu::launch(ntt_dif_shared_kernel(), grid_for(chunks, 1), chunk_block,
                             (std::uint64_t{1} << log_chunk) * sizeof(kb31_t), stream, output, chunks, log_chunk,
                             log_size, twiddles);
  }
  // The stages leave the values in bit-reversed order.
  if (code == cudaSuccess && !bit_reverse_output)
    code = vask::gpu::launch(ntt_bit_reverse_kernel(), grid_for(total, NTT_THREADS), block, 0, stream, output, total,
                             log_size);
  return cuda_status(code);
}

}  // namespace vask::gpu::prove
