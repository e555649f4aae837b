/*
 * Opens one bank's fixed artifact files and checks each against the bank's record entry: the
 * tree's length, BLAKE3 digest and stored root, and a column-major codeword's length and digest
 * when that file exists. The codeword is kept mapped, and the tree is either read into owned
 * memory or mapped; FixedBytes hides which of the two it is. A row-major codeword is used in
 * preference to a column-major one, and the choice is recorded in the layout. opening_builder
 * returns a closure that holds shared pointers to these bytes. For each queried row it reads the
 * row's values and its sibling digests, converting stored Montgomery words to field values.
 */
#include "prover/fixed_artifacts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "common/koala_bear_modulus.h"
#include "prover/job_inputs.h"
#include "prover/parallel.h"
#include "prover/parallel_blake3.h"

namespace vask::prover {
namespace {

namespace fs = std::filesystem;

// raw_digest refuses any index above 2^61 − 1 with DigestIndexOverflow, before the range check
// against the data.
constexpr std::uint64_t kMaxDigestIndex = (std::uint64_t{1} << 61) - 1;

// stat follows links, and any stat failure counts as "not a regular file", so a missing codeword
// and an unreachable one are treated alike.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the open file from its start to its end into `out` (sized to the expected length); the
// count of bytes read, which differs from out.size() when the file is shorter or longer.
ProverResult<std::uint64_t> read_whole(const FileHandle& file, std::vector<std::uint8_t>& out,
                                       const std::string& path) {
  std::uint64_t got = 0;
  for (;;) {
    std::uint8_t probe;
    // Once `out` is full, one more byte is read into `probe` so that a longer file shows up. For
    // example, with out.size() = 64 and a 65-byte file, got reaches 64, the probe read returns 1,
    // and 65 is returned.
    std::uint8_t* into = got < out.size() ? out.data() + got : &probe;
    const std::size_t room = got < out.size() ? out.size() - static_cast<std::size_t>(got) : 1;
    const ssize_t n = ::pread(file.get(), into, room, static_cast<off_t>(got));
    if (n < 0) {
      // An interrupted read is retried at the same offset, since no bytes were counted.
      if (errno == EINTR) continue;
      return Err{os_error(errno, "read " + path)};
    }
    if (n == 0) return got;
    got += static_cast<std::uint64_t>(n);
    if (got > out.size()) return got;
  }
}

// The record stores commitment words in canonical form, unlike the tree's Montgomery words.
field::kb31_t field_of_canonical(std::uint32_t w) { return field::kb31_t::from_canonical(w); }

}  // namespace

std::span<const std::uint8_t> FixedBytes::bytes() const {
  // The span stays valid only while this FixedBytes, and for mapped bytes its map, lives.
  if (const auto* owned = std::get_if<std::vector<std::uint8_t>>(&bytes_)) return *owned;
  return std::get<std::shared_ptr<const MappedFile>>(bytes_)->bytes();
}

const MappedFile* FixedBytes::map() const {
  if (const auto* map = std::get_if<std::shared_ptr<const MappedFile>>(&bytes_)) return map->get();
  return nullptr;
}

ProverResult<void> FixedBytes::check_still_whole() const {
  if (const auto* map = std::get_if<std::shared_ptr<const MappedFile>>(&bytes_)) return (*map)->check_still_whole();
  return ok_void;
}

ProverResult<void> FixedArtifactMaps::check_still_whole() const {
  VASK_TRY(codeword->check_still_whole());
  return tree->check_still_whole();
}

ProverResult<Digest8> raw_digest(std::span<const std::uint8_t> tree, std::uint64_t index) {
  if (index > kMaxDigestIndex) return Err{ProverError(ProverErrorKind::DigestIndexOverflow)};
  // The index is compared with the data before it is scaled, so no product can wrap around.
  const std::uint64_t digests = tree.size() / 32;
  if (index >= digests) return Err{ProverError(ProverErrorKind::InvalidRawDigest)};
  Digest8 out{};
  const std::uint8_t* p = tree.data() + 32 * index;
  for (std::size_t k = 0; k < 8; ++k) {
    out[k] = load_le<std::uint32_t>(p + 4 * k);
    // A word at or above the modulus is not a Montgomery field value, so the whole digest is
    // refused.
    if (out[k] >= kKoalaBearModulus) return Err{ProverError(ProverErrorKind::InvalidRawDigest)};
  }
  return out;
}

std::string canonical_codeword_name(std::uint32_t bank) {
  return fmt::format("BRIGHTWEAVE-V4-FIXED-BANK-{}.codeword", bank);
}
std::string row_major_codeword_name(std::uint32_t bank) {
  return fmt::format("BRIGHTWEAVE-V4-FIXED-BANK-{}.row-major.codeword", bank);
}
std::string tree_name(std::uint32_t bank) { return fmt::format("BRIGHTWEAVE-V4-FIXED-BANK-{}.tree", bank); }

std::vector<std::string> fixed_artifact_names() {
  // Yields one record name, then three names per bank in the order canonical, row-major, tree.
  std::vector<std::string> names = {std::string(consensus::kFixedArtifactRecordFileName)};
  for (std::uint32_t bank = 0; bank < kBankCount; ++bank)
    for (const std::string& name : {canonical_codeword_name(bank), row_major_codeword_name(bank), tree_name(bank)})
      names.push_back(name);
  return names;
}

ProverResult<FixedArtifactMaps> FixedArtifactMaps::open(const fs::path& directory,
                                                        const consensus::BrightweaveV4FixedBankArtifactV1& entry,
                                                        bool preload, const consensus::V4Shape& shape,
                                                        OpenedInputs* opened) {
  const std::string canonical_path = directory / canonical_codeword_name(entry.bank);
  const std::string row_major_path = directory / row_major_codeword_name(entry.bank);
  const std::string tree_path = directory / tree_name(entry.bank);

  // The tree is required, and its length is checked before anything is mapped or read.
  FileHandle tree_file = VASK_TRY(open_noted_input(tree_path, kFixedArtifactRole, opened));
  const std::uint64_t tree_size = VASK_TRY(file_size(tree_file, tree_path));
  if (tree_size != entry.tree_bytes) return Err{ProverError(ProverErrorKind::FixedTreeLength)};

  std::shared_ptr<const MappedFile> canonical;
  // When present, the column-major codeword is length- and digest-checked even if a row-major file
  // is used afterwards.
  if (is_regular_file(canonical_path)) {
    FileHandle file = VASK_TRY(open_noted_input(canonical_path, kFixedArtifactRole, opened));
    const std::uint64_t size = VASK_TRY(file_size(file, canonical_path));
    if (size != entry.codeword_bytes) return Err{ProverError(ProverErrorKind::FixedCodewordLength)};
    canonical = VASK_TRY(MappedFile::map(file.get(), 0, size, canonical_path));
    if (parallel_blake3(canonical->bytes()) != entry.codeword_blake3)
      return Err{ProverError(ProverErrorKind::FixedCodewordDigest)};
  }

  std::shared_ptr<const FixedBytes> tree;
  if (preload) {
    // entry.tree_bytes equals tree_size here, having been checked above.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(entry.tree_bytes));
    const std::uint64_t read = VASK_TRY(read_whole(tree_file, buffer, tree_path));
    // A shorter or longer read means the file changed after its size was taken.
    if (read != entry.tree_bytes) return Err{ProverError(ProverErrorKind::FixedTreeLength)};
    tree = std::make_shared<const FixedBytes>(std::move(buffer));
  } else {
    tree = std::make_shared<const FixedBytes>(VASK_TRY(MappedFile::map(tree_file.get(), 0, tree_size, tree_path)));
  }
  // The digest is computed over the bytes that are kept, whether owned or mapped.
  if (parallel_blake3(tree->bytes()) != entry.tree_blake3) return Err{ProverError(ProverErrorKind::FixedTreeDigest)};

  // Digest 0 is the root, stored in Montgomery form, while the record's root is canonical, so each
  // word is converted before comparing.
  const Digest8 root = VASK_TRY(raw_digest(tree->bytes(), 0));
  for (std::size_t k = 0; k < 8; ++k)
    if (field::kb31_t::from_montgomery(root[k]).to_canonical() != entry.merkle_root[k])
      return Err{ProverError(ProverErrorKind::FixedTreeRoot)};

  FixedArtifactMaps maps;
  // Its length is checked against entry.codeword_bytes, the same length as the canonical form.
  if (is_regular_file(row_major_path)) {
    FileHandle file = VASK_TRY(open_noted_input(row_major_path, kFixedArtifactRole, opened));
    const std::uint64_t size = VASK_TRY(file_size(file, row_major_path));
    if (size != entry.codeword_bytes) return Err{ProverError(ProverErrorKind::RowMajorCodewordLength)};
    maps.codeword = VASK_TRY(MappedFile::map(file.get(), 0, size, row_major_path));
    maps.layout = CodewordLayout::RowMajor;
    maps.codeword_path = row_major_path;
  } else {
    if (!canonical) return Err{ProverError(ProverErrorKind::MissingCodewords)};
    // When the row-major file wins, `canonical` is released as this function returns.
    maps.codeword = std::move(canonical);
    maps.layout = CodewordLayout::ColumnMajor;
    maps.codeword_path = canonical_path;
  }
  maps.tree_path = tree_path;
  maps.tree = std::move(tree);
  maps.bank = entry.bank;
  for (std::size_t k = 0; k < 8; ++k) {
    maps.commitment[k] = field_of_canonical(entry.commitment[k]);
    maps.root[k] = field::kb31_t::from_montgomery(root[k]);
  }
  // Height and width come from the shape, not the files. The builder bounds-checks every index
  // against the codeword's actual size.
  maps.log_height = shape.component_log_height();
  maps.width = static_cast<std::uint32_t>(shape.weight_columns());
  // A mapping outlives the descriptor it was made from, and owned bytes need no file at all.
  tree_file.close();
  return maps;
}

ComponentOpeningBuilder FixedArtifactMaps::opening_builder() const {
  // The closure captures by value, so it keeps the codeword and tree alive independently of this
  // object.
  return [codeword = codeword, tree = tree, root = root, layout = layout, log_height = log_height, width = width,
          codeword_path = codeword_path, tree_path = tree_path](
             std::span<const std::uint64_t> positions) -> Result<consensus::MerkleOpening, ErrorPtr> {
    const std::uint64_t rows = std::uint64_t{1} << log_height;
    const std::uint64_t words = codeword->size() / 4;
    const std::span<const std::uint8_t> tree_bytes = tree->bytes();
    consensus::MerkleOpening opening;
    opening.values = consensus::RowMajorMatrix<field::kb31_t>(positions.size(), width);
    opening.paths = consensus::RowMajorMatrix<consensus::KbDigest>(positions.size(), log_height);
    opening.merkle_root = root;
    opening.log_height = log_height;
    opening.width = width;
    // The failure of the first position in query order that failed, whatever order the pool
    // ran them in, so the error does not depend on the schedule.
    // Positions after one that failed are skipped; those before it still run.
    std::mutex failure_lock;
    // positions.size() means that no position has failed.
    std::atomic<std::size_t> failed_at{positions.size()};
    ErrorPtr failure;
    auto fail = [&](std::size_t i, ErrorPtr error) {
      const std::lock_guard lock(failure_lock);
      // Only a lower index replaces the stored failure, so the reported error is the earliest one
      // in query order.
      if (i < failed_at.load()) {
        failed_at = i;
        failure = std::move(error);
      }
    };
    auto open_row = [&](std::size_t i) {
      // A relaxed read is enough: a stale value only lets a later position do work that will be
      // discarded.
      if (i > failed_at.load(std::memory_order_relaxed)) return;
      const std::uint64_t q = positions[i];
      // A position outside the codeword, or a codeword too short for it, does not fit the shape:
      // the files were checked against it.
      if (q >= rows) return fail(i, share_error(gpu::prove::BasefoldError::incorrect_shape()));
      for (std::uint64_t c = 0; c < width; ++c) {
        // With rows = 8, width = 3, q = 5 and c = 2, column-major gives index 2·8+5 = 21 and
        // row-major gives 5·3+2 = 17, read at byte 4·index.
        const std::uint64_t index = layout == CodewordLayout::ColumnMajor ? c * rows + q : q * width + c;
        if (index >= words) return fail(i, share_error(gpu::prove::BasefoldError::incorrect_shape()));
        const std::uint32_t w = load_le<std::uint32_t>(codeword->data() + 4 * index);
        // Checked when the codeword was opened: the file was changed since.
        if (w >= kKoalaBearModulus)
          return fail(i, share_error(ProverError::file_content(codeword_path,
                                                               ProverError(ProverErrorKind::InvalidMontgomeryLimb))));
        opening.values.at(i, c) = field::kb31_t::from_montgomery(w);
      }
      // Nodes are numbered heap-style from the root at 0, with leaves from rows − 1. With rows = 8
      // and q = 5, node 12's siblings are 11, then 6 (parent 5), then 1 (parent 2), giving three
      // levels.
      std::uint64_t node = rows - 1 + q;
      for (std::uint32_t level = 0; level < log_height; ++level) {
        // An odd node is a left child, so its sibling is to the right.
        const std::uint64_t sibling = node % 2 == 1 ? node + 1 : node - 1;
        auto digest = raw_digest(tree_bytes, sibling);
        if (!digest) return fail(i, share_error(ProverError::file_content(tree_path, std::move(digest).error())));
        for (std::size_t k = 0; k < 8; ++k)
          opening.paths.at(i, level)[k] = field::kb31_t::from_montgomery((*digest)[k]);
        node = (node - 1) / 2;
      }
    };
    // Each task takes one position and writes only that position's rows of values and paths, so
    // those writes need no lock.
    parallel_ranges(positions.size(), 1, [&](std::uint64_t first, std::uint64_t last) {
      for (std::uint64_t i = first; i < last; ++i) open_row(i);
    });
    // On any failure the partly filled opening is dropped.
    if (failure) return Err{std::move(failure)};
    return opening;
  };
}

}  // namespace vask::prover
