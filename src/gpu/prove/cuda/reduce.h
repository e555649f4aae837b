// The two-stage block reduction behind the dot product along the last dimension and the sum
// over it: a first-stage kernel writes one partial sum per row and per block of the reduced
// dimension, further passes reduce the partials until one block per row can finish, and
// `blockSum` adds each row's total into the output.
//
// Every sum is an exact field sum, so the result does not depend on the block count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include "common/error.h"
#include "gpu/prove/cuda/launch.h"
#include "gpu/prove/cuda/task.h"
#include "gpu/prove/cuda/tensor.h"
#include "gpu/prove/cuda/tensor_kernels.h"

namespace vask::gpu::prove {

enum class BlockSumWidth {
  Threads256,  // 1024 elements per block (the dot product's pipeline)
  Threads512,  // 4096 elements per block (sum_dim)
};

// Adds the sums of `partial` over `dim` into `output` (zero before the launch) with one
// `blockSum` block per row.
void block_sum(const DeviceTensorView<kb31_extension_t>& partial, kb31_extension_t* output, std::size_t dim,
               BlockSumWidth width);

namespace detail {
// n = sizes[dim] (fatal when out of range or zero) and rows = element count / n.
std::pair<std::uint64_t, std::uint64_t> reduced_shape(const Dimensions& sizes, std::size_t dim);
// Reduces `partial` (nb partials per row) with 256-thread passes until at most 512 remain.
DeviceTensor<kb31_extension_t> reduce_partials_256(DeviceTensor<kb31_extension_t> partial, std::size_t dim);
}  // namespace detail

// Adds into `output` (zero-filled by the caller) the reduction over `dim` of a tensor of
// `sizes`, whose first stage is `first_stage` launched with a new partial tensor followed by
// `rest`: grid (⌈n/1024⌉, rows), 256 threads, 128 bytes of shared memory.
template <class... Rest>
void partial_sum_reduction_into(kb31_extension_t* output, void (*first_stage)(kb31_extension_t*, Rest...),
                                std::tuple<Rest...> rest, const Dimensions& sizes, std::size_t dim,
                                const TaskScope& scope) {
  const std::pair<std::uint64_t, std::uint64_t> shape = detail::reduced_shape(sizes, dim);  // (n, rows)
  const std::uint64_t nb = (shape.first + 1023) / 1024;
  auto partial = DeviceTensor<kb31_extension_t>::with_sizes(sizes.with(dim, nb), scope);
  const dim3 grid(launch_dim(nb), launch_dim(shape.second), 1);
  std::apply(
      [&](auto&&... args) {
        launch_kernel_or_die(first_stage, grid, dim3(256, 1, 1), 128, scope, partial.data(), args...);
      },
      rest);
  partial = detail::reduce_partials_256(std::move(partial), dim);
  block_sum(partial.view(), output, dim, BlockSumWidth::Threads256);
}

}  // namespace vask::gpu::prove
