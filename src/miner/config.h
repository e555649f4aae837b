// What the miner program takes from outside its command line: the compiled pins, the clock, the
// package directory (the directory of the running program, where the launch sidecars and the
// default GPU backend libraries lie) and the environment values its commands read. A default
// MinerConfig is the shipped program's: the compiled production pins, the real clock, the
// running executable's directory and the process environment. Tests and the test flavour pass
// their own.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/clock.h"
#include "consensus/v4_shape.h"
#include "miner/pool_output.h"
#include "miner/telemetry.h"
#include "node/node_pins.h"

namespace vask::miner {

// The nonces per batch the pool command's searcher evaluates.
inline constexpr std::uint32_t kPoolBatchSize = 32;

// An environment variable's raw bytes; absent when unset.
std::optional<std::string> environment_value(const char* name);

struct MinerConfig {
  node::NodePins pins{};
  // The V4 geometry of the block road's files (final activations, coefficient records, the fixed
  // record and the transparent proof): production in the shipped program, a test shape only in a
  // test flavour.
  consensus::V4Shape shape = consensus::kProductionV4Shape;
  const Clock* clock = &system_clock();
  // Absent: the directory of the running executable.
  std::optional<std::string> package_directory;

  // VASK_GPU_BACKEND, VASK_CUDA_MINER_LIBRARY, VASK_OPENCL_MINER_LIBRARY.
  std::optional<std::string> gpu_backend = environment_value("VASK_GPU_BACKEND");
  std::optional<std::string> cuda_miner_library = environment_value("VASK_CUDA_MINER_LIBRARY");
  std::optional<std::string> opencl_miner_library = environment_value("VASK_OPENCL_MINER_LIBRARY");
  // The search path in which nvidia-smi is looked up (PATH).
  std::optional<std::string> search_path = environment_value("PATH");
  // The pool command's GPU lock lies under HOME; CUDA_VISIBLE_DEVICES may select its GPU.
  std::optional<std::string> home = environment_value("HOME");
  std::optional<std::string> cuda_visible_devices = environment_value("CUDA_VISIBLE_DEVICES");
  // The pool road's longest waits: a share's verdict and one replay-worker request.
  std::chrono::milliseconds pool_share_verdict{300'000};
  std::chrono::nanoseconds pool_worker_request{std::chrono::seconds(600)};
  // The longest one nvidia-smi query may take, at start-up and for the statistics lines.
  std::chrono::seconds nvidia_smi_time_limit = kNvidiaSmiTimeLimit;
  // The replay worker's geometry and the nonces per batch of the pool command. The shipped
  // program has the production shape and 32; a test flavour drives a worker built at a test shape.
  consensus::V4Shape pool_shape = consensus::kProductionV4Shape;
  std::uint32_t pool_batch_size = kPoolBatchSize;
  // The lines each of the pool command's output queues holds; a test flavour may keep it short.
  std::size_t pool_output_queue_lines = kPoolOutputQueueLines;
};

}  // namespace vask::miner
