/*
 * Runs a V4 pool job through a persistent external worker, one batch of consecutive nonces at a
 * time, and also builds and checks the worker's command. For each batch, search writes the nonces'
 * replay coefficients to a new scratch file and sends the worker one RUNBATCH naming that file and
 * an output prefix. It then reads back exactly the expected number of activation bytes and hands
 * them to inspect_search_batch, which recomputes each lane's work digest against the share target.
 * A mutex serializes batches and the attempt counter. Each attempt's files carry a per-instance
 * random tag and the attempt number, and AttemptFiles removes them when the batch returns.
 */
#include "node/pool_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/hex.h"
#include "common/random.h"
#include "common/replay_protocol.h"
#include "consensus/block.h"
#include "consensus/v4_digests.h"

namespace vask::node {
namespace {

PoolError replay(std::string text) { return PoolError::replay(std::move(text)); }

// An empty view counts as hex; the UUID check below only passes views of fixed nonzero length.
bool is_hex(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Every missing directory of `path` created with mode 0700: the worker writes its output under a
// predictable name there, which another local user must not be able to plant first. An existing
// directory is used as it is.
PoolResult<void> create_private_directories(const std::filesystem::path& path) {
  // Builds the path one component at a time: for "/a/b" it tries "/", then "/a", then "/a/b", and
  // EEXIST on any of them is accepted.
  std::filesystem::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return Err{replay_error(IoError(errno, "create " + prefix.string()))};
    }
  }
  // mkdir reports EEXIST for a non-directory too, so the final stat is what proves the path ends
  // in a directory.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err{replay_error(IoError(errno, "create " + path.string()))};
  if (!S_ISDIR(st.st_mode)) return Err{replay_error(IoError(ENOTDIR, "create " + path.string()))};
  return ok_void;
}

std::uint64_t wrapping_add(std::uint64_t a, std::uint64_t b) { return a + b; }  // unsigned: wraps

}  // namespace

// The returned string is the selector exactly as given, leading zeros included; only its numeric
// value is bounded.
PoolResult<std::string> production_v4_worker_cuda_visible_device(const std::optional<std::string>& gpu_selector) {
  const std::string value = gpu_selector.value_or("0");
  const auto refuse = [] {
    return PoolError::replay("CUDA_VISIBLE_DEVICES must select exactly one numeric CUDA device or GPU UUID");
  };
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
    // Leading zeros allowed: the value is compared, not its length.
    const std::size_t first = value.find_first_not_of('0');
    // "0007" reduces to "7"; an all-zero value such as "000" reduces to "0" so it still passes.
    const std::string digits = first == std::string::npos ? "0" : value.substr(first);
    // Equal-length digit strings compare like numbers, so "2147483648" is refused and "2147483647"
    // is accepted; anything over 10 significant digits is refused outright.
    if (digits.size() > 10 || (digits.size() == 10 && digits > "2147483647")) return Err{refuse()};
    return value;
  }
  // Forty characters are "GPU-" plus 36: five hex groups of 8, 4, 4, 4 and 12, joined by four
  // dashes.
  if (value.size() == 40 && value.compare(0, 4, "GPU-") == 0) {
    const std::string_view uuid = std::string_view(value).substr(4);
    const std::size_t groups[] = {8, 4, 4, 4, 12};
    std::size_t at = 0;
    bool ok = true;
    for (std::size_t g = 0; g < 5 && ok; ++g) {
      ok = is_hex(uuid.substr(at, groups[g]));
      at += groups[g];
      // The dash test reads uuid[at] only after four groups, where at is at most 32, inside the 36
      // characters.
      if (g < 4) ok = ok && uuid[at++] == '-';
    }
    // With the fixed sizes at always ends at 36 here, so a passing value has exactly the grouped
    // shape.
    if (ok && at == uuid.size()) return value;
  }
  return Err{refuse()};
}

PoolResult<std::filesystem::path> canonical_worker_file(const std::string& path, std::string_view label) {
  struct stat st {};
  // stat follows links, so a link to a regular file passes; canonicalization then resolves it to
  // the target's real path.
  if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Err{replay(fmt::format("{} must be an existing absolute file: {}", label, path))};
  }
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return Err{replay_error(IoError(ec.value(), "canonicalize " + path))};
  return canonical;
}

PoolResult<void> validate_wsl_distribution(const std::string& name) {
  const bool valid = !name.empty() && name.size() <= 128 &&
                     name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
                         std::string::npos;
  if (!valid) return Err{replay("ProductionV4 WSL distribution name is invalid")};
  // A valid name still fails: this build refuses WSL pool search.
  return Err{replay("ProductionV4 WSL pool search requires Windows")};
}

PoolResult<ProductionV4PoolWorkerCommand> production_v4_pool_searcher_config(
    const std::string& worker_program, const std::string& model_bank, const std::string& scratch_directory,
    std::uint32_t batch_size, const std::optional<std::string>& wsl_distribution,
    const std::optional<std::string>& gpu_selector) {
  // The device is checked even when no selector is given (the default "0"), but it is only
  // exported when a selector was passed.
  const std::string device = VASK_TRY(production_v4_worker_cuda_visible_device(gpu_selector));
  const std::filesystem::path program = VASK_TRY(canonical_worker_file(worker_program, "ProductionV4 pool search worker"));
  const std::filesystem::path bank = VASK_TRY(canonical_worker_file(model_bank, "ProductionV4 model bank"));
  if (scratch_directory.empty() || scratch_directory[0] != '/') {
    return Err{replay("ProductionV4 pool search scratch directory must be absolute")};
  }
  // The directory is created before canonicalizing, because canonical fails on a path that does
  // not exist.
  VASK_TRY(create_private_directories(scratch_directory));
  std::error_code ec;
  const std::filesystem::path scratch = std::filesystem::canonical(scratch_directory, ec);
  if (ec) return Err{replay_error(IoError(ec.value(), "canonicalize " + scratch_directory))};
  if (wsl_distribution) VASK_TRY(validate_wsl_distribution(*wsl_distribution));

  ProductionV4PoolWorkerCommand command;
  command.program = program.string();
  // The worker is started in server mode on the canonical model bank path.
  command.args = {"--server", bank.string()};
  if (gpu_selector) command.env.emplace_back("CUDA_VISIBLE_DEVICES", device);
  command.worker_scratch = scratch.string();
  // The scratch path is handed to the worker as text, so it must be valid UTF-8.
  if (!valid_utf8(command.worker_scratch)) return Err{replay("pool search scratch path is not UTF-8")};
  command.host_scratch = scratch;
  command.batch_size = batch_size;
  return command;
}

PoolResult<void> validate_scratch_paths(const std::filesystem::path& host, const std::string& worker) {
  if (!host.is_absolute()) return Err{replay("ProductionV4 pool scratch directory must be absolute")};
  if (worker.empty() || worker.find_first_of("\t\n\r") != std::string::npos) {
    return Err{replay("ProductionV4 worker scratch directory is invalid")};
  }
  return ok_void;
}

PoolResult<std::string> worker_path(const std::string& worker_scratch, const std::filesystem::path& host_path) {
  const std::string name = host_path.filename().string();
  if (name.empty() || !valid_utf8(name)) return Err{replay("scratch file name is not UTF-8")};
  std::string directory = worker_scratch;
  while (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) directory.pop_back();
  return fmt::format("{}/{}", directory, name);
}

PoolResult<void> validate_search_job(const Hash32& expected_network_id, const PoolJob& job) {
  // A zero expected ID is refused before any job is compared with it.
  if (pins::all_zero(expected_network_id)) return Err{replay("ProductionV4 pool expected network ID must be nonzero")};
  if (job.challenge.network_id != expected_network_id) {
    return Err{replay("pool search received a job for another network")};
  }
  // A byte-wise memcmp of big-endian values is a numeric comparison. A share target below the
  // chain target would be harder, and a block-winning nonce could then fail as a share.
  if (std::memcmp(job.share_target.data(), job.challenge.target.data(), 32) < 0) {
    return Err{replay("pool share target is harder than the chain target")};
  }
  return ok_void;
}

Bytes search_coefficients(const PoolJob& job, std::uint64_t start, std::uint64_t count,
                          const PoolSearchSettings& settings) {
  const Hash32 manifest = settings.pins->v4_model_manifest_digest;
  Bytes out;
  // Reserving count records of coefficient_bytes_per_nonce keeps the loop's appends from
  // reallocating.
  out.reserve(count * settings.coefficient_bytes_per_nonce());
  for (std::uint64_t i = 0; i < count; ++i) {
    const Hash32 challenge =
        consensus::brightweave_v4_challenge_digest(job.challenge, start + i, manifest, *settings.pins);
    const Bytes coefficients = consensus::worker_replay_coefficients(challenge, settings.shape);
    out.insert(out.end(), coefficients.begin(), coefficients.end());
  }
  return out;
}

PoolResult<PoolSearchOutcome> inspect_search_batch(const Hash32& expected_network_id, const PoolJob& job,
                                                   std::uint64_t start, ByteSpan final_activations,
                                                   const PoolSearchSettings& settings) {
  VASK_TRY(validate_search_job(expected_network_id, job));
  const std::uint64_t lane_bytes = settings.activation_bytes_per_nonce();
  // At most kPoolSearchMaxBatch (64) whole lanes. An empty buffer or a partial lane is refused
  // before any digest is computed.
  if (final_activations.empty() || final_activations.size() % lane_bytes != 0 ||
      final_activations.size() / lane_bytes > kPoolSearchMaxBatch) {
    return Err{replay("ProductionV4 search batch has the wrong byte length")};
  }
  const std::uint64_t lanes = final_activations.size() / lane_bytes;
  const Hash32 manifest = settings.pins->v4_model_manifest_digest;
  for (std::uint64_t i = 0; i < lanes; ++i) {
    // Lane i is nonce start + i with the same wrap used when the coefficients were written, so
    // each lane is checked against the challenge its coefficients came from.
    const std::uint64_t nonce = wrapping_add(start, i);
    const Hash32 challenge = consensus::brightweave_v4_challenge_digest(job.challenge, nonce, manifest, *settings.pins);
    auto activation = consensus::final_activation_digest_from_le_bytes(
        challenge, final_activations.subspan(i * lane_bytes, lane_bytes), settings.shape);
    if (!activation.ok()) return Err{replay(activation.error().message())};
    const Hash32 work = consensus::brightweave_v4_work_digest(manifest, challenge, *activation, *settings.pins);
    // The first lane meeting the share target ends the batch. searched is i + 1, next is the nonce
    // after it, and the chain-target test marks whether the share is also a block.
    if (consensus::meets_target(work, job.share_target)) {
      return PoolSearchOutcome{
          SearchFound{nonce, work, consensus::meets_target(work, job.challenge.target), i + 1, wrapping_add(nonce, 1)}};
    }
  }
  // No lane met the target: every lane was searched, and the next batch starts right after the
  // last one.
  return PoolSearchOutcome{SearchExhausted{lanes, wrapping_add(start, lanes)}};
}

AttemptFiles::~AttemptFiles() {
  DIR* dir = ::opendir(directory_.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Only names beginning with this attempt's prefix are touched, so other attempts' files in the
    // shared directory stay.
    if (name.substr(0, prefix_.size()) != prefix_) continue;
    struct stat st {};
    // Regular files only, judged without following a link.
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(dir_fd, entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

PoolResult<void> write_new_file(const std::filesystem::path& path, ByteSpan bytes) {
  // O_EXCL with O_NOFOLLOW fails when the name already exists, a link included, so the file is
  // always newly created by this call. The created file's mode depends on the umask, inside a 0700
  // directory.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Err{replay_error(IoError(errno, "create " + path.string()))};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // An interrupted write is retried; a short write continues from the bytes already written.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Err{replay_error(IoError(err, "write " + path.string()))};
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is synced before close, so the worker reads a complete file. A failing close is also
  // reported.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return Err{replay_error(IoError(err, "sync " + path.string()))};
  }
  if (::close(fd) != 0) return Err{replay_error(IoError(errno, "close " + path.string()))};
  return ok_void;
}

PoolResult<Bytes> read_bounded_file(const std::filesystem::path& path, std::uint64_t limit) {
  // Never through a final link, never blocking on a FIFO, regular files only.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Err{replay_error(IoError(errno, "open " + path.string()))};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Err{replay_error(IoError(err, "open " + path.string()))};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err{replay(fmt::format("{} is not a regular file", path.string()))};
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // An empty file or one over the limit is refused from its stat size, before any byte is read.
  if (size == 0 || size > limit) {
    ::close(fd);
    return Err{replay(fmt::format("{} has an invalid byte length {}", path.string(), size))};
  }
  // The buffer is one byte larger than the limit, so a file that grew after fstat is seen as a
  // read longer than its stat size.
  Bytes out(limit + 1);
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      const int err = errno;
      ::close(fd);
      return Err{replay_error(IoError(err, "read " + path.string()))};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  // Any difference between the bytes read and the stat size, whether growth or shrinkage, fails
  // the read.
  if (got != size) return Err{replay(fmt::format("{} changed while it was read", path.string()))};
  return out;
}

PoolResult<Bytes> read_exact_file(const std::filesystem::path& path, std::uint64_t expected) {
  Bytes bytes = VASK_TRY(read_bounded_file(path, expected));
  // read_bounded_file already enforces 1 to expected bytes; this turns "at most" into "exactly".
  if (bytes.size() != expected) {
    return Err{replay(fmt::format("{} has {} bytes; expected {}", path.string(), bytes.size(), expected))};
  }
  return bytes;
}

// ---- the searcher ----

ProductionV4PersistentPoolSearcher::ProductionV4PersistentPoolSearcher(const Hash32& expected,
                                                                       const ProductionV4PoolWorkerCommand& command,
                                                                       PersistentWorker worker,
                                                                       std::array<std::uint8_t, 8> instance,
                                                                       const PoolSearchSettings& settings)
    : expected_network_id_(expected),
      host_scratch_(command.host_scratch),
      worker_scratch_(command.worker_scratch),
      batch_size_(command.batch_size),
      instance_(instance),
      settings_(settings),
      worker_(std::move(worker)) {}

PoolResult<std::unique_ptr<ProductionV4PersistentPoolSearcher>> ProductionV4PersistentPoolSearcher::start(
    const ProductionV4PoolWorkerCommand& command, const PoolSearchSettings& settings, const std::atomic<bool>* stop) {
  // Mainnet searcher: the pinned mainnet network ID, no worker pin.
  return start_pinned(settings.pins->mainnet_network_id, command, std::nullopt, settings, stop);
}

PoolResult<std::unique_ptr<ProductionV4PersistentPoolSearcher>> ProductionV4PersistentPoolSearcher::start_pinned(
    const Hash32& expected_network_id, const ProductionV4PoolWorkerCommand& command, std::optional<WorkerPin> pin,
    const PoolSearchSettings& settings, const std::atomic<bool>* stop) {
  if (pins::all_zero(expected_network_id)) return Err{replay("ProductionV4 pool expected network ID must be nonzero")};
  VASK_TRY(validate_scratch_paths(command.host_scratch, command.worker_scratch));
  if (command.batch_size < 1 || command.batch_size > kPoolSearchMaxBatch) {
    return Err{replay(fmt::format("ProductionV4 pool search batch size must be between 1 and {}", kPoolSearchMaxBatch))};
  }
  // The host directory is created privately before the worker starts, since the worker is told to
  // write there.
  VASK_TRY(create_private_directories(command.host_scratch));
  PersistentWorker worker = VASK_TRY(PersistentWorker::start_pinned(
      command, std::string(replay_protocol::kReady), std::string(kPoolSearchWorkerName), std::move(pin),
      *settings.clock, stop));
  std::array<std::uint8_t, 8> instance{};
  // Eight random bytes tag this searcher's file names, so two searchers sharing a scratch
  // directory do not use the same names.
  os_random(instance);
  return std::unique_ptr<ProductionV4PersistentPoolSearcher>(
      new ProductionV4PersistentPoolSearcher(expected_network_id, command, std::move(worker), instance, settings));
}

std::string ProductionV4PersistentPoolSearcher::attempt_prefix(std::uint64_t attempt) const {
  // For example, attempt 1 ends in "-0000000000000001", after the prefix and 16 hex digits of the
  // instance tag.
  return fmt::format("{}{}-{:016x}", kAttemptPrefix, to_hex(instance_), attempt);
}

PoolResult<PoolSearchOutcome> ProductionV4PersistentPoolSearcher::search(const PoolJob& job, std::uint64_t start,
                                                                        const std::atomic<bool>& stop) {
  // A stop already set means no work is done and no lock is taken: zero searched, the next batch
  // still begins at start.
  if (stop.load()) return PoolSearchOutcome{SearchInterrupted{0, start}};
  VASK_TRY(validate_search_job(expected_network_id_, job));
  // The lock covers the attempt counter and the single worker, so concurrent calls run their
  // batches one after another.
  std::lock_guard lock(mutex_);
  // min(batch, 2^64 - start) without forming 2^64: from a nonzero start, 2^64 - start is
  // (2^64 - 1) - start + 1.
  const std::uint64_t count =
      start == 0 ? batch_size_ : std::min<std::uint64_t>(batch_size_, UINT64_MAX - start + 1);
  const std::string prefix = attempt_prefix(attempt_);
  ++attempt_;
  // Declared before any file is created, so every return below, errors included, removes this
  // attempt's files.
  const AttemptFiles files(host_scratch_, prefix);
  const std::filesystem::path coefficients_path = host_scratch_ / fmt::format("{}-{}", prefix, "coefficients.bin");
  const std::filesystem::path output_prefix = host_scratch_ / fmt::format("{}-{}", prefix, "search");
  // This is the output prefix with "-final-activation.bin" appended, the name read back after the
  // worker's answer.
  const std::filesystem::path activation_path =
      host_scratch_ / fmt::format("{}-{}", prefix, "search-final-activation.bin");

  VASK_TRY(write_new_file(coefficients_path, search_coefficients(job, start, count, settings_)));
  const std::vector<std::string> fields{std::string(replay_protocol::kRunBatch), std::to_string(count),
                                        VASK_TRY(worker_path(worker_scratch_, coefficients_path)),
                                        VASK_TRY(worker_path(worker_scratch_, output_prefix))};
  // A stop ends the wait for the worker (and the worker with it): a batch on a hung GPU must not
  // hold the command for the whole request limit. Nothing of the batch is reported.
  auto answered = worker_.invoke_with_timeout(fields, replay_protocol::kDone, settings_.request_timeout, &stop);
  if (!answered.ok()) {
    // A failed wait with stop set is reported as an interruption with nothing searched, not as an
    // error.
    if (stop.load()) return PoolSearchOutcome{SearchInterrupted{0, start}};
    return Err{std::move(answered).error()};
  }
  const Bytes activations =
      VASK_TRY(read_exact_file(activation_path, count * settings_.activation_bytes_per_nonce()));
  // A stop seen after the worker answered counts the whole batch as searched without inspecting
  // it, so the next batch starts at start + count.
  if (stop.load()) return PoolSearchOutcome{SearchInterrupted{count, wrapping_add(start, count)}};
  return inspect_search_batch(expected_network_id_, job, start, activations, settings_);
}

}  // namespace vask::node
