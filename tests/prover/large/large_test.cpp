// Production sizes with sparse files: the 64-bit offsets and lengths of the model bank, the fixed
// artifacts and the trace staging. Gigabytes mapped: the program's tests run one at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "common/blake3.h"
#include "prover/fixed_artifacts.h"
#include "prover/job_inputs.h"
#include "prover/parallel_blake3.h"
#include "prover/prepared.h"
#include "support/temp_dir.h"

namespace vask::prover {
namespace {

namespace fs = std::filesystem;
using consensus::kProductionV4Shape;
using test_support::TempDir;
// Every size below is the production shape's, large enough to need 64-bit offsets.
constexpr consensus::V4Shape kShape = kProductionV4Shape;

// Unlike the word-indexed writer in the job input tests, pieces are raw bytes placed at byte
// offsets in a file truncated to `size`; all other bytes read as zero.
void write_sparse(const fs::path& path, std::uint64_t size,
                  const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& pieces) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const auto& [offset, bytes] : pieces)
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::vector<std::uint8_t> le_words(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : words) put_le<std::uint32_t>(out, w);
  return out;
}

TEST(ProverLarge, ModelBankOfTheProductionSize) {
  TempDir dir("prover-large-model");
  const fs::path model = dir / "model.bin";
  // Close to 6 GB, far beyond 32-bit offsets; the sparse file keeps it cheap on disk.
  ASSERT_EQ(kShape.model_file_bytes(), 6'442'975'416u);
  // Byte 250 at the first and last weight byte of every bank: the largest valid value.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pieces;
  for (std::uint32_t b = 0; b < 3; ++b) {
    pieces.push_back({kShape.bank_offset(b), {250}});
    pieces.push_back({kShape.bank_end(b) - 1, {250}});
  }
  write_sparse(model, kShape.model_file_bytes(), pieces);
  for (std::size_t b = 0; b < 3; ++b) {
    auto map = map_encoded_bank(model, b, kShape);
    ASSERT_TRUE(map.ok()) << b << ": " << map.error().message();
    // Each bank is 2^31 bytes, one more than a signed 32-bit integer holds.
    ASSERT_EQ((*map)->size(), 2'147'483'648u);
    EXPECT_EQ((*map)->data()[0], 250);
    EXPECT_EQ((*map)->data()[(*map)->size() - 1], 250);
  }
  // The file is rewritten from scratch, so the earlier 250s are gone. The last byte is in bank 2
  // and holds 251, which is out of range.
  write_sparse(model, kShape.model_file_bytes(), {{kShape.model_file_bytes() - 1, {251}}});
  EXPECT_EQ(map_encoded_bank(model, 2, kShape).error().message(), model.string() + ": invalid weight byte");
  // One byte short: bank 2 reads as truncated while bank 1 still maps.
  ASSERT_EQ(::truncate(model.c_str(), static_cast<off_t>(kShape.model_file_bytes() - 1)), 0);
  EXPECT_EQ(map_encoded_bank(model, 2, kShape).error().message(), "model bank is truncated");
  EXPECT_TRUE(map_encoded_bank(model, 1, kShape).ok());
}

// A sparse tree of 1 GiB (minus 32 bytes) and a row-major codeword of 16 GiB: the tree is hashed
// in parallel (equal to the one-stream hash), the codeword is only mapped, and the last row opens
// from 64-bit offsets.
TEST(ProverLarge, FixedArtifactsOfTheProductionSize) {
  TempDir dir("prover-large-artifacts");
  consensus::BrightweaveV4FixedBankArtifactV1 entry;
  entry.bank = 1;
  entry.codeword_bytes = kShape.codeword_bytes();
  entry.tree_bytes = kShape.tree_bytes();
  const std::uint64_t last_row = kShape.codeword_rows() - 1;
  const std::uint64_t last_node = kShape.tree_nodes() - 1;
  const fs::path tree = dir / "BRIGHTWEAVE-V4-FIXED-BANK-1.tree";
  const fs::path codeword = dir / "BRIGHTWEAVE-V4-FIXED-BANK-1.row-major.codeword";
  // Trees are 32-byte nodes of eight little-endian words. Node 0 gets 1 to 8, and the node before
  // the last gets a distinctive 77 as its last word.
  write_sparse(tree, kShape.tree_bytes(),
               {{0, le_words({1, 2, 3, 4, 5, 6, 7, 8})}, {32 * (last_node - 1), le_words({9, 9, 9, 9, 9, 9, 9, 77})}});
  // The codeword's final four bytes are the last value of the last row.
  write_sparse(codeword, kShape.codeword_bytes(), {{kShape.codeword_bytes() - 4, le_words({1234})}});
  {
    // The map and handle are scoped so they are released before the artifacts are opened; the
    // parallel hash must equal the one-stream BLAKE3 of the same bytes.
    FileHandle file = std::move(open_input(tree)).value();
    auto map = *MappedFile::map(file.get(), 0, kShape.tree_bytes(), tree);
    entry.tree_blake3 = parallel_blake3(map->bytes());
    EXPECT_EQ(entry.tree_blake3, blake3_hash(map->bytes()));
  }
  for (std::size_t k = 0; k < 8; ++k)
    entry.merkle_root[k] = field::kb31_t::from_montgomery(static_cast<std::uint32_t>(k + 1)).to_canonical();
  auto maps = FixedArtifactMaps::open(dir.path(), entry, false, kShape);
  ASSERT_TRUE(maps.ok()) << maps.error().message();
  // The only codeword file present is the row-major one.
  EXPECT_EQ(maps->layout, CodewordLayout::RowMajor);
  auto opening = maps->opening_builder()(std::vector<std::uint64_t>{last_row});
  ASSERT_TRUE(opening.ok());
  // Column 255 of the last row is the value written at the codeword's end, and column 0 is
  // untouched zero.
  EXPECT_EQ(opening->values.at(0, 255).mont, 1234u);
  EXPECT_EQ(opening->values.at(0, 0).mont, 0u);
  // The last leaf's sibling is the node before it.
  EXPECT_EQ(opening->paths.at(0, 0)[7].mont, 77u);
  EXPECT_EQ(opening->paths.rows(), 1u);
  EXPECT_EQ(opening->paths.cols(), 24u);
  // One row past the end is refused.
  EXPECT_FALSE(maps->opening_builder()(std::vector<std::uint64_t>{last_row + 1}).ok());
}

TEST(ProverLarge, TraceStagingOfTheProductionSize) {
  auto staging = TraceStaging::create(kShape);
  ASSERT_TRUE(staging.ok()) << staging.error().message();
  for (std::uint32_t k = 0; k < 3; ++k) {
    const auto& buffer = staging->buffers[k];
    // 33'554'432 zero bytes of preprocessed column plus 16 columns × 8'388'608 rows × 4 bytes
    // (536'870'912) gives 570'425'344.
    ASSERT_EQ(buffer.size(), 570'425'344u);
    EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + 33'554'432, [](std::uint8_t b) { return b == 0; }));
    const TraceLayout& layout = staging->layouts[k];
    ASSERT_EQ(layout.main_tables.size(), 1u);
    const auto& table = layout.main_tables.at("v4-bank-" + std::to_string(k) + "-dynamic");
    EXPECT_EQ(table.columns, 16u);
    EXPECT_EQ(table.height, 8'388'608u);
    EXPECT_EQ(layout.preprocessed_tables.at("v4-bank-" + std::to_string(k) + "-dynamic").columns, 1u);
    EXPECT_EQ(layout.padded_preprocessed * 4, 33'554'432u);
    EXPECT_EQ(table.start, layout.padded_preprocessed);
    // The 17 columns of 8'388'608 rows give 142'606'336 values.
    EXPECT_EQ(layout.dense_len(), 142'606'336u);
    EXPECT_EQ(layout.column_count(), 17u);
  }
}

}  // namespace
}  // namespace vask::prover
