// The pool client's TLS 1.3 stream on OpenSSL, pinned to one certificate.
//
// The context allows TLS 1.3 only with the library's default groups and suites, sends no client
// certificate, keeps no session cache and takes no tickets (every connection is a full handshake,
// so the pin is checked every time), and sends no server name (the pool is named by an IP
// address). The pin is checked inside the handshake by the certificate-verification callback: a
// leaf certificate whose DER bytes hash (SHA-256) to the pin is accepted whatever its issuer,
// dates or names; any other fails the handshake, and the stream records the pin text that
// map_tls_io_error turns into CertificatePinMismatch. The server's CertificateVerify signature is
// still checked by the library with the leaf's key. No application byte moves before the
// handshake has succeeded.
//
// The socket is non-blocking; each wait is a poll() bounded by the stream's read or write
// time-out, whose expiry is the would-block I/O error. While the stream is limited (the pool
// client's handshake), no wait passes the limit's deadline, every expiry is the timed-out kind,
// and a stop flag is read between poll slices of at most 100 ms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/bytes.h"
#include "common/io_error.h"
#include "node/peer_connection.h"
#include "node/pool_error.h"
#include "node/pool_protocol.h"

namespace vask::node {

// The text a refused certificate leaves in the handshake's error.
inline constexpr std::string_view kPinMismatchText = "pool certificate SHA-256 pin mismatch";

class TlsClientStream final : public PoolStream {
 public:
  // The TLS context and connection over a connected socket; a failure to build either is Tls with
  // the library's text.
  static PoolResult<std::unique_ptr<TlsClientStream>> create(TcpStream socket, const Hash32& certificate_pin);
  ~TlsClientStream() override;
  TlsClientStream(const TlsClientStream&) = delete;
  TlsClientStream& operator=(const TlsClientStream&) = delete;

  // Drives the handshake to its end, each wait at most `io_timeout`. A protocol failure is an
  // InvalidData error with the library's text (or the pin text); the pool closing the connection
  // is an UnexpectedEof error; see map_tls_io_error.
  Result<void, IoError> handshake(std::chrono::milliseconds io_timeout);

  void set_read_timeout(std::chrono::milliseconds t) { read_timeout_ = t; }
  void set_write_timeout(std::chrono::milliseconds t) { write_timeout_ = t; }
  // Limits every later wait until lift_limit: none lasts past `deadline`, running out of time is
  // the timed-out kind, and with a stop flag the flag is read at least every 100 ms, a stop
  // ending the wait with IoError::stopped().
  void limit(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* stop);
  void lift_limit();

  Result<std::size_t, IoError> read_some(std::uint8_t* out, std::size_t n) override;
  // read_some whose waits all end by `deadline` (the would-block error then), however the bytes
  // arrive.
  Result<std::size_t, IoError> read_some_before(std::uint8_t* out, std::size_t n,
                                                std::chrono::steady_clock::time_point deadline);
  Result<void, IoError> write_all(ByteSpan bytes) override;
  Result<void, IoError> flush() override;

  int fd() const { return socket_.fd(); }

 public:
  // The OpenSSL objects and what the handshake learnt (public for the verification callback).
  struct State;

 private:
  TlsClientStream(TcpStream socket, std::unique_ptr<State> state);
  // After a failed OpenSSL call: waits (until `deadline`) for what the library wants and
  // returns, so the call is repeated; or returns the failure.
  Result<void, IoError> wait_for(int ssl_error, std::chrono::steady_clock::time_point deadline);

  TcpStream socket_;
  std::unique_ptr<State> state_;
  std::chrono::milliseconds read_timeout_{5000};
  std::chrono::milliseconds write_timeout_{5000};
  std::optional<std::chrono::steady_clock::time_point> limit_deadline_;
  const std::atomic<bool>* stop_ = nullptr;
};

// How a handshake failure reads: the pin text anywhere in it is CertificatePinMismatch; another
// protocol failure (InvalidData) is Tls with its text; anything else Io.
PoolError map_tls_io_error(const IoError& error);

}  // namespace vask::node
