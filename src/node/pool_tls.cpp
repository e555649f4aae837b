/*
 * Implements a TLS 1.3 client stream over a non-blocking TCP socket, accepting only a server whose
 * leaf certificate hashes to a pinned SHA-256 value. create builds the OpenSSL context and
 * connection and wires verify_pin to the heap-held State. handshake is then called to drive
 * SSL_connect to its end. Each OpenSSL call in handshake, read_some_before and write_all is
 * retried through wait_for, which polls for the direction the library wants or turns its error
 * into an IoError. The pin_mismatch, established and failed flags in State are shared between the
 * callback, wait_for and the destructor, which sends close_notify only over a sound session. limit
 * and lift_limit tighten every later wait.
 */
#include "node/pool_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/sha256.h"

namespace vask::node {

// Heap-held so that the raw pointer given to verify_pin in create stays valid after the unique_ptr
// moves into the stream.
struct TlsClientStream::State {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  Hash32 pin{};
  bool pin_mismatch = false;
  bool established = false;
  bool failed = false;  // a fatal protocol or socket error: no close_notify at the end

  // The connection is freed before the context it was made from.
  ~State() {
    if (ssl != nullptr) SSL_free(ssl);
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// The library's queued errors as one text (emptying the queue).
std::string library_error_text() {
  std::string text;
  // ERR_get_error returns 0 once the queue is empty, so the loop drains every queued entry.
  while (const unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? std::string("TLS library error") : text;
}

// The pool ended the connection: an end of file, which the pool command retries.
IoError ended_early() { return IoError::fixed(IoErrorKind::UnexpectedEof, "tls connection ended early"); }

// Accepts exactly the pinned leaf certificate; see the header.
int verify_pin(X509_STORE_CTX* store, void* arg) {
  // arg is the State pointer registered in create.
  auto* state = static_cast<TlsClientStream::State*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf != nullptr) {
    unsigned char* der = nullptr;
    // With a null buffer pointer i2d_X509 allocates one; a length of 0 or less skips hashing and
    // falls through to the mismatch path.
    const int length = i2d_X509(leaf, &der);
    if (length > 0) {
      const Hash32 digest = sha256(ByteSpan(der, static_cast<std::size_t>(length)));
      OPENSSL_free(der);
      if (digest == state->pin) return 1;
    }
  }
  // A missing leaf, a failed encoding and a different digest all end here, so wait_for reports the
  // pin text instead of the library's.
  state->pin_mismatch = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// One poll for `events` until `deadline`, retried on EINTR: 1 ready, 0 time-out, -errno.
int poll_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounded up so that, for example, 0.4 ms left polls for 1 ms instead of being treated as
    // expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    // The wait is capped to fit poll's int argument: a 1,800,000 ms wait polls 1,000,000 ms, gets
    // 0 and loops for the remainder.
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1'000'000)));
    if (rc > 0) return 1;
    if (rc == 0) continue;  // the deadline is checked again
    if (errno != EINTR) return -errno;
  }
}

}  // namespace

PoolResult<std::unique_ptr<TlsClientStream>> TlsClientStream::create(TcpStream socket, const Hash32& certificate_pin) {
  auto state = std::make_unique<State>();
  state->pin = certificate_pin;
  // Stale entries are cleared so library_error_text reports only this setup's failures.
  ERR_clear_error();
  state->ctx = SSL_CTX_new(TLS_client_method());
  if (state->ctx == nullptr) return Err{PoolError::tls(library_error_text())};
  if (SSL_CTX_set_min_proto_version(state->ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(state->ctx, TLS1_3_VERSION) != 1) {
    return Err{PoolError::tls(library_error_text())};
  }
  // No session cache and no tickets: no resumption can skip the certificate, so verify_pin runs on
  // every connection.
  SSL_CTX_set_session_cache_mode(state->ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(state->ctx, SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // With SSL_VERIFY_PEER, a 0 from verify_pin aborts the handshake instead of being ignored.
  SSL_CTX_set_verify(state->ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(state->ctx, verify_pin, state.get());
  state->ssl = SSL_new(state->ctx);
  if (state->ssl == nullptr || SSL_set_fd(state->ssl, socket.fd()) != 1) {
    return Err{PoolError::tls(library_error_text())};
  }
  SSL_set_connect_state(state->ssl);
  return std::unique_ptr<TlsClientStream>(new TlsClientStream(std::move(socket), std::move(state)));
}

TlsClientStream::TlsClientStream(TcpStream socket, std::unique_ptr<State> state)
    : socket_(std::move(socket)), state_(std::move(state)) {}

TlsClientStream::~TlsClientStream() {
  // A polite close_notify when the session is sound; never waited for.
  if (state_->established && !state_->failed) {
    ERR_clear_error();
    SSL_shutdown(state_->ssl);
  }
  // Leaves no entries in this thread's error queue for later calls to misread.
  ERR_clear_error();
}

void TlsClientStream::limit(Clock::time_point deadline, const std::atomic<bool>* stop) {
  limit_deadline_ = deadline;
  stop_ = stop;
}

void TlsClientStream::lift_limit() {
  limit_deadline_.reset();
  stop_ = nullptr;
}

Result<void, IoError> TlsClientStream::wait_for(int ssl_error, Clock::time_point deadline) {
  // errno is captured before any call below can change it; the SYSCALL case reads it.
  const int saved_errno = errno;
  switch (ssl_error) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: {
      const short events = ssl_error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      // The effective end is the earlier of the call's deadline and the limit.
      const Clock::time_point end = limit_deadline_ ? std::min(deadline, *limit_deadline_) : deadline;
      for (;;) {
        if (stop_ != nullptr && stop_->load()) {
          state_->failed = true;
          return Err{IoError::stopped()};
        }
        // With a stop flag, each poll lasts at most kStopPollSlice, so the flag is read again
        // after each slice.
        const Clock::time_point slice_end = stop_ != nullptr ? std::min(end, Clock::now() + kStopPollSlice) : end;
        const int ready = poll_until(socket_.fd(), events, slice_end);
        if (ready > 0) return ok_void;
        if (ready < 0) {
          state_->failed = true;
          return Err{IoError(-ready)};
        }
        if (Clock::now() < end) continue;  // a slice for the stop flag ended
        // A limited stream reports TimedOut; an unlimited one reports the would-block error
        // EAGAIN.
        if (limit_deadline_) return Err{IoError::fixed(IoErrorKind::TimedOut, "pool handshake timed out")};
        return Err{IoError(EAGAIN)};
      }
    }
    case SSL_ERROR_ZERO_RETURN:
      // The pool closed the connection (a TCP end without close_notify reads the same way, as
      // the context ignores unexpected ends): a lost connection, not a protocol failure.
      state_->failed = true;
      return Err{ended_early()};
    case SSL_ERROR_SYSCALL:
      state_->failed = true;
      // Queued library errors make a protocol failure; otherwise the socket's errno; with neither,
      // the peer simply closed.
      if (ERR_peek_error() != 0) return Err{IoError::fixed(IoErrorKind::InvalidData, library_error_text())};
      if (saved_errno != 0) return Err{IoError(saved_errno)};
      return Err{ended_early()};
    default:
      state_->failed = true;
      if (state_->pin_mismatch) {
        ERR_clear_error();
        return Err{IoError::fixed(IoErrorKind::InvalidData, std::string(kPinMismatchText))};
      }
      return Err{IoError::fixed(IoErrorKind::InvalidData, library_error_text())};
  }
}

Result<void, IoError> TlsClientStream::handshake(std::chrono::milliseconds io_timeout) {
  for (;;) {
    ERR_clear_error();
    // errno is zeroed so that a SYSCALL failure sees only what this call set.
    errno = 0;
    const int rc = SSL_connect(state_->ssl);
    if (rc == 1) {
      state_->established = true;
      return ok_void;
    }
    // The deadline is recomputed on each pass: io_timeout bounds each wait, not the whole
    // handshake.
    VASK_TRY(wait_for(SSL_get_error(state_->ssl, rc), Clock::now() + io_timeout));
  }
}

Result<std::size_t, IoError> TlsClientStream::read_some(std::uint8_t* out, std::size_t n) {
  return read_some_before(out, n, Clock::now() + read_timeout_);
}

Result<std::size_t, IoError> TlsClientStream::read_some_before(std::uint8_t* out, std::size_t n,
                                                               Clock::time_point deadline) {
  if (n == 0) return std::size_t{0};
  for (;;) {
    ERR_clear_error();
    errno = 0;
    std::size_t got = 0;
    const int rc = SSL_read_ex(state_->ssl, out, n, &got);
    if (rc == 1) return got;
    const int error = SSL_get_error(state_->ssl, rc);
    // On a read, the peer's close is end of stream (0 bytes), not the ended_early error the
    // handshake gives.
    if (error == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    VASK_TRY(wait_for(error, deadline));
  }
}

Result<void, IoError> TlsClientStream::write_all(ByteSpan bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ERR_clear_error();
    errno = 0;
    std::size_t written = 0;
    // After a want-read or want-write, the retry passes the same pointer and length, because done
    // is unchanged.
    const int rc = SSL_write_ex(state_->ssl, bytes.data() + done, bytes.size() - done, &written);
    if (rc == 1) {
      done += written;
      continue;
    }
    VASK_TRY(wait_for(SSL_get_error(state_->ssl, rc), Clock::now() + write_timeout_));
  }
  return ok_void;
}

// Every write goes to the socket at once; nothing is held back.
Result<void, IoError> TlsClientStream::flush() { return ok_void; }

PoolError map_tls_io_error(const IoError& error) {
  const std::string text = error.message();
  // Matches the tail of kPinMismatchText, so the pin text anywhere in the message counts.
  if (text.find("certificate SHA-256 pin mismatch") != std::string::npos) {
    return PoolError(PoolErrorKind::CertificatePinMismatch);
  }
  if (error.kind() == IoErrorKind::InvalidData) return PoolError::tls(text);
  return PoolError::io(error);
}

}  // namespace vask::node
