// P2pError: what the miner's conversations with a node report. Peer, Node and Wire show the
// wrapped error's message unchanged and pass on its cause; ListenerIo's cause is its I/O error.
// Most variants belong to a node's own peer service and are kept so the vocabulary is whole.
#pragma once

#include <cstdint>
#include <string_view>

#include "consensus/wire.h"
#include "common/error_fields.h"
#include "common/io_error.h"
#include "node/node_error.h"
#include "node/peer_address.h"
#include "node/peer_error.h"

namespace vask::node {

// The variants in declaration order.
enum class P2pErrorKind : std::uint8_t {
  Peer,
  Node,
  Wire,
  PoisonedNode,
  SubmitBlockDeadlineOverflow,
  PoisonedStop,
  PoisonedActiveSockets,
  PoisonedPeerDiscovery,
  PoisonedPeerReputation,
  PeerTemporarilyBanned,
  ServiceStopping,
  UnexpectedMessage,
  WrongBlock,
  WrongTransaction,
  WrongBlockSubmission,
  RejectedBlockSubmission,
  BusyBlockSubmission,
  NonContiguousInventory,
  KnownInvalidInventory,
  UnknownRequestedBlock,
  PrunedRequestedBlock,
  UnknownRequestedTransaction,
  UnexpectedMiningTemplate,
  UnexpectedMiningPayout,
  ZeroPollInterval,
  ThreadPanicked,
  PeerAdmissionIdentityExhausted,
  ListenerIo,
};

inline constexpr std::size_t kP2pErrorVariants = static_cast<std::size_t>(P2pErrorKind::ListenerIo) + 1;

class P2pError final : public FieldError {
 public:
  using Kind = P2pErrorKind;

  // A variant without payload.
  explicit P2pError(Kind kind);
  static P2pError peer(PeerError error);
  static P2pError node(NodeError error);
  static P2pError wire(consensus::WireError error);
  static P2pError peer_temporarily_banned(const IpAddress& ip);
  // Expected and received message names ("MiningTemplate", "Inventory").
  static P2pError unexpected_message(std::string_view expected, std::string_view actual);
  // WrongBlock, WrongTransaction (requested, actual) or WrongBlockSubmission (submitted, actual).
  static P2pError mismatch(Kind kind, const Hash32& asked, const Hash32& actual);
  // One of the variants carrying one identifier.
  static P2pError with_identifier(Kind kind, const Hash32& id);
  static P2pError listener_io(IoError error);

  Kind kind() const { return kind_; }
  static std::string_view variant_name(Kind kind);
  // The wrapped error of Peer, Node or Wire (null otherwise).
  const Error* wrapped() const { return held().get(); }

 private:
  P2pError(Kind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held = nullptr);
  Kind kind_;
};

}  // namespace vask::node
