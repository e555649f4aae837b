// Peer connections over loopback with the fake node. These tests assert outcomes only; the
// time limits they use are short so the CTest time-out stays far away.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fake_node.h"
#include "node/peer_connection.h"
#include "peer_fixtures.h"
#include "support/observe.h"

namespace vask::node {
namespace {

using namespace std::chrono_literals;
using testing::FakeNode;
using testing::FakeNodeConnection;
using testing::filled;
using testing::small_network;
using M = PeerMessage;
using SteadyClock = std::chrono::steady_clock;

// Both Hellos share this fingerprint, while their third arguments differ, so client and node can
// be told apart in the tests that compare a received Hello with node_hello().
const Hash32 kFingerprint = filled(0xf1);

Hello client_hello() { return testing::sample_hello(small_network(), kFingerprint, filled(0x01)); }
Hello node_hello() { return testing::sample_hello(small_network(), kFingerprint, filled(0x02)); }

// Idle time-out of 200 ms keeps every silence case short, while the 5 s connect and 30 s lifetime
// limits stay out of the way unless a test changes them; max_block_frames and max_peers are kept
// small.
PeerLimits limits() {
  PeerLimits l;
  l.connect_timeout = 5s;
  l.idle_timeout = 200ms;
  l.total_lifetime = 30s;
  l.max_peers = 1;
  l.max_messages = 16;
  l.max_bytes = 1 << 20;
  l.max_block_frames = 2;
  return l;
}

// Builds a fresh client session from client_hello() for each connection, by default with the test
// limits; tests that vary a limit pass their own copy.
PeerSession session(const PeerLimits& l = limits()) { return PeerSession::create(client_hello(), l).value(); }

SocketAddress addr(std::string_view text) { return SocketAddress::parse(text).value(); }

// Turns any result into one string, "ok" or the error's debug text, so each expectation is a
// single EXPECT_EQ on text that shows the error's fields on failure.
template <class T>
std::string outcome(const PeerResult<T>& r) {
  return r.ok() ? std::string("ok") : r.error().debug();
}

// The node's side of the handshake: the client's Hello in, the node's Hello out.
bool node_handshake(FakeNodeConnection& c) {
  auto hello = c.read_message();
  // Fails if the first frame is missing or is not a Hello, and otherwise reports whether the
  // node's Hello could be sent; scripts stop on false.
  return hello && std::holds_alternative<Hello>(hello->message.value) && c.send(M{node_hello()});
}

PeerConnection connect(const FakeNode& node, const PeerLimits& l = limits(),
                       std::optional<MonotonicInstant> deadline = std::nullopt,
                       const std::atomic<bool>* stop = nullptr) {
  // Uses the node's loopback address, public peers disallowed, with the optional deadline and stop
  // flag handed through unchanged.
  auto c = PeerConnection::connect_with_policy_deadline(node.address(), session(l), false, deadline, stop);
  // Records the connect error as a non-fatal failure so the test log names it.
  if (!c) ADD_FAILURE() << c.error().message();
  return std::move(c).value();
}

// Sets `flag` from another thread once the thread `waiter` (a gettid) is seen waiting in poll;
// a test that calls this waits in poll for nothing but what it is about.
std::thread set_once_waiting(std::atomic<bool>& flag, pid_t waiter) {
  // The thread captures `flag` by reference, so the caller must keep that atomic alive until it
  // joins the returned thread.
  return std::thread([&flag, waiter] {
    EXPECT_TRUE(test_support::within(test_support::kEventWait, [&] { return test_support::waits_in_poll(waiter); }))
        << "never seen waiting in poll";
    flag.store(true);
  });
}

TEST(PeerConnection, ConversationOverIpv4AndIpv6) {
  // The same script runs once on an IPv4 listener and once on an IPv6 one, with the address family
  // checked below.
  for (bool ipv6 : {false, true}) {
    FakeNode node(
        small_network(),
        [](FakeNodeConnection& c) {
          if (!node_handshake(c)) return;
          auto request = c.read_message();
          // Answers only a GetMempool request, with an inventory of one hash, then closes; any
          // other request gets just the close.
          if (request && std::holds_alternative<M::GetMempool>(request->message.value))
            c.send(M{M::TransactionInventory{{filled(7)}}});
          c.finish();
        },
        pins::production(), ipv6);
    EXPECT_EQ(node.address().ip().is_v4(), !ipv6);
    {
      PeerConnection c = connect(node);
      ASSERT_EQ(outcome(c.send_hello()), "ok");
      auto hello = c.receive_before(std::nullopt);
      ASSERT_TRUE(hello.ok()) << hello.error().message();
      EXPECT_EQ(*hello, M{node_hello()});
      ASSERT_EQ(outcome(c.send(M{M::GetMempool{}})), "ok");
      auto answer = c.receive_before(std::nullopt);
      ASSERT_TRUE(answer.ok()) << answer.error().message();
      EXPECT_EQ(*answer, (M{M::TransactionInventory{{filled(7)}}}));
      // After the node's finish() the next receive reports ConnectionClosed rather than an empty
      // message.
      EXPECT_EQ(outcome(c.receive_before(std::nullopt)), "ConnectionClosed");
    }
    // Checked after the connection's scope has ended, so exactly one accept happened per listener.
    EXPECT_EQ(node.accepted(), 1);
  }
}

// What the client sees when the node ends the conversation in one of these ways.
TEST(PeerConnection, EndingsAndTimeOuts) {
  struct Case {
    const char* name;
    FakeNode::Script script;
    std::string expected;
  };
  // Encodes the node's Hello as a complete frame so the scripts can write cut-off prefixes of it.
  const Bytes hello_frame = encode_peer_frame_for_network_version(M{node_hello()}, 0, small_network(), 4).value();
  const Case cases[] = {
      {"7 of 20 header bytes, then close",
       [&](FakeNodeConnection& c) {
         c.read_frame();
         // Seven bytes of a 20-byte header, then close, must report a header truncation with those
         // numbers.
         c.write(ByteSpan(hello_frame).first(7));
         c.finish();
       },
       "Truncated { needed: 20, remaining: 7 }"},
      {"header and part of the payload, then close",
       [&](FakeNodeConnection& c) {
         c.read_frame();
         // The full 20-byte header plus 50 payload bytes: the expected error carries the payload
         // length from the header and the 50 bytes that arrived.
         c.write(ByteSpan(hello_frame).first(20 + 50));
         c.finish();
       },
       "Truncated { needed: 200, remaining: 50 }"},
      {"close before any byte",
       [](FakeNodeConnection& c) {
         c.read_frame();
         c.finish();
       },
       "ConnectionClosed"},
      {"reset before any byte",
       [](FakeNodeConnection& c) {
         c.read_frame();
         c.reset();
       },
       "ConnectionClosed"},
      {"silence", [](FakeNodeConnection& c) { c.stay_silent(); }, "IdleTimeout"},
      {"silence after 19 bytes",
       [&](FakeNodeConnection& c) {
         // Nineteen bytes, one short of a full header, then silence: the 200 ms idle limit fires
         // rather than any truncation error.
         c.write(ByteSpan(hello_frame).first(19));
         c.stay_silent();
       },
       "IdleTimeout"},
  };
  // Each case gets its own node, so one script's ending cannot affect the next.
  for (const auto& tc : cases) {
    FakeNode node(small_network(), tc.script);
    PeerConnection c = connect(node);
    ASSERT_EQ(outcome(c.send_hello()), "ok") << tc.name;
    EXPECT_EQ(outcome(c.receive_before(std::nullopt)), tc.expected) << tc.name;
  }
}

TEST(PeerConnection, DeadlinesAndTheStopFlag) {
  const auto silent_after_handshake = [](FakeNodeConnection& c) {
    if (node_handshake(c)) c.stay_silent();
  };
  FakeNode node(small_network(), silent_after_handshake);
  auto handshake = [](PeerConnection& c) {
    EXPECT_EQ(outcome(c.send_hello()), "ok");
    EXPECT_EQ(outcome(c.receive_before(std::nullopt)), "ok");
  };
  PeerLimits patient = limits();
  // A 60 s idle limit keeps idleness from firing first, so each block below observes only the
  // limit it is about.
  patient.idle_timeout = 60s;

  {  // A response deadline that runs out first.
    PeerConnection c = connect(node, patient);
    handshake(c);
    // A 200 ms response deadline, far below the 60 s idle limit, ends the wait with the response
    // time-out.
    EXPECT_EQ(outcome(c.receive_before(SteadyClock::now() + 200ms)), "SubmitBlockResponseTimeout");
  }
  {  // The connection's deadline comes before the response deadline.
    PeerConnection c = connect(node, patient, SteadyClock::now() + 1s);
    handshake(c);
    // The connection's 1 s deadline passes before the 30 s response deadline, so the total
    // time-out wins.
    EXPECT_EQ(outcome(c.receive_before(SteadyClock::now() + 30s)), "TotalTimeout");
  }
  {  // The total lifetime ends the connection whatever the idle limit.
    PeerLimits short_life = patient;
    short_life.total_lifetime = 1s;
    PeerConnection c = connect(node, short_life);
    handshake(c);
    // No response deadline here: the 1 s lifetime ends the wait long before the 60 s idle limit.
    EXPECT_EQ(outcome(c.receive_before(std::nullopt)), "TotalTimeout");
  }
  {  // Another thread sets the stop flag while the client waits for an answer it would otherwise
     // wait for far longer than the CTest time-out: only a wait cut into slices sees the flag.
    std::atomic<bool> stop{false};
    PeerLimits long_life = patient;
    long_life.total_lifetime = 1800s;
    PeerConnection c = connect(node, long_life, SteadyClock::now() + 1800s, &stop);
    handshake(c);
    // The setter waits until this thread is observed inside poll, so the flag is set during the
    // receive rather than before it.
    std::thread setter = set_once_waiting(stop, ::gettid());
    EXPECT_EQ(outcome(c.receive_before(SteadyClock::now() + 1700s)), "Cancelled");
    setter.join();
    // The flag stays set, so a later send on the same connection is refused as cancelled too.
    EXPECT_EQ(outcome(c.send(M{M::GetMempool{}})), "Cancelled");
  }
  {  // A stop flag slices the waits but leaves the idle limit as it is.
    std::atomic<bool> stop{false};
    PeerConnection c = connect(node, limits(), SteadyClock::now() + 60s, &stop);
    handshake(c);
    // With limits() the idle limit is 200 ms; the flag is never set and the 60 s deadline is
    // distant, so idleness ends the wait.
    EXPECT_EQ(outcome(c.receive_before(std::nullopt)), "IdleTimeout");
  }
}

// A header is judged before its payload is read: the client answers at once instead of waiting
// for bytes that never come (which would end in IdleTimeout).
TEST(PeerConnection, HeaderRefusedBeforeThePayload) {
  struct Case {
    const char* name;
    Bytes header;
    std::string expected;
  };
  // Builds a bare header declaring the given version, kind and payload length, with no payload
  // bytes following.
  auto header = [](std::uint16_t version, std::uint8_t kind, std::uint32_t length) {
    return testing::peer_frame_declaring(version, kind, 1, length, {});
  };
  Bytes flagged = header(4, peer_kind::kGetMempool, 0);
  // Byte 7 of the header is set non-zero, which the expected result treats as the flags field.
  flagged[7] = 1;
  Bytes unknown_and_flagged = header(4, 16, 0);
  // An unknown kind together with non-zero flags reports the kind, so the kind is checked before
  // the flags.
  unknown_and_flagged[7] = 1;
  // Payload limits: transactions accept up to 65536 and blocks up to 1048576, so one byte more is
  // refused; the compressed kind is accepted on version 5 but reported as unknown on version 4.
  const Case cases[] = {
      {"transaction of 65537", header(4, peer_kind::kTransaction, 65'537),
       "PayloadTooLarge { actual: 65537, max: 65536 }"},
      {"block over the network's limit", header(5, peer_kind::kCompressedBlock, 1'048'577),
       "PayloadTooLarge { actual: 1048577, max: 1048576 }"},
      {"compressed kind on version 4", header(4, peer_kind::kCompressedBlock, 10), "UnknownKind(20)"},
      {"kind 0", header(5, 0, 10), "UnknownKind(0)"},
      {"kind before flags", unknown_and_flagged, "UnknownKind(16)"},
      {"flags", flagged, "NonZeroFlags"},
      {"version", header(7, peer_kind::kGetMempool, 10), "UnsupportedVersion(7)"},
      {"magic",
       [&] {
         Bytes h = header(4, peer_kind::kGetMempool, 10);
         h[0] = 'X';
         return h;
       }(),
       "InvalidMagic"},
      {"beyond the byte budget", header(4, peer_kind::kInventory, 2 + 32 * 1000), "PeerByteBudgetReached"},
  };
  for (const auto& tc : cases) {
    // The node sends only the bad header and then stays silent, so any answer other than
    // IdleTimeout proves the header alone was judged.
    FakeNode node(small_network(), [&](FakeNodeConnection& c) {
      if (!node_handshake(c)) return;
      c.write(tc.header);
      c.stay_silent();
    });
    PeerLimits l = limits();
    // A 1000-byte budget makes the inventory case's declared 2 + 32 * 1000 = 32002 bytes exceed
    // it.
    l.max_bytes = 1000;
    PeerConnection c = connect(node, l);
    ASSERT_EQ(outcome(c.send_hello()), "ok");
    ASSERT_EQ(outcome(c.receive_before(std::nullopt)), "ok") << tc.name;
    EXPECT_EQ(outcome(c.receive_before(std::nullopt)), tc.expected) << tc.name;
  }

  // Two frames allowed: after the Hellos the next header is refused as it stands.
  FakeNode node(small_network(), [](FakeNodeConnection& c) {
    if (!node_handshake(c)) return;
    c.write(testing::peer_frame_declaring(4, peer_kind::kGetMempool, 1, 5, {}));
    c.stay_silent();
  });
  PeerLimits two = limits();
  // The two Hellos use the whole allowance of two frames, so the third header is refused at once.
  two.max_messages = 2;
  PeerConnection c = connect(node, two);
  ASSERT_EQ(outcome(c.send_hello()), "ok");
  ASSERT_EQ(outcome(c.receive_before(std::nullopt)), "ok");
  EXPECT_EQ(outcome(c.receive_before(std::nullopt)), "PeerBudgetExceeded");
}

TEST(PeerConnection, PeerThatResetsNeverEndsTheProcess) {
  FakeNode node(small_network(), [](FakeNodeConnection& c) {
    // The node resets the connection immediately after the handshake.
    if (node_handshake(c)) c.reset();
  });
  PeerConnection c = connect(node);
  ASSERT_EQ(outcome(c.send_hello()), "ok");
  ASSERT_EQ(outcome(c.receive_before(std::nullopt)), "ok");
  EXPECT_EQ(outcome(c.receive_before(std::nullopt)), "ConnectionClosed");
  // Writing into the reset connection is an I/O error, not SIGPIPE.
  auto write = c.send(M{M::GetMempool{}});
  ASSERT_FALSE(write.ok());
  // The failed write must come back as an I/O error; the test process staying alive shows no
  // SIGPIPE ended it.
  EXPECT_EQ(write.error().kind(), PeerErrorKind::Io);
  EXPECT_EQ(write.error().message(), "peer I/O failed: Broken pipe (os error 32)");
  // The error keeps an underlying source beside its message.
  ASSERT_NE(write.error().source(), nullptr);
}

TEST(PeerConnection, AddressPolicyComesBeforeAnyConnect) {
  std::atomic<bool> stop{false};
  struct Case {
    const char* address;
    std::string expected;
  };
  const Case cases[] = {
      {"192.0.2.1:30444", "UnsafeAddress(192.0.2.1:30444)"},
      {"8.8.8.8:30444", "NonPrivateAddress(8.8.8.8:30444)"},
      {"127.0.0.1:0", "UnsafeAddress(127.0.0.1:0)"},
      {"[2001:db8::1]:30444", "UnsafeAddress([2001:db8::1]:30444)"},
  };
  for (const auto& tc : cases) {
    // Each address is tried with and without a stop flag, and both give the policy error, so the
    // policy is checked before the connect path forks on the flag.
    for (const std::atomic<bool>* flag : std::initializer_list<const std::atomic<bool>*>{nullptr, &stop}) {
      auto r = PeerConnection::connect_with_policy_deadline(addr(tc.address), session(), false, std::nullopt, flag);
      EXPECT_EQ(outcome(r), tc.expected) << tc.address;
    }
  }
  // 192.0.2.1 stays unsafe with public peers allowed.
  EXPECT_EQ(outcome(PeerConnection::connect_with_policy_deadline(addr("192.0.2.1:30444"), session(), true, std::nullopt,
                                                                 nullptr)),
            "UnsafeAddress(192.0.2.1:30444)");
}

TEST(PeerConnection, ConnectFailures) {
  // A port nobody listens on: refused.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the kernel choose a free loopback port, which getsockname then reads
  // back.
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  socklen_t len = sizeof any;
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&any), &len), 0);
  ::close(probe);
  // The probe socket was closed without listening, so this address has no listener and a connect
  // is refused.
  const SocketAddress closed(IpAddress::v4({127, 0, 0, 1}), ntohs(any.sin_port));
  std::atomic<bool> stop{false};
  for (const std::atomic<bool>* flag : std::initializer_list<const std::atomic<bool>*>{nullptr, &stop}) {
    auto r = PeerConnection::connect_with_policy_deadline(closed, session(), false, std::nullopt, flag);
    ASSERT_FALSE(r.ok());
    // The refusal has the same I/O error text with or without a stop flag.
    EXPECT_EQ(r.error().message(), "peer I/O failed: Connection refused (os error 111)");
  }

  // A flag already set: nothing is attempted.
  std::atomic<bool> set{true};
  // A flag that is already set yields Cancelled instead of the refused connect this address would
  // give.
  EXPECT_EQ(outcome(PeerConnection::connect_with_policy_deadline(closed, session(), false, std::nullopt, &set)),
            "Cancelled");
  // A deadline already passed: nothing is attempted either, with or without a flag.
  for (const std::atomic<bool>* flag : std::initializer_list<const std::atomic<bool>*>{nullptr, &stop})
    EXPECT_EQ(
        outcome(PeerConnection::connect_with_policy_deadline(closed, session(), false, SteadyClock::now() - 1ms, flag)),
        "TotalTimeout");
}

TEST(PeerConnection, NodeThatNeverAnswersTheConnect) {
  testing::UnansweringListener listener;
  PeerLimits quick = limits();
  // 300 ms lets connects to a listener that never answers end quickly.
  quick.connect_timeout = 300ms;

  // Cancellable: the connect deadline ends it ...
  std::atomic<bool> stop{false};
  // With a flag, running out of the 300 ms connect time-out is reported as TotalTimeout.
  EXPECT_EQ(outcome(PeerConnection::connect_with_policy_deadline(listener.address(), session(quick), false,
                                                                 std::nullopt, &stop)),
            "TotalTimeout");
  // ... or the caller's deadline when that comes first ...
  PeerLimits slow = limits();
  slow.connect_timeout = 30s;
  // Here the 30 s connect time-out is longer, so the caller's 300 ms deadline is what ends the
  // connect.
  EXPECT_EQ(outcome(PeerConnection::connect_with_policy_deadline(listener.address(), session(slow), false,
                                                                 SteadyClock::now() + 300ms, &stop)),
            "TotalTimeout");
  // ... or the flag, set by another thread.
  std::thread setter = set_once_waiting(stop, ::gettid());
  // Neither limit is near with a 30 s connect time-out, so only the flag set by the other thread
  // can end this connect.
  EXPECT_EQ(outcome(PeerConnection::connect_with_policy_deadline(listener.address(), session(slow), false, std::nullopt,
                                                                 &stop)),
            "Cancelled");
  setter.join();

  // Without a flag the connect time-out is an I/O error.
  auto plain =
      PeerConnection::connect_with_policy_deadline(listener.address(), session(quick), false, std::nullopt, nullptr);
  ASSERT_FALSE(plain.ok());
  // Without a flag the same time-out comes back as the operating system's connect time-out, an I/O
  // error.
  EXPECT_EQ(plain.error().message(), "peer I/O failed: Connection timed out (os error 110)");
}

// A cancellable connect that is answered only after many 100 ms slices still completes: the
// listener's queue is full until another thread makes room, once the connect waits for its
// answer, and the kernel's retransmitted handshake (a second later) then gets its answer.
TEST(PeerConnection, CancellableConnectOutlastsManySlices) {
  testing::UnansweringListener listener;
  std::atomic<bool> stop{false};
  const pid_t connecting = ::gettid();
  std::atomic<bool> waited{false};
  // This thread waits until the connecting thread is seen in poll, then accepts one pending
  // connection to make room in the listener's queue.
  std::thread room([&] {
    waited = test_support::within(test_support::kEventWait, [&] { return test_support::waits_in_poll(connecting); });
    listener.accept_one();
  });
  auto c = PeerConnection::connect_with_policy_deadline(listener.address(), session(), false, std::nullopt, &stop);
  room.join();
  EXPECT_TRUE(waited) << "the connect was never seen waiting in poll";
  // The connect succeeds with no deadline and an unset flag, after waiting through many slices.
  EXPECT_EQ(outcome(c), "ok");
}

TEST(PeerConnection, FromStream) {
  FakeNode node(small_network(), [](FakeNodeConnection& c) { c.stay_silent(); });
  // Each call opens a new blocking socket, connects it to the node over IPv4 loopback and wraps it
  // as a TcpStream.
  auto stream = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(node.address().port());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return TcpStream(fd);
  };
  EXPECT_EQ(outcome(PeerConnection::from_stream_with_policy_deadline(stream(), session(), false, std::nullopt)), "ok");
  // A deadline 1 ns in the past is refused as TotalTimeout even though the stream is already
  // connected.
  EXPECT_EQ(
      outcome(PeerConnection::from_stream_with_policy_deadline(stream(), session(), false, SteadyClock::now() - 1ns)),
      "TotalTimeout");
  auto deadline = SteadyClock::now() + 2s;
  auto capped = PeerConnection::from_stream_with_policy_deadline(stream(), session(), false, deadline);
  ASSERT_TRUE(capped.ok());
  // The deadline given by the caller is kept unchanged on the connection.
  EXPECT_EQ(capped->deadline(), deadline);
  // A socket that is not connected has no peer address.
  TcpStream unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // An unconnected socket fails with the operating system's "not connected" error carried as an Io
  // error.
  EXPECT_EQ(
      outcome(PeerConnection::from_stream_with_policy_deadline(std::move(unconnected), session(), false, std::nullopt)),
      "Io(Os { code: 107, message: \"Transport endpoint is not connected\" })");
}

TEST(StaticPeerConfig, PeerLists) {
  StaticPeerConfig config;
  // Starts from the test limits with room for three peers and a local listener address that the
  // self-address case reuses.
  config.limits = limits();
  config.limits.max_peers = 3;
  config.local_listener = addr("127.0.0.1:30444");
  struct Case {
    const char* name;
    std::vector<SocketAddress> peers;
    bool allow_public;
    // Expected result of client validation, which differs from the listener's only in the
    // self-address case.
    std::string client;    // validate_client_peers
    std::string listener;  // validate_peer_list(true)
  };
  const Case cases[] = {
      {"private peers", {addr("10.0.0.1:1"), addr("[fd00::1]:1")}, false, "ok", "ok"},
      {"too many",
       {addr("10.0.0.1:1"), addr("10.0.0.2:1"), addr("10.0.0.3:1"), addr("10.0.0.4:1")},
       false,
       "TooManyPeers { actual: 4, max: 3 }",
       "TooManyPeers { actual: 4, max: 3 }"},
      {"public without the flag",
       {addr("8.8.8.8:30444")},
       false,
       "NonPrivateAddress(8.8.8.8:30444)",
       "NonPrivateAddress(8.8.8.8:30444)"},
      {"public with the flag", {addr("8.8.8.8:30444")}, true, "ok", "ok"},
      {"unsafe", {addr("10.0.0.1:1"), addr("0.0.0.0:1")}, true, "UnsafeAddress(0.0.0.0:1)", "UnsafeAddress(0.0.0.0:1)"},
      {"the local listener", {addr("127.0.0.1:30444")}, false, "ok", "ConfiguredSelfAddress(127.0.0.1:30444)"},
      {"twice",
       {addr("10.0.0.1:1"), addr("10.0.0.2:1"), addr("10.0.0.1:1")},
       false,
       "DuplicatePeer(10.0.0.1:1)",
       "DuplicatePeer(10.0.0.1:1)"},
  };
  for (const auto& tc : cases) {
    // Peers and the public flag are replaced on every case, while limits and the listener address
    // stay shared.
    config.peers = tc.peers;
    config.allow_public_peers = tc.allow_public;
    EXPECT_EQ(outcome(config.validate_client_peers()), tc.client) << tc.name;
    EXPECT_EQ(outcome(config.validate_peer_list(true)), tc.listener) << tc.name;
  }
  config.peers = {addr("10.0.0.1:1")};
  // With a valid single private peer, only the zero idle limit is left to cause InvalidLimits.
  config.limits.idle_timeout = 0s;
  EXPECT_EQ(outcome(config.validate_client_peers()), "InvalidLimits");
}

}  // namespace
}  // namespace vask::node
