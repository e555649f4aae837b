/*
 * Builds and validates consensus NetworkParams for a profile, and puts that build behind the
 * launch authority for mainnet. The profile supplies identity, genesis, targets and reward keys;
 * the protocol version, future-time offset and monetary policy are constants set here, and
 * validation against the consensus pins runs last. The authenticated runtime, the thin-miner entry
 * point and the pow-with-launch entry point reach the builder only after
 * require_authenticated_profile.
 */
#include "node/network_params.h"

namespace vask::node {

NodeResult<consensus::NetworkParams> network_params_for_profile(const NetworkProfile& profile,
                                                                const consensus::PowParameters& pow,
                                                                const NodePins& pins) {
  consensus::NetworkParams params;
  params.pow = pow;
  params.network_id = profile.network_id;
  params.network_protocol_version = 2;
  params.genesis_hash = profile.genesis_hash;
  params.genesis_timestamp = profile.genesis_timestamp;
  params.pow_limit = profile.pow_limit;
  params.initial_target = profile.initial_target;
  // 86,400 seconds is one day.
  params.maximum_future_offset_seconds = 86400;
  // The tail subsidy of 500,000,000 is one hundredth of the initial 50,000,000,000.
  params.monetary_policy = consensus::MonetaryPolicy{
      .initial_subsidy = 50000000000,
      .tail_height = 2628001,
      .tail_subsidy = 500000000,
      .steward_percent = 25,
      .community_percent = 5,
  };
  params.steward_destination = profile.steward_reward_key;
  params.community_destination = profile.community_reward_key;
  auto valid = params.validate(*pins.consensus);
  if (!valid) return Err{NodeError::network(std::move(valid).error())};
  return params;
}

NodeResult<consensus::NetworkParams> AuthenticatedMainnetRuntime::network_parameters(const NodePins& pins) const {
  // V4 parameters are formed before the authority rule, so a network id without V4 parameters
  // reports a Pow error even when the profile check would also fail.
  auto v4 = consensus::BrightweaveV4CandidateParameters::for_network(profile.network_id, *pins.consensus);
  if (!v4) return Err{NodeError::pow(std::move(v4).error())};
  VASK_TRY(require_authenticated_profile(profile, this, pins));
  return network_params_for_profile(profile, consensus::PowParameters{std::move(v4).value()}, pins);
}

NodeResult<consensus::NetworkParams> thin_miner_network_params(const NodePins& pins, const Clock& clock,
                                                               const std::optional<std::string>& package_directory) {
  // Uses the process-wide cached runtime, so after the first success the clock and directory
  // arguments no longer have any effect.
  auto runtime = VASK_TRY(compiled_mainnet_runtime(pins, clock, package_directory));
  return runtime->network_parameters(pins);
}

NodeResult<consensus::NetworkParams> network_params_from_pow_with_launch(const NetworkProfile& profile,
                                                                         const consensus::PowParameters& pow,
                                                                         const AuthenticatedMainnetRuntime* launch,
                                                                         const NodePins& pins) {
  VASK_TRY(require_authenticated_profile(profile, launch, pins));
  return network_params_for_profile(profile, pow, pins);
}

}  // namespace vask::node
