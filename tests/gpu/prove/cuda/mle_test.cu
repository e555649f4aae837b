// Multilinear operations against the field's host helpers: equality tables, evaluation with the
// last coordinate zero, and the two pair kernels.
#include <cstdint>
#include <utility>
#include <vector>

#include "field/extension.h"
#include "field/poly.h"
#include "gpu/prove/cuda/launch.h"
#include "gpu/prove/cuda/mle.h"
#include "gpu/prove/cuda/mle_kernels.h"
#include "support.h"
#include "test_util.h"

namespace vask::gpu::prove::test {
namespace {

using field::kb31_extension_t;
using field::kb31_t;
using field::testing::FieldRng;
using Ext = kb31_extension_t;

std::vector<Ext> random_exts(FieldRng& rng, std::size_t n) {
  std::vector<Ext> v(n);
  for (auto& x : v) x = rng.ext();
  return v;
}

Tensor<Ext> equality_table(const std::vector<Ext>& point, const TaskScope& scope) {
  auto device = DevicePoint::from_host(point, scope);
  EXPECT_TRUE(device.ok());
  EXPECT_EQ(device->len(), point.size());
  return device->partial_lagrange().to_host();
}

TEST(PartialLagrange, KnownTables) {
  FieldRng rng(1);
  const Ext z0 = rng.ext();
  const Ext zero = Ext::zero(), one = Ext::one();
  in_scope([&](const TaskScope& scope) {
    const Tensor<Ext> empty = equality_table({}, scope);
    EXPECT_EQ(empty.sizes(), Dimensions({1, 1}));
    EXPECT_EQ(empty.data(), std::vector<Ext>{one});
    EXPECT_EQ(equality_table({z0}, scope).data(), (std::vector<Ext>{one - z0, z0}));
    EXPECT_EQ(equality_table({zero, one}, scope).data(), (std::vector<Ext>{zero, one, zero, zero}));
    EXPECT_EQ(equality_table({one, zero}, scope).data(), (std::vector<Ext>{zero, zero, one, zero}));
  });
}

TEST(PartialLagrange, EqualsTheHostTableForRandomPoints) {
  FieldRng rng(2);
  in_scope([&](const TaskScope& scope) {
    for (std::size_t n = 0; n <= 12; ++n) {
      const std::vector<Ext> point = random_exts(rng, n);
      const Tensor<Ext> table = equality_table(point, scope);
      EXPECT_EQ(table.sizes(), Dimensions({1, std::uint64_t{1} << n}));
      EXPECT_EQ(table.data(), field::eq_table(point)) << n << " coordinates";
    }
  });
}

TEST(DeviceMle, FixedAtZeroIsTheEvaluationWithZeroAppended) {
  constexpr std::uint64_t kPolys = 3, kVars = 5, kLen = 1 << kVars;
  FieldRng rng(3);
  const std::vector<Ext> values = random_exts(rng, kPolys * kLen);
  std::vector<Ext> odd_zeroed = values;
  for (std::size_t j = 1; j < odd_zeroed.size(); j += 2) odd_zeroed[j] = Ext::zero();
  const std::vector<Ext> point = random_exts(rng, kVars - 1);
  std::vector<Ext> at_zero = point;
  at_zero.push_back(Ext::zero());

  in_scope([&](const TaskScope& scope) {
    std::vector<std::vector<Ext>> results;
    for (const std::vector<Ext>* table : {&values, &std::as_const(odd_zeroed)}) {
      auto guts = DeviceTensor<Ext>::from_host(Tensor(*table, Dimensions{kPolys, kLen}), scope);
      ASSERT_TRUE(guts.ok());
      const DeviceMle mle(std::move(guts).value());
      EXPECT_EQ(mle.num_variables(), kVars);
      const DeviceMleEval evals = mle.fixed_at_zero(point);
      auto host = evals.to_host_vec();
      ASSERT_TRUE(host.ok());
      ASSERT_EQ(host->size(), kPolys);
      EXPECT_EQ(evals.evaluations().to_host().data(), *host) << "the device evaluations stay valid";
      results.push_back(std::move(host).value());
    }
    for (std::uint64_t r = 0; r < kPolys; ++r) {
      const std::span<const Ext> row(values.data() + r * kLen, kLen);
      EXPECT_EQ(results[0][r], *field::mle_eval(row, at_zero)) << "polynomial " << r;
    }
    EXPECT_EQ(results[0], results[1]) << "odd entries play no part";

    auto guts = DeviceTensor<Ext>::from_host(Tensor(values, Dimensions{kPolys, kLen}), scope);
    ASSERT_TRUE(guts.ok());
    const DeviceMle mle(std::move(guts).value());
    const std::vector<Ext> too_short(point.begin(), point.end() - 1);
    EXPECT_DEATH((void)mle.fixed_at_zero(too_short),
                 "fatal: dot along dimension 1 of a tensor with sizes \\[3, 32\\] reads 32 scalars, but only 16 "
                 "were provided");
    EXPECT_DEATH((void)mle.fixed_at_zero(at_zero),
                 "fatal: fixed_at_zero of polynomials in 5 variables takes one coordinate fewer, got 5");
  });
}

// Launches one of the pair kernels as the provers do: 256 threads, `grid_x` blocks per row; `last`
// is the kernel's fourth argument (half for the fold, L for the fix step).
std::vector<Ext> run_pair_kernel(PairKernelFn<Ext> kernel, const std::vector<Ext>& in, const Ext& challenge,
                                 std::uint64_t rows, std::uint64_t out_per_row, std::uint64_t grid_x,
                                 std::uint64_t last) {
  return in_scope([&](const TaskScope& scope) {
    auto input = DeviceBuffer<Ext>::from_host(in, scope);
    EXPECT_TRUE(input.ok());
    auto out = DeviceTensor<Ext>::with_sizes(Dimensions{rows, out_per_row}, scope);
    auto launched = launch_kernel(kernel, dim3(launch_dim(grid_x), launch_dim(rows), 1), dim3(256, 1, 1), 0, scope,
                                  input->data(), out.data(), challenge, last, rows);
    EXPECT_TRUE(launched.ok());
    return out.to_host().data();
  });
}

TEST(FixLastVariableZeroPadding, PadsAnOddRowWithZero) {
  FieldRng rng(4);
  const Ext alpha = rng.ext();
  const auto fix = FixLastVariableKernel<Ext, Ext>::fix_last_variable_zero_padding_kernel();
  for (std::uint64_t length : {5u, 4u, 1u, 1001u}) {
    const std::uint64_t half = (length + 1) / 2;
    for (std::uint64_t rows : {1u, 2u}) {
      const std::vector<Ext> in = random_exts(rng, rows * length);
      const std::vector<Ext> out = run_pair_kernel(fix, in, alpha, rows, half, (half + 255) / 256, length);
      ASSERT_EQ(out.size(), rows * half);
      for (std::uint64_t y = 0; y < rows; ++y)
        for (std::uint64_t x = 0; x < half; ++x) {
          const Ext e = in[y * length + 2 * x];
          const Ext o = 2 * x + 1 < length ? in[y * length + 2 * x + 1] : Ext::zero();
          ASSERT_EQ(out[y * half + x], e + alpha * (o - e)) << "L " << length << " row " << y << " pair " << x;
        }
      if (length == 5) {
        EXPECT_EQ(out[2], (Ext::one() - alpha) * in[4]);
      }
    }
  }
}

TEST(FoldMle, AddsChallengeTimesTheOddEntry) {
  FieldRng rng(5);
  const auto fold = FoldKernel<Ext, Ext>::fold_kernel();
  constexpr std::uint64_t kRows = 3, kLength = 20000, kHalf = kLength / 2;
  const std::vector<Ext> in = random_exts(rng, kRows * kLength);
  for (const Ext& beta : {Ext::zero(), Ext::one(), rng.ext()}) {
    const std::vector<Ext> out = run_pair_kernel(fold, in, beta, kRows, kHalf, (kLength + 8191) / 8192, kHalf);
    ASSERT_EQ(out.size(), kRows * kHalf);
    for (std::uint64_t t = 0; t < kRows * kHalf; ++t) {
      if (beta == Ext::zero())
        ASSERT_EQ(out[t], in[2 * t]) << t;
      else if (beta == Ext::one())
        ASSERT_EQ(out[t], in[2 * t] + in[2 * t + 1]) << t;
      else
        ASSERT_EQ(out[t], in[2 * t] + beta * in[2 * t + 1]) << t;
    }
  }
}

}  // namespace
}  // namespace vask::gpu::prove::test
