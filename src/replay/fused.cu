#include "replay/fused.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/runtime/wmma.h"
#include "replay/cuda_check.h"
#include "replay/drivers.h"
#include "replay/errors.h"
#include "replay/field.h"
#include "replay/files.h"
#include "replay/launch.h"
#include "replay/model.h"
#include "replay/shape.h"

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
  constexpr int kThreads = 32 * WM * WN;
  constexpr int kPanels = BK / 16;
  constexpr int kStageBytes = (BM + BN) * BK;
  static_assert(BM % 16 == 0 && BN % 16 == 0 && BK % 16 == 0 && kWarpRows % 16 == 0 && kWarpColumns % 16 == 0);
  static_assert(WM * WN * 1024 <= Stages * (BM + BN) * BK, "epilogue scratch must fit the stage memory");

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

// The table of configurations, one line each: BM, BN, BK, WM, WN, Stages, Swizzle.
template <int Index> struct Config;
template <> struct Config<0> { static constexpr auto kernel = fused_layer_kernel<128, 128, 64, 2, 2, 3, 8>; static constexpr int bm = 128, bn = 128, threads = 128, shared = 49'152; };
template <> struct Config<1> { static constexpr auto kernel = fused_layer_kernel<128, 128, 64, 2, 4, 3, 8>; static constexpr int bm = 128, bn = 128, threads = 256, shared = 49'152; };
template <> struct Config<2> { static constexpr auto kernel = fused_layer_kernel<128, 128, 64, 2, 2, 2, 8>; static constexpr int bm = 128, bn = 128, threads = 128, shared = 32'768; };
template <> struct Config<3> { static constexpr auto kernel = fused_layer_kernel<128, 64, 64, 2, 2, 4, 8>; static constexpr int bm = 128, bn = 64, threads = 128, shared = 49'152; };
template <> struct Config<4> { static constexpr auto kernel = fused_layer_kernel<64, 128, 64, 2, 2, 4, 8>; static constexpr int bm = 64, bn = 128, threads = 128, shared = 49'152; };
template <> struct Config<5> { static constexpr auto kernel = fused_layer_kernel<128, 128, 64, 2, 2, 3, 16>; static constexpr int bm = 128, bn = 128, threads = 128, shared = 49'152; };
template <> struct Config<6> { static constexpr auto kernel = fused_layer_kernel<128, 128, 64, 2, 2, 3, 4>; static constexpr int bm = 128, bn = 128, threads = 128, shared = 49'152; };
template <> struct Config<7> { static constexpr auto kernel = fused_layer_kernel<64, 64, 64, 2, 2, 4, 8>; static constexpr int bm = 64, bn = 64, threads = 128, shared = 32'768; };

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
  if (!shared_attribute_set<Index>()) {
    cuda_check(cudaFuncSetAttribute(kernel_handle(C::kernel), cudaFuncAttributeMaxDynamicSharedMemorySize, C::shared),
               "configure fused layer shared memory");
    shared_attribute_set<Index>() = true;
  }
  const uint32_t blocks = (args.stacked_rows / C::bm) * (args.width / C::bn);
  launch_kernel(C::kernel, dim3(blocks), dim3(C::threads), C::shared, args);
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

void run_fused_self_check(ProductionModel& model) {
  // The working directory: created exclusively, mode 0700, with an unpredictable suffix, inside
  // the system's temporary directory (failing to find that ends the start-up).
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  std::string outcome = "FAILED";
  std::vector<std::filesystem::path> created;
  std::string directory;
  try {
    std::string pattern = (temporary / "vask-v4-fused-check-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      fail("create fused self-check directory " + pattern + ": " + std::strerror(errno));
    }
    directory = pattern;
    const uint64_t per_item = model.shape().coefficient_file_bytes_per_item();
    std::vector<uint8_t> batch;
    std::vector<uint8_t> lanes;
    for (int lane = 0; lane < 2; ++lane) {
      std::vector<uint8_t> bytes(per_item);
      for (uint64_t j = 0; j < per_item; ++j) bytes[j] = static_cast<uint8_t>(7 - 47 * lane + 131 * j);
      const std::string name = directory + "/lane" + std::to_string(lane);
      created.push_back(name + ".bin");
      {
        OutputFile file(name + ".bin", "create fused self-check coefficients");
        file.write(bytes.data(), bytes.size(), "write fused self-check coefficients");
        file.close();
      }
      batch.insert(batch.end(), bytes.begin(), bytes.end());
      created.push_back(name + "-final-activation.bin");
      run_production_replay(model, name + ".bin", name, false);
      const std::vector<uint8_t> lane_output = read_whole_file(name + "-final-activation.bin");
      lanes.insert(lanes.end(), lane_output.begin(), lane_output.end());
    }
    const std::string batch_name = directory + "/batch";
    created.push_back(batch_name + ".bin");
    {
      OutputFile file(batch_name + ".bin", "create fused self-check coefficients");
      file.write(batch.data(), batch.size(), "write fused self-check coefficients");
      file.close();
    }
    created.push_back(batch_name + "-final-activation.bin");
    run_production_search_batch(model, 2, batch_name + ".bin", batch_name, std::nullopt);
    const std::vector<uint8_t> batch_output = read_whole_file(batch_name + "-final-activation.bin");
    outcome = batch_output == lanes ? "EXACT" : "MISMATCH";
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "fused self-check failed: %s\n", error.what());
    outcome = "FAILED";
  }
  // Remove only what this check created.
  std::error_code ignored;
  for (const auto& path : created) std::filesystem::remove(path, ignored);
  if (!directory.empty()) std::filesystem::remove(directory, ignored);
  if (outcome != "EXACT") fused_config = -1;
  std::printf("fused_self_check=%s fused_config=%d\n", outcome.c_str(), fused_config);
  std::fflush(stdout);
}

}  // namespace vask::vask_v4_replay
