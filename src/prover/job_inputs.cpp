/*
 * Reads and checks the inputs of one job, each opened through open_noted_input so that, when
 * `opened` is given, the role, path and device/inode of every file read are recorded for later
 * comparison with OUTPUT. The commitment record and the template are read whole under a size limit
 * and parsed as JSON. The final activation is read to an exact length and converted word by word.
 * The three trace files are mapped and range-checked. The staging's pinned buffers get their
 * preprocessed prefix zeroed once, at creation, and jobs write only past it.
 */
#include "prover/job_inputs.h"

#include <cstring>

#include <fmt/format.h>

#include "common/bounded_file.h"
#include "common/koala_bear_modulus.h"
#include "consensus/chain_json.h"
#include "gpu/prove/cuda/pinned.h"
#include "prover/parallel.h"

namespace vask::prover {
namespace {

// Errors from opening or from a file over `limit` are passed up unchanged; the bytes are copied
// into a string for the JSON parser.
ProverResult<std::string> read_text(const std::string& path, std::uint64_t limit, std::string_view role,
                                    OpenedInputs* opened) {
  const Bytes bytes = VASK_TRY(read_noted_input(path, limit, role, opened));
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// The template's JSON form as the prover reads it.
inline auto json_record(json::Tag<JobTemplate>) {
  // Unknown::Skip lets the template carry any other members; only challenge and nonce are parsed.
  return json::record("struct FrozenProductionV4Template", json::Unknown::Skip,
                      json::member("challenge", &JobTemplate::challenge), json::member("nonce", &JobTemplate::nonce));
}

ProverResult<DynamicCommitments> read_dynamic_commitment_record(const std::string& path, OpenedInputs* opened) {
  const std::string text = VASK_TRY(read_text(path, kDynamicRecordLimit, kDynamicRecordRole, opened));
  auto record = json::from_json<DynamicCommitmentRecord>(text);
  if (!record) return Err{ProverError::json(std::move(record).error())};
  // The count is checked before the order, so a record with two or four banks fails as a count
  // error even when its bank fields are in order.
  if (record->banks.size() != kBankCount) return Err{ProverError(ProverErrorKind::DynamicCommitmentCount)};
  DynamicCommitments out{};
  for (std::uint32_t i = 0; i < kBankCount; ++i) {
    // Entry i must name bank i: 0,1,2 is accepted, while 0,2,1 or a repeated 0 fails at the first
    // mismatch.
    if (record->banks[i].bank != i) return Err{ProverError(ProverErrorKind::DynamicCommitmentBankOrder)};
    out[i] = record->banks[i].commitment_words;
  }
  return out;
}

ProverResult<JobTemplate> read_job_template(const std::string& path, OpenedInputs* opened) {
  const std::string text = VASK_TRY(read_text(path, kTemplateLimit, kTemplateRole, opened));
  auto parsed = json::from_json<JobTemplate>(text);
  if (!parsed) return Err{ProverError::json(std::move(parsed).error())};
  return std::move(parsed).value();
}

ProverResult<std::vector<field::kb31_t>> read_final_activation(const std::string& path, const V4Shape& shape,
                                                               OpenedInputs* opened) {
  const FileHandle file = VASK_TRY(open_noted_input(path, kFinalActivationRole, opened));
  // One byte over the exact length is enough to tell a longer file.
  auto bytes = read_bounded_descriptor(file.get(), path, shape.final_activation_bytes() + 1);
  // A file past the read bound is reported with the same length error as a short file, not as a
  // file error.
  if (!bytes) {
    if (bytes.error().kind == BoundedReadErrorKind::TooLarge)
      return Err{ProverError(ProverErrorKind::FinalActivationLength)};
    return Err{ProverError::file(std::move(bytes).error())};
  }
  if (bytes->size() != shape.final_activation_bytes()) return Err{ProverError(ProverErrorKind::FinalActivationLength)};
  std::vector<field::kb31_t> values(shape.activation_values());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Value i is bytes 4i to 4i+3, little-endian; a word at or above the modulus is refused rather
    // than reduced, so each value has exactly one accepted encoding.
    const std::uint32_t w = load_le<std::uint32_t>(bytes->data() + 4 * i);
    if (w >= kKoalaBearModulus) return Err{ProverError(ProverErrorKind::NoncanonicalFinalActivation)};
    values[i] = field::kb31_t::from_canonical(w);
  }
  return values;
}

std::string dynamic_trace_path(const std::string& prefix, std::uint32_t bank) {
  // For example, prefix "run/a" and bank 2 give "run/a-bank2-dynamic.bin".
  return prefix + "-bank" + std::to_string(bank) + "-dynamic.bin";
}

namespace {

ProverResult<std::span<const std::uint32_t>> checked_words(const MappedFile& map, std::uint64_t trace_bytes) {
  // Alignment is checked after the exact length so the bytes can be viewed as 32-bit words; a
  // mapping made at offset 0 starts on a page boundary.
  if (map.size() != trace_bytes) return Err{ProverError(ProverErrorKind::DynamicTraceByteLength)};
  if (reinterpret_cast<std::uintptr_t>(map.data()) % 4 != 0)
    return Err{ProverError(ProverErrorKind::UnalignedDynamicTrace)};
  std::span<const std::uint32_t> words(reinterpret_cast<const std::uint32_t*>(map.data()),
                                       static_cast<std::size_t>(trace_bytes / 4));
  if (!all_words_below(words, kKoalaBearModulus)) return Err{ProverError(ProverErrorKind::InvalidMontgomeryLimb)};
  return words;
}

}  // namespace

ProverResult<DynamicTraces> open_dynamic_traces(const std::string& prefix, const V4Shape& shape, OpenedInputs* opened) {
  DynamicTraces traces;
  traces.trace_bytes_ = shape.trace_bytes();
  for (std::uint32_t k = 0; k < kBankCount; ++k) {
    const std::string path = dynamic_trace_path(prefix, k);
    FileHandle file = VASK_TRY(open_noted_input(path, kDynamicTraceRole, opened));
    const std::uint64_t size = VASK_TRY(file_size(file, path));
    // The size is taken from the open descriptor and checked before mapping, so a file of the
    // wrong length is never mapped.
    if (size != shape.trace_bytes()) return Err{ProverError(ProverErrorKind::DynamicTraceLength)};
    traces.maps_[k] = VASK_TRY(MappedFile::map(file.get(), 0, size, path));
    // The mapping keeps its own duplicated descriptor, so this handle can be closed at once.
    file.close();
    // Only the check matters here and the span is dropped; a bad bank stops the loop before the
    // next bank's file is opened.
    VASK_TRY(checked_words(*traces.maps_[k], traces.trace_bytes_));
  }
  return traces;
}

ProverResult<std::span<const std::uint32_t>> DynamicTraces::words(std::uint32_t bank) const {
  if (bank >= kBankCount) return Err{ProverError(ProverErrorKind::BankIndexOutOfRange)};
  // The checks run again on every call, since a shared mapping shows any later writes to the file.
  return checked_words(*maps_[bank], trace_bytes_);
}

gpu::prove::AbstractChipLayoutWithHeights trace_chip_layout(std::uint32_t bank, const V4Shape& shape) {
  // The 1 is the single preprocessed column, followed by dynamic_columns main columns, each
  // trace_column_height rows high.
  return {{fmt::format("v4-bank-{}-dynamic", bank), 1, shape.dynamic_columns(), shape.trace_column_height()}};
}

TraceLayout trace_layout(std::uint32_t bank, const V4Shape& shape) {
  return TraceLayout::of(trace_chip_layout(bank, shape), shape.column_log_height);
}

PinnedBuffer::~PinnedBuffer() {
  if (data_ != nullptr) gpu::prove::PinnedAllocator::deallocate(data_);
}

PinnedBuffer& PinnedBuffer::operator=(PinnedBuffer&& o) noexcept {
  if (this != &o) {
    // The buffer's own allocation is freed first; the source keeps its size but loses its pointer,
    // so data_ alone decides ownership.
    if (data_ != nullptr) gpu::prove::PinnedAllocator::deallocate(data_);
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
  }
  return *this;
}

ProverResult<TraceStaging> TraceStaging::create(const V4Shape& shape) {
  TraceStaging staging;
  for (std::uint32_t k = 0; k < kBankCount; ++k) staging.layouts[k] = trace_layout(k, shape);
  const std::size_t bytes = static_cast<std::size_t>(shape.trace_dense_bytes());
  for (std::uint32_t k = 0; k < kBankCount; ++k) {
    const auto allocation = gpu::prove::PinnedAllocator::allocate(bytes, alignof(std::uint32_t));
    // Returning here drops the buffers allocated so far.
    if (allocation.ptr == nullptr) return Err{ProverError(ProverErrorKind::CannotPinStaging)};
    staging.buffers[k] = PinnedBuffer(allocation.ptr, bytes);
  }
  // Only the leading preprocessed bytes of each buffer are zeroed; the rest is left for each job
  // to overwrite.
  for (auto& buffer : staging.buffers)
    std::memset(buffer.data(), 0, static_cast<std::size_t>(shape.trace_preprocessed_bytes()));
  return staging;
}

}  // namespace vask::prover
