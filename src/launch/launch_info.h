// The fixed texts of the launch-info document: the miner program prints it for
// `mainnet-launch-info` and the launcher checks them before it trusts the plan digest in it.
#pragma once

#include <cstdint>
#include <string_view>

namespace vask::launch::launch_info {

inline constexpr std::string_view kFormat = "lanternhollow-mainnet-launch-info";
inline constexpr std::uint64_t kFormatVersion = 1;
inline constexpr std::string_view kGenesisPolicy = "requires_verified_launch_beacon";
inline constexpr std::string_view kMiningStartUtc = "2026-10-03T17:00:00Z";
inline constexpr std::string_view kSourceReleaseUtc = "2026-10-02T17:00:00Z";

}  // namespace vask::launch::launch_info
