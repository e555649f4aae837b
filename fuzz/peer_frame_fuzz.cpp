// The peer frame decoder on arbitrary bytes. The first byte chooses the session's network (odd:
// a production V4 network with 16 MiB block frames; even: another network with 1 MiB); the rest
// is the frame. Whatever the decoder accepts must encode back: byte for byte when the encoder
// would choose the same kind, and otherwise (compressed blocks, whose bytes the sender chooses)
// to a frame that decodes to the same message.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "chain_fuzz.h"
#include "node/peer_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vask;
  if (size == 0) return 0;
  const Hash32 network = (data[0] & 1) ? pins::production().first_v4_network_id : fuzz::kChainFuzzNetwork;
  const ByteSpan frame(data + 1, size - 1);
  auto decoded = node::decode_peer_frame_with_version(frame, network);
  if (!decoded.ok()) return 0;
  auto encoded =
      node::encode_peer_frame_for_network_version(decoded->message, decoded->sequence, network, decoded->version);
  if (!encoded.ok()) std::abort();
  const std::uint8_t kind = frame[6];
  const bool same_kind = node::is_block_kind(kind) ? (*encoded)[6] == kind : true;
  if (same_kind && kind != node::peer_kind::kCompressedBlock && kind != node::peer_kind::kCompressedSubmitBlock) {
    if (encoded->size() != frame.size() || !std::equal(encoded->begin(), encoded->end(), frame.begin())) std::abort();
    return 0;
  }
  auto again = node::decode_peer_frame_with_version(*encoded, network);
  if (!again.ok() || !(again->message == decoded->message) || again->sequence != decoded->sequence) std::abort();
  return 0;
}
