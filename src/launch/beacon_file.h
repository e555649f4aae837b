// Where the launch beacon file lies and how large it may be: the launcher publishes it there and
// the miner program reads it from there.
#pragma once

#include <cstdint>
#include <string_view>

namespace vask::launch {

// Relative to the package directory (the directory of the runtime program).
inline constexpr std::string_view kBeaconDirectory = "production-mainnet";
inline constexpr std::string_view kBeaconFileName = "LAUNCH-BEACON.json";
// The largest beacon document, in bytes.
inline constexpr std::uint64_t kBeaconFileMaxBytes = 4096;

}  // namespace vask::launch
