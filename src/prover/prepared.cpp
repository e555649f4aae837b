/*
 * Builds a PreparedProver in a fixed order: the fixed artifact record is read, validated and
 * matched to its pinned digest; preloading is decided from the memory available in a meminfo file;
 * the base input is read; all banks are mapped on the pool and range-checked, then optionally
 * copied to pinned memory; then each bank's artifact maps are opened and the record's commitments
 * converted to field elements. Every file opened on the way is noted in prepared.opened. The
 * EncodedBank accessors serve either a map or a pinned buffer.
 */
#include "prover/prepared.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "common/bounded_file.h"
#include "common/utf8.h"
#include "consensus/model_manifest.h"
#include "gpu/prove/cuda/pinned.h"
#include "prover/parallel.h"

namespace vask::prover {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void report(const PrepareOptions& options, const std::string& line) {
  // One insertion: a stream that flushes each insertion writes the line whole.
  if (options.report != nullptr) *options.report << line + '\n' << std::flush;
}

// Clamps at the maximum instead of wrapping: a = max - 1, b = 5 gives max, so an overflowing
// preload need reads as too large, never as small.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Only the six ASCII whitespace characters are trimmed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// An unsigned decimal number: an optional plus sign, then digits only, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Rejects before multiplying: v * 10 + digit fits exactly when v <= (max - digit) / 10.
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// Reads exactly base_input_bytes from just after the model header; any byte above kModelByteMax
// rejects the whole file.
ProverResult<Bytes> read_base_input(const std::string& model_path, const consensus::V4Shape& shape,
                                    OpenedInputs* opened) {
  FileHandle file = VASK_TRY(open_noted_input(model_path, kModelBankRole, opened));
  Bytes base(static_cast<std::size_t>(shape.base_input_bytes()));
  std::size_t got = 0;
  while (got < base.size()) {
    // pread at an absolute offset, so a short read resumes at header + got without relying on the
    // file position.
    const ssize_t n = ::pread(file.get(), base.data() + got, base.size() - got,
                              static_cast<off_t>(consensus::V4Shape::kModelHeaderBytes + got));
    if (n < 0) {
      // An interrupted read is retried; any other error ends the read.
      if (errno == EINTR) continue;
      return Err{os_error(errno, "read " + model_path)};
    }
    // A zero return means the file ends before the base input is complete.
    if (n == 0)
      return Err{ProverError::io(
          IoError::fixed(IoErrorKind::UnexpectedEof, "failed to fill whole buffer", "read " + model_path))};
    got += static_cast<std::size_t>(n);
  }
  for (std::uint8_t b : base)
    if (b > consensus::kModelByteMax)
      return Err{ProverError::file_content(model_path, ProverError(ProverErrorKind::InvalidBaseInputByte))};
  return base;
}

}  // namespace

std::span<const std::uint8_t> EncodedBank::bytes() const {
  if (const auto* pinned = std::get_if<std::shared_ptr<PinnedBuffer>>(&bytes_))
    return {(*pinned)->data(), (*pinned)->size()};
  return std::get<std::shared_ptr<const MappedFile>>(bytes_)->bytes();
}

const MappedFile* EncodedBank::map() const {
  // A pinned bank has no map, so this is null for it.
  if (const auto* map = std::get_if<std::shared_ptr<const MappedFile>>(&bytes_)) return map->get();
  return nullptr;
}

ProverResult<void> EncodedBank::check_still_whole() const {
  // A pinned bank is a copy in memory with no file behind it, so it always passes.
  if (const auto* map = std::get_if<std::shared_ptr<const MappedFile>>(&bytes_)) return (*map)->check_still_whole();
  return ok_void;
}

ProverResult<void> check_mapped_files(const PreparedProver& prepared) {
  // Banks first, then artifacts; the first file found cut short is the error.
  for (const EncodedBank& bank : prepared.banks) VASK_TRY(bank.check_still_whole());
  for (const FixedArtifactMaps& maps : prepared.artifacts) VASK_TRY(maps.check_still_whole());
  return ok_void;
}

EncodedBank EncodedBank::pin(EncodedBank mapped) {
  // A failed pinned allocation is not an error: the bank stays mapped.
  if (mapped.is_pinned()) return mapped;
  const std::span<const std::uint8_t> from = mapped.bytes();
  const auto allocation = gpu::prove::PinnedAllocator::allocate(from.size(), 64);
  if (allocation.ptr == nullptr) return mapped;
  PinnedBuffer buffer(allocation.ptr, from.size());
  parallel_copy(from, buffer.data(), kPinChunkBytes);
  return EncodedBank(std::move(buffer));  // the map is released with `mapped`
}

ProverResult<std::shared_ptr<const MappedFile>> map_encoded_bank(const std::string& model_path, std::size_t bank,
                                                                 const consensus::V4Shape& shape,
                                                                 OpenedInputs* opened) {
  if (bank >= kBankCount) return Err{ProverError(ProverErrorKind::BankIndexOutOfRange)};
  const auto b = static_cast<std::uint32_t>(bank);
  FileHandle file = VASK_TRY(open_noted_input(model_path, kModelBankRole, opened));
  const std::uint64_t size = VASK_TRY(file_size(file, model_path));
  // Checked before mapping, so the map never reaches past the file's end as it was at start-up.
  if (size < shape.bank_end(b)) return Err{ProverError(ProverErrorKind::ModelBankTruncated)};
  auto map = VASK_TRY(MappedFile::map(file.get(), shape.bank_offset(b), shape.bank_weight_bytes(), model_path));
  // The map keeps a descriptor of its own, so this handle can be closed at once.
  file.close();
  // Every weight byte is checked on the pool, which also reads every page of the map once.
  if (!all_bytes_at_most(map->bytes(), consensus::kModelByteMax))
    return Err{ProverError::file_content(model_path, ProverError(ProverErrorKind::InvalidWeightByte))};
  return map;
}

bool preload_fits_text(std::string_view meminfo, std::uint64_t need_bytes) {
  constexpr std::string_view kKey = "MemAvailable:";
  while (!meminfo.empty()) {
    const std::size_t end = meminfo.find('\n');
    std::string_view line = meminfo.substr(0, end);
    meminfo = end == std::string_view::npos ? std::string_view{} : meminfo.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the first MemAvailable line is used; the value must end in "kB".
    if (line.substr(0, kKey.size()) != kKey) continue;
    std::string_view rest = trim(line.substr(kKey.size()));
    if (rest.size() < 2 || rest.substr(rest.size() - 2) != "kB") return false;
    const auto kilobytes = parse_unsigned(trim(rest.substr(0, rest.size() - 2)));
    // The 2^54 bound keeps kilobytes * 1024 below 2^64. Example: "MemAvailable:  2048 kB" gives
    // 2097152 bytes, which fits a need of 2000000 bytes.
    if (!kilobytes || *kilobytes >= (std::uint64_t{1} << 54)) return false;
    return *kilobytes * 1024 >= need_bytes;
  }
  // No MemAvailable line means no preload.
  return false;
}

bool preload_fits(const std::string& meminfo_path, std::uint64_t need_bytes) {
  // The kernel's file reports a size of zero, so it is read to its end under a generous bound.
  auto bytes = read_bounded_file(meminfo_path, std::uint64_t{1} << 20);
  // An unreadable file means no preload rather than a failed start.
  if (!bytes) return false;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Read as text: content that is not UTF-8 counts as unreadable.
  return valid_utf8(text) && preload_fits_text(text, need_bytes);
}

ProverResult<PreparedProver> prepare_prover(const std::string& model_path,
                                            const std::filesystem::path& artifact_directory, bool preload_requested,
                                            const pins::Pins& pins, const consensus::V4Shape& shape,
                                            const PrepareOptions& options) {
  PreparedProver prepared;
  const std::string record_path = artifact_directory / std::string(consensus::kFixedArtifactRecordFileName);
  const Bytes record_bytes =
      VASK_TRY(read_noted_input(record_path, kFixedArtifactRecordLimit, kFixedArtifactRole, &prepared.opened));
  auto record = consensus::BrightweaveV4FixedArtifactRecordV1::parse_json(
      std::string_view(reinterpret_cast<const char*>(record_bytes.data()), record_bytes.size()));
  if (!record) return Err{ProverError::json(std::move(record).error())};
  if (auto valid = record->validate(pins, shape); !valid) return Err{ProverError::record(std::move(valid).error())};
  // A record that validates but is not the pinned one is still refused.
  if (record->record_digest != pins.v4_fixed_artifact_record_digest)
    return Err{ProverError(ProverErrorKind::RecordNotPinned)};
  prepared.record = std::move(record).value();

  bool preload = false;
  if (preload_requested) {
    // The need is every bank's tree bytes, all banks' weights and a fixed reserve, summed with
    // clamping so an overflow never passes the check.
    std::uint64_t need = 0;
    for (const auto& bank : prepared.record.banks) need = saturating_add(need, bank.tree_bytes);
    need = saturating_add(need, kBankCount * shape.bank_weight_bytes());
    need = saturating_add(need, consensus::V4Shape::kPreloadReserveBytes);
    preload = preload_fits(options.meminfo_path, need);
  }
  prepared.preloaded = preload;

  const auto model_start = Clock::now();
  prepared.base_input = VASK_TRY(read_base_input(model_path, shape, &prepared.opened));
  // Each task writes only its own slots of maps and bank_opened, so the banks are mapped without a
  // lock; the optional lets each slot stay empty until its task fills it.
  std::array<std::optional<ProverResult<std::shared_ptr<const MappedFile>>>, kBankCount> maps;
  std::array<OpenedInputs, kBankCount> bank_opened;  // one per task: the banks are mapped at once
  parallel_ranges(kBankCount, 1, [&](std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t b = first; b < last; ++b)
      maps[b].emplace(map_encoded_bank(model_path, b, shape, &bank_opened[b]));
  });
  // When several banks fail, the lowest bank's error is reported.
  for (auto& map : maps)
    if (!*map) return Err{std::move(*map).error()};
  // Merged in bank order once all tasks are done, so the noted order does not depend on
  // scheduling.
  for (const OpenedInputs& opened : bank_opened)
    prepared.opened.insert(prepared.opened.end(), opened.begin(), opened.end());
  for (auto& map : maps) {
    EncodedBank bank(std::move(*map).value());
    // Pinning runs bank by bank and only after every bank mapped; a pinned copy releases its map.
    prepared.banks.push_back(preload ? EncodedBank::pin(std::move(bank)) : std::move(bank));
  }
  if (prepared.banks.size() != kBankCount) return Err{ProverError(ProverErrorKind::WrongModelBankCount)};
  std::size_t pinned = 0;
  for (const auto& bank : prepared.banks) pinned += bank.is_pinned() ? 1 : 0;
  report(options, fmt::format("fixed_data_preload={} pinned_banks={}", preload, pinned));
  report(options, fmt::format("model_bank_prep_total_seconds={:.6f}", seconds_since(model_start)));

  const auto artifact_start = Clock::now();
  // Artifacts are opened one bank at a time so each bank's time can be reported.
  for (std::uint32_t b = 0; b < kBankCount; ++b) {
    const auto bank_start = Clock::now();
    prepared.artifacts.push_back(VASK_TRY(
        FixedArtifactMaps::open(artifact_directory, prepared.record.banks[b], preload, shape, &prepared.opened)));
    report(options, fmt::format("fixed_artifact_prep bank={} seconds={:.6f}", b, seconds_since(bank_start)));
  }
  report(options, fmt::format("fixed_artifact_prep_total_seconds={:.6f}", seconds_since(artifact_start)));
  if (prepared.artifacts.size() != kBankCount) return Err{ProverError(ProverErrorKind::WrongFixedArtifactCount)};

  // Each bank's commitment has eight words, taken from the record in order.
  for (std::uint32_t b = 0; b < kBankCount; ++b)
    for (std::size_t k = 0; k < 8; ++k)
      prepared.fixed_commitments[b][k] = field::kb31_t::from_canonical(prepared.record.banks[b].commitment[k]);
  return prepared;
}

}  // namespace vask::prover
