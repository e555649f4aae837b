#include "prover/fixed_artifacts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/blake3.h"
#include "common/koala_bear_modulus.h"
#include "prover/parallel_blake3.h"
#include "prover_world.h"
#include "support/temp_dir.h"
#include "verify/basefold_verifier.h"

namespace vask::prover {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using testing::kTinyShape;

void flip_byte(const fs::path& path, std::size_t offset) {
  auto bytes = testing::read_file(path);
  bytes.at(offset) ^= 1;
  testing::write_file(path, bytes);
}

struct World {
  TempDir dir{"prover-fixed"};
  testing::ProverWorld world = testing::write_prover_world(dir.path());
  const consensus::BrightweaveV4FixedBankArtifactV1& entry(std::uint32_t b) const { return world.record.banks[b]; }
  ProverResult<FixedArtifactMaps> open(std::uint32_t b, bool preload = false) const {
    return FixedArtifactMaps::open(world.paths.artifact_directory, entry(b), preload, kTinyShape);
  }
};

std::vector<std::uint64_t> all_rows(std::uint32_t log_height) {
  std::vector<std::uint64_t> rows(std::size_t{1} << log_height);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  return rows;
}

// Which codeword file is used, and when a missing codeword is reported.
TEST(FixedArtifactMaps, LayoutFollowsTheFilesPresent) {
  World w;
  auto both = w.open(1);
  ASSERT_TRUE(both.ok()) << both.error().message();
  EXPECT_EQ(both->layout, CodewordLayout::RowMajor);
  EXPECT_EQ(both->bank, 1u);
  fs::remove(w.world.paths.canonical_codeword(1));
  auto row_major_only = w.open(1);
  ASSERT_TRUE(row_major_only.ok());
  EXPECT_EQ(row_major_only->layout, CodewordLayout::RowMajor);
  fs::remove(w.world.paths.row_major_codeword(0));
  auto canonical_only = w.open(0);
  ASSERT_TRUE(canonical_only.ok());
  EXPECT_EQ(canonical_only->layout, CodewordLayout::ColumnMajor);
  // The row-major file is not hashed: any content of the right size is taken.
  testing::write_file(w.world.paths.row_major_codeword(0), std::vector<std::uint8_t>(kTinyShape.codeword_bytes()));
  EXPECT_EQ(w.open(0)->layout, CodewordLayout::RowMajor);
  // The commitment and the root as the maps keep them.
  EXPECT_EQ(both->commitment, w.world.fixed[1].tree.commitment());
  EXPECT_EQ(both->root, w.world.fixed[1].tree.root());
}

// Each failure, in the order of the checks: a later check's fault is only seen once the earlier
// checks pass, so every case below breaks exactly one thing on top of the previous ones' order.
TEST(FixedArtifactMaps, ChecksRunInTheirOrder) {
  struct Case {
    const char* name;
    void (*setup)(const testing::ProverWorld&);
    std::string error;
  };
  const Case cases[] = {
      {"no tree", [](const auto& w) { fs::remove(w.paths.tree(0)); },
       "open {tree}: No such file or directory (os error 2)"},
      {"tree one digest short", [](const auto& w) { fs::resize_file(w.paths.tree(0), kTinyShape.tree_bytes() - 32); },
       "fixed tree length mismatch"},
      {"canonical codeword short and a missing tree digest",
       [](const auto& w) {
         fs::resize_file(w.paths.canonical_codeword(0), kTinyShape.codeword_bytes() - 4);
         flip_byte(w.paths.tree(0), 40);
       },
       "fixed codeword length mismatch"},
      {"changed canonical byte beside a valid row-major file",
       [](const auto& w) { flip_byte(w.paths.canonical_codeword(0), 100); }, "fixed codeword digest mismatch"},
      {"changed tree byte", [](const auto& w) { flip_byte(w.paths.tree(0), 40); }, "fixed tree digest mismatch"},
      {"only the tree",
       [](const auto& w) {
         fs::remove(w.paths.canonical_codeword(0));
         fs::remove(w.paths.row_major_codeword(0));
       },
       "missing both canonical and row-major fixed codeword artifacts"},
      {"only a changed tree: the tree's fault comes first",
       [](const auto& w) {
         fs::remove(w.paths.canonical_codeword(0));
         fs::remove(w.paths.row_major_codeword(0));
         flip_byte(w.paths.tree(0), 40);
       },
       "fixed tree digest mismatch"},
      {"row-major codeword too long",
       [](const auto& w) { fs::resize_file(w.paths.row_major_codeword(0), kTinyShape.codeword_bytes() + 1); },
       "row-major fixed codeword length mismatch"},
  };
  for (const auto& c : cases) {
    World w;
    c.setup(w.world);
    auto maps = w.open(0);
    ASSERT_FALSE(maps.ok()) << c.name;
    std::string expected = c.error;
    if (auto at = expected.find("{tree}"); at != std::string::npos)
      expected.replace(at, 6, w.world.paths.tree(0).string());
    EXPECT_EQ(maps.error().message(), expected) << c.name;
  }
}

// A tree whose hash matches the record but whose root does not (the record is re-pointed at the
// changed file), and one whose first word is not a field value.
TEST(FixedArtifactMaps, RootChecks) {
  World w;
  auto tree = testing::read_file(w.world.paths.tree(2));
  auto entry = w.entry(2);
  for (auto [word, expected] : {std::pair<std::uint32_t, std::string>{12345, "fixed tree root mismatch"},
                                {kKoalaBearModulus, "invalid raw digest"}}) {
    store_le<std::uint32_t>(tree.data(), word);
    testing::write_file(w.world.paths.tree(2), tree);
    entry.tree_blake3 = blake3_hash(tree);
    auto maps = FixedArtifactMaps::open(w.world.paths.artifact_directory, entry, false, kTinyShape);
    ASSERT_FALSE(maps.ok());
    EXPECT_EQ(maps.error().message(), expected);
  }
}

TEST(RawDigest, IndexLimits) {
  std::vector<std::uint8_t> tree(64, 0);
  tree[32] = 7;
  EXPECT_EQ((*raw_digest(tree, 1))[0], 7u);
  EXPECT_EQ(raw_digest(tree, 2).error().message(), "invalid raw digest");
  // 32 · 2^59 wraps to 0: a product taken before the bound check would read the root here.
  EXPECT_EQ(raw_digest(tree, std::uint64_t{1} << 59).error().message(), "invalid raw digest");
  EXPECT_EQ(raw_digest(tree, (std::uint64_t{1} << 61) - 1).error().message(), "invalid raw digest");
  EXPECT_EQ(raw_digest(tree, std::uint64_t{1} << 61).error().message(), "digest index overflow");
  store_le<std::uint32_t>(tree.data() + 32 + 28, kKoalaBearModulus);
  EXPECT_EQ(raw_digest(tree, 1).error().message(), "invalid raw digest");
}

// The openings equal the reference tree's, pass the verifier's path check, and do not depend on
// the codeword layout or on preloading.
TEST(FixedArtifactOpening, MatchesTheReferenceTreeInEveryMode) {
  World w;
  const auto& reference = w.world.fixed[0].tree;
  const std::uint32_t log_height = kTinyShape.component_log_height();
  const std::vector<std::uint64_t> rows = all_rows(log_height);
  const consensus::MerkleOpening expected = reference.open(rows);
  std::vector<consensus::MerkleOpening> openings;
  for (bool preload : {false, true}) {
    auto maps = w.open(0, preload);
    ASSERT_TRUE(maps.ok());
    EXPECT_EQ(maps->tree->is_owned(), preload);
    auto opening = maps->opening_builder()(rows);
    ASSERT_TRUE(opening.ok());
    openings.push_back(*opening);
  }
  fs::remove(w.world.paths.row_major_codeword(0));
  auto column_major = w.open(0);
  ASSERT_EQ(column_major->layout, CodewordLayout::ColumnMajor);
  openings.push_back(*column_major->opening_builder()(rows));
  for (const auto& opening : openings) {
    EXPECT_EQ(opening, expected);
    for (std::uint64_t q : rows)
      EXPECT_TRUE(verify::verify_merkle_path(opening.values.row(q), q, opening.paths.row(q), opening.merkle_root)) << q;
  }
}

TEST(FixedArtifactOpening, PositionsAtTheEdges) {
  World w;
  auto maps = w.open(1);
  ASSERT_TRUE(maps.ok());
  const std::uint32_t h = kTinyShape.component_log_height();
  const std::uint64_t last = (std::uint64_t{1} << h) - 1;
  auto opening = maps->opening_builder()(std::vector<std::uint64_t>{last, 0, last});
  ASSERT_TRUE(opening.ok());
  EXPECT_EQ(opening->values.rows(), 3u);
  EXPECT_EQ(opening->width, kTinyShape.weight_columns());
  EXPECT_EQ(opening->log_height, h);
  // Row 0's path: the siblings 2^h, 2^(h-1), ..., 2 (the leaf's sibling first).
  const auto& tree = w.world.fixed[1].tree;
  for (std::uint32_t k = 0; k < h; ++k) EXPECT_EQ(opening->paths.at(1, k), tree.node(std::size_t{1} << (h - k))) << k;
  auto outside = maps->opening_builder()(std::vector<std::uint64_t>{0, last + 1});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error()->message(), "incorrect shape");
  EXPECT_TRUE(maps->opening_builder()(std::vector<std::uint64_t>{}).ok());
}

// A stored word that is not a field value fails the opening, naming the file, with the refusal as
// the cause; the first failing position in query order is the one reported.
TEST(FixedArtifactOpening, BadStoredWordNamesItsFile) {
  World w;
  const fs::path codeword = w.world.paths.row_major_codeword(0), tree = w.world.paths.tree(0);
  auto bytes = testing::read_file(codeword);
  store_le<std::uint32_t>(bytes.data() + 4 * (3 * kTinyShape.weight_columns() + 5), kKoalaBearModulus);
  testing::write_file(codeword, bytes);
  // Row 4's sibling digest (node 2^h - 1 + 4 is odd: its sibling is the next node) made invalid.
  const std::uint64_t sibling = (std::uint64_t{1} << kTinyShape.component_log_height()) - 1 + 4 + 1;
  auto tree_bytes = testing::read_file(tree);
  auto maps = w.open(0);
  ASSERT_TRUE(maps.ok());
  EXPECT_TRUE(maps->opening_builder()(std::vector<std::uint64_t>{2, 4}).ok());
  auto bad_word = maps->opening_builder()(std::vector<std::uint64_t>{2, 3});
  ASSERT_FALSE(bad_word.ok());
  EXPECT_EQ(bad_word.error()->message(), codeword.string() + ": invalid Montgomery field limb");
  ASSERT_NE(bad_word.error()->source(), nullptr);
  EXPECT_EQ(bad_word.error()->source()->message(), "invalid Montgomery field limb");

  // The tree changed in place under its map after it was checked.
  store_le<std::uint32_t>(tree_bytes.data() + 32 * sibling, kKoalaBearModulus);
  testing::write_file(tree, tree_bytes);
  for (const auto& positions : {std::vector<std::uint64_t>{4, 3}, std::vector<std::uint64_t>{3, 4}}) {
    auto failed = maps->opening_builder()(positions);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error()->message(),
              (positions[0] == 4 ? tree.string() + ": invalid raw digest"
                                 : codeword.string() + ": invalid Montgomery field limb"));
  }
}

TEST(ParallelBlake3, EqualsTheOneStreamHash) {
  constexpr std::size_t kChunk = 1024, kSub = kBlake3SubtreeBytes;
  std::vector<std::uint8_t> data(3 * kSub + 5 * kChunk + 17);
  std::mt19937_64 rng(7);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const std::size_t sizes[] = {0,
                               1,
                               kChunk - 1,
                               kChunk,
                               kChunk + 1,
                               2 * kChunk,
                               3 * kChunk,
                               3 * kChunk + 1,
                               kSub - 1,
                               kSub,
                               kSub + 1,
                               kSub + kChunk,
                               2 * kSub - 1,
                               2 * kSub,
                               2 * kSub + 1,
                               3 * kSub,
                               3 * kSub + 5 * kChunk,
                               data.size()};
  for (std::size_t n : sizes) {
    const std::span<const std::uint8_t> part(data.data(), n);
    EXPECT_EQ(parallel_blake3(part), blake3_hash(part)) << n;
  }
}

}  // namespace
}  // namespace vask::prover
