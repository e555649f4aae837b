// One guarded conversation with a peer, without the socket: the handshake order (each side's
// first frame is its Hello, block protocol messages only after both), the per-direction sequence
// numbers, the session budgets of frames, bytes and block frames, and the switch to protocol
// version 5. Every check runs before any accounting, so a refused frame changes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "node/peer_message.h"
#include "pins/pins.h"

namespace vask::node {

// One session's limits, supplied by the caller. The lower bounds of the budgets are what one
// mutual handshake needs: two Hello frames of 220 bytes each.
struct PeerLimits {
  std::chrono::nanoseconds connect_timeout{};  // (0, 30 s]
  std::chrono::nanoseconds idle_timeout{};     // (0, 60 s]
  std::chrono::nanoseconds total_lifetime{};   // (0, 1800 s]
  std::uint64_t max_peers = 0;                 // 1..64
  std::uint64_t max_messages = 0;              // 2..4096, both directions together
  std::uint64_t max_bytes = 0;                 // 440..67,108,864 of non-block frames, headers included
  std::uint64_t max_block_frames = 0;          // 1..16
  bool start_v5 = false;

  bool operator==(const PeerLimits&) const = default;
};

// InvalidLimits unless every duration is nonzero, every count within its range and every
// duration within its maximum (bounds inclusive to the nanosecond).
PeerResult<void> validate_peer_limits(const PeerLimits& limits);

// This process's node nonce: 32 bytes from the operating system's random source, drawn once per
// process and never all zero.
const Hash32& process_node_nonce();

class PeerSession {
 public:
  // InvalidLimits, or ZeroNodeNonce for a local Hello without a nonce. The session's network,
  // fingerprint and nonce are the local Hello's.
  static PeerResult<PeerSession> create(const Hello& local_hello, const PeerLimits& limits,
                                        const pins::Pins& pins = pins::production());

  // One complete inbound frame: the accepted message, or the error with the session unchanged.
  PeerResult<PeerMessage> accept_inbound(ByteSpan frame);
  // The frame bytes of one outbound message, or the error with the session unchanged.
  PeerResult<Bytes> encode_outbound(const PeerMessage& message);
  // Whether one more frame of `kind` and `frame_bytes` (header included) fits the budgets.
  PeerResult<void> check_budget(std::uint8_t kind, std::uint64_t frame_bytes) const;

  const Hello& local_hello() const { return local_hello_; }
  const std::optional<Hello>& remote_hello() const { return remote_hello_; }
  const PeerLimits& limits() const { return limits_; }
  const Hash32& network_id() const { return local_hello_.network_id; }
  const pins::Pins& pins() const { return *pins_; }
  std::uint16_t version() const { return version_; }
  std::optional<std::uint16_t> remote_version() const { return remote_version_; }
  bool local_hello_sent() const { return local_hello_sent_; }
  std::uint64_t next_outbound_sequence() const { return next_outbound_; }
  std::uint64_t next_inbound_sequence() const { return next_inbound_; }
  std::uint64_t frames() const { return frames_; }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t block_frames() const { return block_frames_; }

 private:
  PeerSession(const Hello& local_hello, const PeerLimits& limits, const pins::Pins& pins);
  void account(std::uint8_t kind, std::uint64_t frame_bytes);

  Hello local_hello_;
  PeerLimits limits_;
  const pins::Pins* pins_;
  std::optional<Hello> remote_hello_;
  std::optional<std::uint16_t> remote_version_;
  std::uint16_t version_ = kPeerVersion4;
  bool local_hello_sent_ = false;
  std::uint64_t next_outbound_ = 0;
  std::uint64_t next_inbound_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t block_frames_ = 0;
};

}  // namespace vask::node
