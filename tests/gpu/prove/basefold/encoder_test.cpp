// The Reed-Solomon encoder against the host reference encoder, its known answers and its
// refusals; the transform's natural-order and coset forms.
#include <cstdint>
#include <string>
#include <vector>

#include "codeword_check.h"
#include "field/extension.h"
#include "field/koala_bear.h"
#include "gpu/prove/basefold/encoder.h"
#include "gpu/prove/basefold/ntt.h"
#include "gpu/prove/cuda/runtime.h"
#include "gpu/prove/cuda/tensor.h"
#include "reference/basefold.h"
#include "support.h"
#include "test_util.h"

namespace vask::gpu::prove::test {
namespace {

using field::kb31_extension_t;
using field::KB31_MODULUS;
using field::testing::FieldRng;
using Columns = std::vector<std::vector<kb31_t>>;

// Builds m columns of n random base values. The seed makes each case reproducible.
Columns random_columns(std::uint64_t m, std::uint64_t n, std::uint64_t seed) {
  FieldRng rng(seed);
  Columns out(m, std::vector<kb31_t>(n));
  for (auto& column : out)
    for (kb31_t& x : column) x = rng.base();
  return out;
}

// The device codewords of the columns (all of one height), checking that the input is unchanged.
Columns encode_on_device(const Columns& columns, std::uint32_t log_blowup) {
  const std::uint64_t m = columns.size();
  // at(0) requires at least one column. Every column is taken to have the height of the first.
  const std::uint64_t n = columns.at(0).size();
  std::vector<kb31_t> flat;
  // Column c occupies flat[c·n, (c+1)·n), which is row c of the {m, n} tensor.
  for (const auto& column : columns) flat.insert(flat.end(), column.begin(), column.end());
  // The codeword height is n·2^b; for example, n = 4 with b = 1 gives 8.
  const std::uint64_t big_n = n << log_blowup;
  // in_scope runs the lambda with a TaskScope and returns its result. The device tensors are
  // created and read inside it.
  Tensor<kb31_t> encoded = in_scope([&](const TaskScope& scope) {
    auto input = DeviceTensor<kb31_t>::from_host(Tensor<kb31_t>(flat, {m, n}), scope).value();
    auto output = DeviceTensor<kb31_t>::with_sizes({m, big_n}, scope);
    encode_batch(log_blowup, input.view(), output);
    // The encoder must leave the input tensor as it was.
    EXPECT_EQ(input.to_host().data(), flat) << "the input is left unchanged";
    return output.to_host();
  });
  EXPECT_EQ(encoded.sizes(), (Dimensions{m, big_n}));
  Columns out(m);
  // Splits the {m, big_n} host tensor back into one codeword per column.
  for (std::uint64_t c = 0; c < m; ++c)
    out[c].assign(encoded.data().begin() + static_cast<std::ptrdiff_t>(c * big_n),
                  encoded.data().begin() + static_cast<std::ptrdiff_t>((c + 1) * big_n));
  return out;
}

std::vector<kb31_t> reference_codeword(const std::vector<kb31_t>& column, std::uint32_t log_blowup) {
  std::vector<kb31_extension_t> coeffs;
  // The reference encoder works on extension elements, so each coefficient is lifted.
  for (const kb31_t& x : column) coeffs.push_back(kb31_extension_t::from_base(x));
  std::vector<kb31_t> out;
  for (const kb31_extension_t& y : verify::reference::rs_encode(coeffs, log_blowup)) {
    // Base-field coefficients must encode to base-field values; only coefficient 0 is kept.
    EXPECT_TRUE(y.is_base());
    out.push_back(y.c[0]);
  }
  return out;
}

TEST(EncodeBatch, EqualsTheReferenceEncoder) {
  struct Case {
    std::uint32_t k, b;
    std::uint64_t m;
  };
  std::vector<Case> cases;
  for (std::uint32_t k : {1u, 2u})
    for (std::uint32_t b : {1u, 2u})
      for (std::uint64_t m : {1u, 16u, 17u}) cases.push_back({k, b, m});
  for (const Case& c : cases) {
    const Columns columns = random_columns(c.m, std::uint64_t{1} << c.k, 10 * c.k + c.b + c.m);
    const Columns words = encode_on_device(columns, c.b);
    for (std::uint64_t col = 0; col < c.m; ++col)
      EXPECT_EQ(words[col], reference_codeword(columns[col], c.b)) << "k " << c.k << " b " << c.b << " column " << col;
  }
}

// k = 12 runs the stages that span whole chunks as well as the shared-memory ones. The reference
// encoder is quadratic: it checks the last of 17 columns; every column is checked at 64 entries.
TEST(EncodeBatch, EqualsTheReferenceEncoderAtHeight4096) {
  constexpr std::uint32_t k = 12;
  for (std::uint32_t b : {1u, 2u}) {
    const Columns columns = random_columns(17, std::uint64_t{1} << k, 100 + b);
    const Columns words = encode_on_device(columns, b);
    // The full reference comparison is run on the last column only.
    EXPECT_EQ(words[16], reference_codeword(columns[16], b)) << "b " << b;
    for (std::uint64_t col = 0; col < 17; ++col)
      for (std::uint64_t j = 0; j < (std::uint64_t{1} << (k + b)); j += 257)
        EXPECT_EQ(words[col][j], horner(columns[col], codeword_point(k + b, j))) << "column " << col << " entry " << j;
  }
}

TEST(EncodeBatch, KnownAnswers) {
  // A height of 4096 with blowup 1 gives 8192-entry codewords.
  constexpr std::uint32_t k = 12, b = 1;
  constexpr std::uint64_t n = std::uint64_t{1} << k;
  Columns columns(3, std::vector<kb31_t>(n, kb31_t::zero()));
  columns[0][0] = kb31_t::one();  // P = 1
  columns[1][1] = kb31_t::one();  // P = X
  columns[2] = random_columns(1, n, 7)[0];
  const Columns words = encode_on_device(columns, b);

  // The constant polynomial 1 encodes to all ones.
  EXPECT_EQ(words[0], std::vector<kb31_t>(2 * n, kb31_t::one()));
  const std::vector<kb31_t>& x = words[1];
  // Entry 0 has bit-reversed index 0, so its point is w^0 = 1.
  EXPECT_EQ(x[0], kb31_t::one());
  // In 13 bits, index 1 reverses to 2^12. A root of order 2^13 raised to 2^12 is -1.
  EXPECT_EQ(x[1].to_canonical(), KB31_MODULUS - 1);
  // Index 2 reverses to 2^11, so x[2] is a fourth root whose square is -1.
  EXPECT_EQ(x[2].square().to_canonical(), KB31_MODULUS - 1) << "a primitive fourth root of unity";
  // The codeword of X lists the evaluation points themselves, in bit-reversed order.
  for (std::uint64_t j = 0; j < 2 * n; ++j) ASSERT_EQ(x[j], codeword_point(k + b, j)) << j;
  // Entries 2t and 2t + 1 hold P(y) and P(−y).
  const std::vector<kb31_t>& word = words[2];
  for (std::uint64_t t = 0; t < n; t += 97) {
    // Reversing 2t + 1 adds 2^12 to the reversal of 2t. That multiplies the point by w^(2^12) =
    // -1, so the odd entry is at -y.
    const kb31_t y = codeword_point(k + b, 2 * t);
    EXPECT_EQ(word[2 * t], horner(columns[2], y)) << t;
    EXPECT_EQ(word[2 * t + 1], horner(columns[2], -y)) << t;
  }
}

// Columns of height 1 are constant polynomials: every entry is the column's one value.
TEST(EncodeBatch, HeightOneGivesTheConstantCodeword) {
  // b = 0 means no blowup: a one-entry codeword.
  for (std::uint32_t b : {0u, 1u, 3u}) {
    const Columns columns = random_columns(5, 1, 40 + b);
    const Columns words = encode_on_device(columns, b);
    for (std::uint64_t c = 0; c < 5; ++c)
      EXPECT_EQ(words[c], std::vector<kb31_t>(std::uint64_t{1} << b, columns[c][0])) << "b " << b << " column " << c;
  }
}

TEST(Ntt, FieldConstants) {
  // KB31_GENERATOR is used as the value 3. Its Montgomery word and inverse are checked against
  // fixed expected values.
  const kb31_t three = kb31_t::from_canonical(KB31_GENERATOR);
  EXPECT_EQ(three.mont, 0x5fffffau);
  EXPECT_EQ(three.inverse().to_canonical(), 710'235'478u);
  EXPECT_EQ(three.inverse().mont, 0xaaaaaau);
  const kb31_t w = two_adic_root_of_unity(24);
  EXPECT_EQ(w.to_canonical(), 1'791'270'792u);
  EXPECT_EQ(w.to_canonical(), 0x6ac49f88u);
  // w^(2^23) = -1 shows that w has order exactly 2^24.
  EXPECT_EQ(w.pow(std::uint64_t{1} << 23).to_canonical(), KB31_MODULUS - 1) << "w has order 2^24";
  // The root of order 2 is -1, and the root of order 1 is 1.
  EXPECT_EQ(two_adic_root_of_unity(1).to_canonical(), KB31_MODULUS - 1);
  EXPECT_EQ(two_adic_root_of_unity(0), kb31_t::one());
}

// The transform with another shift evaluates on the coset 3·shift·⟨w⟩; without the final
// permutation the entries come in natural order.
TEST(BatchCosetDft, CosetShiftAndNaturalOrder) {
  constexpr std::uint32_t k = 5, b = 2, m = 3;
  // n = 32 and big_n = 128.
  constexpr std::uint64_t n = std::uint64_t{1} << k, big_n = n << b;
  const Columns columns = random_columns(m, n, 5);
  std::vector<kb31_t> flat;
  for (const auto& column : columns) flat.insert(flat.end(), column.begin(), column.end());
  // The shift comes from its own seed and is drawn to be nonzero.
  const kb31_t shift = FieldRng(6).nonzero();
  const kb31_t coset = kb31_t::from_canonical(KB31_GENERATOR) * shift;
  for (bool bit_reversed : {false, true}) {
    std::vector<kb31_t> out = in_scope([&](const TaskScope& scope) {
      auto input = DeviceBuffer<kb31_t>::from_host(flat, scope).value();
      auto output = DeviceBuffer<kb31_t>::zeroed(m * big_n, scope);
      EXPECT_EQ(batch_coset_dft(output.data(), input.data(), k, b, shift, m, bit_reversed, scope.stream()),
                CUDA_SUCCESS_CSL);
      return output.to_host().value();
    });
    const kb31_t w = two_adic_root_of_unity(k + b);
    for (std::uint64_t c = 0; c < m; ++c)
      for (std::uint64_t j = 0; j < big_n; ++j) {
        // Entry j is at coset·w^j in natural order, or at coset·w^(reverse(j)) in bit-reversed
        // order.
        const kb31_t point = coset * w.pow(bit_reversed ? field::reverse_bits(j, k + b) : j);
        ASSERT_EQ(out[c * big_n + j], horner(columns[c], point)) << "column " << c << " entry " << j;
      }
  }
}

TEST(BatchCosetDft, NoColumnsIsNothingToDo) {
  in_scope([](const TaskScope& scope) {
    // With zero columns the call returns success even with null pointers.
    EXPECT_EQ(batch_coset_dft(nullptr, nullptr, 3, 1, kb31_t::one(), 0, true, scope.stream()), CUDA_SUCCESS_CSL);
  });
}

TEST(EncodeBatch, RefusesBadShapes) {
  struct Case {
    const char* name;
    Dimensions input, output;
    std::uint32_t b;
    // Each message is appended to "fatal: .*" and matched as a regular expression, so the special
    // characters in it are escaped.
    const char* message;  // a regular expression
  } cases[] = {
      {"column counts differ", {2, 4}, {3, 8}, 1, "dimension mismatch along the first dimension"},
      {"no dimension", {}, {2, 8}, 1, "the input and the output have at least one dimension"},
      {"one dimension", {4}, {4}, 1, "input dimensions\n  left: 1\n right: 2"},
      {"three dimensions", {2, 2, 4}, {2, 2, 8}, 1, "input dimensions\n  left: 3\n right: 2"},
      {"output of one dimension", {2, 4}, {2}, 1, "output dimensions\n  left: 1\n right: 2"},
      {"height 0", {2, 0}, {2, 0}, 1, "the input height is not 0"},
      {"height not a power of two", {2, 6}, {2, 12}, 1, "the input height 6 is a power of two"},
      {"blowup differs", {2, 4}, {2, 16}, 1, "left: 2\n right: 1"},
      {"output shorter", {2, 8}, {2, 4}, 1, "left: -1\n right: 1"},
      // 2^24 and 2^25 values: the device memory is never touched.
      {"k + b = 25",
       {1, std::uint64_t{1} << 24},
       {1, std::uint64_t{1} << 25},
       1,
       "an NTT of size 2\\^25 is beyond KoalaBear's largest two-adic subgroup, of order 2\\^24"},
  };
  // Each case must terminate the process with its expected message.
  for (const Case& c : cases) {
    EXPECT_DEATH(in_scope([&](const TaskScope& scope) {
                   auto input = DeviceTensor<kb31_t>::with_sizes(c.input, scope);
                   auto output = DeviceTensor<kb31_t>::with_sizes(c.output, scope);
                   // The blowup messages compare the log ratio of output height to input height
                   // with b. For example, heights 4 to 16 give 2 against b = 1, and heights 8 to 4
                   // give -1.
                   encode_batch(c.b, input.view(), output);
                 }),
                 std::string("fatal: .*") + c.message)
        << c.name;
  }
}

}  // namespace
}  // namespace vask::gpu::prove::test
