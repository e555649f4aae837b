// The V4 pool search: one pool job in batches of consecutive nonces through the persistent replay
// worker. Per batch it writes the nonces' replay coefficients to a scratch file, asks the worker
// for one RUNBATCH, reads back the final activations and reports the first nonce whose work digest
// meets the job's share target.
//
// The geometry (coefficient and activation bytes per nonce) is a parameter, production by
// default, so that a test flavour drives the CI-shape worker. Coefficient files keep 20-byte
// records at every shape: the shape's mask coefficients, then zero bytes, as the worker reads
// them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "common/bytes.h"
#include "consensus/v4_digests.h"
#include "consensus/v4_shape.h"
#include "node/pool_error.h"
#include "node/pool_protocol.h"
#include "node/pool_worker.h"
#include "pins/pins.h"

namespace vask::node {

inline constexpr std::uint32_t kPoolSearchMaxBatch = 64;
inline constexpr std::uint64_t kCoefficientRecordBytes = consensus::kReplayCoefficientRecordBytes;
inline constexpr std::chrono::seconds kPoolSearchRequestTimeout{600};
inline constexpr std::string_view kPoolSearchWorkerName = "ProductionV4 pool search worker";
inline constexpr std::string_view kAttemptPrefix = "vask-v4-pool-search-";

// What the search assumes of the worker's geometry and of the network.
struct PoolSearchSettings {
  const pins::Pins* pins = &pins::production();  // the model-manifest digest pin and the digests' pins
  consensus::V4Shape shape = consensus::kProductionV4Shape;
  std::chrono::nanoseconds request_timeout = kPoolSearchRequestTimeout;
  Clock* clock = &system_clock();  // the worker's restart back-off

  std::uint64_t coefficient_bytes_per_nonce() const {
    return std::uint64_t{shape.replay_coefficient_records()} * kCoefficientRecordBytes;
  }
  std::uint64_t activation_bytes_per_nonce() const { return shape.final_activation_bytes(); }
};

struct SearchFound {
  std::uint64_t nonce = 0;
  Hash32 work{};
  bool meets_chain_target = false;
  std::uint64_t searched = 0;  // up to and including the found nonce
  std::uint64_t next = 0;      // wrapping
  bool operator==(const SearchFound&) const = default;
};
struct SearchExhausted {
  std::uint64_t searched = 0;
  std::uint64_t next = 0;
  bool operator==(const SearchExhausted&) const = default;
};
struct SearchInterrupted {
  std::uint64_t searched = 0;
  std::uint64_t next = 0;
  bool operator==(const SearchInterrupted&) const = default;
};
using PoolSearchOutcome = std::variant<SearchFound, SearchExhausted, SearchInterrupted>;

// The worker's CUDA_VISIBLE_DEVICES: the selector (or "0"), one decimal device index that fits a
// signed 32-bit integer or one "GPU-" UUID.
PoolResult<std::string> production_v4_worker_cuda_visible_device(const std::optional<std::string>& gpu_selector);

// Checks the program, the model bank, the scratch directory (created with mode 0700 when missing)
// and the GPU selection into the worker's command.
PoolResult<ProductionV4PoolWorkerCommand> production_v4_pool_searcher_config(
    const std::string& worker_program, const std::string& model_bank, const std::string& scratch_directory,
    std::uint32_t batch_size, const std::optional<std::string>& wsl_distribution,
    const std::optional<std::string>& gpu_selector);

PoolResult<void> validate_search_job(const Hash32& expected_network_id, const PoolJob& job);
// The outcome for a batch's final activations (lane i is nonce start + i).
PoolResult<PoolSearchOutcome> inspect_search_batch(const Hash32& expected_network_id, const PoolJob& job,
                                                   std::uint64_t start, ByteSpan final_activations,
                                                   const PoolSearchSettings& settings = {});
// The nonces' replay coefficients, 20-byte records, nonce after nonce.
Bytes search_coefficients(const PoolJob& job, std::uint64_t start, std::uint64_t count,
                          const PoolSearchSettings& settings = {});

// The scratch files of one attempt: releasing it removes every regular file in the directory
// whose name begins with the prefix, ignoring every error.
class AttemptFiles {
 public:
  AttemptFiles(std::filesystem::path directory, std::string prefix)
      : directory_(std::move(directory)), prefix_(std::move(prefix)) {}
  ~AttemptFiles();
  AttemptFiles(const AttemptFiles&) = delete;
  AttemptFiles& operator=(const AttemptFiles&) = delete;

 private:
  std::filesystem::path directory_;
  std::string prefix_;
};

// ---- the module's file operations ----

// Created exclusively (never through a link), written, synced.
PoolResult<void> write_new_file(const std::filesystem::path& path, ByteSpan bytes);
// A regular file named without a final link, of 1 to `limit` bytes, read whole.
PoolResult<Bytes> read_bounded_file(const std::filesystem::path& path, std::uint64_t limit);
PoolResult<Bytes> read_exact_file(const std::filesystem::path& path, std::uint64_t expected);
PoolResult<std::filesystem::path> canonical_worker_file(const std::string& path, std::string_view label);
// The worker's name of a scratch file: `worker_scratch`, one slash, the file name.
PoolResult<std::string> worker_path(const std::string& worker_scratch, const std::filesystem::path& host_path);
PoolResult<void> validate_scratch_paths(const std::filesystem::path& host, const std::string& worker);
PoolResult<void> validate_wsl_distribution(const std::string& name);

class ProductionV4PersistentPoolSearcher {
 public:
  // start_pinned with the compiled mainnet identifier and no worker pin.
  static PoolResult<std::unique_ptr<ProductionV4PersistentPoolSearcher>> start(
      const ProductionV4PoolWorkerCommand& command, const PoolSearchSettings& settings = {},
      const std::atomic<bool>* stop = nullptr);
  // Starts the worker and waits for its ready line; a `stop` set meanwhile ends the wait, stops
  // the worker and fails the start.
  static PoolResult<std::unique_ptr<ProductionV4PersistentPoolSearcher>> start_pinned(
      const Hash32& expected_network_id, const ProductionV4PoolWorkerCommand& command, std::optional<WorkerPin> pin,
      const PoolSearchSettings& settings = {}, const std::atomic<bool>* stop = nullptr);

  // One batch from `start`; callable from several threads (one batch in flight at a time). A
  // `stop` seen before the batch or during the wait for the worker gives SearchInterrupted{0,
  // start} (the worker is ended and the next request starts a new one); one seen after the
  // answer gives SearchInterrupted for the whole batch.
  PoolResult<PoolSearchOutcome> search(const PoolJob& job, std::uint64_t start, const std::atomic<bool>& stop);

  const std::filesystem::path& host_scratch() const { return host_scratch_; }
  // The file-name prefix of the next attempt.
  std::string attempt_prefix(std::uint64_t attempt) const;

 private:
  ProductionV4PersistentPoolSearcher(const Hash32& expected, const ProductionV4PoolWorkerCommand& command,
                                     PersistentWorker worker, std::array<std::uint8_t, 8> instance,
                                     const PoolSearchSettings& settings);

  Hash32 expected_network_id_;
  std::filesystem::path host_scratch_;
  std::string worker_scratch_;
  std::uint32_t batch_size_;
  std::array<std::uint8_t, 8> instance_;
  PoolSearchSettings settings_;
  std::mutex mutex_;  // the worker and the attempt counter
  PersistentWorker worker_;
  std::uint64_t attempt_ = 0;
};

}  // namespace vask::node
