/*
 * Runs the pool miner command. parse_pool_url checks the vask+tls address and its 32-byte
 * certificate pin, select_pool_gpu picks one row of the nvidia-smi listing, and pool_worker_name
 * builds the worker name. run_pool_command then installs the stop handler, queries the GPUs, takes
 * the GPU and scratch locks, and starts the persistent searcher holding the GPU lock descriptor.
 * It then starts the telemetry poller and hands connect, session, close and stopping steps to
 * run_pool_connection_loop; the locks, searcher, poller and client are locals that live until the
 * command returns.
 */
#include "miner/pool_command.h"

#include <fmt/format.h>

#include <charconv>
#include <ostream>
#include <limits>

#include "common/hex.h"
#include "common/utf8.h"
#include "node/address.h"
#include "node/pool_client.h"
#include "node/pool_search.h"
#include "miner/pool_connection.h"
#include "miner/pool_lock.h"
#include "miner/pool_session.h"
#include "miner/stop_signal.h"

namespace vask::miner {

namespace {

constexpr std::string_view kScheme = "vask+tls://";
constexpr std::string_view kPinMarker = "?pin=";

// Empty text counts as not digits, so an empty port or octet is refused.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Five digits at most keeps the sum within unsigned before the range check; leading zeros pass
  // ("08080" gives 8080), while "0" and "65536" are refused.
  if (text.empty() || text.size() > 5 || !all_digits(text)) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Dotted decimal parts without leading zeros ("0" alone is one), each at most 255.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view host) {
  std::array<std::uint8_t, 4> octets{};
  std::size_t part = 0;
  for (;;) {
    const std::size_t dot = host.find('.');
    const std::string_view text = host.substr(0, dot);
    // part == 4 catches a fifth part such as "1.2.3.4.5"; a leading zero like "01" or more than
    // three digits is refused before any value is built.
    if (part == 4 || !all_digits(text) || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    // Three digits still reach 999, so "256" fails here.
    if (value > 255) return std::nullopt;
    octets[part++] = static_cast<std::uint8_t>(value);
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  // Fewer than four parts, such as "1.2.3", are refused.
  if (part != 4) return std::nullopt;
  return octets;
}

CommandError url_error() { return CommandError::plain(std::string(kPoolUrlMessage)); }

}  // namespace

CommandResult<PoolEndpoint> parse_pool_url(std::string_view url) {
  if (!url.starts_with(kScheme)) return Err{url_error()};
  url.remove_prefix(kScheme.size());
  // The first "?pin=" splits the text: the address comes before it, and everything after must be
  // exactly 64 hex digits of either case.
  const std::size_t marker = url.find(kPinMarker);
  if (marker == std::string_view::npos) return Err{url_error()};
  const std::string_view address = url.substr(0, marker);
  const std::string_view pin_text = url.substr(marker + kPinMarker.size());
  if (pin_text.size() != 64) return Err{url_error()};
  const auto pin = from_hex_fixed<32>(pin_text, HexCase::Any);
  if (!pin) return Err{url_error()};

  PoolEndpoint endpoint;
  endpoint.certificate_pin = *pin;
  if (address.starts_with('[')) {
    // The closing bracket must be followed directly by a colon, so a bracketed host without a port
    // fails; a bracketed IPv4 text gets the IPv6 syntax error.
    const std::size_t close = address.find("]:");
    if (close == std::string_view::npos) return Err{url_error()};
    const std::string_view host = address.substr(1, close - 1);
    const auto ip = node::IpAddress::parse(host);
    if (!ip || ip->is_v4()) return Err{CommandError::plain("invalid IPv6 address syntax")};
    const auto port = parse_port(address.substr(close + 2));
    if (!port) return Err{url_error()};
    endpoint.address = node::SocketAddress(*ip, *port);
    return endpoint;
  }
  // The last colon separates the port, and everything before it must be a whole dotted IPv4
  // address; host names are refused.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Err{url_error()};
  const auto octets = parse_ipv4(address.substr(0, colon));
  const auto port = parse_port(address.substr(colon + 1));
  if (!octets || !port) return Err{url_error()};
  endpoint.address = node::SocketAddress(node::IpAddress::v4(*octets), *port);
  return endpoint;
}

CommandResult<SelectedGpu> select_pool_gpu(const std::optional<std::string>& gpu_option,
                                           const std::optional<std::string>& cuda_visible_devices,
                                           const GpuTelemetryMap& rows) {
  if (cuda_visible_devices && !valid_utf8(*cuda_visible_devices)) {
    return Err{CommandError::plain("CUDA_VISIBLE_DEVICES is not valid Unicode")};
  }
  const bool explicit_selection = gpu_option.has_value() || cuda_visible_devices.has_value();
  // --gpu wins over CUDA_VISIBLE_DEVICES; with neither, index "0" is used and the selection counts
  // as implicit.
  const std::string selector = gpu_option ? *gpu_option : cuda_visible_devices.value_or("0");
  // An explicit selector must name one GPU with no comma and no surrounding white space, so "1,2"
  // and " 1" are refused; the implicit "0" skips this check.
  if (explicit_selection && (selector.empty() || selector.find(',') != std::string::npos ||
                             !valid_utf8(selector) || trim_white_space(selector).size() != selector.size())) {
    return Err{CommandError::plain("--gpu and CUDA_VISIBLE_DEVICES must name exactly one GPU")};
  }
  const auto absent = [&] { return CommandError::plain(fmt::format("selected GPU {} is not present in nvidia-smi", selector)); };

  const GpuTelemetry* chosen = nullptr;
  if (all_digits(selector)) {
    std::int32_t index = 0;
    // all_digits already passed, so from_chars can fail only on int32_t overflow, such as
    // "3000000000", which is reported as out of range.
    const auto [end, ec] = std::from_chars(selector.data(), selector.data() + selector.size(), index);
    if (ec != std::errc{} || end != selector.data() + selector.size()) {
      return Err{CommandError::context("GPU index is out of range",
                                       CommandError::plain("number too large to fit in target type"))};
    }
    const auto it = rows.find(index);
    if (it == rows.end()) return Err{absent()};
    chosen = &it->second;
  } else {
    // A non-numeric selector must pass valid_gpu_uuid, and it matches a row's UUID regardless of
    // ASCII case.
    if (!valid_gpu_uuid(selector)) {
      return Err{CommandError::plain("GPU selector must be a physical NVIDIA index or full GPU UUID")};
    }
    const std::string wanted = ascii_lowercase(selector);
    for (const auto& [index, row] : rows) {
      if (ascii_lowercase(row.uuid) == wanted) {
        chosen = &row;
        break;
      }
    }
    if (chosen == nullptr) return Err{absent()};
  }
  // The selection is confirmed by the row's own UUID, exactly as the utility printed it.
  for (const auto& [index, row] : rows) {
    // This yields the first row carrying the chosen UUID, with the listing's own spelling and
    // index rather than the selector's case.
    if (row.uuid == chosen->uuid) return SelectedGpu{row.uuid, index, explicit_selection};
  }
  return Err{CommandError::plain("selected GPU disappeared during enumeration")};
}

CommandResult<std::string> pool_worker_name(std::string_view worker, const SelectedGpu& gpu) {
  // Only an explicit selection adds the suffix: worker rig on GPU 1 becomes rig.gpu1, and the
  // check then applies to the whole name.
  std::string name = gpu.explicit_selection ? fmt::format("{}.gpu{}", worker, gpu.index) : std::string(worker);
  if (!node::valid_pool_worker_name(name)) {
    return Err{CommandError::plain("worker name, including its GPU suffix, must be 1-32 safe ASCII characters")};
  }
  return name;
}

CommandResult<void> run_pool_command(const ProductionV4PoolMinerOptions& options, const MinerConfig& config,
                                     PoolOutput& output) {
  // A zero interval is refused before anything is parsed or started.
  if (options.stats_seconds == 0) return Err{CommandError::plain("stats-seconds must be at least 1")};
  const PoolEndpoint endpoint = VASK_TRY(parse_pool_url(options.pool));
  auto payout = node::parse_miner_destination(options.miner);
  if (!payout) return Err{CommandError::wrap(std::move(payout).error())};
  if (config.cuda_visible_devices && !valid_utf8(*config.cuda_visible_devices)) {
    return Err{CommandError::plain("CUDA_VISIBLE_DEVICES is not valid Unicode")};
  }
  // The stop handling is in place before the first child starts: a stop during start-up ends
  // the child that runs (the GPU query or the replay worker's start), waits for it, and stops
  // as a stop always does. So no child outlives the miner, and no lock is released while a
  // worker the miner started still runs (the locks are released after the searcher).
  // The output keeps the handler to the command's last line: a failed write of standard output
  // stops the command as a signal does.
  const std::atomic<bool>& stop = output.keep_stop_signal(VASK_TRY(install_stop_signal_handler()));
  std::ostream& out = output.out();
  // A stop ends the command with success, unless a failed write of standard output caused it.
  const auto stopped = [&]() -> CommandResult<void> {
    if (auto failed = output.failure()) return Err{CommandError::wrap(std::move(*failed))};
    return ok_void;
  };
  const auto stopped_during_start_up = [&]() -> CommandResult<void> {
    output.ending();
    out << kPoolMinerStoppedLine << std::endl;
    return stopped();
  };
  // The query watches the stop flag, so a stop during it is told apart from a failure and ends as
  // a stop.
  auto rows = query_nvidia_smi(config.search_path, &stop, config.nvidia_smi_time_limit);
  if (!rows) {
    if (rows.error().stopped) return stopped_during_start_up();
    return Err{CommandError::plain(rows.error().message)};
  }
  // Selection and naming come before the locks, so a bad --gpu fails without taking any lock; the
  // GPU lock is taken before the scratch lock.
  const SelectedGpu gpu = VASK_TRY(select_pool_gpu(options.gpu, config.cuda_visible_devices, *rows));
  const std::string worker = VASK_TRY(pool_worker_name(options.worker, gpu));
  const LockFile gpu_lock = VASK_TRY(lock_pool_gpu(gpu, config.home));
  const LockFile scratch_lock = VASK_TRY(lock_pool_scratch(options.production_v4_scratch));

  auto client_config = node::PoolClientConfig::compiled_network_address_only(
      endpoint.address, endpoint.certificate_pin, worker, *payout, config.pins, *config.clock,
      config.package_directory);
  if (!client_config) return Err{CommandError::wrap(std::move(client_config).error())};
  // The configured share verdict time replaces the value the built client config carried.
  client_config->times.share_verdict = config.pool_share_verdict;
  auto command = node::production_v4_pool_searcher_config(
      options.production_v4_replay_worker, options.production_v4_bank, options.production_v4_scratch,
      config.pool_batch_size, options.production_v4_wsl_distribution, gpu.uuid);
  if (!command) return Err{CommandError::wrap(std::move(command).error())};
  // Every worker holds the GPU lock too: if the miner dies, however it dies, the lock stays
  // taken until its worker has died as well, so a second miner never shares the GPU with it.
  command->held_descriptor = gpu_lock.fd();
  node::PoolSearchSettings settings;
  settings.pins = config.pins.consensus;
  settings.request_timeout = config.pool_worker_request;
  settings.shape = config.pool_shape;
  auto searcher = node::ProductionV4PersistentPoolSearcher::start(*command, settings, &stop);
  if (!searcher) {
    // A start failure after a stop was requested ends as a stop, not as an error.
    if (stop.load()) return stopped_during_start_up();
    return Err{CommandError::wrap(std::move(searcher).error())};
  }

  PoolMinerStatistics statistics;
  // These header lines follow a successful searcher start, so a start-up failure prints none of
  // them.
  out << "Pool: " << options.pool << "\nPayout: " << options.miner << "\nWorker: " << worker << "\nGPU " << gpu.index
      << ": " << gpu.uuid << std::endl;

  PoolSessionContext context;
  context.network_id = client_config->network_id;
  context.report_interval_seconds = options.stats_seconds;
  context.worker = worker;
  context.gpu = gpu;
  context.batch_size = config.pool_batch_size;
  // The statistics queries run on a thread of their own; the first starts now, so that the first
  // line can have telemetry.
  auto telemetry = TelemetryPoller::start(
      [search_path = config.search_path, limit = config.nvidia_smi_time_limit](const std::atomic<bool>& cancel) {
        // The lambda holds its own copies of search_path and the time limit, and each query
        // watches the poller's cancel flag rather than the command's stop.
        return query_nvidia_smi(search_path, &cancel, limit);
      });
  if (!telemetry) return Err{CommandError::wrap(std::move(telemetry).error())};
  (*telemetry)->start_query();
  // context keeps the poller's pointer while telemetry, a local of this function, keeps ownership
  // until it returns.
  context.telemetry = telemetry->get();
  context.out = &out;
  context.err = &output.err();

  std::optional<node::PoolClient> client;
  std::optional<PendingShare> pending;
  PoolConnectionSteps steps;
  steps.connect = [&]() -> node::PoolResult<std::uint64_t> {
    auto connected = node::PoolClient::connect(*client_config, &stop);
    if (!connected) return Err{std::move(connected).error()};
    // emplace replaces any earlier client, so each connection starts from a fresh one.
    client.emplace(std::move(connected).value());
    const std::uint64_t height = client->current_job().challenge.height;
    // The height before the current job's: 5 gives 4, and 0 stays 0 rather than wrapping.
    return height == 0 ? 0 : height - 1;
  };
  steps.run_session = [&]() {
    // statistics and pending live outside the loop, so their state carries from one session to the
    // next.
    return mine_production_v4_pool_session(*client, **searcher, stop, statistics, context, pending);
  };
  steps.close = [&] { client.reset(); };
  // What follows is the stopped line, the command's last: never dropped.
  steps.stopping = [&] {
    (*telemetry)->shut_down();
    output.ending();
  };
  // The loop's own errors return at once; after a stop, stopped() decides between success and a
  // recorded output failure.
  VASK_TRY(run_pool_connection_loop(steps, stop, system_clock(), out));
  return stopped();
}

}  // namespace vask::miner
