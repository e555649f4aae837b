// The pool client: one authenticated session with a mining pool over pinned TLS 1.3 (see
// node/pool_tls.h). connect runs the handshake (challenge, hello with the optional payout
// authorization, acknowledgement, first job); then receive, submit_share_interruptible and
// report_work_progress serve the pool session from one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/bytes.h"
#include "common/clock.h"
#include "node/node_pins.h"
#include "node/peer_address.h"
#include "node/pool_error.h"
#include "node/pool_protocol.h"
#include "node/pool_tls.h"

namespace vask::node {

// The pool client's times; the defaults are the production values.
struct PoolClientTimes {
  std::chrono::milliseconds connect{5'000};    // TCP connect
  std::chrono::milliseconds handshake{5'000};  // each read or write wait until the first job; every write wait after
  // The whole of connect, from the TCP connect to the first job, whatever each wait is left: a
  // pool that trickles bytes cannot hold the miner longer.
  std::chrono::milliseconds handshake_total{15'000};
  std::chrono::milliseconds read{200};  // each receive call after the handshake
  std::chrono::milliseconds share_verdict{300'000};
};

// A BIP-340 secp256k1 signing key for the payout authorization.
class PayoutSigningKey {
 public:
  // The key of a 32-byte secret; nullopt when the secret is not a valid key.
  static std::optional<PayoutSigningKey> from_secret(const Hash32& secret);
  const Hash32& xonly_public_key() const { return public_key_; }
  // The BIP-340 signature of a 32-byte message with 32 zero bytes of auxiliary randomness.
  // A failure of the library here is a broken invariant (fatal "signature operation failed").
  std::array<std::uint8_t, 64> sign(const Hash32& message) const;

 private:
  std::array<std::uint8_t, 96> keypair_{};  // secp256k1_keypair, opaque
  Hash32 public_key_{};
};

struct PoolClientConfig {
  std::string worker;
  SocketAddress pool_address;
  Hash32 certificate_pin{};  // SHA-256 of the DER bytes of the pool's end-entity certificate
  Hash32 payout{};           // x-only public key receiving the payouts
  std::shared_ptr<const PayoutSigningKey> payout_signing_key;  // absent in every configuration built here
  Hash32 network_id{};
  Hash32 consensus_fingerprint{};
  PoolClientTimes times;

  // For the compiled network (its authenticated parameters and their fingerprint), without a
  // signing key. The worker name is checked by connect, not here.
  static PoolResult<PoolClientConfig> compiled_network_address_only(const SocketAddress& pool_address,
                                                                    const Hash32& certificate_pin, std::string worker,
                                                                    const Hash32& payout, const NodePins& pins = {},
                                                                    const Clock& clock = system_clock(),
                                                                    const std::optional<std::string>& package_directory =
                                                                        std::nullopt);
};

struct PoolJobEvent {
  PoolJob job;  // already the current job
};
using PoolClientEvent = std::variant<PoolJobEvent, PoolShareResult>;

class PoolClient {
 public:
  // The whole handshake within the handshake_total time (running out of it, or of one wait, is
  // Io of the timed-out kind); the result has its first job as current_job. With a stop flag,
  // the flag is read at least every 100 ms while connect waits, and a stop ends the attempt with
  // an error for which is_pool_connect_stopped holds.
  static PoolResult<PoolClient> connect(PoolClientConfig config, const std::atomic<bool>* stop = nullptr);

  // The next event. The call waits at most the read time-out in all, however the bytes arrive;
  // running out of it ends the call as Io of the would-block kind, with every byte already
  // received kept for the next call.
  PoolResult<PoolClientEvent> receive();
  // Sends the share and waits for a verdict (jobs arriving meanwhile become current); nothing
  // when the stop flag is seen, which happens only after the share has been sent.
  PoolResult<std::optional<PoolShareResult>> submit_share_interruptible(const Hash32& job_id, std::uint64_t nonce,
                                                                        const std::atomic<bool>& stop);
  PoolResult<void> report_work_progress(std::uint64_t completed_work, std::uint64_t search_micros);
  // The first nonce to search for a job in this session.
  std::uint64_t initial_nonce_for_job(const PoolJob& job) const;

  const PoolJob& current_job() const { return current_job_; }
  std::uint64_t session_id() const { return session_id_; }
  const std::string& accounting_semantics() const { return accounting_semantics_; }
  const std::string& persistence() const { return persistence_; }

 private:
  PoolClient() = default;

  std::unique_ptr<TlsClientStream> stream_;
  std::uint8_t header_[kPoolFrameHeaderBytes] = {};
  std::size_t header_fill_ = 0;
  std::optional<Bytes> payload_;
  std::size_t payload_fill_ = 0;
  std::uint64_t session_id_ = 0;
  std::string accounting_semantics_;
  std::string persistence_;
  Hash32 network_id_{};
  PoolJob current_job_;
  PoolClientTimes times_;
};

// BLAKE3 derive-key "VASK/POOL/PAYOUT-AUTH/V1" over the protocol version (u16 LE), the network
// identifier, the fingerprint, the challenge nonce, the worker's length (u64 LE) and bytes, and
// the payout key. The authorization signs SHA-256 of this digest.
Hash32 payout_auth_digest(const Hash32& network_id, const Hash32& consensus_fingerprint, const Hash32& challenge_nonce,
                          std::string_view worker, const Hash32& payout);
// The job's network must be ours (NetworkMismatch) and its share target no harder than the
// chain target (InvalidMessage).
PoolResult<void> validate_pool_job(const PoolJob& job, const Hash32& network_id);
// 1 to 32 bytes of [A-Za-z0-9._-].
bool valid_pool_worker_name(std::string_view worker);
// Whether a failed connect was ended by its stop flag (Io of the interrupted kind) rather than by
// the pool: the attempt was abandoned, nothing about the pool is known.
bool is_pool_connect_stopped(const PoolError& error);

}  // namespace vask::node
