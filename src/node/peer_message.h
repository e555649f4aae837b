// The peer wire protocol's frames and messages: a 20-byte header ("VSKP", version, kind, flags,
// sequence, length) and one message payload. Strict both ways: a frame either decodes to a
// complete, validated message or is refused with a precise PeerError, and every accepted frame
// re-encodes to the same bytes (compressed block payloads apart, whose bytes the sender chooses).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"
#include "consensus/block.h"
#include "consensus/transaction.h"
#include "node/peer_address.h"
#include "node/peer_error.h"
#include "pins/pins.h"

namespace vask::node {

template <class T>
using PeerResult = Result<T, PeerError>;

inline constexpr std::array<std::uint8_t, 4> kPeerMagic{'V', 'S', 'K', 'P'};
inline constexpr std::uint64_t kPeerHeaderBytes = 20;
inline constexpr std::uint16_t kPeerVersion4 = 4;
inline constexpr std::uint16_t kPeerVersion5 = 5;
inline constexpr std::uint64_t kHelloBytes = 200;
inline constexpr std::uint64_t kBlockSubmissionResultBytes = 73;
inline constexpr std::uint64_t kPeerAddressEntryBytes = 19;
inline constexpr std::uint64_t kMaxPeerPayloadBytes = 1'048'576;
inline constexpr std::uint64_t kMaxPeerTransactionBytes = 65'536;
inline constexpr std::size_t kMaxHeaderLocator = 32;
inline constexpr std::size_t kMaxInventory = 1'024;
inline constexpr std::size_t kMaxPeerAddresses = 32;
inline constexpr std::size_t kMaxTemplateOutputs = 3;
inline constexpr std::size_t kMaxTemplateTransactions = 1'024;

// Wire kinds.
namespace peer_kind {
inline constexpr std::uint8_t kHello = 1;
inline constexpr std::uint8_t kGetHeaders = 2;
inline constexpr std::uint8_t kInventory = 3;
inline constexpr std::uint8_t kGetBlock = 4;
inline constexpr std::uint8_t kBlock = 5;
inline constexpr std::uint8_t kGetMempool = 6;
inline constexpr std::uint8_t kTransactionInventory = 7;
inline constexpr std::uint8_t kGetTransaction = 8;
inline constexpr std::uint8_t kTransaction = 9;
inline constexpr std::uint8_t kSubmitBlock = 10;
inline constexpr std::uint8_t kBlockSubmissionResult = 11;
inline constexpr std::uint8_t kGetMiningTemplate = 12;
inline constexpr std::uint8_t kMiningTemplate = 13;
inline constexpr std::uint8_t kGetPeers = 14;
inline constexpr std::uint8_t kPeers = 15;
inline constexpr std::uint8_t kCompressedBlock = 20;
inline constexpr std::uint8_t kCompressedSubmitBlock = 21;
}  // namespace peer_kind

// The frame kinds that carry a block (they count as block frames in a session's budget).
bool is_block_kind(std::uint8_t kind);
// The largest payload a frame of this kind may declare on this network.
std::uint64_t max_peer_payload_bytes(std::uint8_t kind, const Hash32& network_id,
                                     const pins::Pins& pins = pins::production());

// The 200-byte introduction each side sends first.
struct Hello {
  Hash32 network_id{};
  Hash32 consensus_fingerprint{};
  Hash32 node_nonce{};  // nonzero; identifies the sending process
  Hash32 tip_id{};
  std::uint64_t tip_height = 0;
  std::array<std::uint8_t, 64> trailer{};  // carried unchanged

  bool operator==(const Hello&) const = default;
};

enum class BlockSubmissionStatus : std::uint8_t { Accepted = 0, AlreadyKnown = 1, Rejected = 2, Busy = 3 };
std::string_view block_submission_status_name(BlockSubmissionStatus status);

// A node's answer to a submitted block, with its tip after handling it.
struct BlockSubmissionResult {
  Hash32 block_id{};
  BlockSubmissionStatus status = BlockSubmissionStatus::Accepted;
  std::uint64_t tip_height = 0;
  Hash32 tip_id{};

  bool operator==(const BlockSubmissionResult&) const = default;
};

// What a node hands a miner to build a block on.
struct MiningTemplate {
  consensus::BlockChallenge challenge;
  consensus::Coinbase coinbase;
  std::vector<consensus::Transaction> transactions;

  bool operator==(const MiningTemplate&) const = default;
};

// The message records without a type of their own, at namespace scope so that their member
// initialisers apply inside std::variant; use them through PeerMessage's member names.
namespace peer_messages {
struct GetHeaders {
  std::vector<Hash32> locator;
  Hash32 final_id{};
  bool operator==(const GetHeaders&) const = default;
};
struct Inventory {
  std::vector<Hash32> block_ids;
  bool operator==(const Inventory&) const = default;
};
struct GetBlock {
  Hash32 block_id{};
  bool operator==(const GetBlock&) const = default;
};
struct Block {
  consensus::Block block;
  bool operator==(const Block&) const = default;
};
struct SubmitBlock {
  consensus::Block block;
  bool operator==(const SubmitBlock&) const = default;
};
struct GetMempool {
  bool operator==(const GetMempool&) const = default;
};
struct TransactionInventory {
  std::vector<Hash32> txids;
  bool operator==(const TransactionInventory&) const = default;
};
struct GetTransaction {
  Hash32 txid{};
  bool operator==(const GetTransaction&) const = default;
};
struct Transaction {
  consensus::Transaction transaction;
  bool operator==(const Transaction&) const = default;
};
struct GetMiningTemplate {
  Hash32 payout_key{};
  bool operator==(const GetMiningTemplate&) const = default;
};
struct GetPeers {
  std::uint16_t listening_port = 0;
  bool operator==(const GetPeers&) const = default;
};
struct Peers {
  std::vector<SocketAddress> addresses;
  bool operator==(const Peers&) const = default;
};
}  // namespace peer_messages

// One peer message; the alternatives stand in their variant order (which is not the wire kind).
struct PeerMessage {
  using Hello = node::Hello;
  using GetHeaders = peer_messages::GetHeaders;
  using Inventory = peer_messages::Inventory;
  using GetBlock = peer_messages::GetBlock;
  using Block = peer_messages::Block;
  using SubmitBlock = peer_messages::SubmitBlock;
  using BlockSubmissionResult = node::BlockSubmissionResult;
  using GetMempool = peer_messages::GetMempool;
  using TransactionInventory = peer_messages::TransactionInventory;
  using GetTransaction = peer_messages::GetTransaction;
  using Transaction = peer_messages::Transaction;
  using GetMiningTemplate = peer_messages::GetMiningTemplate;
  using MiningTemplate = node::MiningTemplate;
  using GetPeers = peer_messages::GetPeers;
  using Peers = peer_messages::Peers;

  std::variant<Hello, GetHeaders, Inventory, GetBlock, Block, SubmitBlock, BlockSubmissionResult, GetMempool,
               TransactionInventory, GetTransaction, Transaction, GetMiningTemplate, MiningTemplate, GetPeers, Peers>
      value;

  // The variant's name ("MiningTemplate").
  std::string_view name() const;

  bool operator==(const PeerMessage&) const = default;
};

struct PeerFrame {
  PeerMessage message;
  std::uint64_t sequence = 0;
  std::uint16_t version = 0;
};

// Decodes one complete frame (header and payload, nothing more) for a session on `network_id`.
PeerResult<PeerFrame> decode_peer_frame_with_version(ByteSpan frame, const Hash32& network_id,
                                                     const pins::Pins& pins = pins::production());
// Decodes one payload of wire kind `kind` carried in a frame of `version`.
PeerResult<PeerMessage> decode_message(std::uint8_t kind, ByteSpan payload, const Hash32& network_id,
                                       std::uint16_t version, const pins::Pins& pins = pins::production());
// The complete frame of `message` with `sequence`, on version 4 or 5 (blocks compressed on 5).
PeerResult<Bytes> encode_peer_frame_for_network_version(const PeerMessage& message, std::uint64_t sequence,
                                                        const Hash32& network_id, std::uint16_t version,
                                                        const pins::Pins& pins = pins::production());

// Raw DEFLATE at level 6, no wrapper.
PeerResult<Bytes> compress_block_payload(ByteSpan bytes);

PeerResult<void> validate_identifiers(std::span<const Hash32> ids, std::size_t max, std::string_view field,
                                      bool nonempty);
PeerResult<void> validate_peer_addresses(std::span<const SocketAddress> addresses);
PeerResult<void> validate_mining_template(const MiningTemplate& mining_template, const Hash32& network_id);

}  // namespace vask::node
