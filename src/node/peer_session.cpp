/*
 * Guards one peer conversation. Each inbound frame and outbound message passes budget, decode,
 * sequence and handshake checks before account or the counters change, so a refused frame leaves
 * the session as it was. The frame, byte and block-frame budgets are shared by both directions,
 * while sequence numbers are kept per direction and start at 0. A version-5 Hello from the peer
 * moves the local version to 5, and nothing moves it back.
 */
#include "node/peer_session.h"

#include <algorithm>
#include <limits>

#include "common/random.h"

namespace vask::node {
namespace {

using namespace std::chrono_literals;

// Counters and sequences refuse at this value instead of incrementing, so none of them wraps to 0.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxPeersLimit = 64;
constexpr std::uint64_t kMinMessages = 2;
constexpr std::uint64_t kMaxMessages = 4096;
// Two Hello frames of 20 header bytes plus 200 payload bytes each give 2 × 220 = 440, the smallest
// byte budget that lets both sides introduce themselves.
constexpr std::uint64_t kMinBytes = 2 * (kPeerHeaderBytes + kHelloBytes);
constexpr std::uint64_t kMaxBytes = 67'108'864;
constexpr std::uint64_t kMaxBlockFrames = 16;
static_assert(kMinBytes == 440);

bool within(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) { return v >= lo && v <= hi; }

bool all_zero(const Hash32& h) {
  return std::all_of(h.begin(), h.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

PeerResult<void> validate_peer_limits(const PeerLimits& l) {
  // Bounds are inclusive. A connect_timeout of exactly 30 s passes and 30 s plus 1 ns fails;
  // max_messages of 1 fails because a handshake takes two frames.
  const bool durations = l.connect_timeout > 0ns && l.idle_timeout > 0ns && l.total_lifetime > 0ns;
  const bool counts = within(l.max_peers, 1, kMaxPeersLimit) && within(l.max_messages, kMinMessages, kMaxMessages) &&
                      within(l.max_bytes, kMinBytes, kMaxBytes) && within(l.max_block_frames, 1, kMaxBlockFrames);
  const bool maxima = l.connect_timeout <= 30s && l.idle_timeout <= 60s && l.total_lifetime <= 1800s;
  if (!durations || !counts || !maxima) return Err{PeerError(PeerErrorKind::InvalidLimits)};
  return ok_void;
}

const Hash32& process_node_nonce() {
  static const Hash32 nonce = [] {
    Hash32 n;
    os_random(n);
    // Setting the last byte to 1 keeps create from refusing this process's own nonce with
    // ZeroNodeNonce.
    if (all_zero(n)) n[31] = 1;
    return n;
  }();
  return nonce;
}

PeerSession::PeerSession(const Hello& local_hello, const PeerLimits& limits, const pins::Pins& pins)
    : local_hello_(local_hello),
      limits_(limits),
      pins_(&pins),
      version_(limits.start_v5 ? kPeerVersion5 : kPeerVersion4) {}

PeerResult<PeerSession> PeerSession::create(const Hello& local_hello, const PeerLimits& limits,
                                            const pins::Pins& pins) {
  VASK_TRY(validate_peer_limits(limits));
  if (all_zero(local_hello.node_nonce)) return Err{PeerError(PeerErrorKind::ZeroNodeNonce)};
  return PeerSession(local_hello, limits, pins);
}

PeerResult<void> PeerSession::check_budget(std::uint8_t kind, std::uint64_t frame_bytes) const {
  // The message cap and the block-frame cap count frames from both directions. Block frames are
  // never charged against max_bytes, so with max_bytes 440 and two Hellos counted, another
  // non-block frame is refused while block frames still pass up to max_block_frames.
  if (frames_ == kU64Max || frames_ >= limits_.max_messages) return Err{PeerError(PeerErrorKind::PeerBudgetExceeded)};
  if (is_block_kind(kind)) {
    if (block_frames_ == kU64Max) return Err{PeerError(PeerErrorKind::PeerBudgetExceeded)};
    if (block_frames_ >= limits_.max_block_frames) return Err{PeerError(PeerErrorKind::PeerByteBudgetReached)};
  } else {
    // Written as a subtraction so that bytes_ + frame_bytes cannot overflow before the comparison.
    if (frame_bytes > kU64Max - bytes_) return Err{PeerError(PeerErrorKind::PeerBudgetExceeded)};
    if (bytes_ + frame_bytes > limits_.max_bytes) return Err{PeerError(PeerErrorKind::PeerByteBudgetReached)};
  }
  return ok_void;
}

void PeerSession::account(std::uint8_t kind, std::uint64_t frame_bytes) {
  ++frames_;
  if (is_block_kind(kind)) {
    ++block_frames_;
  } else {
    bytes_ += frame_bytes;
  }
}

PeerResult<PeerMessage> PeerSession::accept_inbound(ByteSpan frame) {
  // Byte 6 is the kind, after the 4-byte magic and 2-byte version. A frame too short to have it is
  // budgeted under kind 0, and decoding then refuses it.
  const std::uint8_t kind = frame.size() >= 7 ? frame[6] : 0;
  VASK_TRY(check_budget(kind, frame.size()));
  PeerFrame decoded = VASK_TRY(decode_peer_frame_with_version(frame, network_id(), *pins_));
  // Each inbound frame must carry exactly the next expected number, starting at 0, so the peer's
  // Hello is its sequence 0.
  if (decoded.sequence != next_inbound_) return Err{PeerError::unexpected_sequence(next_inbound_, decoded.sequence)};
  if (decoded.sequence == kU64Max) return Err{PeerError(PeerErrorKind::SequenceExhausted)};
  const Hello* hello = std::get_if<Hello>(&decoded.message.value);
  if (hello != nullptr) {
    if (remote_hello_) return Err{PeerError(PeerErrorKind::DuplicateHello)};
    if (hello->consensus_fingerprint != local_hello_.consensus_fingerprint)
      return Err{PeerError(PeerErrorKind::WrongConsensusFingerprint)};
    if (hello->node_nonce == local_hello_.node_nonce) return Err{PeerError(PeerErrorKind::SelfConnect)};
  } else {
    if (!remote_hello_) return Err{PeerError(PeerErrorKind::RemoteHelloRequired)};
    if (!local_hello_sent_) return Err{PeerError(PeerErrorKind::HandshakeRequired)};
  }
  account(kind, frame.size());
  next_inbound_ = decoded.sequence + 1;
  if (hello != nullptr) {
    remote_hello_ = *hello;
    remote_version_ = decoded.version;
    // Only a version-5 Hello raises version_; a version-4 Hello leaves a start_v5 session on
    // version 5.
    if (decoded.version == kPeerVersion5) version_ = kPeerVersion5;
  }
  return std::move(decoded.message);
}

PeerResult<Bytes> PeerSession::encode_outbound(const PeerMessage& message) {
  // Only the exact local Hello may go out, and only once; every other message waits until both
  // Hellos have been exchanged.
  if (const Hello* hello = std::get_if<Hello>(&message.value)) {
    if (local_hello_sent_) return Err{PeerError(PeerErrorKind::DuplicateHello)};
    if (!(*hello == local_hello_)) return Err{PeerError(PeerErrorKind::WrongNetwork)};
  } else {
    if (!local_hello_sent_) return Err{PeerError(PeerErrorKind::LocalHelloRequired)};
    if (!remote_hello_) return Err{PeerError(PeerErrorKind::HandshakeRequired)};
  }
  if (next_outbound_ == kU64Max) return Err{PeerError(PeerErrorKind::SequenceExhausted)};
  const std::uint64_t sequence = next_outbound_;
  Bytes frame = VASK_TRY(encode_peer_frame_for_network_version(message, sequence, network_id(), version_, *pins_));
  // The budget uses the encoded frame's own kind byte and size, because on version 5 a block's
  // kind and size differ from its uncompressed form.
  VASK_TRY(check_budget(frame[6], frame.size()));
  account(frame[6], frame.size());
  next_outbound_ = sequence + 1;
  // Sequence 0 is always the Hello, since every other message is refused until local_hello_sent_
  // is set.
  if (sequence == 0) local_hello_sent_ = true;
  return frame;
}

}  // namespace vask::node
