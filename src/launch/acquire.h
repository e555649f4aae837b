// Acquisition of the launch beacon: ask the packaged runtime which launch plan it carries,
// then accept a verified beacon file beside it or fetch the pinned round from the relays
// through curl, verify it and publish it as a new file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "common/result.h"
#include "launch/acquire_error.h"
#include "launch/beacon_file.h"
#include "launch/beacon_identity.h"
#include "launch/certificate.h"
#include "launch/child_process.h"

namespace vask::launch {

inline constexpr std::string_view kCurlProgram = "/usr/bin/curl";

// The public HTTPS relays of the beacon network, tried in this order.
const std::vector<std::string>& compiled_relays();

// Everything the acquisition takes from its surroundings. The shipped program uses the
// defaults; tests inject their own curl, relays, clock, identity and notice sink.
struct LaunchConfig {
  BeaconIdentity identity = compiled_beacon_identity();
  std::string curl = std::string(kCurlProgram);
  std::vector<std::string> relays = compiled_relays();
  Clock* clock = &system_clock();  // wall time and the waits of --wait
  std::uint64_t child_time_limit_seconds = kChildTimeLimitSeconds;
  // Receives each waiting notice (one line, without its line feed); null: standard error.
  std::function<void(std::string_view)> notice;
};

// "https://relay/v2/beacons/quicknet/rounds/32747812"
std::string relay_request_url(std::string_view relay, const BeaconIdentity& identity);

// The twelve curl arguments for one relay request.
ChildCommand relay_request(const LaunchConfig& config, std::string_view relay);

// Checks the runtime's launch-info document and returns the plan digest it names.
Result<Hash32, AcquireError> launch_plan_digest_from_info(ByteSpan launch_info, const BeaconIdentity& identity);

// The beacon file beside a package: none (no file), a certificate that verifies against the
// plan digest at `now`, or InvalidExisting. The file is only read, without blocking, and must be
// a regular file of at most 4096 bytes.
Result<std::optional<BeaconCertificate>, AcquireError> read_existing(const std::string& beacon_path,
                                                                     const Hash32& plan_digest, std::uint64_t now,
                                                                     const BeaconIdentity& identity);

// Publishes a verified certificate at `beacon_path` without ever replacing an existing file,
// and confirms by reading it back. Another launcher's file with the same certificate counts as
// published. The temporary file never outlives the call.
Result<void, AcquireError> publish(const std::string& beacon_path, const BeaconCertificate& certificate,
                                   const Hash32& plan_digest, std::uint64_t now, const std::atomic<bool>& cancel,
                                   const BeaconIdentity& identity);

// The fetch road for a package directory and the runtime's launch-info output. Returns the
// beacon file path.
Result<std::string, AcquireError> acquire_for_package(const std::string& package_directory, ByteSpan launch_info,
                                                      bool wait, const std::atomic<bool>& cancel,
                                                      const LaunchConfig& config = {});

// The whole fetch road for a runtime executable (absolute path). Returns the beacon file path.
Result<std::string, AcquireError> acquire_for_runtime(const std::string& runtime_path, bool wait,
                                                      const std::atomic<bool>& cancel, const LaunchConfig& config = {});

}  // namespace vask::launch
