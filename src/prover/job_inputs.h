// The inputs of one proof job besides the fixed material: the dynamic commitment record (one-shot
// mode), the frozen template (its challenge and nonce), the final activation of the replay, the
// three dynamic trace files, and the page-locked staging that the server keeps for the traces.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "consensus/block.h"
#include "consensus/v4_shape.h"
#include "field/koala_bear.h"
#include "gpu/prove/utils/traces.h"
#include "prover/errors.h"
#include "prover/mapping.h"

namespace vask::prover {

using consensus::V4Shape;

// Outside files are refused by size before they are read: no valid record comes near 1 MiB, and
// the template is bounded like the miner's own template reader bounds it.
inline constexpr std::uint64_t kDynamicRecordLimit = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kTemplateLimit = std::uint64_t{16} << 20;

inline constexpr std::uint32_t kBankCount = 3;

// The roles of the files a job reads (and OUTPUT must never be), as a refusal names them and as
// they are noted when opened (OpenedInput).
inline constexpr std::string_view kModelBankRole = "model bank";
inline constexpr std::string_view kTemplateRole = "template";
inline constexpr std::string_view kDynamicTraceRole = "dynamic trace";
inline constexpr std::string_view kDynamicRecordRole = "dynamic commitment record";
inline constexpr std::string_view kFinalActivationRole = "final activation";
inline constexpr std::string_view kFixedArtifactRole = "fixed artifact";

// ---- dynamic commitment record ----

struct DynamicBankRecord {
  std::uint64_t bank = 0;
  std::array<std::uint32_t, 8> commitment_words{};
};
struct DynamicCommitmentRecord {
  std::vector<DynamicBankRecord> banks;
};
inline auto json_record(json::Tag<DynamicBankRecord>) {
  return json::record("struct DynamicBankRecord", json::Unknown::Skip, json::member("bank", &DynamicBankRecord::bank),
                      json::member("commitment_words", &DynamicBankRecord::commitment_words));
}
inline auto json_record(json::Tag<DynamicCommitmentRecord>) {
  return json::record("struct DynamicCommitmentRecord", json::Unknown::Skip,
                      json::member("banks", &DynamicCommitmentRecord::banks));
}

// The expected dynamic commitments, canonical words, banks 0, 1, 2.
using DynamicCommitments = std::array<std::array<std::uint32_t, 8>, kBankCount>;
ProverResult<DynamicCommitments> read_dynamic_commitment_record(const std::string& path,
                                                                OpenedInputs* opened = nullptr);

// ---- frozen template ----

// The two members of the frozen template a proof needs; every other member is skipped unread.
struct JobTemplate {
  consensus::BlockChallenge challenge;
  std::uint64_t nonce = 0;
};
ProverResult<JobTemplate> read_job_template(const std::string& path, OpenedInputs* opened = nullptr);

// ---- final activation ----

// rows x dimension canonical words, taken as field elements.
ProverResult<std::vector<field::kb31_t>> read_final_activation(const std::string& path, const V4Shape& shape,
                                                               OpenedInputs* opened = nullptr);

// ---- dynamic traces ----

// "<prefix>-bank<k>-dynamic.bin": the prefix is used as given and never read as a format.
std::string dynamic_trace_path(const std::string& prefix, std::uint32_t bank);

// The three trace files, mapped read-only for the job and unmapped when it ends.
class DynamicTraces {
 public:
  // Bank k's words (Montgomery form), with the length, alignment and range checks repeated.
  ProverResult<std::span<const std::uint32_t>> words(std::uint32_t bank) const;

 private:
  friend ProverResult<DynamicTraces> open_dynamic_traces(const std::string& prefix, const V4Shape& shape,
                                                         OpenedInputs* opened);
  std::array<std::shared_ptr<const MappedFile>, kBankCount> maps_;
  std::uint64_t trace_bytes_ = 0;
};

// Opens and checks banks 0, 1, 2 in order; every file is checked before any is used.
ProverResult<DynamicTraces> open_dynamic_traces(const std::string& prefix, const V4Shape& shape,
                                                OpenedInputs* opened = nullptr);

// ---- trace layout and staging ----

// One bank's dynamic trace as one table of the jagged layout, "v4-bank-<k>-dynamic": one all-zero
// preprocessed column, then the main columns of the trace file, each of the shape's column
// height, stacked at that height.
gpu::prove::AbstractChipLayoutWithHeights trace_chip_layout(std::uint32_t bank, const V4Shape& shape);

// The layout's metadata and index lists without dense values, kept per bank by the staging.
using TraceLayout = gpu::prove::JaggedTraceLayout;
TraceLayout trace_layout(std::uint32_t bank, const V4Shape& shape);

// Page-locked host memory from the pinned allocator, freed with it.
class PinnedBuffer {
 public:
  PinnedBuffer() = default;
  PinnedBuffer(void* data, std::size_t size) : data_(data), size_(size) {}
  ~PinnedBuffer();
  PinnedBuffer(PinnedBuffer&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr; }
  PinnedBuffer& operator=(PinnedBuffer&& o) noexcept;
  PinnedBuffer(const PinnedBuffer&) = delete;
  PinnedBuffer& operator=(const PinnedBuffer&) = delete;

  std::uint8_t* data() const { return static_cast<std::uint8_t*>(data_); }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// The server's staging: per bank one page-locked dense area whose preprocessed column is zero
// and stays zero; each job overwrites the rest with its traces.
struct TraceStaging {
  std::array<PinnedBuffer, kBankCount> buffers;
  std::array<TraceLayout, kBankCount> layouts;

  static ProverResult<TraceStaging> create(const V4Shape& shape);
};

}  // namespace vask::prover
