// PeerError: the one error vocabulary of the peer protocol, raised by the frame codec, the
// session and the connection. `Io` is the only variant with a cause (its operating-system
// error); `ConsensusWire` shows the consensus wire error's message unchanged and has no cause.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "consensus/wire.h"
#include "common/error_fields.h"
#include "common/io_error.h"
#include "node/peer_address.h"

namespace vask::node {

// The variants in declaration order.
enum class PeerErrorKind : std::uint8_t {
  Truncated,
  InvalidMagic,
  UnsupportedVersion,
  NonZeroFlags,
  UnknownKind,
  CorruptCompressedBlock,
  InvalidPeerAddressEncoding,
  ZeroDiscoveryPort,
  InvalidBlockSubmissionStatus,
  PayloadTooLarge,
  TrailingBytes,
  CountLimit,
  EmptyLocator,
  DuplicateIdentifier,
  ZeroNodeNonce,
  WrongNetwork,
  WrongConsensusFingerprint,
  SelfConnect,
  LocalHelloRequired,
  RemoteHelloRequired,
  DuplicateHello,
  HandshakeRequired,
  UnexpectedSequence,
  SequenceExhausted,
  PeerBudgetExceeded,
  PeerByteBudgetReached,
  InvalidLimits,
  NonPrivateAddress,
  UnsafeAddress,
  TooManyPeers,
  ConfiguredSelfAddress,
  DuplicatePeer,
  TotalTimeout,
  IdleTimeout,
  SubmitBlockResponseTimeout,
  BlockValidationWaitTimeout,
  Cancelled,
  ConnectionClosed,
  Io,
  NonCanonicalBlock,
  NonCanonicalTransaction,
  InvalidMiningTemplate,
  InvalidMiningOutputLockTag,
  ConsensusWire,
};

inline constexpr std::size_t kPeerErrorVariants = static_cast<std::size_t>(PeerErrorKind::ConsensusWire) + 1;

class PeerError final : public FieldError {
 public:
  using Kind = PeerErrorKind;

  // A variant without payload.
  explicit PeerError(Kind kind);

  static PeerError truncated(std::uint64_t needed, std::uint64_t remaining);
  static PeerError unsupported_version(std::uint16_t version);
  static PeerError unknown_kind(std::uint8_t kind);
  static PeerError invalid_block_submission_status(std::uint8_t status);
  static PeerError payload_too_large(std::uint64_t actual, std::uint64_t max);
  static PeerError trailing_bytes(std::uint64_t count);
  static PeerError count_limit(std::string_view field, std::uint64_t actual, std::uint64_t max);
  static PeerError duplicate_identifier(std::string_view field);
  static PeerError unexpected_sequence(std::uint64_t expected, std::uint64_t actual);
  // NonPrivateAddress, UnsafeAddress, ConfiguredSelfAddress or DuplicatePeer.
  static PeerError with_address(Kind kind, const SocketAddress& address);
  static PeerError too_many_peers(std::uint64_t actual, std::uint64_t max);
  static PeerError io(IoError error);
  static PeerError invalid_mining_template(std::string_view reason);
  static PeerError invalid_mining_output_lock_tag(std::uint8_t tag);
  static PeerError consensus_wire(consensus::WireError error);

  Kind kind() const { return kind_; }
  static std::string_view variant_name(Kind kind);

 private:
  PeerError(Kind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held = nullptr);
  Kind kind_;
};

}  // namespace vask::node
