/*
 * Fills byte spans from the kernel through getrandom, looping over short or interrupted reads
 * until each span is full, and builds 64-bit values from eight such bytes.
 */
#include "common/random.h"

#include <sys/random.h>

#include <cerrno>

#include "common/error.h"

namespace vask {

void os_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("getrandom failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

std::uint64_t os_random_u64() {
  std::uint8_t b[8];
  os_random(b);
  std::uint64_t v = 0;
  // Byte 0 ends up least significant: bytes 01 02 … 08 give 0x0807060504030201.
  for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

}  // namespace vask
