/*
 * Builds NodeError values from a fixed table holding one row per error kind: the variant name, a
 * message template with named or positional placeholders, and the shape of payload that kind
 * carries. Factory methods build the named fields a template needs and hand them, with a source
 * rule and any held or own error, to the FieldError base. Factories that accept a kind first
 * compare the row's shape and call fatal on a mismatch, so no message is ever formed with missing
 * fields. Wrapped kinds carry another layer's error as their single field and as the held error.
 */
#include "node/node_error.h"

#include <array>

#include <fmt/format.h>

#include "common/hex.h"

namespace vask::node {
namespace {

// The payload shape of a kind; shaped factories compare it with the row before building, and it
// chooses between the two identifier renderings and the two outpoint renderings.
enum class Shape : std::uint8_t {
  None,
  Text,
  Numbers,
  ListId,  // identifier shown as its byte list
  HexId,   // identifier shown as hexadecimal
  OutPointHex,
  OutPointDebug,
  Path,
  Io,
  Socket,
  Exchange,
  Checkpoint,
  RpcIo,
  Worker,
  Wrapped,
};

// The template's placeholders must match the field names that the factory for this shape produces,
// such as "0" for a single positional value.
struct Row {
  VariantRow text;
  Shape shape;
  // For Shape::Numbers: the field names in declaration order ("0" for one unnamed number).
  std::array<std::string_view, 2> numbers{};
};

using K = NodeErrorKind;

// Indexed by the numeric value of NodeErrorKind, so rows must follow the enum's declaration order
// with one per kind; a row out of place gives a kind another kind's name, message and shape. For
// Numbers rows the names set the argument order of with_numbers: MempoolFeeTooLow lists required
// then actual, so callers pass the required fee first although the message prints the actual fee
// first.
constexpr std::array<Row, kNodeErrorVariants> kRows{{
    {{"DataDirLocked", "data directory {0:?} is locked by another running node"}, Shape::Path},
    {{"Io", "{operation} failed for {path:?}: {source}"}, Shape::Io},
    {{"InvalidMetadata", "network metadata is corrupt or unsupported"}, Shape::None},
    {{"ProductionV3Unavailable",
      "the compiled ProductionV3 network requires the production V3 proof verifier; the tiny Devnet V2 relation is "
      "never used as a fallback"},
     Shape::None},
    {{"ProductionV3ArtifactsMissing",
      "the compiled ProductionV3 network verification requires an explicit release-pinned production V3 Record V2 "
      "path"},
     Shape::None},
    {{"ProductionV3ArtifactsUnexpected",
      "production V3 artifacts were supplied for a network that selects the V2 reference proof"},
     Shape::None},
    {{"ProductionV3ArtifactPinsMissing",
      "the compiled production V3 bank, manifest, and Record V2 identity pins are absent"},
     Shape::None},
    {{"ProductionV3ActivationEvidence", "compiled production V3 activation evidence is invalid: {0}"}, Shape::Text},
    {{"ProductionV3ArtifactIdentityMismatch",
      "the authenticated production V3 {0} does not match its compiled identity pin"},
     Shape::Text},
    {{"ProductionV3MiningConfiguration",
      "production V3 mining requires absolute, pairwise-distinct artifact paths, an existing absolute scratch "
      "directory, and max rows between 1 and 131072"},
     Shape::None},
    {{"ProductionV3MiningStatePoisoned", "production V3 retained mining-bank state is poisoned"}, Shape::None},
    {{"ProductionV4Unavailable", "the compiled ProductionV4 network requires its in-process verifier authority"},
     Shape::None},
    {{"MainnetLaunchRequired",
      "mainnet awaits its verified launch beacon: October 3, 2026 at 17:00 UTC (noon US Central)"},
     Shape::None},
    {{"MainnetLaunchEvidence", "mainnet launch evidence is invalid: {0}"}, Shape::Text},
    {{"ProductionV4ArtifactsMissing",
      "ProductionV4 runtime files are missing: production-v4/MODEL-V2.bank and "
      "production-v4/BRIGHTWEAVE-V4-FIXED-ARTIFACT-RECORD-V1.json"},
     Shape::None},
    {{"ProductionV4ArtifactsUnexpected", "ProductionV4 verifier artifacts were supplied for another proof profile"},
     Shape::None},
    {{"ProductionV4ArtifactPinsMissing", "the compiled ProductionV4 artifact identity pins are absent or invalid"},
     Shape::None},
    {{"ProductionV4ActivationEvidence", "compiled ProductionV4 activation evidence is invalid: {0}"}, Shape::Text},
    {{"ProductionV4ArtifactIdentityMismatch",
      "the authenticated ProductionV4 {0} does not match its compiled identity pin"},
     Shape::Text},
    {{"ProductionV4WorkBankMemory",
      "the ProductionV4 model bank needs {bytes} bytes of memory to be held resident; free memory or start with "
      "`--work-bank streamed`"},
     Shape::Numbers,
     {"bytes"}},
    {{"ProductionV4QualificationInvariant", "offline DUZiz-1 ProductionV4 qualification invariant failed: {0}"},
     Shape::Text},
    {{"MissingMetadata", "network metadata is missing while a nonempty block log already exists"}, Shape::None},
    {{"FingerprintMismatch", "data directory belongs to a different immutable network fingerprint"}, Shape::None},
    {{"InvalidWalletKey", "wallet key is missing, corrupt, or unsupported"}, Shape::None},
    {{"WalletLocked", "encrypted wallet key requires a valid passphrase"}, Shape::None},
    {{"WalletKeyEncryptionRequired", "DUZiz requires an encrypted live wallet key"}, Shape::None},
    {{"CorruptLog", "block log is corrupt: {0}"}, Shape::Text},
    {{"ProductionLegacyBlockLog",
      "production V3 refuses legacy V1 block-log record {0}; migrate the log to authenticated V2 before activation"},
     Shape::Numbers,
     {"0"}},
    {{"LegacyReplayResourceLimit",
      "legacy V1 startup reconstruction at record {record_index} exceeds its temporary {maximum}-byte migration "
      "budget"},
     Shape::Numbers,
     {"record_index", "maximum"}},
    {{"InvalidSystemTime", "system clock is before the Unix epoch"}, Shape::None},
    {{"TemplateTimeUnavailable", "no currently valid template timestamp exists; wait for wall clock time to catch up"},
     Shape::None},
    {{"InvalidMinerDestination",
      "miner destination must be a checksummed address (vask1..., tvask1... on test networks) or a 64-character hex "
      "Schnorr public key"},
     Shape::None},
    {{"InvalidExplorerAddress",
      "explorer address must be a checksummed address (vask1..., tvask1... on test networks) or a 64-character "
      "hexadecimal key destination"},
     Shape::None},
    {{"InvalidExplorerCursor", "explorer cursor is invalid for this address"}, Shape::None},
    {{"StaleExplorerCursor", "the chain tip changed; restart address pagination from the first page"}, Shape::None},
    {{"InvalidMiningSearchAttempts", "mining search attempts must be between 1 and 1000000"}, Shape::None},
    {{"InvalidMiningShareTarget", "mining share target must be easier than or equal to the immutable block target"},
     Shape::None},
    {{"NonLoopbackRpc", "RPC bind address must be loopback, received {0}"}, Shape::Socket},
    {{"ExchangeRpcAlreadyActive", "an exchange RPC listener is already active for this node"}, Shape::None},
    {{"InvalidExchangeRpcAuthFile", "exchange RPC authentication file is invalid: {0}"}, Shape::Text},
    {{"InsecureExchangeRpcAuthFilePermissions",
      "exchange RPC authentication file permissions must be 0600 or stricter"},
     Shape::None},
    {{"ExchangeDepositIndex", "exchange deposit index startup failed ({code}): {message}"}, Shape::Exchange},
    {{"ExchangeWithdrawalJournal", "exchange withdrawal journal startup failed ({code}): {message}"}, Shape::Exchange},
    {{"ExchangeCustodyV3WalletExclusive",
      "native wallet mutation is disabled while exchange custody v3 exclusively owns the wallet"},
     Shape::None},
    {{"StorageFaulted",
      "block storage is faulted after an append or sync failure; restart only after inspecting the log"},
     Shape::None},
    {{"DuplicateBlock", "block is already indexed: {0:?}"}, Shape::ListId},
    {{"UnknownParent", "block parent is not indexed: {0:?}"}, Shape::ListId},
    {{"BlockProofPruned", "block {0} was pruned; this node no longer stores its proof"}, Shape::HexId},
    {{"BelowPrunePoint",
      "block builds on {0} below this node's prune point; a pruned node cannot follow a reorganization that deep"},
     Shape::HexId},
    {{"InvalidPruneSetting", "invalid prune setting: {0}"}, Shape::Text},
    {{"StaleBlockAdmission", "block admission snapshot became stale while proof verification was in progress"},
     Shape::None},
    {{"CachedInvalidBlock", "block was already rejected by deterministic consensus validation: {0:?}"}, Shape::ListId},
    {{"WorkRecomputationMismatch", "block {0} does not match its independently re-executed work"}, Shape::HexId},
    {{"WorkMismatchUnconfirmed",
      "block {0} does not match the work this node re-executed; no second engine has checked it"},
     Shape::HexId},
    {{"WorkCheckpointConflict",
      "block {block_id} at height {height} is not on the chain pinned by the release checkpoint at height "
      "{checkpoint_height}"},
     Shape::Checkpoint},
    {{"InvalidAncestor", "block builds on {0}, whose work does not match"}, Shape::HexId},
    {{"WorkCheckUnavailable", "block work cannot be checked right now; retry later"}, Shape::None},
    {{"WorkCheckWithdrawn", "block was withdrawn by its sender while its work was being checked"}, Shape::None},
    {{"WorkCheckPending", "block waits until earlier blocks of its branch are checked; retry later"}, Shape::None},
    {{"WorkCheckDeferred",
      "this node recently refused several blocks from this peer on one engine's check; its other blocks wait, retry "
      "later"},
     Shape::None},
    {{"WorkCheckRequired", "block above the release checkpoint has no work verdict yet; retry later"}, Shape::None},
    {{"WorkRuleHalted", "block admission is halted until an operator reviews this node's work checks"}, Shape::None},
    {{"WorkRuleResyncRequired",
      "stored block {0} cannot be removed in place because it is pruned; resync this node from an empty data "
      "directory"},
     Shape::HexId},
    {{"ForkReconstructionDeferred", "fork state reconstruction exceeded its bounded work slice; retry the candidate"},
     Shape::None},
    {{"DuplicateMempoolTransaction", "transaction is already in the mempool: {0:?}"}, Shape::ListId},
    {{"MempoolInputConflict", "transaction input {txid}:{index} conflicts with the first mempool spend"},
     Shape::OutPointHex},
    {{"MempoolUnconfirmedInput", "transaction input {txid}:{index} is not an unspent output on the active chain"},
     Shape::OutPointHex},
    {{"ExchangeWithdrawalInputReserved", "transaction input is reserved by the exchange withdrawal journal: {0:?}"},
     Shape::OutPointDebug},
    {{"ExchangeWithdrawalReservationMismatch",
      "exchange withdrawal transaction does not match its input reservation: {0:?}"},
     Shape::OutPointDebug},
    {{"MempoolTransactionLimit", "mempool transaction count would exceed 1024"}, Shape::None},
    {{"MempoolByteLimit", "mempool bytes would exceed 524288"}, Shape::None},
    {{"MempoolCloseLimit", "mempool channel closes would exceed 128 or 98304 bytes"}, Shape::None},
    {{"MempoolFeeTooLow", "transaction burns a fee of {actual}, below the relay minimum of {required}"},
     Shape::Numbers,
     {"required", "actual"}},
    {{"InvalidWalletRecipient",
      "wallet recipient must be a checksummed address (vask1..., tvask1... on test networks) or a 64-character hex "
      "Schnorr public key"},
     Shape::None},
    {{"InvalidWalletAmount", "wallet amount must be an unsigned decimal VASK value with at most 8 decimal places"},
     Shape::None},
    {{"WalletAmountOverflow", "wallet amount arithmetic overflow"}, Shape::None},
    {{"WalletZeroAmount", "wallet send amount must be nonzero"}, Shape::None},
    {{"InvalidWalletPaymentPlan", "wallet payment plan is invalid: {0}"}, Shape::Text},
    {{"WalletFundsImmature", "wallet funds are immature: {immature} atoms immature, {required} atoms required"},
     Shape::Numbers,
     {"immature", "required"}},
    {{"WalletFundsVerifying",
      "wallet funds are still being verified: {verifying} atoms are in blocks this node has not finished checking "
      "yet, {required} atoms required"},
     Shape::Numbers,
     {"verifying", "required"}},
    {{"WalletInsufficientFunds",
      "wallet has insufficient funds: {available} atoms available, {required} atoms required"},
     Shape::Numbers,
     {"available", "required"}},
    {{"WalletInputLimit",
      "wallet send would require more than 128 inputs: {selected} atoms selected, {required} atoms required"},
     Shape::Numbers,
     {"selected", "required"}},
    {{"InvalidConsolidationMaxInputs", "wallet consolidation max_inputs must be between 2 and 128"}, Shape::None},
    {{"WalletNotEnoughUtxos", "wallet consolidation requires at least two mature unreserved outputs, found {0}"},
     Shape::Numbers,
     {"0"}},
    {{"WalletConsolidationFee", "wallet consolidation fee must be less than its {input} atom input total"},
     Shape::Numbers,
     {"input"}},
    {{"InvalidRpcRequest", "RPC request is invalid: {0}"}, Shape::Text},
    {{"RpcIo", "RPC I/O failed: {0}"}, Shape::RpcIo},
    {{"SharedNodePoisoned", "shared node mutex is poisoned"}, Shape::None},
    {{"ProofVerificationQueueFull", "proof verification queue is full"}, Shape::None},
    {{"ProofVerificationQueueTimeout", "timed out waiting for proof verification capacity"}, Shape::None},
    {{"ProofVerificationQueuePoisoned", "proof verification queue state is poisoned"}, Shape::None},
    {{"ProofVerifierShuttingDown", "proof verifier is shutting down"}, Shape::None},
    {{"ProofVerifierPanicked", "proof verifier panicked; the candidate was rejected"}, Shape::None},
    {{"ProofVerifierProfileMismatch", "external proof-verifier profile does not match the node consensus profile"},
     Shape::None},
    {{"ProofVerifierWorker", "external proof verifier failed: {0}"}, Shape::Worker},
    {{"Json", ""}, Shape::Wrapped},
    {{"Network", ""}, Shape::Wrapped},
    {{"Chain", ""}, Shape::Wrapped},
    {{"Wire", ""}, Shape::Wrapped},
    {{"Pow", ""}, Shape::Wrapped},
    {{"Economics", ""}, Shape::Wrapped},
}};

// Looks up by the kind's numeric value in the table of kNodeErrorVariants rows.
const Row& row_of(K kind) { return kRows[static_cast<std::size_t>(kind)]; }

// Building, say, MempoolFeeTooLow through with_text would leave its {required} and {actual}
// placeholders without fields, so a mismatch calls fatal naming the variant instead.
void expect_shape(K kind, Shape shape) {
  if (row_of(kind).shape != shape)
    fatal(fmt::format("NodeError::{} built with the wrong payload", row_of(kind).text.name));
}

// Renders the outpoint in a struct-like debug form with the txid shown through debug_bytes; both
// text parts of the single field "0" get the same string.
Field outpoint_debug_field(const consensus::OutPoint& o) {
  std::string debug = fmt::format("OutPoint {{ txid: {}, index: {} }}", debug_bytes(o.txid), o.index);
  return {"0", debug, debug};
}

}  // namespace

// Every constructor ends here: the row's text goes to FieldError together with the fields, the
// source rule and the held and own errors, and the kind is kept alongside.
NodeError::NodeError(Kind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held, ErrorPtr own)
    : FieldError(row_of(kind).text, std::move(fields), rule, std::move(held), std::move(own)), kind_(kind) {}

// Only payload-free kinds may be built from the kind alone; the shape is checked once the
// field-less object exists.
NodeError::NodeError(Kind kind) : NodeError(kind, {}, SourceRule::None) { expect_shape(kind, Shape::None); }

// The row's name alone, without its message.
std::string_view NodeError::variant_name(Kind kind) { return row_of(kind).text.name; }

// The text becomes field "0", which fills the {0} placeholder of Text rows.
NodeError NodeError::with_text(Kind kind, std::string text) {
  expect_shape(kind, Shape::Text);
  return {kind, {text_field("0", std::move(text))}, SourceRule::None};
}

NodeError NodeError::with_numbers(Kind kind, std::initializer_list<std::uint64_t> numbers) {
  expect_shape(kind, Shape::Numbers);
  const auto& names = row_of(kind).numbers;
  // A second name means two numbers: WalletFundsImmature takes two, ProductionLegacyBlockLog one.
  std::size_t wanted = names[1].empty() ? 1 : 2;
  // A wrong count calls fatal rather than leaving a placeholder empty or dropping a number.
  if (numbers.size() != wanted) fatal(fmt::format("NodeError::{} takes {} numbers", row_of(kind).text.name, wanted));
  std::vector<Field> fields;
  std::size_t i = 0;
  // Numbers pair with names by position: with_numbers(WalletInsufficientFunds, {5, 9}) gives
  // available 5 and required 9.
  for (std::uint64_t n : numbers) fields.push_back(count_field(names[i++], n));
  return {kind, std::move(fields), SourceRule::None};
}

NodeError NodeError::with_identifier(Kind kind, const Hash32& id) {
  Shape shape = row_of(kind).shape;
  // The row decides the rendering: HexId kinds get a hexadecimal field, while ListId kinds get the
  // byte-list form their {0:?} template shows; any other shape calls fatal.
  if (shape == Shape::HexId) return {kind, {hex_id_field("0", id)}, SourceRule::None};
  expect_shape(kind, Shape::ListId);
  return {kind, {list_id_field("0", id)}, SourceRule::None};
}

NodeError NodeError::with_outpoint(Kind kind, const consensus::OutPoint& outpoint) {
  // OutPointHex kinds get separate txid and index fields for their {txid}:{index} template;
  // OutPointDebug kinds get one debug string for {0:?}; any other shape calls fatal.
  if (row_of(kind).shape == Shape::OutPointHex)
    return {kind, {hex_id_field("txid", outpoint.txid), count_field("index", outpoint.index)}, SourceRule::None};
  expect_shape(kind, Shape::OutPointDebug);
  return {kind, {outpoint_debug_field(outpoint)}, SourceRule::None};
}

// Fixed-kind factories skip expect_shape because their kind, and so their shape, never varies.
NodeError NodeError::data_dir_locked(std::string path) {
  return {Kind::DataDirLocked, {path_field("0", std::move(path))}, SourceRule::None};
}

NodeError NodeError::io(std::string_view operation, std::string path, IoError source) {
  std::vector<Field> fields{text_field("operation", std::string(operation)), path_field("path", std::move(path)),
                            error_field("source", source)};
  // The IO error is both shown as {source} and passed as the own error under SourceRule::Own.
  return {Kind::Io, std::move(fields), SourceRule::Own, nullptr, share_error(source)};
}

NodeError NodeError::non_loopback_rpc(std::string socket_address) {
  std::string shown = socket_address;
  // The address fills both text parts of the field unchanged.
  return {Kind::NonLoopbackRpc, {Field{"0", shown, std::move(socket_address)}}, SourceRule::None};
}

NodeError NodeError::exchange(Kind kind, std::string_view code, bool retryable, std::string message) {
  expect_shape(kind, Shape::Exchange);
  // retryable is stored as the text true or false; the Exchange templates show only code and
  // message, so the flag travels with the fields but does not appear in the message.
  std::string flag = retryable ? "true" : "false";
  return {kind,
          {text_field("code", std::string(code)), Field{"retryable", flag, flag},
           text_field("message", std::move(message))},
          SourceRule::None};
}

NodeError NodeError::work_checkpoint_conflict(const Hash32& block_id, std::uint64_t height,
                                              std::uint64_t checkpoint_height) {
  // The block id in hex and the two heights as counts, named to match the placeholders of the
  // Checkpoint template.
  return {Kind::WorkCheckpointConflict,
          {hex_id_field("block_id", block_id), count_field("height", height),
           count_field("checkpoint_height", checkpoint_height)},
          SourceRule::None};
}

NodeError NodeError::rpc_io(IoError source) {
  // As with io, the IO error is both the shown field and the own error under SourceRule::Own.
  return {Kind::RpcIo, {error_field("0", source)}, SourceRule::Own, nullptr, share_error(source)};
}

NodeError NodeError::proof_verifier_worker(proof_worker::verifier::VerifierWorkerError error) {
  std::vector<Field> fields{error_field("0", error)};
  // The worker error is shown as field "0" and kept as the held error under SourceRule::Held,
  // whereas io and rpc_io keep theirs as the own error.
  return {Kind::ProofVerifierWorker, std::move(fields), SourceRule::Held, share_error(std::move(error))};
}

// Each wrapper converts another layer's error to a shared pointer and builds it through wrap.
NodeError NodeError::json(json::JsonError error) { return wrap(Kind::Json, share_error(std::move(error))); }
NodeError NodeError::network(consensus::NetworkError error) {
  return wrap(Kind::Network, share_error(std::move(error)));
}
NodeError NodeError::chain(consensus::ChainError error) { return wrap(Kind::Chain, share_error(std::move(error))); }
NodeError NodeError::wire(consensus::WireError error) { return wrap(Kind::Wire, share_error(std::move(error))); }
NodeError NodeError::pow(consensus::PowError error) { return wrap(Kind::Pow, share_error(std::move(error))); }
NodeError NodeError::economics(consensus::EconomicsError error) {
  return wrap(Kind::Economics, share_error(std::move(error)));
}

NodeError NodeError::wrap(Kind kind, ErrorPtr inner) {
  // Wire and Economics end the chain; the other wrappers pass on the wrapped error's own cause.
  SourceRule rule = (kind == K::Wire || kind == K::Economics) ? SourceRule::None : SourceRule::HeldSource;
  // Wrapped rows have an empty template; the inner error is carried as field "0" and, below, as
  // the held error.
  std::vector<Field> fields{error_field("0", *inner)};
  return {kind, std::move(fields), rule, std::move(inner)};
}

}  // namespace vask::node
