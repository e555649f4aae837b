// A peer session over one TCP connection, under the time rules: a connect time-out, an idle
// time-out per read or write, a total lifetime, an optional caller deadline and an optional
// shared stop flag; and the configured peer lists. Sockets are close-on-exec and non-blocking;
// every wait is a poll() of at most the time the rules leave (at least 1 ms, never unbounded,
// at most 100 ms while a stop flag is attached), and writes never raise SIGPIPE.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "common/signal_thread.h"
#include "node/peer_address.h"
#include "node/peer_message.h"
#include "node/peer_session.h"

namespace vask::node {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// How long a block submission may wait for its answer.
inline constexpr std::chrono::seconds kSubmitBlockResponseTimeout{120};
using vask::kStopPollSlice;

// An owned socket descriptor, closed when dropped.
class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(int fd) : fd_(fd) {}
  TcpStream(TcpStream&& other) noexcept : fd_(other.release()) {}
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  int fd() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// One non-blocking TCP connect to `address` (no address policy), waited for in poll() slices until
// `deadline` (then ETIMEDOUT). With a stop flag each slice lasts at most 100 ms and a stop seen
// between slices ends it (IoError::stopped()). The socket is close-on-exec, non-blocking and has TCP
// no-delay set.
Result<TcpStream, IoError> connect_tcp(const SocketAddress& address, MonotonicInstant deadline,
                                       const std::atomic<bool>* stop = nullptr);

class PeerConnection {
 public:
  // The address policy, then a TCP connect. With a stop flag the connect is cancellable: one
  // connect polled in slices of at most 100 ms until now + connect_timeout (or the deadline if
  // earlier), the flag read between slices; the flag is then attached to the connection.
  static PeerResult<PeerConnection> connect_with_policy_deadline(const SocketAddress& address, PeerSession session,
                                                                 bool allow_public_peers,
                                                                 std::optional<MonotonicInstant> deadline,
                                                                 const std::atomic<bool>* stop);
  // Takes over a connected stream (closed on failure): the peer's address under the policy,
  // the limits, TCP no-delay, and the connection deadline now + total_lifetime or `deadline`
  // if earlier. No stop flag.
  static PeerResult<PeerConnection> from_stream_with_policy_deadline(TcpStream stream, PeerSession session,
                                                                     bool allow_public_peers,
                                                                     std::optional<MonotonicInstant> deadline);

  // The session's local Hello.
  PeerResult<void> send_hello();
  PeerResult<void> send(const PeerMessage& message);
  // The next accepted message; with a deadline, running out of time before it is
  // SubmitBlockResponseTimeout instead of the idle time-out.
  PeerResult<PeerMessage> receive_before(std::optional<MonotonicInstant> deadline);
  // receive_before with a deadline kSubmitBlockResponseTimeout from now.
  PeerResult<PeerMessage> receive_submit_block_response();

  const PeerSession& session() const { return session_; }
  MonotonicInstant deadline() const { return deadline_; }

 private:
  PeerConnection(PeerSession session, TcpStream stream, MonotonicInstant deadline)
      : session_(std::move(session)), stream_(std::move(stream)), deadline_(deadline) {}

  PeerResult<void> read_exact_bounded(std::uint8_t* out, std::size_t n, std::optional<MonotonicInstant> deadline);
  PeerResult<void> write_all_before(ByteSpan bytes);
  // The time the next wait may take, or the time-out that has already come.
  PeerResult<std::chrono::nanoseconds> io_timeout(MonotonicInstant last_progress,
                                                  std::optional<MonotonicInstant> deadline) const;
  // What a wait that ran out means: the limit that ran out, or nothing when time is left (a
  // wait cut short for the stop flag, or a spurious wake-up), and the caller waits again.
  std::optional<PeerError> timed_out(MonotonicInstant last_progress, std::optional<MonotonicInstant> deadline) const;
  PeerResult<void> wait(short events, MonotonicInstant last_progress, std::optional<MonotonicInstant> deadline,
                        bool& ready);

  PeerSession session_;
  TcpStream stream_;
  MonotonicInstant deadline_;
  const std::atomic<bool>* stop_ = nullptr;
};

// A configured list of peers.
struct StaticPeerConfig {
  std::vector<SocketAddress> peers;
  PeerLimits limits;
  SocketAddress local_listener;  // the node's own listener (checked only when asked)
  bool allow_public_peers = false;

  // The limits check, then validate_peer_list without the local-listener check.
  PeerResult<void> validate_client_peers() const;
  // TooManyPeers, then each address in order: the address policy, the local listener (when
  // asked), an earlier equal address.
  PeerResult<void> validate_peer_list(bool check_local_listener) const;
};

}  // namespace vask::node
