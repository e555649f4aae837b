#include "consensus/v4_shape.h"

#include <gtest/gtest.h>

namespace vask::consensus {
namespace {

// A tiny geometry: 4 rows, dimension 8, 2 banks of 2 layers, columns of 2^3 entries.
constexpr V4Shape kTiny{.rows = 4,
                        .dimension = 8,
                        .banks = 2,
                        .layers_per_bank = 2,
                        .column_log_height = 3,
                        .log_blowup = 1,
                        .queries = 3,
                        .pow_bits = 1,
                        .batching_grind_bits = 1};

TEST(V4Shape, TinyShapeDerivedSizesAgreeWithFirstPrinciples) {
  static_assert(kTiny.valid());
  EXPECT_EQ(kTiny.layers(), 4u);
  EXPECT_EQ(kTiny.mask_coefficient_count(), 1u + 2u + 3u);
  EXPECT_EQ(kTiny.replay_coefficient_bytes(), 6u * 5u);
  EXPECT_EQ(kTiny.final_activation_bytes(), 4u * 8u * 4u);
  EXPECT_EQ(kTiny.model_file_bytes(), 184u + 32u + 4u * 64u);
  // Weight polynomial: layer 1 + common 3 + column 3 = 7 variables, so 2^4 columns of 2^3.
  EXPECT_EQ(kTiny.weight_columns(), 16u);
  // Dynamic polynomial: kind 1 + layer 1 + row 2 + column 3 = 7 variables.
  EXPECT_EQ(kTiny.dynamic_columns(), 16u);
  EXPECT_EQ(kTiny.weight_columns() << kTiny.column_log_height,
            std::uint64_t{kTiny.layers_per_bank} * kTiny.dimension * kTiny.dimension);
  EXPECT_EQ(kTiny.dynamic_columns() << kTiny.column_log_height,
            std::uint64_t{V4Shape::kTraceKinds} * kTiny.layers_per_bank * kTiny.rows * kTiny.dimension);
  EXPECT_EQ(kTiny.matrix_rounds(), 4u);
  EXPECT_EQ(kTiny.shift_rounds(), 1u);
  EXPECT_EQ(kTiny.cubic_rounds(), 6u);
  EXPECT_EQ(kTiny.query_openings(), 3u);
  EXPECT_EQ(kTiny.query_log_height(0), 3u);
  EXPECT_EQ(kTiny.query_log_height(2), 1u);

  // Merkle opening: queries x width values, a root, queries x log-height path digests.
  EXPECT_EQ(kTiny.merkle_opening_bytes(8, 2), 3u * 8u * 4u + 32u + 3u * 2u * 32u);
  // The opening reduction, summed field by field.
  const std::uint64_t sumcheck = 3 * 3 * 16 + 16 + 3 * 16 + 16;
  const std::uint64_t openings = kTiny.merkle_opening_bytes(16, 4) * 2 + kTiny.merkle_opening_bytes(8, 3) +
                                 kTiny.merkle_opening_bytes(8, 2) + kTiny.merkle_opening_bytes(8, 1);
  const std::uint64_t opening = 16 + sumcheck + 16 * 16 + 16 * 16 + 3 * 32 + 3 * 32 + openings + 16 + 8;
  EXPECT_EQ(kTiny.opening_reduction_bytes(), opening);
  EXPECT_EQ(kTiny.transparent_proof_bytes(),
            16 + kTiny.final_activation_bytes() + 2 * (32 + 2 * kTiny.repetition_bytes() + opening));
  EXPECT_EQ(kTiny.codeword_bytes(), 16u * 16u * 4u);
  EXPECT_EQ(kTiny.tree_bytes(), 31u * 32u);
}

TEST(V4Shape, ValidityRejectsGeometriesTheFormulasDoNotCover) {
  V4Shape s = kTiny;
  s.rows = 6;
  EXPECT_FALSE(s.valid());
  s = kTiny;
  s.column_log_height = 8;  // more than the 7 variables of either polynomial
  EXPECT_FALSE(s.valid());
  s = kTiny;
  s.banks = 0;
  EXPECT_FALSE(s.valid());
  EXPECT_TRUE(kProductionV4Shape.valid());
}

}  // namespace
}  // namespace vask::consensus
