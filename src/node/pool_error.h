// PoolError: the errors of the pool client, its wire protocol, the replay worker it drives and
// the pool search. Io, Json, Pow and Certificate keep the wrapped error as their cause; Node
// shows the node error's message unchanged and passes on its cause. Many variants belong to a
// pool server's own configuration, ledger and payouts; they are kept so the vocabulary is whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error_fields.h"
#include "common/io_error.h"
#include "common/json.h"
#include "common/result.h"
#include "consensus/pow_params.h"
#include "node/node_error.h"
#include "node/peer_address.h"

namespace vask::node {

// The variants in declaration order.
enum class PoolErrorKind : std::uint8_t {
  ProductionV3Unsupported,
  ProductionV4Unsupported,
  ProductionV4Replay,
  ProductionV4ChainProofMissing,
  ProductionV4ProofMismatch,
  ProductionV4UnexpectedChainProof,
  PublicAddress,
  InvalidWorker,
  InvalidConnectionLimit,
  InvalidSourceConnectionLimit,
  InvalidShareVerificationLimit,
  InvalidShareVerificationQueueLimit,
  InvalidShareBatchSize,
  InvalidShareBatchWait,
  ShareBatchingUnsupported,
  InvalidPayoutPolicy,
  PayoutLedgerRequired,
  InvalidOperatorFee,
  InvalidPplnsWindow,
  InvalidBonusRate,
  InvalidBonusSponsor,
  PplnsWork,
  PayoutWalletMismatch,
  MessageCountLimit,
  FrameLimit,
  InvalidMessage,
  ProtocolMismatch,
  NetworkMismatch,
  FingerprintMismatch,
  PayoutAuthentication,
  CertificatePinMismatch,
  CertificatePathCollision,
  CertificateExists,
  Tls,
  ConnectionClosed,
  ThreadPanicked,
  SharedStatePoisoned,
  DeadlineOverflow,
  LedgerCapacity,
  InvalidLedgerSizeLimit,
  LedgerSizeLimit,
  LedgerCorrupt,
  LedgerInUse,
  LedgerFaulted,
  Reconciliation,
  Random,
  Io,
  Json,
  Node,
  Pow,
  Certificate,
};

inline constexpr std::size_t kPoolErrorVariants = static_cast<std::size_t>(PoolErrorKind::Certificate) + 1;

class PoolError final : public FieldError {
 public:
  using Kind = PoolErrorKind;

  // A variant without payload.
  explicit PoolError(Kind kind);
  // A variant carrying one text: ProductionV4Replay, PplnsWork, InvalidMessage, Tls,
  // LedgerCorrupt, Reconciliation, Random.
  static PoolError with_text(Kind kind, std::string text);
  static PoolError replay(std::string text) { return with_text(Kind::ProductionV4Replay, std::move(text)); }
  static PoolError invalid_message(std::string text) { return with_text(Kind::InvalidMessage, std::move(text)); }
  static PoolError tls(std::string text) { return with_text(Kind::Tls, std::move(text)); }
  static PoolError public_address(const SocketAddress& address);
  static PoolError certificate_exists(std::string path);
  static PoolError ledger_size_limit(std::uint64_t bytes, std::uint64_t limit);
  static PoolError io(IoError error);
  static PoolError json(json::JsonError error);
  static PoolError node(NodeError error);
  static PoolError pow(consensus::PowError error);
  // The pool server's certificate generation failed with `error`.
  static PoolError certificate(ErrorPtr error);

  Kind kind() const { return kind_; }
  static std::string_view variant_name(Kind kind);
  // The I/O error of Io, else null.
  const IoError* io_error() const;

 private:
  PoolError(Kind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held = nullptr);
  Kind kind_;
};

template <class T>
using PoolResult = Result<T, PoolError>;

}  // namespace vask::node
