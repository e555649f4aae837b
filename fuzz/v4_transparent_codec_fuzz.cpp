// The transparent-proof decoder on arbitrary bytes. Whatever it accepts must pass the shape
// check and encode back to the identical bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "consensus/v4_proof_codec.h"
#include "fuzz_shape.h"
#include "verify/v4_proof_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vask;
  auto decoded = consensus::decode_brightweave_v4_transparent_proof(ByteSpan(data, size), fuzz::kFuzzShape);
  if (!decoded.ok()) return 0;
  if (!consensus::validate_shape(*decoded, fuzz::kFuzzShape).ok()) std::abort();
  auto encoded = verify::encode_brightweave_v4_transparent_proof(*decoded, fuzz::kFuzzShape);
  if (!encoded.ok() || encoded->size() != size || !std::equal(encoded->begin(), encoded->end(), data)) std::abort();
  return 0;
}
