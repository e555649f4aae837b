// The transaction frame decoder on arbitrary bytes. Whatever it accepts must encode back to the
// identical frame.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "chain_fuzz.h"
#include "consensus/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vask;
  auto decoded = consensus::decode_transaction(ByteSpan(data, size), fuzz::kChainFuzzNetwork);
  if (!decoded.ok()) return 0;
  auto encoded = consensus::encode_transaction(*decoded);
  if (!encoded.ok() || encoded->size() != size || !std::equal(encoded->begin(), encoded->end(), data)) std::abort();
  return 0;
}
