// The production sizes, one test at a time with the other production-size tests: one bank's
// jagged trace with its 142,606,336 dense values (about 0.8 GiB with the pair list), and columns
// of 2^23 values encoded with blowup 2 (k = 23, b = 1).
#include <cstdint>
#include <vector>

#include "basefold/codeword_check.h"
#include "field/koala_bear.h"
#include "gpu/prove/basefold/encoder.h"
#include "gpu/prove/cuda/tensor.h"
#include "gpu/prove/utils/traces.h"
#include "support.h"
#include "test_util.h"

namespace vask::gpu::prove::test {
namespace {

using field::KB31_MODULUS;

constexpr std::uint64_t kBankHeight = 8'388'608;
const AbstractChipLayoutWithHeights kBankLayout = {{"v4-bank-0-dynamic", 1, 16, kBankHeight}};

TEST(ProductionSizes, BankJaggedTrace) {
  std::vector<kb31_t> dense(142'606'336);
  dense[8'388'608] = kb31_t::one();  // the first main value
  const HostJaggedTraceMle trace = HostJaggedTraceMle::from_chip_layout(std::move(dense), kBankLayout, 23);
  EXPECT_EQ(trace.dense_data.dense.size(), 142'606'336u);
  EXPECT_EQ(trace.dense_data.dense[8'388'608], kb31_t::one()) << "the values are taken over as they are";
  EXPECT_EQ(trace.dense_data.padded_preprocessed, 8'388'608u);
  ASSERT_EQ(trace.column_index.size(), 71'303'168u);
  EXPECT_EQ(trace.column_heights, std::vector<std::uint32_t>(17, 4'194'304));
  for (std::uint32_t j = 0; j < 17; ++j) {
    EXPECT_EQ(trace.start_indices[j], j * 4'194'304u);
    EXPECT_EQ(trace.column_index[j * 4'194'304u], j) << "the first pair of column " << j;
    EXPECT_EQ(trace.column_index[(j + 1) * 4'194'304u - 1], j) << "the last pair of column " << j;
  }
  EXPECT_EQ(trace.start_indices[17], 71'303'168u);
  EXPECT_EQ(trace.dense_data.main_tables.at("v4-bank-0-dynamic"),
            (TableRange{8'388'608, 142'606'336, kBankHeight, 16}));
}

TEST(ProductionSizes, BankJaggedTraceRefusesAnotherLength) {
  for (std::uint64_t len : {142'606'335u, 142'606'337u})
    EXPECT_DEATH((void)HostJaggedTraceMle::from_chip_layout(std::vector<kb31_t>(len), kBankLayout, 23),
                 "fatal: dense buffer length must equal padded_preprocessed \\+ padded_main")
        << len;
}

// A random column checked at 64 entries by Horner's rule, and the column of P = X, whose word is
// the list of evaluation points.
TEST(ProductionSizes, ColumnOfTwoTo23EncodedWithBlowupTwo) {
  constexpr std::uint32_t k = 23, b = 1;
  constexpr std::uint64_t n = std::uint64_t{1} << k, big_n = n << b;
  std::vector<kb31_t> flat(2 * n, kb31_t::zero());
  field::testing::FieldRng rng(23);
  for (std::uint64_t i = 0; i < n; ++i) flat[i] = rng.base();
  flat[n + 1] = kb31_t::one();
  const std::vector<kb31_t> words = in_scope([&](const TaskScope& scope) {
    auto input = DeviceTensor<kb31_t>::from_host(Tensor<kb31_t>(flat, {2, n}), scope).value();
    auto output = DeviceTensor<kb31_t>::with_sizes({2, big_n}, scope);
    encode_batch(b, input.view(), output);
    return output.to_host().data();
  });
  ASSERT_EQ(words.size(), 2 * big_n);
  const std::vector<kb31_t> column(flat.begin(), flat.begin() + n);
  for (std::uint64_t s = 0; s < 64; ++s) {
    const std::uint64_t j = (s * 262'147 + s * s) % big_n;
    EXPECT_EQ(words[j], horner(column, codeword_point(k + b, j))) << "entry " << j;
  }
  const kb31_t* x = words.data() + big_n;
  EXPECT_EQ(x[0], kb31_t::one());
  EXPECT_EQ(x[1].to_canonical(), KB31_MODULUS - 1);
  EXPECT_EQ(x[2], two_adic_root_of_unity(24).pow(std::uint64_t{1} << 22));
  EXPECT_EQ(x[2].square().to_canonical(), KB31_MODULUS - 1);
  for (std::uint64_t j = 0; j < big_n; j += 65'537) EXPECT_EQ(x[j], codeword_point(k + b, j)) << j;
}

}  // namespace
}  // namespace vask::gpu::prove::test
