// Tensor operations against host loops: dot products along either dimension, sums over the last
// dimension, transposes, and the shape checks.
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "field/extension.h"
#include "field/koala_bear.h"
#include "gpu/prove/cuda/mle_kernels.h"
#include "gpu/prove/cuda/tensor.h"
#include "gpu/prove/cuda/tensor_kernels.h"
#include "support.h"
#include "test_util.h"

namespace vask::gpu::prove::test {
namespace {

using field::kb31_extension_t;
using field::kb31_t;
using field::testing::FieldRng;

template <class T>
T random_element(FieldRng& rng) {
  if constexpr (std::is_same_v<T, kb31_t>)
    return rng.base();
  else
    return rng.ext();
}

template <class T>
std::vector<T> random_vector(FieldRng& rng, std::size_t n) {
  std::vector<T> v(n);
  for (auto& x : v) x = random_element<T>(rng);
  return v;
}

struct DotCase {
  std::uint64_t rows;
  std::uint64_t cols;
  std::size_t dim;
  bool extension_matrix;
  std::uint64_t surplus_scalars;  // beyond sizes[dim]
  bool row_vector_scalars;        // scalars of sizes [1, n] instead of [n]
};

template <class M>
void check_dot(const DotCase& c, const TaskScope& scope) {
  FieldRng rng(c.rows * 1000003 + c.cols * 7 + c.dim);
  const std::vector<M> matrix = random_vector<M>(rng, c.rows * c.cols);
  const std::uint64_t reduced = c.dim == 1 ? c.cols : c.rows;
  const std::uint64_t count = reduced + c.surplus_scalars;
  const std::vector<kb31_extension_t> scalars = random_vector<kb31_extension_t>(rng, count);

  std::vector<kb31_extension_t> expected(c.dim == 1 ? c.rows : c.cols, kb31_extension_t::zero());
  for (std::uint64_t r = 0; r < c.rows; ++r)
    for (std::uint64_t i = 0; i < c.cols; ++i)
      if (c.dim == 1)
        expected[r] += matrix[r * c.cols + i] * scalars[i];
      else
        expected[i] += matrix[r * c.cols + i] * scalars[r];

  auto m = DeviceTensor<M>::from_host(Tensor<M>(matrix, Dimensions{c.rows, c.cols}), scope);
  auto s = DeviceTensor<kb31_extension_t>::from_host(
      Tensor<kb31_extension_t>(scalars, c.row_vector_scalars ? Dimensions{1, count} : Dimensions{count}), scope);
  ASSERT_TRUE(m.ok() && s.ok());
  const Tensor<kb31_extension_t> out = m->dot_along_dim(*s, c.dim).to_host();
  EXPECT_EQ(out.sizes(), Dimensions{expected.size()});
  EXPECT_EQ(out.data(), expected) << "rows " << c.rows << " cols " << c.cols << " dim " << c.dim;
}

void check_sum(std::uint64_t rows, std::uint64_t n, const TaskScope& scope) {
  FieldRng rng(rows * 31 + n);
  const std::vector<kb31_extension_t> values = random_vector<kb31_extension_t>(rng, rows * n);
  std::vector<kb31_extension_t> expected(rows, kb31_extension_t::zero());
  for (std::uint64_t r = 0; r < rows; ++r)
    for (std::uint64_t i = 0; i < n; ++i) expected[r] += values[r * n + i];
  auto t = DeviceTensor<kb31_extension_t>::from_host(Tensor(values, Dimensions{rows, n}), scope);
  ASSERT_TRUE(t.ok());
  const Tensor<kb31_extension_t> out = t->sum_dim(1).to_host();
  EXPECT_EQ(out.sizes(), Dimensions{rows});
  EXPECT_EQ(out.data(), expected) << "rows " << rows << " n " << n;
}

TEST(DotAlongDim, RefusesBrokenShapes) {
  in_scope([](const TaskScope& scope) {
    auto matrix = DeviceTensor<kb31_t>::zeros(Dimensions{2, 8}, scope);
    auto cube = DeviceTensor<kb31_t>::zeros(Dimensions{2, 2, 2}, scope);
    auto two_rows = DeviceTensor<kb31_extension_t>::zeros(Dimensions{2, 8}, scope);
    auto seven = DeviceTensor<kb31_extension_t>::zeros(Dimensions{7}, scope);
    auto column = DeviceTensor<kb31_extension_t>::zeros(Dimensions{8, 1}, scope);
    EXPECT_DEATH((void)matrix.dot_along_dim(two_rows, 1),
                 "The scalar tensor must be a 1D tensor\n  left: 8\n right: 16");
    EXPECT_DEATH((void)matrix.dot_along_dim(seven, 1),
                 "fatal: dot along dimension 1 of a tensor with sizes \\[2, 8\\] reads 8 scalars, but only 7 were "
                 "provided");
    EXPECT_DEATH((void)cube.dot_along_dim(column, 1),
                 "Dot product only supported for 2D tensors\n  left: 3\n right: 2");
    EXPECT_DEATH((void)two_rows.sum_dim(0), "fatal: only summing over the last dimension is supported");
    // A column vector serves as scalars too.
    const Tensor<kb31_extension_t> zero = matrix.dot_along_dim(column, 1).to_host();
    EXPECT_EQ(zero.data(), std::vector<kb31_extension_t>(2, kb31_extension_t::zero()));
  });
}

TEST(Transpose, SwapsTheLastTwoDimensionsOfEverySlice) {
  struct Case {
    Dimensions sizes;
    Dimensions transposed;
  } cases[] = {
      {Dimensions{2, 3, 5}, Dimensions{2, 5, 3}},
      {Dimensions{70, 40}, Dimensions{40, 70}},
      {Dimensions{1, 33}, Dimensions{33, 1}},
  };
  FieldRng rng(5);
  in_scope([&](const TaskScope& scope) {
    for (const Case& c : cases) {
      const std::uint64_t k = c.sizes.size();
      const std::uint64_t batch = k == 3 ? c.sizes[0] : 1, rows = c.sizes[k - 2], cols = c.sizes[k - 1];
      const std::vector<kb31_t> values = random_vector<kb31_t>(rng, c.sizes.product());
      auto t = DeviceTensor<kb31_t>::from_host(Tensor(values, c.sizes), scope);
      ASSERT_TRUE(t.ok());
      const Tensor<kb31_t> out = t->transpose().to_host();
      ASSERT_EQ(out.sizes(), c.transposed);
      for (std::uint64_t b = 0; b < batch; ++b)
        for (std::uint64_t i = 0; i < rows; ++i)
          for (std::uint64_t j = 0; j < cols; ++j)
            ASSERT_EQ(out.data()[(b * cols + j) * rows + i], values[(b * rows + i) * cols + j])
                << c.sizes.debug() << " at " << b << ", " << i << ", " << j;
    }
  });
}

// Every getter hands out the handle of a kernel the runtime knows.
TEST(Getters, ReturnRegisteredKernelHandles) {
  const void* (*getters[])() = {
      transpose_kernel_koala_bear,
      koala_bear_extension_sum_block_reduce_kernel,
      koala_bear_extension_sum_partial_block_reduce_kernel,
      partial_dot_koala_bear_base_extension_kernel,
      partial_dot_koala_bear_extension_kernel,
      dot_along_short_dimension_kernel_koala_bear_base_extension,
      dot_along_short_dimension_kernel_koala_bear_extension_extension,
      partial_lagrange_koala_bear_extension,
      mle_fold_koala_bear_ext_ext,
      mle_fix_last_variable_koala_bear_ext_ext_zero_padding,
  };
  std::set<const void*> handles;
  for (auto getter : getters) {
    cudaFuncAttributes attributes{};
    EXPECT_EQ(cudaFuncGetAttributes(&attributes, getter()), cudaSuccess);
    handles.insert(getter());
  }
  EXPECT_EQ(handles.size(), std::size(getters)) << "one kernel instance per getter";
}

TEST(DotAlongDim, MatchesTheHostForEveryShape) {
  constexpr std::uint64_t kOnePassLimit = 512 * 1024;  // 512 first-stage partials per row
  const DotCase cases[] = {
      // Along dim 1: one first-stage block per row, then two.
      {3, 1024, 1, true, 0, false},
      {3, 1025, 1, true, 0, true},
      {3, 1025, 1, false, 5, false},
      // 512 partials go straight to blockSum; 513 take one partialBlockSumKernel pass.
      {1, kOnePassLimit, 1, false, 0, false},
      {1, kOnePassLimit + 1, 1, false, 0, true},
      // Along dim 0: one thread per column.
      {5, 300, 0, true, 0, false},
      {1000, 3, 0, false, 2, true},
      {1, 1, 0, false, 0, false},
  };
  in_scope([&](const TaskScope& scope) {
    for (const DotCase& c : cases) {
      if (c.extension_matrix)
        check_dot<kb31_extension_t>(c, scope);
      else
        check_dot<kb31_t>(c, scope);
    }
  });
}

TEST(SumDim, MatchesTheHostForEveryShape) {
  in_scope([](const TaskScope& scope) {
    check_sum(3, 1, scope);
    check_sum(3, 512, scope);   // blockSum directly
    check_sum(3, 513, scope);   // one partial per row first
    check_sum(2, 9000, scope);  // three partials per row
  });
}

}  // namespace
}  // namespace vask::gpu::prove::test
