#include "replay/reference.h"

#include <gtest/gtest.h>

#include "bank_fixture.h"
#include "replay/field.h"
#include "replay/shape.h"

namespace vask::vask_v4_replay {
namespace {

// The start-up differential's miniature replay: 2 x 128, 3 layers, synthetic model.
TEST(ReplayReference, SmallDifferentialKnownValues) {
  const std::vector<uint32_t> coefficients = make_coefficients(3);
  const ReferenceReplay ref = reference_replay(2, 128, 3, coefficients);
  ASSERT_EQ(ref.initial_activation.size(), 256u);
  ASSERT_EQ(ref.preactivations.size(), 3u);
  ASSERT_EQ(ref.activations.size(), 3u);
  EXPECT_EQ(ref.initial_activation[0], 1'637'494'101u);
  EXPECT_EQ(ref.initial_activation[0], cube_field((17 + 1'000'100) % kModulus));
  EXPECT_EQ(ref.initial_activation[1 * 128 + 127], 1'339'264'992u);
  EXPECT_EQ(ref.preactivations[0][0], 245'036'652u);
  EXPECT_EQ(ref.activations[2][1 * 128 + 127], 1'698'929'485u);
  for (uint32_t l = 0; l < 3; ++l) {
    for (size_t i = 0; i < 256; ++i) {
      ASSERT_EQ(ref.activations[l][i], cube_field(ref.preactivations[l][i]));
      ASSERT_LT(ref.preactivations[l][i], kModulus);
    }
  }
}

TEST(ReplayReference, RefusesShortCoefficientsAndBadShapes) {
  const std::vector<uint32_t> coefficients = make_coefficients(2);
  EXPECT_THROW(reference_replay(2, 128, 3, coefficients), std::invalid_argument);
  EXPECT_THROW(reference_replay(3, 128, 2, coefficients), std::invalid_argument);
}

// The generated bank's file layout and the bank reference's orientation: weights are read as
// input i -> output n at i x W + n, bytes are value + 125.
TEST(ReplayBankFixture, FileLayoutAndReferenceOrientation) {
  const ReplayShape shape{2, 16, 3, 4};
  const testing::GeneratedBank bank = testing::generate_bank(shape, 7, /*extremes=*/true);
  const std::vector<uint8_t> bytes = bank.file_bytes();
  ASSERT_EQ(bytes.size(), shape.bank_file_bytes());
  EXPECT_EQ(bytes.size(), 184u + 32 + 3 * 256);
  EXPECT_EQ(static_cast<int8_t>(bytes[184] - 125), bank.base_input[0]);
  const uint64_t at = shape.bank_layer_offset(2) + 5 * 16 + 9;  // layer 2, input 5, output 9
  EXPECT_EQ(static_cast<int8_t>(static_cast<uint8_t>(bytes[at] - 125)), bank.layers[2 * 256 + 5 * 16 + 9]);
  EXPECT_EQ(bank.transposed_layer(2)[9 * 16 + 5], bank.layers[2 * 256 + 5 * 16 + 9]);
  EXPECT_EQ(testing::encode_bank_value(-128), 253);
  EXPECT_EQ(testing::encode_bank_value(127), 252);
  EXPECT_EQ(testing::encode_bank_value(0), 125);
  EXPECT_EQ(bank.layers[0], -128);
  EXPECT_EQ(bank.layers[1], 127);

  const std::vector<uint32_t> coefficients = testing::generate_coefficients(shape, 2, 11);
  const testing::BankReplay ref = testing::bank_reference_replay(bank, coefficients, 2, /*traces=*/true);
  for (uint32_t item = 0; item < 2; ++item) {
    const uint32_t* rec = coefficients.data() + item * shape.coefficients_per_item();
    // Initial activation of (1, 3): (base + mask)^3 with the item's record 0.
    const uint32_t pre0 = add_canonical(canonicalize_signed(bank.base_input[16 + 3]), coordinate_mask(rec, 1, 3, 1, 4));
    EXPECT_EQ(ref.initial_activations[item][16 + 3], cube_field(pre0));
    // Layer 0 preactivation of (1, 9), summed straight from the file-order layer.
    int64_t dot = 0;
    for (uint32_t i = 0; i < 16; ++i) dot += int64_t{ref.initial_activations[item][16 + i]} * bank.layers[i * 16 + 9];
    const uint32_t pre = add_canonical(coordinate_mask(rec + 20, 1, 9, 1, 4), canonicalize_signed(dot));
    EXPECT_EQ(ref.preactivations[item][0][16 + 9], pre);
    EXPECT_EQ(ref.final_activations[item], ref.activations[item][2]);
  }
  EXPECT_NE(ref.final_activations[0], ref.final_activations[1]);
  // Weight sums are column sums of the file layer.
  const std::vector<int32_t> sums = bank.weight_sums();
  int32_t s = 0;
  for (uint32_t i = 0; i < 16; ++i) s += bank.layers[1 * 256 + i * 16 + 4];
  EXPECT_EQ(sums[1 * 16 + 4], s);
}

}  // namespace
}  // namespace vask::vask_v4_replay
