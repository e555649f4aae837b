// The fixed proving material, gathered once per process before the first job: the checked
// fixed-artifact record, the model bank's base input and weight banks (mapped, or copied into
// page-locked memory when there is room), the three banks' fixed artifact maps and the fixed
// commitments.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <variant>

#include "common/bytes.h"
#include "consensus/fixed_artifact.h"
#include "consensus/v4_shape.h"
#include "field/koala_bear.h"
#include "pins/pins.h"
#include "prover/errors.h"
#include "prover/fixed_artifacts.h"
#include "prover/job_inputs.h"
#include "prover/mapping.h"

namespace vask::prover {

// Bytes copied per task when a bank is pinned.
inline constexpr std::size_t kPinChunkBytes = std::size_t{1} << 24;
// The record of the fixed artifacts is refused above this size; no valid record comes near it.
inline constexpr std::uint64_t kFixedArtifactRecordLimit = std::uint64_t{1} << 20;

// One bank's weight bytes on the host: a read-only map of the model bank file, or a page-locked
// copy of the same bytes.
class EncodedBank {
 public:
  explicit EncodedBank(std::shared_ptr<const MappedFile> mapped) : bytes_(std::move(mapped)) {}
  explicit EncodedBank(PinnedBuffer pinned) : bytes_(std::make_shared<PinnedBuffer>(std::move(pinned))) {}

  bool is_pinned() const { return std::holds_alternative<std::shared_ptr<PinnedBuffer>>(bytes_); }
  // A mapped bank's file still reaches the end of the map (MappedFile::check_still_whole); a
  // pinned bank always passes.
  ProverResult<void> check_still_whole() const;
  std::span<const std::uint8_t> bytes() const;
  // The map of a mapped bank; null for a pinned one.
  const MappedFile* map() const;

  // The bank in page-locked memory, copied in chunks on the worker pool; the same Mapped bank
  // when page-locked memory cannot be had.
  static EncodedBank pin(EncodedBank mapped);

 private:
  std::variant<std::shared_ptr<const MappedFile>, std::shared_ptr<PinnedBuffer>> bytes_;
};

// Maps bank `bank`'s weight bytes of the model bank file read-only and checks every byte; notes
// the opened file in `opened` when given.
ProverResult<std::shared_ptr<const MappedFile>> map_encoded_bank(const std::string& model_path, std::size_t bank,
                                                                 const consensus::V4Shape& shape,
                                                                 OpenedInputs* opened = nullptr);

// Whether the fixed data may be held in memory: the "MemAvailable:" line of `meminfo_path` must
// show at least `need_bytes`. Any unreadable or unexpected content means no.
bool preload_fits(const std::string& meminfo_path, std::uint64_t need_bytes);
// Decides from meminfo text already read (the rule above).
bool preload_fits_text(std::string_view meminfo, std::uint64_t need_bytes);

struct PreparedProver {
  Bytes base_input;
  consensus::BrightweaveV4FixedArtifactRecordV1 record;
  std::vector<EncodedBank> banks;
  std::vector<FixedArtifactMaps> artifacts;
  std::array<std::array<field::kb31_t, 8>, kBankCount> fixed_commitments{};
  bool preloaded = false;
  // Every file read to gather the material, as it was opened: the fixed-artifact record, the
  // model bank, each bank's artifacts (the files mapped for the process's life among them).
  OpenedInputs opened;
};

// Every file the material keeps mapped (the model bank's weight banks unless pinned, each bank's
// codeword, and its tree unless preloaded) still reaches the end of its map; the first that does
// not is the error, which names it. A server keeps the material for its whole life, and reading a
// map past the end of its file faults the process.
ProverResult<void> check_mapped_files(const PreparedProver& prepared);

// Where prepare_prover reads and reports.
struct PrepareOptions {
  std::string meminfo_path = "/proc/meminfo";
  std::ostream* report = nullptr;  // the report lines (standard error); none when null
};

ProverResult<PreparedProver> prepare_prover(const std::string& model_path,
                                            const std::filesystem::path& artifact_directory, bool preload_requested,
                                            const pins::Pins& pins, const consensus::V4Shape& shape,
                                            const PrepareOptions& options);

}  // namespace vask::prover
