/*
 * Builds the peer protocol's error values from a fixed table of variant names and message
 * templates, indexed by `PeerErrorKind`. Each factory picks one row and attaches the fields that
 * row's template expects: named fields such as `needed` fill `{needed}`, and the field named "0"
 * fills `{0}`. The payload-free constructor refuses any kind that needs fields, and `with_address`
 * refuses any kind that does not show an address. Because the table is indexed by the enum's
 * numeric value, it must list the variants in exactly the enum's declaration order.
 */
#include "node/peer_error.h"

#include <array>

#include <fmt/format.h>

namespace vask::node {
namespace {

using K = PeerErrorKind;

// One row per variant, in enum order: the name shown by `variant_name`, then the message template.
// `row_of` indexes this by casting the kind, so inserting or reordering a variant here or in the
// enum without the other pairs every later kind with the wrong name and text. `ConsensusWire` has
// an empty template; its single error field supplies the message.
constexpr std::array<VariantRow, kPeerErrorVariants> kRows{{
    {"Truncated", "peer frame is truncated: need {needed} bytes, have {remaining}"},
    {"InvalidMagic", "peer frame magic is invalid"},
    {"UnsupportedVersion", "unsupported peer protocol version {0}"},
    {"NonZeroFlags", "peer frame flags must be zero"},
    {"UnknownKind", "unknown peer message kind {0}"},
    {"CorruptCompressedBlock", "compressed block payload is corrupt or not canonical"},
    {"InvalidPeerAddressEncoding", "peer address family or canonical encoding is invalid"},
    {"ZeroDiscoveryPort", "peer discovery listening port must be nonzero"},
    {"InvalidBlockSubmissionStatus", "invalid block-submission status {0}"},
    {"PayloadTooLarge", "peer payload is {actual} bytes, exceeding the {max}-byte limit"},
    {"TrailingBytes", "peer frame contains {0} trailing bytes"},
    {"CountLimit", "{field} count {actual} exceeds the limit of {max}"},
    {"EmptyLocator", "header locator must not be empty"},
    {"DuplicateIdentifier", "{0} contains a duplicate identifier"},
    {"ZeroNodeNonce", "peer hello contains a zero node nonce"},
    {"WrongNetwork", "peer belongs to another network"},
    {"WrongConsensusFingerprint", "peer consensus fingerprint does not match"},
    {"SelfConnect", "peer node nonce matches this process"},
    {"LocalHelloRequired", "local hello must be the first outbound message"},
    {"RemoteHelloRequired", "peer hello must be the first inbound message"},
    {"DuplicateHello", "peer hello was sent or received more than once"},
    {"HandshakeRequired", "mutual handshake is required before block protocol messages"},
    {"UnexpectedSequence", "peer sequence mismatch: expected {expected}, received {actual}"},
    {"SequenceExhausted", "peer sequence number exhausted"},
    {"PeerBudgetExceeded", "per-peer message or byte budget exhausted"},
    {"PeerByteBudgetReached", "per-peer session byte budget reached"},
    {"InvalidLimits", "peer limits are zero, unusable for a mutual hello, or exceed hard protocol bounds"},
    {"NonPrivateAddress",
     "peer address must use a nonzero port on loopback or a private IP unless public peers were explicitly enabled: "
     "{0}"},
    {"UnsafeAddress", "peer address is unspecified, multicast, broadcast, or otherwise unsafe: {0}"},
    {"TooManyPeers", "configured peer count {actual} exceeds limit {max}"},
    {"ConfiguredSelfAddress", "configured peer duplicates the local listener: {0}"},
    {"DuplicatePeer", "configured peer appears more than once: {0}"},
    {"TotalTimeout", "peer connection exceeded its total lifetime"},
    {"IdleTimeout", "peer connection exceeded its idle timeout"},
    {"SubmitBlockResponseTimeout", "peer block-submission response exceeded its dedicated timeout"},
    {"BlockValidationWaitTimeout", "peer did not resume after the bounded downloaded-block validation wait"},
    {"Cancelled", "peer connection was cancelled"},
    {"ConnectionClosed", "peer closed the connection"},
    {"Io", "peer I/O failed: {0}"},
    {"NonCanonicalBlock", "block frame is not canonical"},
    {"NonCanonicalTransaction", "transaction frame is not canonical"},
    {"InvalidMiningTemplate", "mining template is invalid: {0}"},
    {"InvalidMiningOutputLockTag", "unknown mining-template output-lock tag {0}"},
    {"ConsensusWire", ""},
}};

// Plain array indexing with no range check, so `kind` must be a declared enumerator below
// `kPeerErrorVariants`.
const VariantRow& row_of(K kind) { return kRows[static_cast<std::size_t>(kind)]; }

// Whether a variant carries no payload: everything outside the list of variants with fields.
bool payload_free(K kind) {
  switch (kind) {
    case K::Truncated:
    case K::UnsupportedVersion:
    case K::UnknownKind:
    case K::InvalidBlockSubmissionStatus:
    case K::PayloadTooLarge:
    case K::TrailingBytes:
    case K::CountLimit:
    case K::DuplicateIdentifier:
    case K::UnexpectedSequence:
    case K::NonPrivateAddress:
    case K::UnsafeAddress:
    case K::TooManyPeers:
    case K::ConfiguredSelfAddress:
    case K::DuplicatePeer:
    case K::Io:
    case K::InvalidMiningTemplate:
    case K::InvalidMiningOutputLockTag:
    // `ConsensusWire` is listed although its template has no placeholder, because `consensus_wire`
    // always attaches the wire error as a field and the bare constructor must not create it
    // without one.
    case K::ConsensusWire: return false;
    default: return true;
  }
}

// A socket address: its text is also its debug form.
Field address_field(const SocketAddress& address) {
  // The address is rendered to text once and that same string is used for both the shown value and
  // the debug form of field "0", which fills the `{0}` in the address variants' templates.
  std::string text = address.to_string();
  return {"0", text, text};
}

}  // namespace

// Every public factory ends here; `kind_` is stored beside the row so callers can switch on the
// kind without comparing message text.
PeerError::PeerError(Kind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held)
    : FieldError(row_of(kind), std::move(fields), rule, std::move(held)), kind_(kind) {}

// For a kind outside `payload_free`, this stops the process rather than build a message with
// unfilled placeholders. For example, `PeerError(K::Truncated)` fails with "PeerError::Truncated
// needs its fields".
PeerError::PeerError(Kind kind) : PeerError(kind, {}, SourceRule::None) {
  if (!payload_free(kind)) fatal(fmt::format("PeerError::{} needs its fields", row_of(kind).name));
}

// Returns the table name, for example "InvalidMagic" for `Kind::InvalidMagic`.
std::string_view PeerError::variant_name(Kind kind) { return row_of(kind).name; }

// The field names match the template's `{needed}` and `{remaining}`. For example, (32, 10) reads
// "need 32 bytes, have 10".
PeerError PeerError::truncated(std::uint64_t needed, std::uint64_t remaining) {
  return {K::Truncated, {count_field("needed", needed), count_field("remaining", remaining)}, SourceRule::None};
}

PeerError PeerError::unsupported_version(std::uint16_t version) {
  // The version is widened to a count field named "0", which is the positional `{0}` in the
  // template.
  return {K::UnsupportedVersion, {count_field("0", version)}, SourceRule::None};
}

PeerError PeerError::unknown_kind(std::uint8_t kind) {
  return {K::UnknownKind, {count_field("0", kind)}, SourceRule::None};
}

PeerError PeerError::invalid_block_submission_status(std::uint8_t status) {
  return {K::InvalidBlockSubmissionStatus, {count_field("0", status)}, SourceRule::None};
}

PeerError PeerError::payload_too_large(std::uint64_t actual, std::uint64_t max) {
  return {K::PayloadTooLarge, {count_field("actual", actual), count_field("max", max)}, SourceRule::None};
}

PeerError PeerError::trailing_bytes(std::uint64_t count) {
  return {K::TrailingBytes, {count_field("0", count)}, SourceRule::None};
}

// The caller's label fills `{field}`. With ("inventory", 600, 500), the text reads "inventory
// count 600 exceeds the limit of 500".
PeerError PeerError::count_limit(std::string_view field, std::uint64_t actual, std::uint64_t max) {
  return {K::CountLimit,
          {text_field("field", std::string(field)), count_field("actual", actual), count_field("max", max)},
          SourceRule::None};
}

PeerError PeerError::duplicate_identifier(std::string_view field) {
  return {K::DuplicateIdentifier, {text_field("0", std::string(field))}, SourceRule::None};
}

PeerError PeerError::unexpected_sequence(std::uint64_t expected, std::uint64_t actual) {
  return {K::UnexpectedSequence, {count_field("expected", expected), count_field("actual", actual)}, SourceRule::None};
}

PeerError PeerError::with_address(Kind kind, const SocketAddress& address) {
  // Only these four kinds have a `{0}` address slot. Any other kind is a programming error and
  // stops the process instead of returning a malformed error.
  if (kind != K::NonPrivateAddress && kind != K::UnsafeAddress && kind != K::ConfiguredSelfAddress &&
      kind != K::DuplicatePeer)
    fatal(fmt::format("PeerError::{} carries no socket address", row_of(kind).name));
  return {kind, {address_field(address)}, SourceRule::None};
}

PeerError PeerError::too_many_peers(std::uint64_t actual, std::uint64_t max) {
  return {K::TooManyPeers, {count_field("actual", actual), count_field("max", max)}, SourceRule::None};
}

// The field is built from `error` on its own line before `error` is moved into `share_error`, so
// the field never reads a moved-from value. `SourceRule::Held` tells the base class how to treat
// the shared error.
PeerError PeerError::io(IoError error) {
  std::vector<Field> fields{error_field("0", error)};
  return {K::Io, std::move(fields), SourceRule::Held, share_error(std::move(error))};
}

PeerError PeerError::invalid_mining_template(std::string_view reason) {
  return {K::InvalidMiningTemplate, {text_field("0", std::string(reason))}, SourceRule::None};
}

PeerError PeerError::invalid_mining_output_lock_tag(std::uint8_t tag) {
  return {K::InvalidMiningOutputLockTag, {count_field("0", tag)}, SourceRule::None};
}

// Like `io`, the field is taken before the move. This variant passes `SourceRule::HeldSource`
// instead of `Held`, and its empty template lets the field carry the whole message.
PeerError PeerError::consensus_wire(consensus::WireError error) {
  std::vector<Field> fields{error_field("0", error)};
  return {K::ConsensusWire, std::move(fields), SourceRule::HeldSource, share_error(std::move(error))};
}

}  // namespace vask::node
