// The one builder of a launched network's consensus NetworkParams from its profile and its
// proof-of-work parameters. The numbers it adds are fixed and equal the launch plan's consensus
// and monetary records.
#pragma once

#include <optional>
#include <string>

#include "common/clock.h"
#include "consensus/network_params.h"
#include "consensus/pow_params.h"
#include "node/mainnet_runtime.h"
#include "node/network_profile.h"
#include "node/node_pins.h"

namespace vask::node {

// Fills NetworkParams from the profile and `pow` (taken as given): protocol version 2, the
// profile's identifier, genesis, limit, initial target and reward keys, a future offset of
// 86,400 s and the mainnet monetary policy; then validates them. A validation failure is
// NodeError::Network carrying the first failing rule.
NodeResult<consensus::NetworkParams> network_params_for_profile(const NetworkProfile& profile,
                                                                const consensus::PowParameters& pow,
                                                                const NodePins& pins = {});

// The parameters of the compiled mainnet, as its authenticated runtime gives them (for the pool
// client). Every error of the launch gate or the parameters is returned unchanged.
NodeResult<consensus::NetworkParams> thin_miner_network_params(
    const NodePins& pins = {}, const Clock& clock = system_clock(),
    const std::optional<std::string>& package_directory = std::nullopt);

// The parameters of `profile` with `pow` (taken as given), after the profile-to-authority rule:
// a mainnet profile needs the launch that authenticated exactly it, and a launch may not be used
// for another network.
NodeResult<consensus::NetworkParams> network_params_from_pow_with_launch(const NetworkProfile& profile,
                                                                         const consensus::PowParameters& pow,
                                                                         const AuthenticatedMainnetRuntime* launch,
                                                                         const NodePins& pins = {});

}  // namespace vask::node
