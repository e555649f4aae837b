/*
 * Builds PoolError values from one table indexed by kind, where each row holds the variant's name
 * and message template together with the Shape of fields that template expects. Every public
 * constructor ends in the private one, which takes the template from the row and attaches the
 * fields, the source rule and any held cause. The constructors that take the kind from their
 * caller check it against the row's shape and stop with fatal on a mismatch. io_error gets the
 * held IoError back from an Io error.
 */
#include "node/pool_error.h"

#include <array>

#include <fmt/format.h>

namespace vask::node {
namespace {

using K = PoolErrorKind;

// The payload a row's template is written for: None has no placeholder, Text and Held fill "{0}"
// with a text or a wrapped error, and Path, Address and LedgerSize belong to their own
// constructors.
enum class Shape : std::uint8_t { None, Text, Address, Path, LedgerSize, Held, Wrapped };

struct Row {
  VariantRow text;
  Shape shape;
};

// One row per PoolErrorKind, in declaration order, because row_of indexes it by the enum's value.
// More rows than kPoolErrorVariants will not compile, but fewer will, and the missing rows at the
// end stay empty. A new kind therefore needs its row at the same position. The doubled braces in
// InvalidWorker are the template's escape for a literal brace, so the message reads {1,32}.
constexpr std::array<Row, kPoolErrorVariants> kRows{{
    {{"ProductionV3Unsupported",
      "Production V3 pool shares are not implemented; the ProductionV3 pool service is disabled rather than "
      "accepting V2 shares"},
     Shape::None},
    {{"ProductionV4Unsupported",
      "Production V4 pool shares require a configured replay verifier; the ProductionV4 pool service is disabled "
      "rather than trusting miner claims"},
     Shape::None},
    {{"ProductionV4Replay", "Production V4 share replay failed: {0}"}, Shape::Text},
    {{"ProductionV4ChainProofMissing", "Production V4 replay returned a chain-winning share without its consensus proof"},
     Shape::None},
    {{"ProductionV4ProofMismatch", "Production V4 replay returned a proof whose work digest does not match its replay"},
     Shape::None},
    {{"ProductionV4UnexpectedChainProof",
      "Production V4 replay returned a consensus proof for a non-chain-winning share"},
     Shape::None},
    {{"PublicAddress", "pool address must be a numeric private or loopback address, received {0}"}, Shape::Address},
    {{"InvalidWorker", "pool worker name must match [A-Za-z0-9._-]{{1,32}}"}, Shape::None},
    {{"InvalidConnectionLimit", "pool connection limit must be between 1 and 4096"}, Shape::None},
    {{"InvalidSourceConnectionLimit", "pool per-source connection limit must be between 1 and 256"}, Shape::None},
    {{"InvalidShareVerificationLimit", "pool concurrent share-verification limit must be between 1 and 8"},
     Shape::None},
    {{"InvalidShareVerificationQueueLimit", "pool queued share-verification limit exceeds 64"}, Shape::None},
    {{"InvalidShareBatchSize", "pool share batch size must be between 1 and 64"}, Shape::None},
    {{"InvalidShareBatchWait", "pool share batch wait must be between 1 and 1000 ms"}, Shape::None},
    {{"ShareBatchingUnsupported", "pool share batching requires the ProductionV4 share verifier"}, Shape::None},
    {{"InvalidPayoutPolicy", "pool payout policy requires nonzero minimum and fee amounts"}, Shape::None},
    {{"PayoutLedgerRequired", "automatic pool payouts require a durable ledger directory"}, Shape::None},
    {{"InvalidOperatorFee", "pool operator fee must not exceed 10000 basis points"}, Shape::None},
    {{"InvalidPplnsWindow", "PPLNS window must be automatic or between 1 and 65536 shares"}, Shape::None},
    {{"InvalidBonusRate", "pool bonus rate must be between 1 and 10000 basis points"}, Shape::None},
    {{"InvalidBonusSponsor", "pool bonus sponsor must be a valid x-only key other than the pool wallet key"},
     Shape::None},
    {{"PplnsWork", "PPLNS work calculation failed: {0}"}, Shape::Text},
    {{"PayoutWalletMismatch", "pool settlement requires the block-reward destination to be this node's wallet"},
     Shape::None},
    {{"MessageCountLimit", "pool message count exceeds 1000000"}, Shape::None},
    {{"FrameLimit", "pool frame length must be between 1 and 16384 bytes"}, Shape::None},
    {{"InvalidMessage", "pool protocol message is not valid: {0}"}, Shape::Text},
    {{"ProtocolMismatch", "pool protocol version mismatch"}, Shape::None},
    {{"NetworkMismatch", "pool network identifier mismatch"}, Shape::None},
    {{"FingerprintMismatch", "pool consensus fingerprint mismatch"}, Shape::None},
    {{"PayoutAuthentication", "pool payout-key authentication failed"}, Shape::None},
    {{"CertificatePinMismatch", "pool certificate SHA-256 pin mismatch"}, Shape::None},
    {{"CertificatePathCollision", "pool certificate and private key paths must differ"}, Shape::None},
    {{"CertificateExists", "pool certificate output already exists: {0:?}"}, Shape::Path},
    {{"Tls", "pool TLS error: {0}"}, Shape::Text},
    {{"ConnectionClosed", "pool connection closed"}, Shape::None},
    {{"ThreadPanicked", "pool server thread panicked"}, Shape::None},
    {{"SharedStatePoisoned", "pool shared state is poisoned"}, Shape::None},
    {{"DeadlineOverflow", "pool deadline exceeds the platform monotonic clock range"}, Shape::None},
    {{"LedgerCapacity", "pool bounded session ledger has no inactive record available to prune"}, Shape::None},
    {{"InvalidLedgerSizeLimit", "pool ledger size limit must be between 1048576 and 1073741824 bytes"}, Shape::None},
    {{"LedgerSizeLimit",
      "pool ledger snapshot is {bytes} bytes, above the pool-ledger-max-bytes limit of {limit}; raise "
      "--pool-ledger-max-bytes"},
     Shape::LedgerSize},
    {{"LedgerCorrupt", "pool ledger storage is corrupt: {0}"}, Shape::Text},
    {{"LedgerInUse", "pool ledger is already in use; stop the pool before running offline payout controls"},
     Shape::None},
    {{"LedgerFaulted", "pool ledger write failed; restart only after recovering its payout guard and snapshot"},
     Shape::None},
    {{"Reconciliation", "pool payout reconciliation refused: {0}"}, Shape::Text},
    {{"Random", "operating-system random number generation failed: {0}"}, Shape::Text},
    {{"Io", "pool I/O failed: {0}"}, Shape::Held},
    {{"Json", "pool JSON failed: {0}"}, Shape::Held},
    {{"Node", ""}, Shape::Wrapped},
    {{"Pow", "pool proof evaluation failed: {0}"}, Shape::Held},
    {{"Certificate", "pool certificate generation failed: {0}"}, Shape::Held},
}};

// There is no bounds check, so kind must be one of the declared enumerators.
const Row& row_of(K kind) { return kRows[static_cast<std::size_t>(kind)]; }

// Guards the constructors whose kind comes from the caller: with_text(Kind::Io, "x"), for example,
// ends in fatal "PoolError::Io has other fields" instead of building a message with a placeholder
// no field fills.
void expect_shape(K kind, Shape shape) {
  if (row_of(kind).shape != shape) fatal(fmt::format("PoolError::{} has other fields", row_of(kind).text.name));
}

}  // namespace

// The fields must carry the names the row's template uses ("0", or "bytes" and "limit"), and rule
// says whether and how held is reported as the cause.
PoolError::PoolError(Kind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held)
    : FieldError(row_of(kind).text, std::move(fields), rule, std::move(held)), kind_(kind) {}

// Only payload-free rows pass, so PoolError(Kind::Tls) is fatal because Tls needs its text.
PoolError::PoolError(Kind kind) : PoolError(kind, {}, SourceRule::None) { expect_shape(kind, Shape::None); }

std::string_view PoolError::variant_name(Kind kind) { return row_of(kind).text.name; }

PoolError PoolError::with_text(Kind kind, std::string text) {
  expect_shape(kind, Shape::Text);
  return {kind, {text_field("0", std::move(text))}, SourceRule::None};
}

// Constructors with a fixed kind skip expect_shape, since the fields they build already match
// their row.
PoolError PoolError::public_address(const SocketAddress& address) {
  std::string text = address.to_string();
  return {K::PublicAddress, {Field{"0", text, text}}, SourceRule::None};
}

PoolError PoolError::certificate_exists(std::string path) {
  return {K::CertificateExists, {path_field("0", std::move(path))}, SourceRule::None};
}

// The two counts fill the named placeholders {bytes} and {limit} of the LedgerSizeLimit template.
PoolError PoolError::ledger_size_limit(std::uint64_t bytes, std::uint64_t limit) {
  return {K::LedgerSizeLimit, {count_field("bytes", bytes), count_field("limit", limit)}, SourceRule::None};
}

// The field is made in its own statement, before error is moved into the held pointer, so the
// message text is taken from an error that has not yet been moved from.
PoolError PoolError::io(IoError error) {
  std::vector<Field> fields{error_field("0", error)};
  return {K::Io, std::move(fields), SourceRule::Held, share_error(std::move(error))};
}

PoolError PoolError::json(json::JsonError error) {
  std::vector<Field> fields{error_field("0", error)};
  return {K::Json, std::move(fields), SourceRule::Held, share_error(std::move(error))};
}

// Only Node uses SourceRule::HeldSource instead of Held; its row pairs this with an empty template
// and the Wrapped shape.
PoolError PoolError::node(NodeError error) {
  std::vector<Field> fields{error_field("0", error)};
  return {K::Node, std::move(fields), SourceRule::HeldSource, share_error(std::move(error))};
}

PoolError PoolError::pow(consensus::PowError error) {
  std::vector<Field> fields{error_field("0", error)};
  return {K::Pow, std::move(fields), SourceRule::Held, share_error(std::move(error))};
}

// The pointer is already shared and is stored as it is; it must be non-null because both the field
// and the held cause dereference it.
PoolError PoolError::certificate(ErrorPtr error) {
  if (error == nullptr) fatal("PoolError::Certificate needs its error");
  std::vector<Field> fields{error_field("0", *error)};
  return {K::Certificate, std::move(fields), SourceRule::Held, std::move(error)};
}

// Returns null for every other kind, and the dynamic_cast also yields null if the held error is
// not an IoError.
const IoError* PoolError::io_error() const {
  if (kind_ != K::Io) return nullptr;
  return dynamic_cast<const IoError*>(held().get());
}

}  // namespace vask::node
