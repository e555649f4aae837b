// The replay kernels: weight preparation, initial activation, layer reduction (single and batch),
// the portable int8 matrix product and the Montgomery conversion of traces.
//
// Kernels check nothing beyond their index bounds; their launchers and callers guarantee the
// shapes (R and W powers of two, base input and weight sums for the batch forms, 385 records per
// item). All run on the default stream, so consecutive launches are ordered.
#pragma once

#include <cstdint>

#include "gpu/runtime/cuda.h"

namespace vask::vask_v4_replay {

// weights[i] = synthetic_weight(layer, k, n) for i = layer x W^2 + n x W + k (grid-stride).
__global__ void initialize_weights(int8_t* weights, uint64_t count, uint32_t width);

// output[c x n + r] = input[r x n + c]; block (32, 8) per 32 x 32 tile.
__global__ void transpose_square_layer(const int8_t* input, int8_t* output, uint32_t n);

// sums[i] = the sum of weights[i x width .. i x width + width - 1]; one thread per sum.
__global__ void calculate_weight_row_sums(const int8_t* weights, int32_t* sums, uint32_t rows, uint32_t width);

// Initial activation of one item: (base or synthetic base + mask)^3, its limbs and its value.
__global__ void initialize_activation(const int8_t* base, int8_t* limbs, uint32_t* activation,
                                      const uint32_t* coefficients, uint32_t rows, uint32_t width);

// One layer of one item: limb identity, mask, cube, next limbs.
__global__ void reduce_layer(const int32_t* accumulators, int8_t* next_limbs, uint32_t* preactivation,
                             uint32_t* activation, const uint32_t* coefficients, const int32_t* weight_sums,
                             uint32_t rows, uint32_t width);

// Initial activation of every item of a batch (base input required; activation may be null).
__global__ void initialize_activation_batch(const int8_t* base, int8_t* limbs, uint32_t* activation,
                                            const uint32_t* coefficients, uint32_t rows, uint32_t width,
                                            uint32_t batch);

// One layer of every item of a batch (weight sums required; preactivation/activation may be null).
__global__ void reduce_layer_batch(const int32_t* accumulators, int8_t* next_limbs, uint32_t* preactivation,
                                   uint32_t* activation, const uint32_t* coefficients, const int32_t* weight_sums,
                                   uint32_t layer, uint32_t rows, uint32_t width, uint32_t batch);

// C[m x N + n] = sum over k < N of A[m x N + k] x B[n x N + k]; block (16, 16) per 64 x 64 tile.
__global__ void dp4a_gemm(const int8_t* a, const int8_t* b, int32_t* c, uint32_t m, uint32_t n);

// values[i] = values[i] x 2^32 mod p (grid-stride).
__global__ void canonical_to_montgomery(uint32_t* values, uint64_t count);

}  // namespace vask::vask_v4_replay
