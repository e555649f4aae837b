/*
 * Runs the miner's side of a pool connection over a TLS stream with a pinned certificate. connect
 * checks the configuration, then, within one handshake deadline, reads the pool's challenge,
 * answers with a ClientHello that may be signed for the payout key, and requires a HelloAck and a
 * valid first job. After that, receive rebuilds frames across calls from the partial header and
 * payload it keeps. submit_share_interruptible calls receive until a verdict arrives, and
 * initial_nonce_for_job derives a starting nonce from the job and the ack's session id.
 */
#include "node/pool_client.h"

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <cstring>

#include "common/blake3.h"
#include "common/sha256.h"
#include "consensus/network_params.h"
#include "node/network_params.h"

namespace vask::node {
namespace {

using Steady = std::chrono::steady_clock;

// These are BLAKE3 key-derivation contexts; changing either string changes every payout digest or
// starting nonce derived from it.
constexpr std::string_view kPayoutAuthContext = "VASK/POOL/PAYOUT-AUTH/V1";
constexpr std::string_view kNonceOriginContext = "VASK/DEVNET-POOL/NONCE-ORIGIN/V1";

// from_secret and sign copy the opaque keypair into and out of keypair_ with memcpy of sizeof
// keypair bytes; the assertion fails the build if the library's layout changes size.
static_assert(sizeof(secp256k1_keypair) == 96);

const secp256k1_context* signing_context() {
  static secp256k1_context* const context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return context;
}

// A 32-byte big-endian number below another.
bool below(const Hash32& a, const Hash32& b) { return std::memcmp(a.data(), b.data(), a.size()) < 0; }

// The three identity checks of a handshake message, in order.
template <class M>
PoolResult<void> check_identity(const M& message, const PoolClientConfig& config) {
  if (message.protocol_version != kPoolProtocolVersion) return Err{PoolError(PoolErrorKind::ProtocolMismatch)};
  if (message.network_id != config.network_id) return Err{PoolError(PoolErrorKind::NetworkMismatch)};
  if (message.consensus_fingerprint != config.consensus_fingerprint) {
    return Err{PoolError(PoolErrorKind::FingerprintMismatch)};
  }
  return ok_void;
}

// A handshake message of the expected kind; an "error" message is its code's error.
template <class M>
PoolResult<M> expect_message(PoolStream& stream, std::string_view unexpected) {
  ServerMessage message = VASK_TRY(read_frame(stream));
  // A pool error message becomes its code's error; any other message kind becomes invalid_message
  // carrying the caller's text.
  if (auto* wanted = std::get_if<M>(&message)) return std::move(*wanted);
  if (auto* error = std::get_if<ServerErrorMessage>(&message)) return Err{server_error(std::move(error->code))};
  return Err{PoolError::invalid_message(std::string(unexpected))};
}

}  // namespace

std::optional<PayoutSigningKey> PayoutSigningKey::from_secret(const Hash32& secret) {
  secp256k1_keypair keypair;
  // Returns nullopt when the secret is not a valid secp256k1 secret key, such as zero or a value
  // not below the curve order.
  if (secp256k1_keypair_create(signing_context(), &keypair, secret.data()) != 1) return std::nullopt;
  secp256k1_xonly_pubkey xonly;
  if (secp256k1_keypair_xonly_pub(signing_context(), &xonly, nullptr, &keypair) != 1) return std::nullopt;
  PayoutSigningKey key;
  std::memcpy(key.keypair_.data(), &keypair, sizeof keypair);
  if (secp256k1_xonly_pubkey_serialize(signing_context(), key.public_key_.data(), &xonly) != 1) return std::nullopt;
  return key;
}

std::array<std::uint8_t, 64> PayoutSigningKey::sign(const Hash32& message) const {
  secp256k1_keypair keypair;
  std::memcpy(&keypair, keypair_.data(), sizeof keypair);
  // With fixed zero auxiliary data, the BIP-340 signature depends only on the key and the message,
  // so signing the same digest twice gives the same bytes.
  const std::array<std::uint8_t, 32> zero_aux{};
  std::array<std::uint8_t, 64> signature{};
  if (secp256k1_schnorrsig_sign32(signing_context(), signature.data(), message.data(), &keypair, zero_aux.data()) !=
      1) {
    fatal("signature operation failed");
  }
  return signature;
}

PoolResult<PoolClientConfig> PoolClientConfig::compiled_network_address_only(const SocketAddress& pool_address,
                                                                             const Hash32& certificate_pin,
                                                                             std::string worker, const Hash32& payout,
                                                                             const NodePins& pins, const Clock& clock,
                                                                             const std::optional<std::string>& package_directory) {
  // The network id and fingerprint come from the locally compiled parameters, never from the pool,
  // so check_identity compares the pool's messages against them.
  const consensus::NetworkParams params =
      VASK_TRY_MAP(thin_miner_network_params(pins, clock, package_directory), PoolError::node);
  if (!consensus::is_valid_xonly_public_key(payout)) {
    return Err{PoolError::node(NodeError(NodeErrorKind::InvalidMinerDestination))};
  }
  auto fingerprint = params.fingerprint(*pins.consensus);
  if (!fingerprint.ok()) return Err{PoolError::node(NodeError::network(std::move(fingerprint).error()))};
  PoolClientConfig config;
  config.worker = std::move(worker);
  config.pool_address = pool_address;
  config.certificate_pin = certificate_pin;
  config.payout = payout;
  config.network_id = params.network_id;
  config.consensus_fingerprint = *fingerprint;
  return config;
}

// "rig-01" and "a.b_c" pass. An empty name fails, as do 33 characters, "rig 01" with its space,
// and any byte other than an ASCII letter, digit, '.', '_' or '-'.
bool valid_pool_worker_name(std::string_view worker) {
  if (worker.empty() || worker.size() > 32) return false;
  for (char c : worker) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Hash32 payout_auth_digest(const Hash32& network_id, const Hash32& consensus_fingerprint, const Hash32& challenge_nonce,
                          std::string_view worker, const Hash32& payout) {
  // Fields go in fixed order: the version as 2 little-endian bytes, network id, fingerprint,
  // challenge nonce, the worker length as 8 little-endian bytes, the worker bytes, then the
  // payout. The length prefix marks where the worker ends, so worker "rig1" hashes 04 00 00 00 00
  // 00 00 00 before its 4 bytes.
  Blake3 hasher = Blake3::derive_key(kPayoutAuthContext);
  std::uint8_t version[2];
  store_le<std::uint16_t>(version, kPoolProtocolVersion);
  std::uint8_t length[8];
  store_le<std::uint64_t>(length, worker.size());
  hasher.update(ByteSpan(version, 2))
      .update(network_id)
      .update(consensus_fingerprint)
      .update(challenge_nonce)
      .update(ByteSpan(length, 8))
      .update(as_bytes(worker))
      .update(payout);
  return hasher.finalize();
}

PoolResult<void> validate_pool_job(const PoolJob& job, const Hash32& network_id) {
  // below compares the values as big-endian numbers, so a share target numerically smaller than
  // the chain target (harder) is refused, while an equal one passes.
  if (job.challenge.network_id != network_id) return Err{PoolError(PoolErrorKind::NetworkMismatch)};
  if (below(job.share_target, job.challenge.target)) {
    return Err{PoolError::invalid_message("share target is harder than the immutable chain target")};
  }
  return ok_void;
}

bool is_pool_connect_stopped(const PoolError& error) {
  const IoError* io = error.io_error();
  return io != nullptr && io->is_stopped();
}

PoolResult<PoolClient> PoolClient::connect(PoolClientConfig config, const std::atomic<bool>* stop) {
  // Configuration checks run before any network I/O. A signing key whose x-only public key differs
  // from payout is refused rather than signing for another key.
  if (!valid_pool_worker_name(config.worker)) return Err{PoolError(PoolErrorKind::InvalidWorker)};
  if (!consensus::is_valid_xonly_public_key(config.payout)) {
    return Err{PoolError::node(NodeError(NodeErrorKind::InvalidMinerDestination))};
  }
  if (config.payout_signing_key && config.payout_signing_key->xonly_public_key() != config.payout) {
    return Err{PoolError(PoolErrorKind::PayoutAuthentication)};
  }

  // One deadline for the whole handshake, taken once: every wait below ends by it.
  const auto start = Steady::now();
  const auto deadline = start + config.times.handshake_total;
  if (stop != nullptr && stop->load()) {
    return Err{PoolError::io(IoError::stopped())};
  }
  // Connecting gets the earlier of its own limit and the handshake deadline, so it cannot outlast
  // the handshake as a whole.
  const auto connect_deadline = std::min(start + config.times.connect, deadline);
  TcpStream socket = VASK_TRY_MAP(connect_tcp(config.pool_address, connect_deadline, stop), PoolError::io);
  std::unique_ptr<TlsClientStream> stream =
      VASK_TRY(TlsClientStream::create(std::move(socket), config.certificate_pin));
  stream->set_read_timeout(config.times.handshake);
  stream->set_write_timeout(config.times.handshake);
  // Until lift_limit below, every read and write on the stream also ends at the handshake deadline
  // or when stop is raised.
  stream->limit(deadline, stop);
  VASK_TRY_MAP(stream->handshake(config.times.handshake), map_tls_io_error);

  const auto challenge =
      VASK_TRY(expect_message<AuthChallenge>(*stream, "expected pool payout authentication challenge"));
  VASK_TRY(check_identity(challenge, config));

  ClientHello hello;
  hello.network_id = config.network_id;
  hello.consensus_fingerprint = config.consensus_fingerprint;
  hello.worker = config.worker;
  hello.payout = config.payout;
  // The signature covers sha256 of the BLAKE3 digest, which ties it to this connection's challenge
  // nonce; without a signing key, payout_signature stays empty.
  if (config.payout_signing_key) {
    const Hash32 digest =
        payout_auth_digest(config.network_id, config.consensus_fingerprint, challenge.nonce, config.worker, config.payout);
    const auto signature = config.payout_signing_key->sign(sha256(digest));
    hello.payout_signature.assign(signature.begin(), signature.end());
  }
  VASK_TRY(write_frame(*stream, hello));

  // The pool must send an ack and then a job before connect returns, and the ack gets the same
  // identity checks as the challenge.
  const auto ack = VASK_TRY(expect_message<HelloAck>(*stream, "expected pool hello acknowledgement"));
  VASK_TRY(check_identity(ack, config));
  auto job = VASK_TRY(expect_message<JobMessage>(*stream, "expected initial pool job"));
  VASK_TRY(validate_pool_job(job.job, config.network_id));

  stream->lift_limit();
  stream->set_read_timeout(config.times.read);
  PoolClient client;
  client.stream_ = std::move(stream);
  client.session_id_ = ack.session_id;
  client.accounting_semantics_ = ack.accounting_semantics;
  client.persistence_ = ack.persistence;
  client.network_id_ = config.network_id;
  client.current_job_ = std::move(job.job);
  client.times_ = config.times;
  return client;
}

PoolResult<PoolClientEvent> PoolClient::receive() {
  // One read window for the whole call, however the bytes arrive: a pool that trickles a frame
  // gets the time-out between its pieces, and the caller its turn. Each read is repeated after a
  // signal; its other failures (the window's end included) leave what is held for the next call.
  const auto window_end = Steady::now() + times_.read;
  // filled is a member counter, so bytes that arrived before an earlier call's window ended are
  // kept. If 3 of n bytes arrived then, the next call reads the remaining n − 3 at offset 3.
  const auto fill = [&](std::uint8_t* at, std::size_t n, std::size_t& filled) -> PoolResult<void> {
    while (filled < n) {
      auto got = stream_->read_some_before(at + filled, n - filled, window_end);
      if (!got.ok()) {
        if (got.error().kind() == IoErrorKind::Interrupted) continue;
        return Err{PoolError::io(std::move(got).error())};
      }
      if (*got == 0) return Err{PoolError(PoolErrorKind::ConnectionClosed)};
      filled += *got;
    }
    return ok_void;
  };
  VASK_TRY(fill(header_, kPoolFrameHeaderBytes, header_fill_));
  // The header is parsed once per frame; when an earlier call has already sized payload_, the
  // length is not read again.
  if (!payload_) {
    auto length = frame_length(header_);
    if (!length.ok()) {
      header_fill_ = 0;  // nothing half-read is kept
      return Err{std::move(length).error()};
    }
    payload_.emplace(*length);
  }
  VASK_TRY(fill(payload_->data(), payload_->size(), payload_fill_));
  auto parsed = parse_server_message(json::as_text(*payload_));
  // Reassembly state is cleared before the parse result is checked, so a malformed payload is
  // dropped and the next call starts a fresh frame.
  header_fill_ = 0;
  payload_.reset();
  payload_fill_ = 0;
  if (!parsed.ok()) return Err{PoolError::json(std::move(parsed).error())};

  ServerMessage message = std::move(parsed).value();
  if (auto* job = std::get_if<JobMessage>(&message)) {
    VASK_TRY(validate_pool_job(job->job, network_id_));
    current_job_ = job->job;
    return PoolClientEvent{PoolJobEvent{std::move(job->job)}};
  }
  if (auto* result = std::get_if<ShareResultMessage>(&message)) return PoolClientEvent{std::move(result->result)};
  if (auto* error = std::get_if<ServerErrorMessage>(&message)) return Err{server_error(std::move(error->code))};
  return Err{PoolError::invalid_message("unexpected pool handshake message")};
}

PoolResult<std::optional<PoolShareResult>> PoolClient::submit_share_interruptible(const Hash32& job_id,
                                                                                  std::uint64_t nonce,
                                                                                  const std::atomic<bool>& stop) {
  VASK_TRY(write_frame(*stream_, SubmitShare{job_id, nonce}));
  const auto deadline = Steady::now() + times_.share_verdict;
  for (;;) {
    // A raised stop gives an empty optional, which is neither a verdict nor an error.
    if (stop.load()) return std::optional<PoolShareResult>{};
    if (Steady::now() >= deadline) {
      return Err{PoolError::io(IoError::fixed(IoErrorKind::TimedOut, "pool share response timed out"))};
    }
    auto event = receive();
    if (event.ok()) {
      if (auto* result = std::get_if<PoolShareResult>(&*event)) return std::optional<PoolShareResult>{*result};
      continue;  // a job, already current
    }
    const IoError* io = event.error().io_error();
    // A read window that ends without a frame only loops back to check stop and the deadline; any
    // partial frame stays for the next receive.
    if (io != nullptr && io->is_timeout()) continue;
    return Err{std::move(event).error()};
  }
}

PoolResult<void> PoolClient::report_work_progress(std::uint64_t completed_work, std::uint64_t search_micros) {
  return write_frame(*stream_, WorkProgress{completed_work, search_micros});
}

std::uint64_t PoolClient::initial_nonce_for_job(const PoolJob& job) const {
  std::uint8_t session[8];
  store_le<std::uint64_t>(session, session_id_);
  // Reads the first 8 digest bytes as little-endian. The start changes with both the job id and
  // the session id, so different sessions given the same job are unlikely to begin from the same
  // nonce.
  const Hash32 digest = Blake3::derive_key(kNonceOriginContext).update(job.job_id).update(ByteSpan(session, 8)).finalize();
  return load_le<std::uint64_t>(digest.data());
}

}  // namespace vask::node
