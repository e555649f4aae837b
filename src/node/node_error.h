// NodeError: the node library's error catalogue, the common currency of failure of the launch
// gate, the network-parameter helpers, the payout address codec and the peer and pool clients.
//
// Every variant has one fixed message. The six wrapping variants (Json, Network, Chain, Wire,
// Pow, Economics) show the wrapped error's message unchanged; Json, Network, Chain and Pow pass
// on the wrapped error's own cause, Wire and Economics have none. ProofVerifierWorker's cause is
// the VerifierWorkerError itself; Io and RpcIo expose their operating-system error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/json.h"
#include "consensus/chain_errors.h"
#include "consensus/economics.h"
#include "consensus/network_params.h"
#include "consensus/pow_params.h"
#include "consensus/transaction.h"
#include "consensus/wire.h"
#include "common/error_fields.h"
#include "common/io_error.h"
#include "node/proof_worker_errors.h"

namespace vask::node {

// The variants in declaration order.
enum class NodeErrorKind : std::uint8_t {
  // Data directory, metadata, artifacts and launch
  DataDirLocked,
  Io,
  InvalidMetadata,
  ProductionV3Unavailable,
  ProductionV3ArtifactsMissing,
  ProductionV3ArtifactsUnexpected,
  ProductionV3ArtifactPinsMissing,
  ProductionV3ActivationEvidence,
  ProductionV3ArtifactIdentityMismatch,
  ProductionV3MiningConfiguration,
  ProductionV3MiningStatePoisoned,
  ProductionV4Unavailable,
  MainnetLaunchRequired,
  MainnetLaunchEvidence,
  ProductionV4ArtifactsMissing,
  ProductionV4ArtifactsUnexpected,
  ProductionV4ArtifactPinsMissing,
  ProductionV4ActivationEvidence,
  ProductionV4ArtifactIdentityMismatch,
  ProductionV4WorkBankMemory,
  ProductionV4QualificationInvariant,
  MissingMetadata,
  FingerprintMismatch,
  // Wallet key and block log
  InvalidWalletKey,
  WalletLocked,
  WalletKeyEncryptionRequired,
  CorruptLog,
  ProductionLegacyBlockLog,
  LegacyReplayResourceLimit,
  // Time, mining inputs and explorer
  InvalidSystemTime,
  TemplateTimeUnavailable,
  InvalidMinerDestination,
  InvalidExplorerAddress,
  InvalidExplorerCursor,
  StaleExplorerCursor,
  InvalidMiningSearchAttempts,
  InvalidMiningShareTarget,
  // RPC and exchange custody
  NonLoopbackRpc,
  ExchangeRpcAlreadyActive,
  InvalidExchangeRpcAuthFile,
  InsecureExchangeRpcAuthFilePermissions,
  ExchangeDepositIndex,
  ExchangeWithdrawalJournal,
  ExchangeCustodyV3WalletExclusive,
  // Block storage, admission and work checks
  StorageFaulted,
  DuplicateBlock,
  UnknownParent,
  BlockProofPruned,
  BelowPrunePoint,
  InvalidPruneSetting,
  StaleBlockAdmission,
  CachedInvalidBlock,
  WorkRecomputationMismatch,
  WorkMismatchUnconfirmed,
  WorkCheckpointConflict,
  InvalidAncestor,
  WorkCheckUnavailable,
  WorkCheckWithdrawn,
  WorkCheckPending,
  WorkCheckDeferred,
  WorkCheckRequired,
  WorkRuleHalted,
  WorkRuleResyncRequired,
  ForkReconstructionDeferred,
  // Mempool
  DuplicateMempoolTransaction,
  MempoolInputConflict,
  MempoolUnconfirmedInput,
  ExchangeWithdrawalInputReserved,
  ExchangeWithdrawalReservationMismatch,
  MempoolTransactionLimit,
  MempoolByteLimit,
  MempoolCloseLimit,
  MempoolFeeTooLow,
  // Wallet operations
  InvalidWalletRecipient,
  InvalidWalletAmount,
  WalletAmountOverflow,
  WalletZeroAmount,
  InvalidWalletPaymentPlan,
  WalletFundsImmature,
  WalletFundsVerifying,
  WalletInsufficientFunds,
  WalletInputLimit,
  InvalidConsolidationMaxInputs,
  WalletNotEnoughUtxos,
  WalletConsolidationFee,
  // RPC requests and shared state
  InvalidRpcRequest,
  RpcIo,
  SharedNodePoisoned,
  // External proof verification
  ProofVerificationQueueFull,
  ProofVerificationQueueTimeout,
  ProofVerificationQueuePoisoned,
  ProofVerifierShuttingDown,
  ProofVerifierPanicked,
  ProofVerifierProfileMismatch,
  ProofVerifierWorker,
  // Wrapped errors
  Json,
  Network,
  Chain,
  Wire,
  Pow,
  Economics,
};

inline constexpr std::size_t kNodeErrorVariants = static_cast<std::size_t>(NodeErrorKind::Economics) + 1;

class NodeError final : public FieldError {
 public:
  using Kind = NodeErrorKind;

  // A variant without payload.
  explicit NodeError(Kind kind);
  // A variant carrying one text (fixed or owned): MainnetLaunchEvidence, CorruptLog, ...
  static NodeError with_text(Kind kind, std::string text);
  // A variant carrying counts or amounts, in declaration order (ProductionLegacyBlockLog,
  // ProductionV4WorkBankMemory, LegacyReplayResourceLimit, MempoolFeeTooLow, the wallet ones).
  static NodeError with_numbers(Kind kind, std::initializer_list<std::uint64_t> numbers);
  // A variant carrying one block or transaction identifier.
  static NodeError with_identifier(Kind kind, const Hash32& id);
  // One of the four mempool variants carrying an OutPoint.
  static NodeError with_outpoint(Kind kind, const consensus::OutPoint& outpoint);
  static NodeError data_dir_locked(std::string path);
  static NodeError io(std::string_view operation, std::string path, IoError source);
  static NodeError non_loopback_rpc(std::string socket_address);
  // ExchangeDepositIndex or ExchangeWithdrawalJournal.
  static NodeError exchange(Kind kind, std::string_view code, bool retryable, std::string message);
  static NodeError work_checkpoint_conflict(const Hash32& block_id, std::uint64_t height,
                                            std::uint64_t checkpoint_height);
  static NodeError rpc_io(IoError source);
  static NodeError proof_verifier_worker(proof_worker::verifier::VerifierWorkerError error);
  static NodeError json(json::JsonError error);
  static NodeError network(consensus::NetworkError error);
  static NodeError chain(consensus::ChainError error);
  static NodeError wire(consensus::WireError error);
  static NodeError pow(consensus::PowError error);
  static NodeError economics(consensus::EconomicsError error);

  // Shorthands for the launch gate's two most common errors.
  static NodeError launch_required() { return NodeError(Kind::MainnetLaunchRequired); }
  static NodeError launch_evidence(std::string_view what) {
    return with_text(Kind::MainnetLaunchEvidence, std::string(what));
  }

  Kind kind() const { return kind_; }
  // The variant's identifier ("MainnetLaunchRequired").
  static std::string_view variant_name(Kind kind);

 private:
  NodeError(Kind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held = nullptr, ErrorPtr own = nullptr);
  static NodeError wrap(Kind kind, ErrorPtr inner);
  Kind kind_;
};

}  // namespace vask::node
