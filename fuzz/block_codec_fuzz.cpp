// The block frame decoder on arbitrary bytes. The first byte chooses the expected network (odd:
// a production V4 network with its 16 MiB limits; even: another network with 1 MiB limits); the
// rest is the frame. Whatever the decoder accepts must encode back to the identical frame.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "chain_fuzz.h"
#include "consensus/block_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vask;
  if (size == 0) return 0;
  const Hash32 network = (data[0] & 1) ? pins::production().first_v4_network_id : fuzz::kChainFuzzNetwork;
  const ByteSpan frame(data + 1, size - 1);
  auto decoded = consensus::decode_block(frame, network);
  if (!decoded.ok()) return 0;
  auto encoded = consensus::encode_block(*decoded);
  if (!encoded.ok() || encoded->size() != frame.size() ||
      !std::equal(encoded->begin(), encoded->end(), frame.begin())) {
    std::abort();
  }
  return 0;
}
