#include "prover/job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>

#include "consensus/v4_digests.h"
#include "gpu/prove/basefold/fri.h"
#include "gpu/prove/commit/commit.h"
#include "gpu/prove/cuda/runtime.h"
#include "gpu/prove/merkle_tree/single_layer.h"
#include "prover/bank_opening.h"
#include "prover/bank_relations.h"
#include "prover/device_steps.h"
#include "prover/fixed_artifacts.h"
#include "prover/memory_sampler.h"
#include "prover/parallel.h"
#include "prover/self_check.h"
#include "verify/v4_proof_encoder.h"
#include "verify/v4_verifier.h"

namespace vask::prover {
namespace {

using consensus::KbDigest;
using field::kb31_t;
using gpu::prove::DeviceJaggedTraceMle;
using gpu::prove::TaskScope;
using verify::BrightweaveV4OpeningClaim;

// The input mask of the replay: mask index 2^32 − 1.
constexpr std::uint32_t kInputMaskIndex = 0xFFFFFFFFu;
// Trace values copied into the staging by one task of the worker pool.
constexpr std::uint64_t kStagingChunkValues = std::uint64_t{1} << 22;
// Input activation positions computed by one task of the worker pool.
constexpr std::uint64_t kActivationPositionsPerTask = std::uint64_t{1} << 14;

std::array<std::uint32_t, 8> canonical_words(const KbDigest& digest) {
  std::array<std::uint32_t, 8> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = digest[i].to_canonical();
  return words;
}

// One bank's dense area on the device: the zero preprocessed column, then the trace file's words.
ProverResult<DeviceJaggedTraceMle> upload_trace(std::uint32_t bank, std::span<const std::uint32_t> words,
                                                TraceStaging* staging, const TaskScope& scope,
                                                const consensus::V4Shape& shape, double& dense_build) {
  const Timer start;
  const std::uint64_t preprocessed = shape.trace_column_height();
  if (staging == nullptr) {
    std::vector<kb31_t> dense;
    dense.reserve(shape.trace_dense_values());
    dense.resize(preprocessed, kb31_t::zero());
    for (std::uint32_t w : words) dense.push_back(kb31_t::from_montgomery(w));
    dense_build = start.seconds();
    return gpu::prove::HostJaggedTraceMle::from_chip_layout(std::move(dense), trace_chip_layout(bank, shape),
                                                           shape.column_log_height)
        .into_device(scope);
  }

  if (words.size() != shape.trace_words()) return Err{ProverError(ProverErrorKind::WrongDynamicTraceValueCount)};
  PinnedBuffer& buffer = staging->buffers[bank];
  if (buffer.size() != shape.trace_dense_bytes()) fatal("trace staging does not have the shape's dense size");
  // The preprocessed column of the staging is zero from its creation and never written.
  std::uint32_t* main_part = reinterpret_cast<std::uint32_t*>(buffer.data()) + preprocessed;
  parallel_ranges(words.size(), kStagingChunkValues, [&](std::uint64_t begin, std::uint64_t end) {
    std::memcpy(main_part + begin, words.data() + begin, (end - begin) * sizeof(std::uint32_t));
  });
  dense_build = start.seconds();

  const TraceLayout& layout = staging->layouts[bank];
  const std::span<const kb31_t> values(reinterpret_cast<const kb31_t*>(buffer.data()), shape.trace_dense_values());
  auto dense = gpu::prove::DeviceBuffer<kb31_t>::from_host_slice(values, scope);
  if (!dense) return Err{ProverError::copy(std::move(dense).error())};
  auto index = gpu::prove::DeviceBuffer<std::uint32_t>::from_host(layout.column_index(), scope);
  if (!index) return Err{ProverError::copy(std::move(index).error())};
  auto starts = gpu::prove::DeviceBuffer<std::uint32_t>::from_host(layout.start_indices, scope);
  if (!starts) return Err{ProverError::copy(std::move(starts).error())};
  auto heights = gpu::prove::DeviceBuffer<std::uint32_t>::from_host(layout.column_heights, scope);
  if (!heights) return Err{ProverError::copy(std::move(heights).error())};
  return DeviceJaggedTraceMle{
      std::move(index).value(),
      std::move(starts).value(),
      std::move(heights).value(),
      gpu::prove::TraceDenseData<gpu::prove::DeviceBuffer>{
          std::move(dense).value(), layout.padded_preprocessed, layout.preprocessed_columns,
          layout.preprocessed_padding, layout.main_padding, layout.preprocessed_padding_columns,
          layout.main_padding_columns, layout.preprocessed_tables, layout.main_tables},
  };
}

// The BaseFold prover that commits a dynamic trace: the shape's blow-up, queries, grinding and
// column height.
gpu::prove::FriCudaProver trace_prover(const TaskScope& scope, const consensus::V4Shape& shape) {
  gpu::prove::FriCudaProver prover{.merkle = gpu::prove::MerkleTreeSingleLayerProver(scope)};
  prover.log_blowup = shape.log_blowup;
  prover.query_count = shape.queries;
  prover.pow_bits = shape.pow_bits;
  prover.log_height = shape.column_log_height;
  prover.batching_pow_bits = shape.batching_grind_bits;
  return prover;
}

// A bank's state between its relations and its opening.
struct ProvedRelations {
  std::array<consensus::BrightweaveV4RelationRepetitionProof, consensus::V4Shape::kRepetitions> repetitions;
  std::optional<DeviceJaggedTraceMle> trace;  // dropped after the bank's opening
};

}  // namespace

std::vector<kb31_t> build_initial_activation(const Hash32& challenge_digest, ByteSpan base_input,
                                             const consensus::V4Shape& shape) {
  const std::uint64_t n = shape.activation_values();
  if (base_input.size() != n) fatal("build_initial_activation: the base input does not have the shape's size");
  const std::vector<std::uint8_t> c =
      consensus::mask_coefficients(challenge_digest, kInputMaskIndex, shape.rows, shape.dimension);
  const std::uint32_t row_bits = shape.row_bits(), column_bits = shape.column_bits();
  // The mask splits into a row part (with c0) and a column part.
  std::vector<std::int64_t> row_mask(shape.rows, c[0]), column_mask(shape.dimension, 0);
  for (std::uint32_t r = 0; r < shape.rows; ++r)
    for (std::uint32_t j = 0; j < row_bits; ++j)
      if ((r >> j) & 1) row_mask[r] += c[1 + j];
  for (std::uint32_t q = 0; q < shape.dimension; ++q)
    for (std::uint32_t j = 0; j < column_bits; ++j)
      if ((q >> j) & 1) column_mask[q] += c[1 + row_bits + j];

  std::vector<kb31_t> out(n);
  const std::int64_t p = field::KB31_MODULUS;
  parallel_ranges(n, kActivationPositionsPerTask, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin; i < end; ++i) {
      const std::int64_t m = row_mask[i / shape.dimension] + column_mask[i % shape.dimension];
      const std::int64_t x = m + base_input[i] - static_cast<std::int64_t>(consensus::V4Shape::kModelByteOffset);
      const kb31_t v = kb31_t::from_canonical(static_cast<std::uint32_t>(((x % p) + p) % p));
      out[i] = v * v * v;
    }
  });
  return out;
}

verify::BrightweaveV4BoundaryPoint sample_final_point(field::Challenger& prover, std::uint32_t index,
                                                      const consensus::V4Shape& shape) {
  prover.observe_tagged_bytes(as_bytes(verify::kV4FinalPointTag));
  prover.observe_u64(shape.banks - 1);
  prover.observe_u64(index);
  verify::BrightweaveV4BoundaryPoint point;
  point.row = prover.sample_point(shape.row_bits());
  point.column = prover.sample_point(shape.column_bits());
  return point;
}

namespace {

ProverError output_not_regular(const std::string& path) {
  return ProverError::file(BoundedReadError(BoundedReadErrorKind::NotRegular, path, 0, 0, 0));
}

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// OUTPUT (`output`, the file at it if any, and the directory that holds its name) against the
// protected files; the first one it is.
ProverResult<void> check_not_an_input(const std::string& path, const std::optional<FileIdentity>& output,
                                      const std::string& directory, const ProtectedFiles& inputs) {
  if (output) {
    for (const auto& named : inputs.named)
      if (identity_of(named.path) == output) return Err{ProverError::output_is_input(path, named.role, named.path)};
    for (const auto& held : inputs.held)
      if (held.identity == *output) return Err{ProverError::output_is_input(path, held.role, held.path)};
  }
  // An artifact name in the artifact directory, however either is spelled: the prover may open
  // that file at its next start even when nothing is there now.
  if (!inputs.artifact_directory.empty()) {
    const std::string name = std::filesystem::path(path).filename().string();
    const auto names = fixed_artifact_names();
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      const auto artifacts = identity_of(inputs.artifact_directory);
      if (artifacts && identity_of(directory) == artifacts)
        return Err{ProverError::output_is_input(path, kFixedArtifactRole,
                                                (std::filesystem::path(inputs.artifact_directory) / name).string())};
    }
  }
  return ok_void;
}

// Whether this process may write `path` (with `mode` W_OK, or W_OK | X_OK for a directory), by
// its effective ids as the write itself is judged; "create OUTPUT: ..." when not.
ProverResult<void> check_writable(const std::string& output, const std::string& path, int mode) {
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0) return Err{os_error(errno, "create " + output)};
  return ok_void;
}

// Empties the file a failed write left incomplete (through `fd` when it is still open, else by
// reopening the name while it still holds the same file), so that no other hard link keeps a
// partial proof, then removes OUTPUT's name, unless the name meanwhile holds another file.
void discard_incomplete_output(const std::string& path, FileHandle& file, const struct stat& written) {
  auto same_file = [&](const struct stat& now) { return now.st_dev == written.st_dev && now.st_ino == written.st_ino; };
  if (file.get() >= 0) {
    (void)::ftruncate(file.get(), 0);
  } else {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd >= 0) {
      FileHandle reopened(fd);
      struct stat st {};
      if (::fstat(fd, &st) == 0 && same_file(st)) (void)::ftruncate(fd, 0);
    }
  }
  file.close();
  struct stat now {};
  if (::lstat(path.c_str(), &now) == 0 && same_file(now)) ::unlink(path.c_str());
}

}  // namespace

ProtectedFiles job_input_files(const std::string& model, const std::string& artifact_directory,
                               const JobOperands& operands, const std::string& dynamic_record) {
  ProtectedFiles files;
  files.named.push_back({kModelBankRole, model});
  files.named.push_back({kTemplateRole, operands.template_path});
  for (std::uint32_t k = 0; k < kBankCount; ++k)
    files.named.push_back({kDynamicTraceRole, dynamic_trace_path(operands.trace_prefix, k)});
  if (!dynamic_record.empty()) files.named.push_back({kDynamicRecordRole, dynamic_record});
  files.named.push_back({kFinalActivationRole, operands.final_activation});
  for (const std::string& name : fixed_artifact_names())
    files.named.push_back({kFixedArtifactRole, (std::filesystem::path(artifact_directory) / name).string()});
  files.artifact_directory = artifact_directory;
  return files;
}

std::vector<ProtectedFiles::Held> held_files(const PreparedProver& prepared) {
  std::vector<ProtectedFiles::Held> held;
  auto add = [&](std::string_view role, const MappedFile* map) {
    if (map == nullptr) return;
    if (const auto identity = map->identity()) held.push_back({role, map->path(), *identity});
  };
  for (const EncodedBank& bank : prepared.banks) add(kModelBankRole, bank.map());
  for (const FixedArtifactMaps& maps : prepared.artifacts) {
    add(kFixedArtifactRole, maps.codeword.get());
    add(kFixedArtifactRole, maps.tree->map());
  }
  return held;
}

ProverResult<void> check_output(const std::string& path, const ProtectedFiles& inputs) {
  // The directory that is to hold the name (the last component is not followed).
  const std::string parent = std::filesystem::path(path).parent_path().string();
  const std::string directory = parent.empty() && !path.empty() ? "." : parent;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Err{output_not_regular(path)};
    VASK_TRY(check_not_an_input(path, FileIdentity{st.st_dev, st.st_ino}, directory, inputs));
    return check_writable(path, path, W_OK);
  }
  if (errno != ENOENT) return Err{os_error(errno, "create " + path)};
  // Nothing at the path yet: the directory that is to hold it must be there.
  if (::stat(directory.c_str(), &st) != 0) return Err{os_error(errno, "create " + path)};
  if (!S_ISDIR(st.st_mode)) return Err{os_error(ENOTDIR, "create " + path)};
  VASK_TRY(check_not_an_input(path, std::nullopt, directory, inputs));
  return check_writable(path, directory, W_OK | X_OK);
}

ProverResult<void> write_output(const std::string& path, ByteSpan bytes, const OpenedInputs& inputs) {
  // Without following a final link and without blocking (a FIFO planted after the check fails
  // at once or is refused below), and without truncating: only a regular file loses its content.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err{os_error(errno, "create " + path)};
  FileHandle file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{os_error(errno, "stat " + path)};
  if (!S_ISREG(st.st_mode)) return Err{output_not_regular(path)};
  // What the name holds now, against the inputs as they were read: a hard link made at OUTPUT
  // since the check, or an input renamed to OUTPUT, must not lose a byte.
  const FileIdentity opened{st.st_dev, st.st_ino};
  for (const OpenedInput& input : inputs)
    if (input.identity == opened) return Err{ProverError::output_is_input(path, input.role, input.path)};
  if (::ftruncate(fd, 0) != 0) return Err{os_error(errno, "truncate " + path)};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      discard_incomplete_output(path, file, st);
      return Err{os_error(e, "write " + path)};
    }
    done += static_cast<std::size_t>(n);
  }
  // A file system that reports a failed write only at close (a network one) fails here.
  if (const int e = file.close(); e != 0) {
    discard_incomplete_output(path, file, st);
    return Err{os_error(e, "write " + path)};
  }
  return ok_void;
}

ProverResult<void> prove_job(const PreparedProver& prepared, const Hash32& network, const JobOperands& operands,
                             const JobOptions& options, const TaskScope& scope, std::ostream& report,
                             const consensus::V4Shape& shape, const pins::Pins& pins) {
  if (shape.banks != kBankCount || prepared.banks.size() != kBankCount || prepared.artifacts.size() != kBankCount)
    fatal("proof job: the prepared material does not hold the shape's three banks");

  // Every input as it is opened, for the write to hold OUTPUT against.
  OpenedInputs opened = prepared.opened;
  opened.insert(opened.end(), options.opened.begin(), options.opened.end());

  // The template, the final activation, the digests and the statement.
  const JobTemplate job_template = VASK_TRY(read_job_template(operands.template_path, &opened));
  if (job_template.challenge.network_id != network)
    return Err{ProverError(ProverErrorKind::TemplateOfAnotherNetwork)};
  const std::vector<kb31_t> final_activation =
      VASK_TRY(read_final_activation(operands.final_activation, shape, &opened));
  const Hash32& manifest_digest = prepared.record.manifest_digest;
  verify::BrightweaveV4TranscriptStatement statement;
  statement.challenge = job_template.challenge;
  statement.nonce = job_template.nonce;
  statement.algorithm_version = consensus::kV4AlgorithmVersion;
  statement.proof_version = consensus::kV4ProofVersion;
  statement.proof_system_digest = consensus::brightweave_v4_proof_system_digest(pins);
  statement.model_manifest_digest = manifest_digest;
  statement.challenge_digest =
      consensus::brightweave_v4_challenge_digest(job_template.challenge, job_template.nonce, manifest_digest, pins);
  statement.final_activation_digest =
      consensus::brightweave_v4_final_activation_digest(statement.challenge_digest, final_activation);
  statement.work_digest = consensus::brightweave_v4_work_digest(manifest_digest, statement.challenge_digest,
                                                                statement.final_activation_digest);

  // Trace loading and commitment. The activations that leave banks 0 and 1 are copied out
  // while the maps are read anyway, so nothing reads a map after the commitments (a file cut
  // short meanwhile would otherwise fault the process).
  const Timer load_start;
  const DynamicTraces traces = VASK_TRY(open_dynamic_traces(operands.trace_prefix, shape, &opened));
  std::array<std::optional<DeviceJaggedTraceMle>, kBankCount> device_traces;
  std::array<KbDigest, kBankCount> dynamic_commitments{};
  std::array<std::vector<kb31_t>, kBankCount - 1> exit_activations;
  for (std::uint32_t k = 0; k < kBankCount; ++k) {
    const Timer bank_start;
    const std::span<const std::uint32_t> words = VASK_TRY(traces.words(k));
    if (k + 1 < kBankCount) {
      const std::span<const std::uint32_t> exit = words.subspan(shape.trace_outgoing_activation_word());
      exit_activations[k].reserve(exit.size());
      for (std::uint32_t w : exit) exit_activations[k].push_back(kb31_t::from_montgomery(w));
    }

    double dense_build = 0;
    DeviceJaggedTraceMle trace = VASK_TRY(upload_trace(k, words, options.staging, scope, shape, dense_build));
    VASK_TRY(wait_for_stream(scope));
    const double trace_upload = bank_start.seconds() - dense_build;

    {
      const gpu::prove::FriCudaProver prover = trace_prover(scope, shape);
      auto committed = gpu::prove::commit_multilinears(trace, shape.column_log_height, /*preprocessed=*/false,
                                                       /*discard_codeword=*/false, prover);
      if (!committed) return Err{ProverError::commit(std::move(committed).error())};
      VASK_TRY(wait_for_stream(scope));
      dynamic_commitments[k] = committed->merkle_commitment;
    }
    device_traces[k].emplace(std::move(trace));
    fmt::print(report, "bank={} fused_commit_seconds={:.6f} dense_build_seconds={:.6f} trace_upload_seconds={:.6f}\n",
               k, bank_start.seconds(), dense_build, trace_upload);
  }
  fmt::print(report, "trace_load_and_commit_seconds={:.6f}\n", load_start.seconds());

  // The record of a one-shot job.
  if (options.expected) {
    for (std::uint32_t k = 0; k < kBankCount; ++k)
      if (canonical_words(dynamic_commitments[k]) != (*options.expected)[k])
        return Err{ProverError(ProverErrorKind::DynamicCommitmentsDiffer)};
  }

  // Bank 0's input activation.
  const std::vector<kb31_t> initial_activation =
      build_initial_activation(statement.challenge_digest, prepared.base_input, shape);

  // The sampler of device memory, from the free memory once the traces are committed.
  std::size_t baseline = 0, total = 0;
  {
    auto queried = gpu::prove::status_to_result(gpu::prove::cuda_mem_get_info(&baseline, &total));
    if (!queried) return Err{ProverError::cuda(std::move(queried).error())};
  }
  GpuMemorySampler sampler(baseline, device_free_memory);

  // The online phase: both transcripts bound to the statement and the commitments.
  const Timer online_start;
  const std::vector<KbDigest> fixed(prepared.fixed_commitments.begin(), prepared.fixed_commitments.end());
  const std::vector<KbDigest> dynamic(dynamic_commitments.begin(), dynamic_commitments.end());
  verify::Transcript verifier = verify::brightweave_v4_transcript(statement);
  verify::bind_brightweave_v4_commitments(verifier, fixed, dynamic);
  field::Challenger prover = field::Challenger::fresh();
  {
    const Hash32 digest = statement.digest();
    prover.observe_tagged_bytes(digest);
    prover.observe_tagged_bytes(as_bytes(verify::kV4CommitmentsTag));
    for (std::uint32_t k = 0; k < kBankCount; ++k) {
      prover.observe(std::span<const kb31_t>(fixed[k]));
      prover.observe(std::span<const kb31_t>(dynamic[k]));
    }
  }

  // The schedule: each bank's relations, then the previous bank's opening once this bank's
  // boundary claims have joined its list; the final points; the last bank's opening.
  std::array<ProvedRelations, kBankCount> relations;
  std::array<std::optional<DeviceBank>, kBankCount> weights;
  std::array<std::vector<BrightweaveV4OpeningClaim>, kBankCount> claims;
  std::array<consensus::BrightweaveV4OpeningReductionProof, kBankCount> openings;
  auto open_bank = [&](std::uint32_t k) -> ProverResult<void> {
    VASK_TRY_MAP(verify::finalize_brightweave_v4_bank_opening_claims(claims[k]), ProverError::relation);
    openings[k] = VASK_TRY(prove_real_bank_opening(k, prepared.artifacts[k], *weights[k], *relations[k].trace,
                                                   prepared.fixed_commitments[k], dynamic_commitments[k], claims[k],
                                                   prover, verifier, scope, report, shape));
    relations[k].trace.reset();
    return {};
  };
  for (std::uint32_t k = 0; k < kBankCount; ++k) {
    const BankRelationInputs inputs{
        .bank = k,
        .challenge_digest = statement.challenge_digest,
        .base_input = prepared.base_input,
        .weights = prepared.banks[k].bytes(),
        .resident = options.resident != nullptr ? &(*options.resident)[k] : nullptr,
        .boundary = k == 0 ? std::span<const kb31_t>(initial_activation) : exit_activations[k - 1]};
    BankRelations proved = VASK_TRY(prove_bank_relations(inputs, std::move(*device_traces[k]), verifier, prover,
                                                         scope, report, shape));
    device_traces[k].reset();
    relations[k].repetitions = proved.repetitions;
    relations[k].trace.emplace(std::move(proved.trace));
    weights[k].emplace(std::move(proved.bank));
    claims[k] = std::move(proved.claims);
    if (k == 0) {
      if (!proved.boundary_claims.empty()) return Err{ProverError(ProverErrorKind::BankZeroBoundaryClaim)};
    } else {
      claims[k - 1].insert(claims[k - 1].end(), proved.boundary_claims.begin(), proved.boundary_claims.end());
      VASK_TRY(open_bank(k - 1));
    }
  }
  const std::uint32_t last = kBankCount - 1;
  for (std::uint32_t index = 0; index < consensus::V4Shape::kRepetitions; ++index) {
    const verify::BrightweaveV4BoundaryPoint expected =
        VASK_TRY_MAP(verify::sample_brightweave_v4_final_point(verifier, index, shape), ProverError::relation);
    const verify::BrightweaveV4BoundaryPoint point = sample_final_point(prover, index, shape);
    if (point.row != expected.row || point.column != expected.column)
      return Err{ProverError(ProverErrorKind::FinalActivationPointDiverged)};
    auto value = verify::brightweave_v4_activation_evaluation(final_activation, expected.row, expected.column, shape);
    if (!value) return Err{ProverError::proof(std::move(value).error())};
    claims[last].push_back(
        VASK_TRY_MAP(verify::brightweave_v4_final_opening_claim(expected, *value, shape), ProverError::relation));
  }
  VASK_TRY(open_bank(last));

  // Assembly and encoding.
  consensus::BrightweaveV4TransparentProof proof;
  proof.final_activation = final_activation;
  proof.banks.resize(kBankCount);
  for (std::uint32_t k = 0; k < kBankCount; ++k) {
    proof.banks[k].dynamic_commitment = dynamic_commitments[k];
    proof.banks[k].repetitions = std::move(relations[k].repetitions);
    proof.banks[k].opening = std::move(openings[k]);
  }
  const Bytes encoded =
      VASK_TRY_MAP(verify::encode_brightweave_v4_transparent_proof(proof, shape), ProverError::codec);
  if (encoded.size() != shape.transparent_proof_bytes())
    return Err{ProverError(ProverErrorKind::CompleteProofLength)};

  // The online time, with the self-check when asked; then the file.
  const double online_seconds =
      options.self_check ? VASK_TRY(self_check_complete_proof(statement, fixed, prepared.base_input, encoded,
                                                              online_start.start, report, shape, pins))
                         : online_start.seconds();
  VASK_TRY(write_output(operands.output, encoded, opened));

  // The sampler's peak and the job's last lines.
  const std::uint64_t peak = VASK_TRY(sampler.stop());
  fmt::print(report, "gpu_memory total_bytes={} baseline_free_bytes={} peak_process_bytes={} peak_process_gib={:.3f}\n",
             total, baseline, peak, static_cast<double>(peak) / static_cast<double>(std::uint64_t{1} << 30));
  fmt::print(report, "real_complete_proof={} bytes={} online_seconds={:.6f} output={}\n",
             options.self_check ? "VERIFIED" : "WRITTEN", encoded.size(), online_seconds, operands.output);
  return {};
}

}  // namespace vask::prover
