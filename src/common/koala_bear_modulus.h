// The KoalaBear prime p = 2^31 - 2^24 + 1, the one definition every library uses (the field
// library, the consensus shape, the replay worker's kernels).
#pragma once

#include <cstdint>

namespace vask {

inline constexpr std::uint32_t kKoalaBearModulus = 0x7f000001u;
static_assert(kKoalaBearModulus == (1u << 31) - (1u << 24) + 1u);

}  // namespace vask
