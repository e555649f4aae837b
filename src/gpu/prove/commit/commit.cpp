/*
 * Records the height and column count of each table in the chosen part, commits that part through
 * the prover, then appends two entries for its padding region, so that the table lists and the
 * Merkle data come back together in one JaggedCommitData.
 */
#include "gpu/prove/commit/commit.h"

#include <fmt/format.h>

#include <utility>

#include "common/error.h"

namespace vask::gpu::prove {

Result<JaggedCommitData, SingleLayerMerkleTreeProverError> commit_multilinears(const DeviceJaggedTraceMle& trace,
                                                                               std::uint64_t k, bool preprocessed,
                                                                               bool discard_codeword,
                                                                               const FriCudaProver& prover) {
  // 2^k is formed by a 64-bit shift below, so k must stay under 64.
  if (k >= 64) fatal(fmt::format("a log stacking height of {} does not fit 64 bits", k));
  const TraceDenseData<DeviceBuffer>& data = trace.dense_data;
  auto heights = std::make_shared<std::vector<std::uint64_t>>();
  auto widths = std::make_shared<std::vector<std::uint64_t>>();
  for (const auto& [name, range] : preprocessed ? data.preprocessed_tables : data.main_tables) {
    heights->push_back(range.height);
    widths->push_back(range.columns);
  }

  // The preprocessed codeword is kept even when discarding is asked for.
  auto committed = prover.encode_and_commit(preprocessed, discard_codeword && !preprocessed, trace);
  if (!committed.ok()) return Err{std::move(committed).error()};
  auto [commitment, pcs_data] = std::move(committed).value();

  const std::uint64_t stacked = std::uint64_t{1} << k;
  const std::uint64_t padding = preprocessed ? data.preprocessed_padding : data.main_padding;
  // The padding is split into full columns of 2^k and one last column. For example, with k = 3 and
  // padding 20: ceil(20/8) = 3 columns, so the lists gain heights 8 and 4 with widths 2 and 1.
  // With padding 0 there is still one column: heights 8 and 0, widths 0 and 1.
  const std::uint64_t padding_columns = std::max<std::uint64_t>(1, padding / stacked + (padding % stacked != 0));
  heights->push_back(stacked);
  heights->push_back(padding - (padding_columns - 1) * stacked);
  widths->push_back(padding_columns - 1);
  widths->push_back(1);
  return JaggedCommitData{std::move(pcs_data), std::move(heights), std::move(widths), padding_columns, commitment};
}

}  // namespace vask::gpu::prove
