/*
 * Opens, takes over and drives one TCP connection to a peer, with framed messages and time limits.
 * connect_with_policy_deadline checks the address policy, connects through connect_tcp, then hands
 * the socket to from_stream_with_policy_deadline. That step checks the peer's real address again,
 * sets the socket flags and fixes the connection deadline. send encodes a frame through the
 * session and writes it with write_all_before. receive_before reads and checks a header, checks
 * the session budget, then reads the payload and lets the session accept the frame. Every read and
 * write waits through wait, which uses io_timeout, poll_one and timed_out and reads the optional
 * stop flag stored on the connection.
 */
#include "node/peer_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace vask::node {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// ---- the operating-system errors of the socket layer ----

PeerError os_failure(int err) { return PeerError::io(IoError(err)); }

// A send that returns 0 becomes an error, so the write loop cannot spin without making progress.
PeerError wrote_zero() { return PeerError::io(IoError::fixed(IoErrorKind::WriteZero, "peer socket wrote zero bytes")); }

// The peer went away: reset, aborted, not connected, a broken pipe or an early end.
bool is_closed_errno(int err) { return is_closed_kind(io_error_kind(err)); }
// A wait that ran out: would-block or timed out.
bool is_timeout_errno(int err) { return is_timeout_kind(io_error_kind(err)); }

// ---- socket addresses ----

socklen_t to_sockaddr(const SocketAddress& a, sockaddr_storage& out) {
  // Zeroing first leaves the IPv6 flow info and scope id at zero, and leaves unused storage bytes
  // zero.
  std::memset(&out, 0, sizeof out);
  if (a.ip().is_v4()) {
    auto* s = reinterpret_cast<sockaddr_in*>(&out);
    s->sin_family = AF_INET;
    s->sin_port = htons(a.port());
    const auto octets = a.ip().v4_octets();
    std::memcpy(&s->sin_addr, octets.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* s = reinterpret_cast<sockaddr_in6*>(&out);
  s->sin6_family = AF_INET6;
  s->sin6_port = htons(a.port());
  std::memcpy(&s->sin6_addr, a.ip().v6_octets().data(), 16);
  return sizeof(sockaddr_in6);
}

// Any other family gives nullopt. from_stream_with_policy_deadline reports that as EAFNOSUPPORT.
std::optional<SocketAddress> from_sockaddr(const sockaddr_storage& in) {
  if (in.ss_family == AF_INET) {
    const auto* s = reinterpret_cast<const sockaddr_in*>(&in);
    std::array<std::uint8_t, 4> octets;
    std::memcpy(octets.data(), &s->sin_addr, 4);
    return SocketAddress(IpAddress::v4(octets), ntohs(s->sin_port));
  }
  if (in.ss_family == AF_INET6) {
    const auto* s = reinterpret_cast<const sockaddr_in6*>(&in);
    std::array<std::uint8_t, 16> octets;
    std::memcpy(octets.data(), &s->sin6_addr, 16);
    return SocketAddress(IpAddress::v6(octets), ntohs(s->sin6_port));
  }
  return std::nullopt;
}

// An Unsafe verdict falls through to the final return, so every verdict produces a result.
PeerResult<void> apply_policy(const SocketAddress& address, bool allow_public_peers) {
  switch (peer_address_policy(address, allow_public_peers)) {
    case PeerAddressVerdict::Allowed: return ok_void;
    case PeerAddressVerdict::NonPrivate: return Err{PeerError::with_address(PeerErrorKind::NonPrivateAddress, address)};
    case PeerAddressVerdict::Unsafe: break;
  }
  return Err{PeerError::with_address(PeerErrorKind::UnsafeAddress, address)};
}

// `base` + `d`, or nothing when the clock's range would overflow.
std::optional<MonotonicInstant> add(MonotonicInstant base, nanoseconds d) {
  // The headroom is checked before adding, so a huge connect_timeout or total_lifetime gives
  // nullopt instead of wrapping. Callers report that as InvalidLimits.
  if (d > MonotonicInstant::max() - base) return std::nullopt;
  return base + std::chrono::duration_cast<Clock::duration>(d);
}

// poll() milliseconds for a wait: rounded up, at least 1, so a wait is never unbounded and never
// a busy loop.
int poll_millis(nanoseconds d) {
  // Rounds up, so 1.2 ms becomes 2 ms. Zero or negative time left becomes 1 ms. The upper cap
  // keeps the value within int.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 1, 1'000'000));
}

// One poll of a single descriptor, retried on EINTR. Returns 0 on time-out, > 0 when ready, or
// -errno.
int poll_one(int fd, short events, nanoseconds timeout) {
  pollfd p{fd, events, 0};
  // The end time is fixed once, so a retry after EINTR waits only for the time that is left. Once
  // it has passed, the result is 0, a time-out.
  const auto until = Clock::now() + timeout;
  for (;;) {
    const int rc = ::poll(&p, 1, poll_millis(until - Clock::now()));
    if (rc >= 0) return rc;
    if (errno != EINTR) return -errno;
    if (Clock::now() >= until) return 0;
  }
}

int socket_error(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  // If getsockopt itself fails, its own errno is returned in place of the socket's pending error.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

struct HeaderInfo {
  std::uint8_t kind;
  std::uint32_t length;
};

// The checks a header passes before any payload is read or allocated.
PeerResult<HeaderInfo> check_header(const std::uint8_t* h, const Hash32& network, const pins::Pins& pins) {
  // The header fields are checked in this order: magic, then the version at byte 4, the kind at
  // byte 6, the flags byte at 7 and the little-endian length at byte 16. The compressed kinds are
  // accepted outside the Hello..Peers range only with version 5. The length is bounded by the
  // per-kind maximum for this network and pins.
  if (!std::equal(kPeerMagic.begin(), kPeerMagic.end(), h)) return Err{PeerError(PeerErrorKind::InvalidMagic)};
  const auto version = load_le<std::uint16_t>(h + 4);
  if (version != kPeerVersion4 && version != kPeerVersion5) return Err{PeerError::unsupported_version(version)};
  const std::uint8_t kind = h[6];
  const bool compressed = kind == peer_kind::kCompressedBlock || kind == peer_kind::kCompressedSubmitBlock;
  if (!((kind >= peer_kind::kHello && kind <= peer_kind::kPeers) || (compressed && version == kPeerVersion5)))
    return Err{PeerError::unknown_kind(kind)};
  if (h[7] != 0) return Err{PeerError(PeerErrorKind::NonZeroFlags)};
  const auto length = load_le<std::uint32_t>(h + 16);
  const std::uint64_t max = max_peer_payload_bytes(kind, network, pins);
  if (length > max) return Err{PeerError::payload_too_large(length, max)};
  return HeaderInfo{kind, length};
}

}  // namespace

// The self-move guard stops the descriptor from being closed and then taken over from itself.
// Otherwise the old descriptor is closed before the other one is taken.
TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

TcpStream::~TcpStream() {
  if (fd_ >= 0) ::close(fd_);
}

PeerResult<PeerConnection> PeerConnection::connect_with_policy_deadline(const SocketAddress& address,
                                                                        PeerSession session, bool allow_public_peers,
                                                                        std::optional<MonotonicInstant> deadline,
                                                                        const std::atomic<bool>* stop) {
  // The policy runs before any socket is created, so a refused address never opens a connection.
  VASK_TRY(apply_policy(address, allow_public_peers));
  const auto start = Clock::now();
  const nanoseconds connect_timeout = session.limits().connect_timeout;

  MonotonicInstant connect_deadline;
  if (stop != nullptr) {
    // With a stop flag, the connect deadline is now + connect_timeout, checked for overflow. A
    // caller deadline can only shorten it. The flag and an already-passed deadline are checked
    // before connecting.
    auto until = add(start, connect_timeout);
    if (!until) return Err{PeerError(PeerErrorKind::InvalidLimits)};
    connect_deadline = deadline ? std::min(*until, *deadline) : *until;
    if (stop->load()) return Err{PeerError(PeerErrorKind::Cancelled)};
    if (connect_deadline <= start) return Err{PeerError(PeerErrorKind::TotalTimeout)};
  } else {
    // Without a stop flag, the time-out is cut to what remains before the caller deadline. For
    // example, a 10 s connect_timeout with a deadline 3 s away allows 3 s.
    nanoseconds timeout = connect_timeout;
    if (deadline) {
      if (*deadline <= start) return Err{PeerError(PeerErrorKind::TotalTimeout)};
      timeout = std::min<nanoseconds>(timeout, *deadline - start);
    }
    connect_deadline = start + std::chrono::duration_cast<Clock::duration>(timeout);
  }

  const bool cancellable = stop != nullptr;
  auto connected = connect_tcp(address, connect_deadline, stop);
  if (!connected.ok()) {
    // A set stop flag outweighs any connect error. ETIMEDOUT counts as TotalTimeout only if it is
    // cancellable and the deadline has really passed. Every other failure, and every failure
    // without a stop flag, stays an I/O error.
    if (cancellable && stop->load()) return Err{PeerError(PeerErrorKind::Cancelled)};
    if (cancellable && connected.error().sys_errno() == ETIMEDOUT && Clock::now() >= connect_deadline) {
      return Err{PeerError(PeerErrorKind::TotalTimeout)};
    }
    return Err{PeerError::io(std::move(connected).error())};
  }
  TcpStream stream = std::move(connected).value();
  if (cancellable) {
    if (stop->load()) {
      ::shutdown(stream.fd(), SHUT_RDWR);
      return Err{PeerError(PeerErrorKind::Cancelled)};
    }
    if (Clock::now() >= connect_deadline) {
      ::shutdown(stream.fd(), SHUT_RDWR);
      return Err{PeerError(PeerErrorKind::TotalTimeout)};
    }
  }

  // The caller deadline is passed on, so the connection deadline is the earlier of it and now +
  // total_lifetime. The policy is checked again against the address the socket reports.
  PeerConnection connection =
      VASK_TRY(from_stream_with_policy_deadline(std::move(stream), std::move(session), allow_public_peers, deadline));
  if (cancellable) {
    // from_stream_with_policy_deadline attaches no flag, so it is attached here. After that, every
    // wait is sliced and checks the flag.
    connection.stop_ = stop;
    if (stop->load()) return Err{PeerError(PeerErrorKind::Cancelled)};  // the socket closes with the connection
  }
  return connection;
}

Result<TcpStream, IoError> connect_tcp(const SocketAddress& address, MonotonicInstant deadline,
                                       const std::atomic<bool>* stop) {
  sockaddr_storage target;
  const socklen_t target_len = to_sockaddr(address, target);
  // The non-blocking flag makes connect return EINPROGRESS instead of blocking, so the deadline
  // can be enforced.
  TcpStream stream(::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (stream.fd() < 0) return Err{IoError(errno)};

  // One non-blocking connect, waited for in slices; the handshake is never restarted, so a
  // slow answer still arrives before the connect deadline.
  int rc;
  do {
    rc = ::connect(stream.fd(), reinterpret_cast<const sockaddr*>(&target), target_len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINPROGRESS) return Err{IoError(errno)};
  // poll reports POLLOUT once the connect has finished, whether it succeeded or failed. SO_ERROR
  // then tells which: 0 means connected.
  while (rc != 0) {
    const auto now = Clock::now();
    if (now >= deadline) return Err{IoError(ETIMEDOUT)};
    nanoseconds slice = deadline - now;
    if (stop != nullptr) slice = std::min<nanoseconds>(slice, kStopPollSlice);
    const int ready = poll_one(stream.fd(), POLLOUT, slice);
    if (ready < 0) return Err{IoError(-ready)};
    // A slice that ran out with time still left and no stop set just waits again. Only the
    // deadline check above ends the loop with ETIMEDOUT.
    if (ready == 0) {
      if (stop != nullptr && stop->load()) {
        return Err{IoError::stopped()};
      }
      continue;
    }
    // For example, a refused connection shows up here as the socket's pending ECONNREFUSED.
    if (const int err = socket_error(stream.fd()); err != 0) return Err{IoError(err)};
    rc = 0;
  }
  const int one = 1;
  if (::setsockopt(stream.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return Err{IoError(errno)};
  return stream;
}

PeerResult<PeerConnection> PeerConnection::from_stream_with_policy_deadline(TcpStream stream, PeerSession session,
                                                                            bool allow_public_peers,
                                                                            std::optional<MonotonicInstant> deadline) {
  sockaddr_storage peer;
  socklen_t len = sizeof peer;
  // The address comes from the socket itself, not from the caller. A stream that is not connected
  // fails here.
  if (::getpeername(stream.fd(), reinterpret_cast<sockaddr*>(&peer), &len) != 0) return Err{os_failure(errno)};
  auto address = from_sockaddr(peer);
  if (!address) return Err{os_failure(EAFNOSUPPORT)};
  VASK_TRY(apply_policy(*address, allow_public_peers));
  // The limits are validated before they are used for socket setup and for the lifetime
  // calculation.
  VASK_TRY(validate_peer_limits(session.limits()));
  const int one = 1;
  if (::setsockopt(stream.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return Err{os_failure(errno)};
  // Every wait is a poll; reads and writes must never block.
  const int flags = ::fcntl(stream.fd(), F_GETFL);
  // These flags are set again for streams from any source. The read and write loops rely on recv
  // and send returning EAGAIN instead of blocking.
  if (flags < 0 || ::fcntl(stream.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return Err{os_failure(errno)};
  const int fd_flags = ::fcntl(stream.fd(), F_GETFD);
  if (fd_flags < 0 || ::fcntl(stream.fd(), F_SETFD, fd_flags | FD_CLOEXEC) != 0) return Err{os_failure(errno)};

  const auto now = Clock::now();
  // If total_lifetime would overflow the clock, the result is InvalidLimits, not a wrapped
  // deadline.
  auto until = add(now, session.limits().total_lifetime);
  if (!until) return Err{PeerError(PeerErrorKind::InvalidLimits)};
  const MonotonicInstant connection_deadline = deadline ? std::min(*until, *deadline) : *until;
  // A caller deadline that has already passed refuses the connection before it is created.
  if (connection_deadline <= now) return Err{PeerError(PeerErrorKind::TotalTimeout)};
  return PeerConnection(std::move(session), std::move(stream), connection_deadline);
}

PeerResult<void> PeerConnection::send_hello() { return send(PeerMessage{session_.local_hello()}); }

PeerResult<void> PeerConnection::send(const PeerMessage& message) {
  // If encoding fails, nothing has been written to the socket.
  Bytes frame = VASK_TRY(session_.encode_outbound(message));
  return write_all_before(frame);
}

PeerResult<PeerMessage> PeerConnection::receive_before(std::optional<MonotonicInstant> deadline) {
  std::array<std::uint8_t, kPeerHeaderBytes> header;
  // The fixed-size header is read first. The payload buffer is allocated only after check_header
  // and the session budget accept kind and length. The budget counts the whole frame, header plus
  // length. Each read restarts its own idle clock.
  VASK_TRY(read_exact_bounded(header.data(), header.size(), deadline));
  const HeaderInfo info = VASK_TRY(check_header(header.data(), session_.network_id(), session_.pins()));
  VASK_TRY(session_.check_budget(info.kind, kPeerHeaderBytes + info.length));
  // The frame holds the header followed by the payload, because accept_inbound takes the complete
  // frame.
  Bytes frame(kPeerHeaderBytes + info.length);
  std::copy(header.begin(), header.end(), frame.begin());
  VASK_TRY(read_exact_bounded(frame.data() + kPeerHeaderBytes, info.length, deadline));
  return session_.accept_inbound(frame);
}

PeerResult<PeerMessage> PeerConnection::receive_submit_block_response() {
  return receive_before(Clock::now() + kSubmitBlockResponseTimeout);
}

PeerResult<nanoseconds> PeerConnection::io_timeout(MonotonicInstant last_progress,
                                                   std::optional<MonotonicInstant> deadline) const {
  const auto now = Clock::now();
  // The wait is the time left before the connection deadline, cut down either by the time left
  // before the idle limit or by the caller deadline. For example, with 30 s of lifetime left, a 10
  // s idle limit and the last progress 4 s ago, the wait is 6 s. With a stop flag, it is cut
  // further to kStopPollSlice.
  if (deadline_ <= now) return Err{PeerError(PeerErrorKind::TotalTimeout)};
  nanoseconds wait = deadline_ - now;
  if (!deadline) {
    const nanoseconds idle_left = session_.limits().idle_timeout - (now - last_progress);
    if (idle_left <= 0ns) return Err{PeerError(PeerErrorKind::IdleTimeout)};
    wait = std::min(wait, idle_left);
  } else {
    if (*deadline <= now) return Err{PeerError(PeerErrorKind::SubmitBlockResponseTimeout)};
    wait = std::min<nanoseconds>(wait, *deadline - now);
  }
  if (stop_ != nullptr) wait = std::min<nanoseconds>(wait, kStopPollSlice);
  return wait;
}

std::optional<PeerError> PeerConnection::timed_out(MonotonicInstant last_progress,
                                                   std::optional<MonotonicInstant> deadline) const {
  const auto now = Clock::now();
  // Cancellation is reported ahead of any time limit. With a caller deadline set, the idle limit
  // is never checked.
  if (stop_ != nullptr && stop_->load()) return PeerError(PeerErrorKind::Cancelled);
  if (now >= deadline_) return PeerError(PeerErrorKind::TotalTimeout);
  if (deadline && now >= *deadline) return PeerError(PeerErrorKind::SubmitBlockResponseTimeout);
  if (!deadline && now - last_progress >= session_.limits().idle_timeout) return PeerError(PeerErrorKind::IdleTimeout);
  // Time is left (a wait sliced for the stop flag, or a spurious wake-up): wait again.
  return std::nullopt;
}

// Waits for `events`; `ready` tells whether the socket is ready or the wait ran out with time
// still left (the caller then waits again).
PeerResult<void> PeerConnection::wait(short events, MonotonicInstant last_progress,
                                      std::optional<MonotonicInstant> deadline, bool& ready) {
  // The flag is read before every wait, so a stop set between reads ends the call without another
  // poll.
  if (stop_ != nullptr && stop_->load()) return Err{PeerError(PeerErrorKind::Cancelled)};
  const nanoseconds timeout = VASK_TRY(io_timeout(last_progress, deadline));
  const int rc = poll_one(stream_.fd(), events, timeout);
  if (rc < 0) return Err{os_failure(-rc)};
  ready = rc > 0;
  if (!ready) {
    if (auto e = timed_out(last_progress, deadline)) return Err{std::move(*e)};
  }
  return ok_void;
}

PeerResult<void> PeerConnection::read_exact_bounded(std::uint8_t* out, std::size_t n,
                                                    std::optional<MonotonicInstant> deadline) {
  // Idle time is measured from the start of this call or the last byte received, so the header
  // read and the payload read each get the full idle limit.
  auto last_progress = Clock::now();
  std::size_t got = 0;
  while (got < n) {
    bool ready = false;
    VASK_TRY(wait(POLLIN, last_progress, deadline, ready));
    // The poll ran out while time was left, either a stop-flag slice or a spurious wake-up, so the
    // loop waits again.
    if (!ready) continue;
    const ssize_t k = ::recv(stream_.fd(), out + got, n - got, 0);
    if (k > 0) {
      got += static_cast<std::size_t>(k);
      last_progress = Clock::now();
      continue;
    }
    if (k == 0) {
      // End of stream before any byte means ConnectionClosed. After part of the data, it means
      // truncated(n, got); for example, 5 bytes of a header.
      if (got == 0) return Err{PeerError(PeerErrorKind::ConnectionClosed)};
      return Err{PeerError::truncated(n, got)};
    }
    const int err = errno;
    if (err == EINTR) continue;
    // EAGAIN after a readiness report is treated like a time-out: the limits are checked, and if
    // none has run out the loop waits again.
    if (is_timeout_errno(err)) {
      if (auto e = timed_out(last_progress, deadline)) return Err{std::move(*e)};
      continue;
    }
    // A reset or broken connection counts as a close only before any byte of this read has
    // arrived. After that, it is reported as an I/O error.
    if (got == 0 && is_closed_errno(err)) return Err{PeerError(PeerErrorKind::ConnectionClosed)};
    return Err{os_failure(err)};
  }
  return ok_void;
}

PeerResult<void> PeerConnection::write_all_before(ByteSpan bytes) {
  auto last_progress = Clock::now();
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    bool ready = false;
    // Writes pass no caller deadline, so only the idle limit, the lifetime and the stop flag bound
    // them.
    VASK_TRY(wait(POLLOUT, last_progress, std::nullopt, ready));
    if (!ready) continue;
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
    const ssize_t k = ::send(stream_.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (k > 0) {
      sent += static_cast<std::size_t>(k);
      last_progress = Clock::now();
      continue;
    }
    if (k == 0) return Err{wrote_zero()};
    const int err = errno;
    if (err == EINTR) continue;
    if (is_timeout_errno(err)) {
      if (auto e = timed_out(last_progress, std::nullopt)) return Err{std::move(*e)};
      continue;
    }
    return Err{os_failure(err)};
  }
  return ok_void;
}

PeerResult<void> StaticPeerConfig::validate_client_peers() const {
  VASK_TRY(validate_peer_limits(limits));
  return validate_peer_list(false);
}

PeerResult<void> StaticPeerConfig::validate_peer_list(bool check_local_listener) const {
  // The count is checked before any address, so an oversized list fails as TooManyPeers even if it
  // also has bad entries.
  if (peers.size() > limits.max_peers) return Err{PeerError::too_many_peers(peers.size(), limits.max_peers)};
  std::unordered_set<SocketAddress, SocketAddressHash> seen;
  for (const auto& peer : peers) {
    VASK_TRY(apply_policy(peer, allow_public_peers));
    if (check_local_listener && peer == local_listener)
      return Err{PeerError::with_address(PeerErrorKind::ConfiguredSelfAddress, peer)};
    // insert returns false for an address seen earlier, so the second occurrence is the one
    // reported.
    if (!seen.insert(peer).second) return Err{PeerError::with_address(PeerErrorKind::DuplicatePeer, peer)};
  }
  return ok_void;
}

}  // namespace vask::node
