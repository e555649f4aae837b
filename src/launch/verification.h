// Authentication of the launch beacon: the pinned round, signed under the pinned beacon key,
// presented at or after the mining start, bound to a launch plan digest.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/bytes.h"
#include "common/result.h"
#include "launch/beacon_identity.h"
#include "launch/certificate.h"
#include "launch/launch_error.h"

namespace vask::launch {

// The first bytes of the genesis input: the tag text and one zero byte (31 bytes).
inline constexpr std::string_view kGenesisTag{"VASK/MAINNET/BEACON-GENESIS/V1\0", 31};

struct VerifiedLaunchBeacon {
  Hash32 launch_plan_digest{};  // the digest verified against
  // SHA-256 of: genesis tag (31) | plan digest (32) | chain hash (32) | round, big-endian u64
  // (8) | signature bytes (48): 151 bytes.
  Hash32 genesis_hash{};
  Hash32 randomness{};  // SHA-256 of the 48 signature bytes
  std::uint64_t round = 0;

  bool operator==(const VerifiedLaunchBeacon&) const = default;
};

// Checks, in order (the first failure decides): a non-zero plan digest (MissingPlanDigest);
// now >= kMiningStart (BeforeLaunch); the identity's round (WrongRound); 96 lowercase hexadecimal
// signature characters (SignatureEncoding); a well-formed identity (InvalidBeaconIdentity); the
// signature under the identity's key (InvalidSignature). Pure: `now` is supplied by the caller.
Result<VerifiedLaunchBeacon, LaunchError> verify_mainnet_launch(
    const Hash32& launch_plan_digest, const BeaconCertificate& certificate, std::uint64_t now,
    const BeaconIdentity& identity = compiled_beacon_identity());

}  // namespace vask::launch
