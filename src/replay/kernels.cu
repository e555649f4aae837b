#include "replay/kernels.h"

#include <cstring>

#include "replay/field.h"

namespace vask::vask_v4_replay {
namespace {

VASK_DEVICE VASK_INLINE uint64_t global_thread() { return uint64_t{blockIdx.x} * blockDim.x + threadIdx.x; }

VASK_DEVICE VASK_INLINE uint64_t grid_stride() { return uint64_t{gridDim.x} * blockDim.x; }

// Four consecutive bytes as one word. The callers keep the address 4-byte aligned; the host
// build copies instead of type-punning.
VASK_DEVICE VASK_INLINE int32_t load_word(const int8_t* p) {
#if defined(__CUDA_ARCH__)
  return *reinterpret_cast<const int32_t*>(p);
#else
  int32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
#endif
}

// The shared body of both reductions: limb identity, mask, cube, next limbs.
VASK_DEVICE VASK_INLINE uint32_t reduce_element(const int32_t* accumulators, uint64_t base_index, uint64_t width,
                                                int64_t column_term, const uint32_t* record, uint32_t row,
                                                uint32_t column, uint32_t row_bits, uint32_t column_bits) {
  const int64_t total =
      combine_limb_products(accumulators[base_index], accumulators[base_index + width],
                            accumulators[base_index + 2 * width], accumulators[base_index + 3 * width], column_term);
  const uint32_t mask = coordinate_mask(record, row, column, row_bits, column_bits);
  return add_canonical(canonicalize_signed(total), mask);
}

}  // namespace

__global__ void initialize_weights(int8_t* weights, uint64_t count, uint32_t width) {
  const uint64_t w = width;
  const uint64_t square = w * w;
  for (uint64_t i = global_thread(); i < count; i += grid_stride()) {
    const uint64_t layer = i / square;
    const uint64_t remainder = i % square;
    const uint64_t n = remainder / w;
    const uint64_t k = remainder % w;
    weights[i] = static_cast<int8_t>(
        synthetic_weight(static_cast<uint32_t>(layer), static_cast<uint32_t>(k), static_cast<uint32_t>(n)));
  }
}

__global__ void transpose_square_layer(const int8_t* input, int8_t* output, uint32_t n) {
  // One padding column keeps the transposed reads free of bank conflicts.
  __shared__ int8_t tile[32][33];
  const uint32_t tx = threadIdx.x;
  const uint32_t ty = threadIdx.y;
  const uint64_t size = n;
  uint64_t column = uint64_t{blockIdx.x} * 32 + tx;
  for (uint32_t q = 0; q < 4; ++q) {
    const uint64_t row = uint64_t{blockIdx.y} * 32 + ty + 8 * q;
    if (row < size && column < size) tile[ty + 8 * q][tx] = input[row * size + column];
  }
  __syncthreads();
  column = uint64_t{blockIdx.y} * 32 + tx;
  for (uint32_t q = 0; q < 4; ++q) {
    const uint64_t row = uint64_t{blockIdx.x} * 32 + ty + 8 * q;
    if (row < size && column < size) output[row * size + column] = tile[tx][ty + 8 * q];
  }
}

__global__ void calculate_weight_row_sums(const int8_t* weights, int32_t* sums, uint32_t rows, uint32_t width) {
  const uint64_t i = global_thread();
  if (i >= uint64_t{rows} * width) return;
  const int8_t* row = weights + i * width;
  int32_t sum = 0;
  for (uint32_t k = 0; k < width; ++k) sum += row[k];
  sums[i] = sum;
}

__global__ void initialize_activation(const int8_t* base, int8_t* limbs, uint32_t* activation,
                                      const uint32_t* coefficients, uint32_t rows, uint32_t width) {
  const uint64_t i = global_thread();
  if (i >= uint64_t{rows} * width) return;
  const uint32_t row = static_cast<uint32_t>(i / width);
  const uint32_t column = static_cast<uint32_t>(i % width);
  const uint32_t value = base != nullptr ? canonicalize_signed(base[i]) : synthetic_base_value(row, column);
  const uint32_t pre =
      add_canonical(value, coordinate_mask(coefficients, row, column, log2_exact(rows), log2_exact(width)));
  const uint32_t act = cube_field(pre);
  activation[i] = act;
  write_centered_limbs(act, limbs, row, column, width);
}

__global__ void reduce_layer(const int32_t* accumulators, int8_t* next_limbs, uint32_t* preactivation,
                             uint32_t* activation, const uint32_t* coefficients, const int32_t* weight_sums,
                             uint32_t rows, uint32_t width) {
  const uint64_t i = global_thread();
  if (i >= uint64_t{rows} * width) return;
  const uint32_t row = static_cast<uint32_t>(i / width);
  const uint32_t column = static_cast<uint32_t>(i % width);
  // Without weight sums (the synthetic model) every column sums to -W/2.
  const int64_t column_term = weight_sums != nullptr ? int64_t{weight_sums[column]} : -int64_t{width / 2};
  const uint64_t base_index = 4ull * row * width + column;
  const uint32_t pre = reduce_element(accumulators, base_index, width, column_term, coefficients, row, column,
                                      log2_exact(rows), log2_exact(width));
  const uint32_t act = cube_field(pre);
  preactivation[i] = pre;
  activation[i] = act;
  write_centered_limbs(act, next_limbs, row, column, width);
}

__global__ void initialize_activation_batch(const int8_t* base, int8_t* limbs, uint32_t* activation,
                                            const uint32_t* coefficients, uint32_t rows, uint32_t width,
                                            uint32_t batch) {
  const uint64_t per_item = uint64_t{rows} * width;
  const uint64_t i = global_thread();
  if (i >= per_item * batch) return;
  const uint64_t item = i / per_item;
  const uint64_t local = i % per_item;
  const uint32_t row = static_cast<uint32_t>(local / width);
  const uint32_t column = static_cast<uint32_t>(local % width);
  const uint32_t* record = coefficients + item * kBatchRecordsPerItem * kRecordCoefficients;
  const uint32_t pre = add_canonical(canonicalize_signed(base[local]),
                                     coordinate_mask(record, row, column, log2_exact(rows), log2_exact(width)));
  const uint32_t act = cube_field(pre);
  if (activation != nullptr) activation[i] = act;
  write_centered_limbs(act, limbs, item * rows + row, column, width);
}

__global__ void reduce_layer_batch(const int32_t* accumulators, int8_t* next_limbs, uint32_t* preactivation,
                                   uint32_t* activation, const uint32_t* coefficients, const int32_t* weight_sums,
                                   uint32_t layer, uint32_t rows, uint32_t width, uint32_t batch) {
  const uint64_t per_item = uint64_t{rows} * width;
  const uint64_t i = global_thread();
  if (i >= per_item * batch) return;
  const uint64_t item = i / per_item;
  const uint64_t local = i % per_item;
  const uint32_t row = static_cast<uint32_t>(local / width);
  const uint32_t column = static_cast<uint32_t>(local % width);
  const uint64_t global_row = item * rows + row;
  const uint32_t* record = coefficients + (item * kBatchRecordsPerItem + layer + 1) * kRecordCoefficients;
  const uint32_t pre =
      reduce_element(accumulators, 4 * global_row * width + column, width, int64_t{weight_sums[column]}, record, row,
                     column, log2_exact(rows), log2_exact(width));
  const uint32_t act = cube_field(pre);
  if (preactivation != nullptr) preactivation[i] = pre;
  if (activation != nullptr) activation[i] = act;
  write_centered_limbs(act, next_limbs, global_row, column, width);
}

__global__ void dp4a_gemm(const int8_t* a, const int8_t* b, int32_t* c, uint32_t m, uint32_t n) {
  // 64 rows x 8 words (32 bytes of k) of each operand, one padding word per row.
  __shared__ int32_t a_tile[64][9];
  __shared__ int32_t b_tile[64][9];
  const uint32_t tx = threadIdx.x;
  const uint32_t ty = threadIdx.y;
  const uint32_t t = 16 * ty + tx;
  const uint64_t row0 = uint64_t{blockIdx.y} * 64;
  const uint64_t col0 = uint64_t{blockIdx.x} * 64;
  const uint64_t size = n;
  int32_t acc[4][4] = {};
  for (uint64_t k0 = 0; k0 < size; k0 += 32) {
    for (uint32_t e = t; e < 512; e += 256) {
      const uint32_t r = e / 8;
      const uint32_t word = e % 8;
      const uint64_t k = k0 + 4 * word;
      const bool k_inside = k + 4 <= size;
      const uint64_t a_row = row0 + r;
      const uint64_t b_row = col0 + r;
      a_tile[r][word] = (a_row < m && k_inside) ? load_word(a + a_row * size + k) : 0;
      b_tile[r][word] = (b_row < size && k_inside) ? load_word(b + b_row * size + k) : 0;
    }
    __syncthreads();
    for (uint32_t word = 0; word < 8; ++word) {
      for (uint32_t i = 0; i < 4; ++i) {
        const int32_t a_word = a_tile[ty + 16 * i][word];
        for (uint32_t j = 0; j < 4; ++j) acc[i][j] = __dp4a(a_word, b_tile[tx + 16 * j][word], acc[i][j]);
      }
    }
    __syncthreads();
  }
  for (uint32_t i = 0; i < 4; ++i) {
    const uint64_t row = row0 + ty + 16 * i;
    if (row >= m) continue;
    for (uint32_t j = 0; j < 4; ++j) {
      const uint64_t column = col0 + tx + 16 * j;
      if (column < size) c[row * size + column] = acc[i][j];
    }
  }
}

__global__ void canonical_to_montgomery(uint32_t* values, uint64_t count) {
  for (uint64_t i = global_thread(); i < count; i += grid_stride()) values[i] = to_montgomery(values[i]);
}

}  // namespace vask::vask_v4_replay
