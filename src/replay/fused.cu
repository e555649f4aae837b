#include "replay/fused.h"

#include <cstring>

#include "gpu/runtime/wmma.h"
#include "replay/cuda_check.h"
#include "replay/errors.h"
#include "replay/field.h"
#include "replay/launch.h"

namespace vask::vask_v4_replay {
namespace fused {
namespace {

namespace wmma = nvcuda::wmma;

// 16 bytes from one place to another; both 16-byte aligned.
VASK_DEVICE VASK_INLINE void copy16(int8_t* destination, const int8_t* source) {
#if defined(__CUDA_ARCH__)
  *reinterpret_cast<int4*>(destination) = *reinterpret_cast<const int4*>(source);
#else
  std::memcpy(destination, source, 16);
#endif
}

}  // namespace

// What a configuration's block needs, derived from its template parameters: 32 threads per warp
// of the WM x WN warps, and `Stages` k-slices of the A and B tiles in dynamic shared memory. The
// kernel and its launch both read it.
template <int BM, int BN, int BK, int WM, int WN, int Stages>
struct FusedBlock {
  static constexpr int kThreads = 32 * WM * WN;
  static constexpr int kStageBytes = (BM + BN) * BK;
  static constexpr int kSharedBytes = Stages * kStageBytes;
};

// One fused layer. Shared memory holds `Stages` k-slices of the A tile (BM stacked limb rows)
// and the B tile (BN weight rows), each stored as BK/16 panels of 16-byte rows, so every 16 x 16
// fragment starts on a 256-byte boundary with a leading dimension of 16. Each warp owns a
// (BM/WM) x (BN/WN) sub-tile of 16 x 16 int32 accumulator fragments. The epilogue stores one
// fragment at a time to the warp's scratch in shared memory (16 stacked rows = 4 activation rows
// with their 4 limbs each) and reduces it there; fragment elements are never indexed directly.
template <int BM, int BN, int BK, int WM, int WN, int Stages, int Swizzle>
__global__ void fused_layer_kernel(LayerArgs args) {
  constexpr int kWarpRows = BM / WM;
  constexpr int kWarpColumns = BN / WN;
  constexpr int kFragmentsM = kWarpRows / 16;
  constexpr int kFragmentsN = kWarpColumns / 16;
  using Block = FusedBlock<BM, BN, BK, WM, WN, Stages>;
  constexpr int kThreads = Block::kThreads;
  constexpr int kPanels = BK / 16;
  constexpr int kStageBytes = Block::kStageBytes;
  static_assert(BM % 16 == 0 && BN % 16 == 0 && BK % 16 == 0 && kWarpRows % 16 == 0 && kWarpColumns % 16 == 0);
  static_assert(WM * WN * 1024 <= Block::kSharedBytes, "epilogue scratch must fit the stage memory");

  VASK_DYNAMIC_SHARED(int8_t, shared);

  const uint32_t width = args.width;
  const uint32_t tiles_n = width / BN;
  const uint32_t tiles_m = args.stacked_rows / BM;
  // Swizzle: blocks walk the output in groups of `Swizzle` row tiles, so neighbouring blocks
  // share weight columns. Only the order changes, never the set of tiles.
  const uint32_t linear = blockIdx.x;
  const uint32_t group_size = Swizzle * tiles_n;
  const uint32_t group = linear / group_size;
  const uint32_t first_m = group * Swizzle;
  const uint32_t rows_in_group = tiles_m - first_m < static_cast<uint32_t>(Swizzle) ? tiles_m - first_m : Swizzle;
  const uint32_t in_group = linear % group_size;
  const uint32_t tile_m = first_m + in_group % rows_in_group;
  const uint32_t tile_n = in_group / rows_in_group;
  if (tile_m >= tiles_m || tile_n >= tiles_n) return;

  const uint32_t thread = threadIdx.x;
  const uint32_t warp = thread / 32;
  const uint32_t lane = thread % 32;
  const uint32_t warp_m = warp / WN;
  const uint32_t warp_n = warp % WN;
  const uint64_t row0 = uint64_t{tile_m} * BM;
  const uint64_t column0 = uint64_t{tile_n} * BN;

  wmma::fragment<wmma::accumulator, 16, 16, 16, int> accumulators[kFragmentsM][kFragmentsN];
  for (int i = 0; i < kFragmentsM; ++i) {
    for (int j = 0; j < kFragmentsN; ++j) wmma::fill_fragment(accumulators[i][j], 0);
  }

  const uint32_t k_steps = width / BK;
  for (uint32_t step = 0; step < k_steps; ++step) {
    int8_t* a_stage = shared + (step % Stages) * kStageBytes;
    int8_t* b_stage = a_stage + BM * BK;
    const uint64_t k0 = uint64_t{step} * BK;
    // 16-byte pieces: piece p of row r covers k0 + 16 p .. + 15 and goes to panel p.
    for (uint32_t e = thread; e < static_cast<uint32_t>(BM * kPanels); e += kThreads) {
      const uint32_t r = e / kPanels;
      const uint32_t p = e % kPanels;
      copy16(a_stage + (p * BM + r) * 16, args.input_limbs + (row0 + r) * width + k0 + 16 * p);
    }
    for (uint32_t e = thread; e < static_cast<uint32_t>(BN * kPanels); e += kThreads) {
      const uint32_t n = e / kPanels;
      const uint32_t p = e % kPanels;
      copy16(b_stage + (p * BN + n) * 16, args.layer_weights + (column0 + n) * width + k0 + 16 * p);
    }
    __syncthreads();
    for (int p = 0; p < kPanels; ++p) {
      wmma::fragment<wmma::matrix_a, 16, 16, 16, signed char, wmma::row_major> a_fragments[kFragmentsM];
      for (int i = 0; i < kFragmentsM; ++i) {
        const int8_t* tile = a_stage + (p * BM + warp_m * kWarpRows + 16 * i) * 16;
        wmma::load_matrix_sync(a_fragments[i], reinterpret_cast<const signed char*>(tile), 16);
      }
      for (int j = 0; j < kFragmentsN; ++j) {
        wmma::fragment<wmma::matrix_b, 16, 16, 16, signed char, wmma::col_major> b_fragment;
        const int8_t* tile = b_stage + (p * BN + warp_n * kWarpColumns + 16 * j) * 16;
        wmma::load_matrix_sync(b_fragment, reinterpret_cast<const signed char*>(tile), 16);
        for (int i = 0; i < kFragmentsM; ++i) {
          wmma::mma_sync(accumulators[i][j], a_fragments[i], b_fragment, accumulators[i][j]);
        }
      }
    }
    __syncthreads();
  }

  // Epilogue through each warp's 1 KiB of scratch (the stage memory is free now).
  int32_t* scratch = reinterpret_cast<int32_t*>(shared) + warp * 256;
  const uint32_t rows = args.rows;
  const uint32_t row_bits = log2_exact(rows);
  const uint32_t column_bits = log2_exact(width);
  for (int i = 0; i < kFragmentsM; ++i) {
    for (int j = 0; j < kFragmentsN; ++j) {
      wmma::store_matrix_sync(scratch, accumulators[i][j], 16, wmma::mem_row_major);
      __syncwarp();
      // 4 activation rows x 16 columns, two elements per lane.
      for (uint32_t e = lane; e < 64; e += 32) {
        const uint32_t group_row = e / 16;
        const uint32_t c = e % 16;
        const int32_t* limb_rows = scratch + group_row * 64 + c;
        const uint64_t stacked = row0 + warp_m * kWarpRows + 16 * i + 4 * group_row;
        const uint64_t global_row = stacked / 4;
        const uint64_t item = global_row / rows;
        const uint32_t r = static_cast<uint32_t>(global_row % rows);
        const uint32_t n = static_cast<uint32_t>(column0 + warp_n * kWarpColumns + 16 * j + c);
        const int64_t total =
            combine_limb_products(limb_rows[0], limb_rows[16], limb_rows[32], limb_rows[48], args.layer_row_sums[n]);
        const uint32_t* record =
            args.batch_coefficients + (item * kBatchRecordsPerItem + args.layer_index + 1) * kRecordCoefficients;
        const uint32_t pre =
            add_canonical(canonicalize_signed(total), coordinate_mask(record, r, n, row_bits, column_bits));
        const uint32_t act = cube_field(pre);
        if (args.final_activations != nullptr) args.final_activations[global_row * width + n] = act;
        write_centered_limbs(act, args.output_limbs, global_row, n, width);
      }
      __syncwarp();
    }
  }
}

namespace {

// A configuration: its kernel, its output tile and its block (threads, dynamic shared memory).
template <int BM, int BN, int BK, int WM, int WN, int Stages, int Swizzle>
struct FusedConfiguration : FusedBlock<BM, BN, BK, WM, WN, Stages> {
  static constexpr auto kernel = fused_layer_kernel<BM, BN, BK, WM, WN, Stages, Swizzle>;
  static constexpr int kBm = BM;
  static constexpr int kBn = BN;
};

// The table of configurations, one line each: BM, BN, BK, WM, WN, Stages, Swizzle.
template <int Index>
struct Config;
template <>
struct Config<0> : FusedConfiguration<128, 128, 64, 2, 2, 3, 8> {};
template <>
struct Config<1> : FusedConfiguration<128, 128, 64, 2, 4, 3, 8> {};
template <>
struct Config<2> : FusedConfiguration<128, 128, 64, 2, 2, 2, 8> {};
template <>
struct Config<3> : FusedConfiguration<128, 64, 64, 2, 2, 4, 8> {};
template <>
struct Config<4> : FusedConfiguration<64, 128, 64, 2, 2, 4, 8> {};
template <>
struct Config<5> : FusedConfiguration<128, 128, 64, 2, 2, 3, 16> {};
template <>
struct Config<6> : FusedConfiguration<128, 128, 64, 2, 2, 3, 4> {};
template <>
struct Config<7> : FusedConfiguration<64, 64, 64, 2, 2, 4, 8> {};

// Each configuration's block as stated for it; every launch asserts its derived block against
// this at compile time.
struct StatedBlock {
  int index;
  int threads;
  int dynamic_shared_bytes;
};
constexpr StatedBlock kStatedBlocks[] = {
    {0, 128, 49'152}, {1, 256, 49'152}, {2, 128, 32'768}, {3, 128, 49'152},
    {4, 128, 49'152}, {5, 128, 49'152}, {6, 128, 49'152}, {7, 128, 32'768},
};

template <int Index>
bool& shared_attribute_set() {
  static bool set = false;
  return set;
}

}  // namespace

bool fused_available(const cudaDeviceProp& properties) {
  if (properties.major < 8) return false;
  cudaFuncAttributes attributes{};
  if (cudaFuncGetAttributes(&attributes, kernel_handle(Config<0>::kernel)) != cudaSuccess) {
    cudaGetLastError();  // a failed query is an answer, not a pending error
    return false;
  }
  return attributes.ptxVersion >= 80;
}

template <int Index>
void launch_config(const LayerArgs& args) {
  using C = Config<Index>;
  static_assert(kStatedBlocks[Index].index == Index);
  static_assert(C::kThreads == kStatedBlocks[Index].threads);
  static_assert(C::kSharedBytes == kStatedBlocks[Index].dynamic_shared_bytes);
  if (!shared_attribute_set<Index>()) {
    cuda_check(
        cudaFuncSetAttribute(kernel_handle(C::kernel), cudaFuncAttributeMaxDynamicSharedMemorySize, C::kSharedBytes),
        "configure fused layer shared memory");
    shared_attribute_set<Index>() = true;
  }
  const uint32_t blocks = (args.stacked_rows / C::kBm) * (args.width / C::kBn);
  launch_kernel(C::kernel, dim3(blocks), dim3(C::kThreads), C::kSharedBytes, args);
}

void launch_fused_layer(int32_t configuration, const LayerArgs& args) {
  switch (configuration) {
    case 0: return launch_config<0>(args);
    case 1: return launch_config<1>(args);
    case 2: return launch_config<2>(args);
    case 3: return launch_config<3>(args);
    case 4: return launch_config<4>(args);
    case 5: return launch_config<5>(args);
    case 6: return launch_config<6>(args);
    case 7: return launch_config<7>(args);
    default: fail("unknown fused layer configuration");
  }
}

template void launch_config<0>(const LayerArgs&);
template void launch_config<1>(const LayerArgs&);
template void launch_config<2>(const LayerArgs&);
template void launch_config<3>(const LayerArgs&);
template void launch_config<4>(const LayerArgs&);
template void launch_config<5>(const LayerArgs&);
template void launch_config<6>(const LayerArgs&);
template void launch_config<7>(const LayerArgs&);

}  // namespace fused
}  // namespace vask::vask_v4_replay
