// The tensor operations: dot product along a dimension, sum over the last dimension, transpose,
// and the block reduction behind the first two.
#include <algorithm>

#include <fmt/format.h>

#include "gpu/prove/cuda/launch.h"
#include "gpu/prove/cuda/reduce.h"
#include "gpu/prove/cuda/tensor.h"
#include "gpu/prove/cuda/tensor_kernels.h"

namespace vask::gpu::prove {

// ---------------------------------------------------------------------------------------------
// Reductions

namespace {

// For example, ceil_div(5, 2) is 3.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

[[noreturn]] void fatal_assert_eq(const char* what, std::uint64_t left, std::uint64_t right) {
  fatal(fmt::format("assertion `left == right` failed: {}\n  left: {}\n right: {}", what, left, right));
}

// One further pass of partialBlockSumKernel over `partial` (nb per row) into nb' partials.
DeviceTensor<kb31_extension_t> partial_sum_pass(const DeviceTensor<kb31_extension_t>& partial, std::size_t dim,
                                                std::uint64_t threads, std::uint64_t per_block,
                                                std::uint64_t shared_bytes) {
  // nb is the number of partials per row, and rows is the product of the other sizes.
  const auto [nb, rows] = detail::reduced_shape(partial.sizes(), dim);
  // For example, nb 5000 with 1024 per block gives 5 partials per row.
  const std::uint64_t next = ceil_div(nb, per_block);
  auto out = DeviceTensor<kb31_extension_t>::with_sizes(partial.sizes().with(dim, next), partial.scope());
  // Grid x holds the blocks of one row and grid y holds one entry per row.
  launch_kernel_or_die(DeviceSumKernel<kb31_extension_t>::partial_sum_kernel(),
                       dim3(launch_dim(next), launch_dim(rows), 1), dim3(launch_dim(threads), 1, 1), shared_bytes,
                       partial.scope(), out.data(), partial.data(), rows, nb);
  return out;
}

}  // namespace

namespace detail {

std::pair<std::uint64_t, std::uint64_t> reduced_shape(const Dimensions& sizes, std::size_t dim) {
  // For example, sizes [6, 10] with dim 1 give (10, 6). Entries out of range are fatal in
  // operator[].
  const std::uint64_t n = sizes[dim];
  if (n == 0) fatal("attempt to divide by zero");
  return {n, sizes.product() / n};
}

DeviceTensor<kb31_extension_t> reduce_partials_256(DeviceTensor<kb31_extension_t> partial, std::size_t dim) {
  while (partial.sizes()[dim] > 512) partial = partial_sum_pass(partial, dim, 256, 1024, 128);
  return partial;
}

}  // namespace detail

void block_sum(const DeviceTensorView<kb31_extension_t>& partial, kb31_extension_t* output, std::size_t dim,
               BlockSumWidth width) {
  const auto [n, rows] = detail::reduced_shape(partial.sizes, dim);
  const bool wide = width == BlockSumWidth::Threads512;
  // The wide form uses 512 threads and 4096 elements per block, the narrow form 256 and 1024. The
  // callers in this file pass at most 1024 per row, so grid x is 1.
  const std::uint64_t per_block = wide ? 4096 : 1024;
  launch_kernel_or_die(DeviceSumKernel<kb31_extension_t>::block_sum_kernel(),
                       dim3(launch_dim(ceil_div(n, per_block)), launch_dim(rows), 1), dim3(wide ? 512 : 256, 1, 1), 0,
                       *partial.scope, partial.data, output, rows, n);
}

// ---------------------------------------------------------------------------------------------
// Operations

namespace {

template <class M>
DeviceTensor<kb31_extension_t> dot_along_dim_impl(const DeviceTensorView<M>& matrix,
                                                  const DeviceTensorView<kb31_extension_t>& scalars, std::size_t dim) {
  // Sizes without dim are computed first, so a dim out of range is fatal before the 2D check.
  const Dimensions out_sizes = matrix.sizes.without(dim);
  if (matrix.sizes.size() != 2) fatal_assert_eq("Dot product only supported for 2D tensors", matrix.sizes.size(), 2);
  if (scalars.sizes.size() == 0) fatal("the scalar tensor has no dimensions");
  const std::uint64_t scalar_count = scalars.sizes.product();
  const std::uint64_t largest = *std::max_element(scalars.sizes.begin(), scalars.sizes.end());
  // The largest size equals the product only when every other size is 1. For example, [4, 1]
  // passes and [2, 3] fails (3 against 6).
  if (largest != scalar_count) fatal_assert_eq("The scalar tensor must be a 1D tensor", largest, scalar_count);
  // Scalars beyond the first sizes[dim] are never read.
  if (scalar_count < matrix.sizes[dim])
    fatal(fmt::format("dot along dimension {} of a tensor with sizes {} reads {} scalars, but only {} were provided",
                      dim, matrix.sizes.debug(), matrix.sizes[dim], scalar_count));

  const TaskScope& scope = *matrix.scope;
  // For dim 1, out starts zeroed and goes to partial_sum_reduction_into together with the
  // last-dimension partial-dot kernel and its arguments (matrix, scalars, rows, n).
  if (dim == 1) {
    const auto [n, rows] = detail::reduced_shape(matrix.sizes, 1);
    auto out = DeviceTensor<kb31_extension_t>::zeros(out_sizes, scope);
    partial_sum_reduction_into(
        out.data(), DotKernel<M, kb31_extension_t>::partial_dot_kernel_last_dim(),
        std::tuple<const M*, const kb31_extension_t*, std::uint64_t, std::uint64_t>(matrix.data, scalars.data, rows, n),
        matrix.sizes, 1, scope);
    return out;
  }
  // Only dim 0 reaches here. Reducing over dim 1 yields cols = sizes[1] and rows = sizes[0]. For
  // example, [1000, 8] gives cols 8 and rows 1000.
  const auto [cols, rows] = detail::reduced_shape(matrix.sizes, 1);
  auto out = DeviceTensor<kb31_extension_t>::with_sizes(out_sizes, scope);
  // The kernel runs ceil(cols/256) blocks of 256 threads.
  launch_kernel_or_die(DotKernel<M, kb31_extension_t>::dot_along_short_dimension_kernel(),
                       dim3(launch_dim(ceil_div(cols, 256)), 1, 1), dim3(256, 1, 1), 0, scope, out.data(), matrix.data,
                       scalars.data, rows, cols);
  return out;
}

}  // namespace

DeviceTensor<kb31_extension_t> dot_along_dim_view(const DeviceTensorView<kb31_t>& matrix,
                                                  const DeviceTensorView<kb31_extension_t>& scalars, std::size_t dim) {
  return dot_along_dim_impl(matrix, scalars, dim);
}

DeviceTensor<kb31_extension_t> dot_along_dim_view(const DeviceTensorView<kb31_extension_t>& matrix,
                                                  const DeviceTensorView<kb31_extension_t>& scalars, std::size_t dim) {
  return dot_along_dim_impl(matrix, scalars, dim);
}

DeviceTensor<kb31_extension_t> sum_dim(const DeviceTensorView<kb31_extension_t>& tensor, std::size_t dim) {
  const Dimensions out_sizes = tensor.sizes.without(dim);
  const TaskScope& scope = *tensor.scope;
  // out is made before the last-dimension check, and a dim out of range is already fatal in
  // without().
  auto out = DeviceTensor<kb31_extension_t>::zeros(out_sizes, scope);
  if (dim + 1 != tensor.sizes.size()) fatal("only summing over the last dimension is supported");
  const auto [n, rows] = detail::reduced_shape(tensor.sizes, dim);
  // Rows of at most 512 elements are summed straight into out.
  if (n <= 512) {
    block_sum(tensor, out.data(), dim, BlockSumWidth::Threads512);
    return out;
  }
  // The first pass turns each row into ceil(n/4096) partials. Further passes run until at most
  // 1024 remain, and then block_sum finishes. For example, n 10^7 gives 2442 partials, then 1. n
  // 3000000 gives 733 and skips the loop.
  std::uint64_t nb = ceil_div(n, 4096);
  auto partial = DeviceTensor<kb31_extension_t>::with_sizes(tensor.sizes.with(dim, nb), scope);
  launch_kernel_or_die(DeviceSumKernel<kb31_extension_t>::partial_sum_kernel(),
                       dim3(launch_dim(nb), launch_dim(rows), 1), dim3(512, 1, 1), 256, scope, partial.data(),
                       tensor.data, rows, n);
  while (partial.sizes()[dim] > 1024) partial = partial_sum_pass(partial, dim, 512, 4096, 256);
  block_sum(partial.view(), out.data(), dim, BlockSumWidth::Threads512);
  return out;
}

DeviceTensor<kb31_t> transpose(const DeviceTensorView<kb31_t>& tensor) {
  const std::uint32_t k = tensor.sizes.size();
  if (k < 2) fatal(fmt::format("transpose needs at least two dimensions, the tensor has {}", k));
  const std::uint64_t rows = tensor.sizes[k - 2];
  const std::uint64_t cols = tensor.sizes[k - 1];
  const std::uint64_t batch = k == 3 ? tensor.sizes[0] : 1;
  // Chained with() calls swap the last two sizes, so [5, 3, 4] becomes [5, 4, 3].
  const Dimensions out_sizes = tensor.sizes.with(k - 2, cols).with(k - 1, rows);
  auto out = DeviceTensor<kb31_t>::with_sizes(out_sizes, *tensor.scope);
  // 32×32 thread tiles cover rows along x and cols along y, and grid z takes one slice per batch
  // entry.
  launch_kernel_or_die(DeviceTransposeKernel<kb31_t>::transpose_kernel(),
                       dim3(launch_dim(ceil_div(rows, 32)), launch_dim(ceil_div(cols, 32)), launch_dim(batch)),
                       dim3(32, 32, 1), 0, *tensor.scope, tensor.data, out.data(), rows, cols, batch);
  return out;
}

}  // namespace vask::gpu::prove
