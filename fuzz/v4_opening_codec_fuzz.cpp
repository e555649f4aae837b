// The opening-reduction decoder on arbitrary bytes. Whatever it accepts must encode back to the
// identical bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "consensus/v4_opening_codec.h"
#include "fuzz_shape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vask;
  const ByteSpan input(data, size);
  // The count every V4 proof uses, and the one the header claims (any u32, valid or not).
  const std::uint32_t counts[2] = {16, size >= 16 ? load_le<std::uint32_t>(data + 12) : 0};
  for (std::uint32_t claims : counts) {
    auto decoded = consensus::decode_brightweave_v4_opening_reduction(input, claims, fuzz::kFuzzShape);
    if (!decoded.ok()) continue;
    auto encoded = consensus::encode_brightweave_v4_opening_reduction(*decoded, claims, fuzz::kFuzzShape);
    if (!encoded.ok() || encoded->size() != size || !std::equal(encoded->begin(), encoded->end(), data)) std::abort();
  }
  return 0;
}
