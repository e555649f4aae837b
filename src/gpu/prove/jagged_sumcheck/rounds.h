// Host-side steps the sumcheck provers share (hadamard.cpp, triple_hadamard.cpp,
// multi_hadamard.cpp): shape checks, grid sizes and the download of a round's sums.
#pragma once

#include <cstdint>
#include <vector>

#include "field/extension.h"
#include "gpu/prove/cuda/tensor.h"

namespace vask::gpu::prove::detail {

// n = log2 of the smallest power of two not below sizes[1]. Fewer than two sizes, and a power
// beyond 64 bits, are fatal.
std::uint32_t variable_count(const Dimensions& sizes);

// Fatal, showing both size lists, unless the tables have the same sizes.
void require_equal_sizes(const Dimensions& a, const Dimensions& b);

// Block partials [sums, blocks] reduced over the blocks and copied to the host: exactly `sums`
// elements (fatal otherwise).
std::vector<kb31_extension_t> reduced_sums(DeviceTensor<kb31_extension_t> partials, std::uint64_t sums);

// ⌈x/y⌉.
inline std::uint64_t ceil_div(std::uint64_t x, std::uint64_t y) { return x / y + (x % y != 0); }

// The first-round grid for 2^d pairs: one thread per pair in blocks of 256, at least one block.
inline std::uint64_t first_round_blocks(std::uint32_t d) { return d < 8 ? 1 : std::uint64_t{1} << (d - 8); }

}  // namespace vask::gpu::prove::detail
