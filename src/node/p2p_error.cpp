/*
 * Backs P2pError with one table row per variant, indexed in P2pErrorKind order. Each row pairs the
 * variant's name and message template with a Shape that says which fields it carries. Constructors
 * and factories build the field list for their shape and hand the row's text to FieldError.
 * expect_shape and the switch in with_identifier send a factory used on a variant of another shape
 * to fatal. Wrapped errors and I/O errors keep the inner error twice: once as field "0" and once
 * as a shared held error.
 */
#include "node/p2p_error.h"

#include <array>

#include <fmt/format.h>

namespace vask::node {
namespace {

using K = P2pErrorKind;

// The payload of a variant. Ip carries one address and Names an expected/actual text pair. Pair
// carries two identifiers, while ListId, HexId and NamedListId carry one identifier in list or hex
// form.
enum class Shape : std::uint8_t { None, Wrapped, Ip, Names, Pair, ListId, HexId, NamedListId, Io };

struct Row {
  VariantRow text;
  Shape shape;
};

// Rows are looked up by the kind's numeric value, so their order must follow P2pErrorKind exactly;
// a reordered row attaches the wrong name and message. Each placeholder names a field the
// factories create: {0}, {expected}/{actual}, {requested} or {submitted} with {actual}, and
// {block_id}.
constexpr std::array<Row, kP2pErrorVariants> kRows{{
    {{"Peer", ""}, Shape::Wrapped},
    {{"Node", ""}, Shape::Wrapped},
    {{"Wire", ""}, Shape::Wrapped},
    {{"PoisonedNode", "peer runtime node mutex is poisoned"}, Shape::None},
    {{"SubmitBlockDeadlineOverflow", "SubmitBlock deadline overflowed the monotonic clock"}, Shape::None},
    {{"PoisonedStop", "peer runtime stop mutex is poisoned"}, Shape::None},
    {{"PoisonedActiveSockets", "peer runtime active-socket registry is poisoned"}, Shape::None},
    {{"PoisonedPeerDiscovery", "peer discovery registry is poisoned"}, Shape::None},
    {{"PoisonedPeerReputation", "peer reputation registry is poisoned"}, Shape::None},
    {{"PeerTemporarilyBanned", "peer {0} is temporarily banned"}, Shape::Ip},
    {{"ServiceStopping", "peer service is stopping"}, Shape::None},
    {{"UnexpectedMessage", "unexpected peer message: expected {expected}, received {actual}"}, Shape::Names},
    {{"WrongBlock", "peer returned block {actual} for requested identifier {requested}"}, Shape::Pair},
    {{"WrongTransaction", "peer returned transaction {actual} for requested identifier {requested}"}, Shape::Pair},
    {{"WrongBlockSubmission", "peer returned a block-submission result for {actual}, expected {submitted}"},
     Shape::Pair},
    {{"RejectedBlockSubmission", "peer rejected submitted block {0}"}, Shape::ListId},
    {{"BusyBlockSubmission",
      "peer deferred submitted block {0} (retryable: verifier busy, stale tip, missing parent, or fork "
      "reconstruction)"},
     Shape::ListId},
    {{"NonContiguousInventory", "peer inventory is not parent-ordered at block {block_id}"}, Shape::NamedListId},
    {{"KnownInvalidInventory", "peer offered block {0}, which this node knows is invalid"}, Shape::HexId},
    {{"UnknownRequestedBlock", "peer requested an unknown or body-less block {0}"}, Shape::ListId},
    {{"PrunedRequestedBlock", "peer requested block {0} whose proof this pruned node no longer stores"}, Shape::HexId},
    {{"UnknownRequestedTransaction", "peer requested an unknown mempool transaction {0}"}, Shape::ListId},
    {{"UnexpectedMiningTemplate", "peer returned a mining template that does not extend its advertised tip"},
     Shape::None},
    {{"UnexpectedMiningPayout", "peer returned a mining template with the wrong miner payout destination"},
     Shape::None},
    {{"ZeroPollInterval", "peer polling interval must be nonzero"}, Shape::None},
    {{"ThreadPanicked", "peer service thread panicked"}, Shape::None},
    {{"PeerAdmissionIdentityExhausted", "process-local peer admission identity space is exhausted"}, Shape::None},
    {{"ListenerIo", "peer listener I/O failed: {0}"}, Shape::Io},
}};

// E.g. Peer, the first kind, reads row 0 and ListenerIo reads the last row.
const Row& row_of(K kind) { return kRows[static_cast<std::size_t>(kind)]; }

void expect_shape(K kind, Shape shape) {
  // The mismatch is reported by the variant's name, not by the shape that was asked for.
  if (row_of(kind).shape != shape) fatal(fmt::format("P2pError::{} has other fields", row_of(kind).text.name));
}

}  // namespace

P2pError::P2pError(Kind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held)
    : FieldError(row_of(kind).text, std::move(fields), rule, std::move(held)), kind_(kind) {}

// The shape check runs after construction; e.g. UnexpectedMiningTemplate passes, while WrongBlock
// goes to fatal.
P2pError::P2pError(Kind kind) : P2pError(kind, {}, SourceRule::None) { expect_shape(kind, Shape::None); }

std::string_view P2pError::variant_name(Kind kind) { return row_of(kind).text.name; }

P2pError P2pError::peer(PeerError error) {
  // The field is built from the error before the error is moved into share_error; reversing the
  // two would read a moved-from value.
  std::vector<Field> fields{error_field("0", error)};
  return {K::Peer, std::move(fields), SourceRule::HeldSource, share_error(std::move(error))};
}

P2pError P2pError::node(NodeError error) {
  std::vector<Field> fields{error_field("0", error)};
  return {K::Node, std::move(fields), SourceRule::HeldSource, share_error(std::move(error))};
}

P2pError P2pError::wire(consensus::WireError error) {
  std::vector<Field> fields{error_field("0", error)};
  return {K::Wire, std::move(fields), SourceRule::HeldSource, share_error(std::move(error))};
}

P2pError P2pError::peer_temporarily_banned(const IpAddress& ip) {
  // The address is formatted once, and the same string fills both of the Field's text values.
  std::string text = ip.to_string();
  return {K::PeerTemporarilyBanned, {Field{"0", text, text}}, SourceRule::None};
}

P2pError P2pError::unexpected_message(std::string_view expected, std::string_view actual) {
  // Both names are copied into owned strings, so the error does not depend on the caller's
  // buffers.
  return {K::UnexpectedMessage,
          {text_field("expected", std::string(expected)), text_field("actual", std::string(actual))},
          SourceRule::None};
}

P2pError P2pError::mismatch(Kind kind, const Hash32& asked, const Hash32& actual) {
  expect_shape(kind, Shape::Pair);
  // The first field's name must match its template's placeholder: {submitted} for
  // WrongBlockSubmission, {requested} for WrongBlock and WrongTransaction.
  const std::string_view asked_name = kind == K::WrongBlockSubmission ? "submitted" : "requested";
  return {kind, {list_id_field(asked_name, asked), list_id_field("actual", actual)}, SourceRule::None};
}

P2pError P2pError::with_identifier(Kind kind, const Hash32& id) {
  // E.g. KnownInvalidInventory gets the hex form under "0" and RejectedBlockSubmission the list
  // form under "0". NonContiguousInventory uses the list form under "block_id", and any other
  // shape goes to fatal.
  switch (row_of(kind).shape) {
    case Shape::ListId: return {kind, {list_id_field("0", id)}, SourceRule::None};
    case Shape::HexId: return {kind, {hex_id_field("0", id)}, SourceRule::None};
    case Shape::NamedListId: return {kind, {list_id_field("block_id", id)}, SourceRule::None};
    default: fatal(fmt::format("P2pError::{} carries no identifier", row_of(kind).text.name));
  }
}

P2pError P2pError::listener_io(IoError error) {
  std::vector<Field> fields{error_field("0", error)};
  // Holds its IoError like the wrapping factories do, but under SourceRule::Held rather than
  // HeldSource.
  return {K::ListenerIo, std::move(fields), SourceRule::Held, share_error(std::move(error))};
}

}  // namespace vask::node
