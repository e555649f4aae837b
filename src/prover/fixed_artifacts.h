// One bank's shipped fixed artifacts (its codeword in one of two layouts and the full Merkle tree
// over the codeword's rows), opened and checked against the bank's entry of the fixed-artifact
// record, kept open for the life of the process, and turned into Merkle openings at query rows.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "consensus/fixed_artifact.h"
#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"
#include "field/koala_bear.h"
#include "prover/errors.h"
#include "prover/mapping.h"

namespace vask::prover {

enum class CodewordLayout { ColumnMajor, RowMajor };

// The tree file's bytes: read into memory (preloaded) or mapped.
class FixedBytes {
 public:
  explicit FixedBytes(std::vector<std::uint8_t> owned) : bytes_(std::move(owned)) {}
  explicit FixedBytes(std::shared_ptr<const MappedFile> map) : bytes_(std::move(map)) {}
  std::span<const std::uint8_t> bytes() const;
  bool is_owned() const { return std::holds_alternative<std::vector<std::uint8_t>>(bytes_); }
  // A map's file still reaches the end of the map (MappedFile::check_still_whole); owned bytes
  // always pass.
  ProverResult<void> check_still_whole() const;

 private:
  std::variant<std::vector<std::uint8_t>, std::shared_ptr<const MappedFile>> bytes_;
};

using Digest8 = std::array<std::uint32_t, 8>;

// Digest `index` of a tree file, its eight words as stored (Montgomery form), each checked to be
// below the field modulus.
ProverResult<Digest8> raw_digest(std::span<const std::uint8_t> tree, std::uint64_t index);

// The component opening builder handed to the BaseFold prover: called once with the query rows,
// it returns the fixed component's opening, or nothing when any row cannot be opened.
using ComponentOpeningBuilder =
    std::function<std::optional<consensus::MerkleOpening>(std::span<const std::uint64_t> positions)>;

struct FixedArtifactMaps {
  std::shared_ptr<const MappedFile> codeword;
  std::shared_ptr<const FixedBytes> tree;
  std::uint32_t bank = 0;
  std::array<field::kb31_t, 8> commitment{};
  std::array<field::kb31_t, 8> root{};
  CodewordLayout layout = CodewordLayout::ColumnMajor;
  std::uint32_t log_height = 0;  // of the codeword
  std::uint32_t width = 0;       // values per codeword row

  // Opens bank `entry.bank`'s artifacts in `directory`; the entry has passed the record's
  // validation. `preload` reads the tree into memory instead of mapping it.
  static ProverResult<FixedArtifactMaps> open(const std::filesystem::path& directory,
                                              const consensus::BrightweaveV4FixedBankArtifactV1& entry, bool preload,
                                              const consensus::V4Shape& shape);

  // The codeword's file, and the tree's when it is mapped, still reach the end of their maps.
  ProverResult<void> check_still_whole() const;

  // A builder that shares this value's codeword and tree.
  ComponentOpeningBuilder opening_builder() const;
};

}  // namespace vask::prover
