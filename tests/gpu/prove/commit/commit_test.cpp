// Commitments of jagged trace parts: the table bookkeeping of the padding region, the commitment
// against the host reference (`Component::commit`), which codewords are kept.
#include <cstdint>
#include <string>
#include <vector>

#include "field/koala_bear.h"
#include "gpu/prove/commit/commit.h"
#include "gpu/prove/utils/traces.h"
#include "reference/basefold.h"
#include "support.h"
#include "test_util.h"

namespace vask::gpu::prove::test {
namespace {

using field::testing::FieldRng;
using Columns = std::vector<std::vector<kb31_t>>;
using List = std::vector<std::uint64_t>;

// Six queries and 4 proof-of-work bits; the batching grind bits are left out.
FriCudaProver fri_prover(const TaskScope& scope, std::uint32_t log_height, std::uint64_t log_blowup = 1) {
  return FriCudaProver{MerkleTreeSingleLayerProver(scope), log_blowup, 6, 4, log_height};
}

// Seeded per call, so the same seed always gives the same values.
std::vector<kb31_t> random_values(std::uint64_t n, std::uint64_t seed) {
  FieldRng rng(seed);
  std::vector<kb31_t> out(n);
  for (kb31_t& x : out) x = rng.base();
  return out;
}

// Heights and widths follow the tables in name order and end with the padding region's two
// entries; a part without padding still counts one padding column.
TEST(CommitMultilinears, TableListsAndPaddingRegion) {
  struct Case {
    std::string what;
    AbstractChipLayoutWithHeights tables;
    // k is the log height of the committed columns, and preprocessed selects which part is
    // committed.
    std::uint32_t k;
    bool preprocessed;
    List heights, widths;
    std::uint64_t padding_columns;
  };
  // A worked case is "main part padded by 6": 5 columns of height 2 give 10 values, padded to 16
  // (a multiple of 2^3), so 6 padding values; the 3 preprocessed columns give 6, padded to 8. In
  // "tables in name order", "a" comes first with 2·2 = 4 values, then "b" with 4, making 8: no
  // padding, yet one padding column.
  const std::vector<Case> cases = {
      {"16 columns of 2^5, no padding", {{"bank", 1, 16, 32}}, 5, false, {32, 32, 0}, {16, 0, 1}, 1},
      {"its one preprocessed column", {{"bank", 1, 16, 32}}, 5, true, {32, 32, 0}, {1, 0, 1}, 1},
      {"main part padded by 6", {{"t", 3, 5, 2}}, 3, false, {2, 8, 6}, {5, 0, 1}, 1},
      {"preprocessed part padded by 2", {{"t", 3, 5, 2}}, 3, true, {2, 8, 2}, {3, 0, 1}, 1},
      {"no preprocessed columns: one whole padding column", {{"t", 0, 4, 2}}, 3, true, {2, 8, 8}, {0, 0, 1}, 1},
      {"tables in name order", {{"b", 0, 1, 4}, {"a", 0, 2, 2}}, 3, false, {2, 4, 8, 0}, {2, 1, 0, 1}, 1},
  };
  for (const Case& c : cases) {
    const JaggedTraceLayout layout = JaggedTraceLayout::of(c.tables, c.k);
    // The dense buffer has exactly the layout's length, seeded by k.
    HostJaggedTraceMle host =
        HostJaggedTraceMle::from_chip_layout(random_values(layout.dense_len(), c.k), c.tables, c.k);
    in_scope([&](const TaskScope& scope) {
      const DeviceJaggedTraceMle trace = std::move(host).into_device(scope);
      // Commits the chosen part and keeps its codeword (discard is false).
      auto committed = commit_multilinears(trace, c.k, c.preprocessed, false, fri_prover(scope, c.k));
      ASSERT_TRUE(committed.ok()) << c.what << ": " << committed.error().debug();
      EXPECT_EQ(*committed->heights, c.heights) << c.what;
      EXPECT_EQ(*committed->widths, c.widths) << c.what;
      EXPECT_EQ(committed->padding_columns, c.padding_columns) << c.what;
    });
  }
}

// The tiny bank: a zero preprocessed column, then 16 main columns of 2^5. The main part's
// commitment is the reference commitment of the 16 columns, its codeword their encodings; the
// preprocessed part's is that of the zero column.
TEST(CommitMultilinears, EqualsTheReferenceCommitment) {
  constexpr std::uint32_t k = 5;
  constexpr std::uint64_t n = std::uint64_t{1} << k;
  const AbstractChipLayoutWithHeights tables = {{"bank", 1, 16, n}};
  // One zero preprocessed column of n values comes first, then the 16 main columns.
  std::vector<kb31_t> dense(n, kb31_t::zero());
  Columns columns;
  for (std::uint64_t c = 0; c < 16; ++c) {
    columns.push_back(random_values(n, 100 + c));
    dense.insert(dense.end(), columns.back().begin(), columns.back().end());
  }
  for (std::uint64_t b : {1u, 2u}) {
    const auto reference = verify::reference::Component::commit(columns, static_cast<std::uint32_t>(b));
    const auto zero =
        verify::reference::Component::commit({std::vector<kb31_t>(n, kb31_t::zero())}, static_cast<std::uint32_t>(b));
    // The host trace is rebuilt for each blowup, because into_device consumes it.
    HostJaggedTraceMle host = HostJaggedTraceMle::from_chip_layout(dense, tables, k);
    in_scope([&](const TaskScope& scope) {
      const DeviceJaggedTraceMle trace = std::move(host).into_device(scope);
      const FriCudaProver prover = fri_prover(scope, k, b);
      auto main = commit_multilinears(trace, k, false, false, prover);
      ASSERT_TRUE(main.ok()) << main.error().debug();
      EXPECT_EQ(main->merkle_commitment, reference.tree.commitment()) << "b " << b;
      const MerkleProverData& merkle = main->pcs_data.merkle;
      EXPECT_EQ(merkle.root, reference.tree.root());
      // Codewords have 2^(k + b) entries: log height 6 for b = 1 and 7 for b = 2.
      EXPECT_EQ(merkle.log_height, k + b);
      EXPECT_EQ(merkle.width, 16u);
      ASSERT_NE(main->pcs_data.codeword, nullptr);
      const Tensor<kb31_t> word = main->pcs_data.codeword->to_host();
      // The device word is stored column by column as [16, n·2^b], while the reference rows are
      // row by row, so the loop below compares them transposed.
      ASSERT_EQ(word.sizes(), (Dimensions{16, n << b}));
      const auto& rows = reference.tree.rows();
      for (std::uint64_t j = 0; j < (n << b); ++j)
        for (std::uint64_t c = 0; c < 16; ++c) ASSERT_EQ(word.data()[c * (n << b) + j], rows[j][c]) << j << " " << c;

      auto fixed = commit_multilinears(trace, k, true, false, prover);
      ASSERT_TRUE(fixed.ok()) << fixed.error().debug();
      EXPECT_EQ(fixed->merkle_commitment, zero.tree.commitment());
      EXPECT_EQ(fixed->pcs_data.merkle.width, 1u);
      // Both commitments leave the device trace as it was uploaded.
      EXPECT_EQ(trace.dense_data.dense.to_host().value(), dense) << "the trace is left unchanged";
    });
  }
}

// Discarding drops the main part's codeword only: the preprocessed one is always kept. The
// commitment is the same either way.
TEST(CommitMultilinears, DiscardsOnlyTheMainCodeword) {
  // Table t has 3 preprocessed and 5 main columns of height 2. With k = 3, the 10 main values pad
  // to 16 (two columns of 8), and the 6 preprocessed values pad to 8 (one column).
  constexpr std::uint32_t k = 3;
  const AbstractChipLayoutWithHeights tables = {{"t", 3, 5, 2}};
  const JaggedTraceLayout layout = JaggedTraceLayout::of(tables, k);
  HostJaggedTraceMle host = HostJaggedTraceMle::from_chip_layout(random_values(layout.dense_len(), 9), tables, k);
  in_scope([&](const TaskScope& scope) {
    const DeviceJaggedTraceMle trace = std::move(host).into_device(scope);
    const FriCudaProver prover = fri_prover(scope, k);
    for (bool preprocessed : {false, true}) {
      auto kept = commit_multilinears(trace, k, preprocessed, false, prover);
      auto discarded = commit_multilinears(trace, k, preprocessed, true, prover);
      ASSERT_TRUE(kept.ok() && discarded.ok());
      EXPECT_NE(kept->pcs_data.codeword, nullptr);
      // A codeword survives discarding only for the preprocessed part.
      EXPECT_EQ(discarded->pcs_data.codeword != nullptr, preprocessed);
      EXPECT_EQ(kept->merkle_commitment, discarded->merkle_commitment);
      EXPECT_EQ(kept->pcs_data.merkle.width, preprocessed ? 1u : 2u) << "columns of 2^3 values";
    }
  });
}

}  // namespace
}  // namespace vask::gpu::prove::test
