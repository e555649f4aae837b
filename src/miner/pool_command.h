// The pool command's set-up checks: the pool URL, the GPU selection and the worker name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "miner/command.h"
#include "miner/command_error.h"
#include "miner/config.h"
#include "miner/pool_output.h"
#include "miner/pool_statistics.h"
#include "miner/telemetry.h"
#include "node/peer_address.h"

namespace vask::miner {

inline constexpr std::string_view kPoolUrlMessage = "pool URL must be vask+tls://NUMERIC_IP:PORT?pin=64_HEX";

struct PoolEndpoint {
  node::SocketAddress address;
  Hash32 certificate_pin{};  // SHA-256 of the pool certificate's DER bytes
};

// "vask+tls://" a numeric IPv4 address (no leading zeros) or a bracketed IPv6 address, a port of
// 1 to 65535 and "?pin=" with 64 hexadecimal digits. Host names are never accepted: the pin binds
// the certificate, and the address must not depend on a resolver.
CommandResult<PoolEndpoint> parse_pool_url(std::string_view url);

// The GPU from --gpu, else CUDA_VISIBLE_DEVICES, else index 0, looked up in nvidia-smi's rows.
CommandResult<SelectedGpu> select_pool_gpu(const std::optional<std::string>& gpu_option,
                                           const std::optional<std::string>& cuda_visible_devices,
                                           const GpuTelemetryMap& rows);

// The --worker value, with ".gpu<index>" when the GPU was chosen explicitly.
CommandResult<std::string> pool_worker_name(std::string_view worker, const SelectedGpu& gpu);

// The pool command: option checks, the signal handler, GPU selection, locks, client and search
// configuration, then sessions with reconnection until a termination signal stops it. A stop
// at any point after the option checks, start-up included, ends with "Pool miner stopped." and
// success. Its lines go to `output`'s streams, which never hold it up; a failed write of
// standard output stops it too, and then it fails with "failed to write to standard output: ..."
// (unless a signal had stopped it already). The caller hands the command's failure report to
// `output` as well, and finishes it.
CommandResult<void> run_pool_command(const ProductionV4PoolMinerOptions& options, const MinerConfig& config,
                                     PoolOutput& output);

}  // namespace vask::miner
