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
#include <string>
#include <variant>
#include <vector>

#include "consensus/fixed_artifact.h"
#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"
#include "field/koala_bear.h"
#include "gpu/prove/basefold/fri.h"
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
  // The map of mapped bytes; null for owned ones.
  const MappedFile* map() const;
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
// it returns the fixed component's opening. A stored word that is no longer a field value (the
// file changed in place since it was checked) fails with the file named and the refusal as the
// cause ("<path>: invalid raw digest"); a row outside the codeword is "incorrect shape".
using ComponentOpeningBuilder = gpu::prove::ComponentOpeningBuilder;

// The names of bank `bank`'s artifact files in ARTIFACT_DIRECTORY.
std::string canonical_codeword_name(std::uint32_t bank);
std::string row_major_codeword_name(std::uint32_t bank);
std::string tree_name(std::uint32_t bank);
// Every file name the prover may open in ARTIFACT_DIRECTORY: the record, then each bank's two
// codeword forms and its tree.
std::vector<std::string> fixed_artifact_names();

struct FixedArtifactMaps {
  std::shared_ptr<const MappedFile> codeword;
  std::shared_ptr<const FixedBytes> tree;
  std::uint32_t bank = 0;
  std::array<field::kb31_t, 8> commitment{};
  std::array<field::kb31_t, 8> root{};
  CodewordLayout layout = CodewordLayout::ColumnMajor;
  std::uint32_t log_height = 0;  // of the codeword
  std::uint32_t width = 0;       // values per codeword row
  std::string codeword_path;     // the file `codeword` maps
  std::string tree_path;

  // Opens bank `entry.bank`'s artifacts in `directory`; the entry has passed the record's
  // validation. `preload` reads the tree into memory instead of mapping it. Every file opened is
  // noted in `opened` when given.
  static ProverResult<FixedArtifactMaps> open(const std::filesystem::path& directory,
                                              const consensus::BrightweaveV4FixedBankArtifactV1& entry, bool preload,
                                              const consensus::V4Shape& shape, OpenedInputs* opened = nullptr);

  // The codeword's file, and the tree's when it is mapped, still reach the end of their maps.
  ProverResult<void> check_still_whole() const;

  // A builder that shares this value's codeword and tree.
  ComponentOpeningBuilder opening_builder() const;
};

}  // namespace vask::prover
