// The mainnet runtime: proves the launch once per process (release gate, mining start, shipped
// plan, published beacon), keeps the proven runtime, and hands out the authenticated profile.
// A failed attempt keeps nothing, so the next use tries again from the start.
//
// Every entry point takes the pins, the clock and the package directory (the directory that
// holds the running program; absent: taken from /proc/self/exe) so that tests can point them at
// their own fixtures.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/clock.h"
#include "common/result.h"
#include "consensus/network_params.h"
#include "launch/beacon_file.h"
#include "node/network_profile.h"
#include "node/node_error.h"
#include "node/node_pins.h"

namespace vask::node {

// The launch sidecars lie in the beacon file's directory.
inline constexpr std::string_view kSidecarDirectory = launch::kBeaconDirectory;
inline constexpr std::string_view kPlanFileName = "MAINNET-PLAN.json";

template <class T>
using NodeResult = Result<T, NodeError>;

struct AuthenticatedMainnetRuntime {
  Hash32 launch_plan_digest{};
  NetworkProfile profile;

  // Authenticates one pair of plan and beacon file contents at `now` (Unix seconds).
  static NodeResult<AuthenticatedMainnetRuntime> authenticate(ByteSpan plan_bytes, ByteSpan beacon_bytes,
                                                              const Hash32& launch_plan_digest_pin, std::uint64_t now,
                                                              const NodePins& pins = {});

  // The consensus parameters of the authenticated mainnet: its V4 parameters (NodeError::Pow
  // when they cannot be formed), the profile-to-authority rule, then network_params_for_profile.
  NodeResult<consensus::NetworkParams> network_parameters(const NodePins& pins = {}) const;
};

// Ties a profile to the launch authority: a mainnet profile needs the authority that proved
// exactly it; an authority may not be used for another network.
NodeResult<void> require_authenticated_profile(const NetworkProfile& profile,
                                               const AuthenticatedMainnetRuntime* authority, const NodePins& pins = {});

// Reads a launch sidecar: opened without blocking, a regular file of at most `max_bytes` by its
// reported size, never more than max_bytes + 1 bytes read. A missing file means the launch is not
// there yet (MainnetLaunchRequired).
NodeResult<Bytes> read_bounded_file(const std::string& path, std::uint64_t max_bytes);

// The directory that holds the running executable.
NodeResult<std::string> running_package_directory();

// The whole authentication without any caching.
NodeResult<AuthenticatedMainnetRuntime> authenticate_mainnet_runtime(
    const NodePins& pins = {}, const Clock& clock = system_clock(),
    const std::optional<std::string>& package_directory = std::nullopt);

// A cell that keeps the first successful runtime; safe for concurrent use. Authentication runs
// without the lock held; the first runtime stored wins.
class MainnetRuntimeCell {
 public:
  NodeResult<std::shared_ptr<const AuthenticatedMainnetRuntime>> get(
      const NodePins& pins = {}, const Clock& clock = system_clock(),
      const std::optional<std::string>& package_directory = std::nullopt);

 private:
  std::mutex mu_;
  std::shared_ptr<const AuthenticatedMainnetRuntime> runtime_;
};

// The process's runtime (the process-wide cell).
NodeResult<std::shared_ptr<const AuthenticatedMainnetRuntime>> compiled_mainnet_runtime(
    const NodePins& pins = {}, const Clock& clock = system_clock(),
    const std::optional<std::string>& package_directory = std::nullopt);

// The start-up check of every subcommand that works on the network.
NodeResult<void> ensure_compiled_launch_ready(const NodePins& pins = {}, const Clock& clock = system_clock(),
                                              const std::optional<std::string>& package_directory = std::nullopt);

// The launch-info document: one line of compact JSON with sorted members and a final line feed.
// Needs neither the clock nor the beacon.
NodeResult<std::string> canonical_mainnet_launch_info_json(
    const NodePins& pins = {}, const std::optional<std::string>& package_directory = std::nullopt);

}  // namespace vask::node
