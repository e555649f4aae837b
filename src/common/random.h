// Operating-system randomness.
#pragma once

#include <span>
#include <cstdint>

namespace vask {

// Fills `out` from getrandom(2); a failure of the kernel's source is fatal.
void os_random(std::span<std::uint8_t> out);
std::uint64_t os_random_u64();

}  // namespace vask
