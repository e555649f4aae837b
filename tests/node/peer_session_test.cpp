/*
 * Tests PeerSession, which tracks one connection through the Hello handshake, per-direction
 * sequence numbers, frame, byte and block-frame budgets, and the move to protocol version 5. It
 * also covers validate_peer_limits and the process-wide node nonce. Helpers create sessions from a
 * fixed local Hello and encode peer frames at a chosen version and sequence. They wrap
 * encode_outbound and accept_inbound so that every refused frame is checked to leave the session's
 * counters and handshake flags unchanged. Frame headers are read by offset: the version at byte 4,
 * the kind at byte 6 and the sequence at byte 8.
 */
#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "node/peer_session.h"
#include "peer_fixtures.h"

namespace vask::node {
namespace {

using namespace std::chrono_literals;
using testing::filled;
using testing::peer_frame;
using testing::small_network;
using M = PeerMessage;

// Limits roomy enough that only each test's own change decides the outcome. Every value lies
// inside the bounds checked in BoundsToTheNanosecond.
PeerLimits roomy() {
  PeerLimits l;
  l.connect_timeout = 5s;
  l.idle_timeout = 5s;
  l.total_lifetime = 60s;
  l.max_peers = 1;
  l.max_messages = 64;
  l.max_bytes = 1 << 20;
  l.max_block_frames = 4;
  return l;
}

// Both Hellos share the fingerprint and network but have different nonces. The remote Hello
// therefore passes the consensus check and is not taken for a self-connection.
const Hash32 kFingerprint = filled(0xf1);
const Hash32 kLocalNonce = filled(0x01);
const Hash32 kRemoteNonce = filled(0x02);

Hello local_hello() { return testing::sample_hello(small_network(), kFingerprint, kLocalNonce); }
Hello remote_hello() { return testing::sample_hello(small_network(), kFingerprint, kRemoteNonce); }

// Encodes a frame as the peer would send it, at version 4 unless a test asks for another.
Bytes inbound(const PeerMessage& m, std::uint64_t sequence, std::uint16_t version = 4) {
  return encode_peer_frame_for_network_version(m, sequence, small_network(), version).value();
}

// Every session is created with local_hello(), because an outbound Hello must match the one fixed
// at creation exactly.
PeerSession session(const PeerLimits& limits = roomy()) { return PeerSession::create(local_hello(), limits).value(); }

// Everything a refused frame must leave as it was.
auto state(const PeerSession& s) {
  // The snapshot includes the handshake flags and versions, so a refused Hello that half-recorded
  // itself would also be caught.
  return std::make_tuple(s.frames(), s.bytes(), s.block_frames(), s.next_inbound_sequence(), s.next_outbound_sequence(),
                         s.version(), s.remote_hello().has_value(), s.remote_version(), s.local_hello_sent());
}

// Called only after a failed call. It checks the snapshot taken before the call still matches,
// then returns the error's debug text for comparison.
template <class T>
std::string refused(PeerSession& s, const PeerResult<T>& r, const decltype(state(s))& before) {
  EXPECT_EQ(state(s), before) << "a refused frame changed the session";
  return r.ok() ? std::string("ok") : r.error().debug();
}
// Snapshots the state before encoding so that a refusal can be checked against it. Success returns
// the literal ok.
std::string send(PeerSession& s, const PeerMessage& m) {
  const auto before = state(s);
  auto r = s.encode_outbound(m);
  return r.ok() ? std::string("ok") : refused(s, r, before);
}
std::string receive(PeerSession& s, ByteSpan frame) {
  const auto before = state(s);
  auto r = s.accept_inbound(frame);
  return r.ok() ? std::string("ok") : refused(s, r, before);
}

// Accepted ranges: connect timeout above 0 up to 30 s, idle above 0 up to 60 s, lifetime above 0
// up to 1800 s, 1 to 64 peers, 2 to 4096 messages, 440 to 67108864 bytes (2^26), and 1 to 16 block
// frames. Each bound is probed one unit beyond.
TEST(PeerLimits, BoundsToTheNanosecond) {
  struct Case {
    const char* name;
    void (*change)(PeerLimits&);
    bool valid;
  };
  const Case cases[] = {
      {"largest limits",
       [](PeerLimits& l) {
         l.connect_timeout = 30s, l.idle_timeout = 60s, l.total_lifetime = 1800s;
         l.max_peers = 64, l.max_messages = 4096, l.max_bytes = 67'108'864, l.max_block_frames = 16;
       },
       true},
      {"smallest limits",
       [](PeerLimits& l) {
         l.connect_timeout = l.idle_timeout = l.total_lifetime = 1ns;
         // These are the lower bounds: two messages and 440 bytes are exactly what the two Hellos
         // use, as the Budgets test shows.
         l.max_peers = 1, l.max_messages = 2, l.max_bytes = 440, l.max_block_frames = 1;
       },
       true},
      {"connect 30 s + 1 ns", [](PeerLimits& l) { l.connect_timeout = 30s + 1ns; }, false},
      {"idle 60 s + 1 ns", [](PeerLimits& l) { l.idle_timeout = 60s + 1ns; }, false},
      {"lifetime 1800 s + 1 ns", [](PeerLimits& l) { l.total_lifetime = 1800s + 1ns; }, false},
      {"zero connect", [](PeerLimits& l) { l.connect_timeout = 0ns; }, false},
      {"zero idle", [](PeerLimits& l) { l.idle_timeout = 0ns; }, false},
      {"zero lifetime", [](PeerLimits& l) { l.total_lifetime = 0ns; }, false},
      {"negative idle", [](PeerLimits& l) { l.idle_timeout = -1ns; }, false},
      {"0 peers", [](PeerLimits& l) { l.max_peers = 0; }, false},
      {"65 peers", [](PeerLimits& l) { l.max_peers = 65; }, false},
      {"1 message", [](PeerLimits& l) { l.max_messages = 1; }, false},
      {"4097 messages", [](PeerLimits& l) { l.max_messages = 4097; }, false},
      {"439 bytes", [](PeerLimits& l) { l.max_bytes = 439; }, false},
      {"67108865 bytes", [](PeerLimits& l) { l.max_bytes = 67'108'865; }, false},
      {"0 block frames", [](PeerLimits& l) { l.max_block_frames = 0; }, false},
      {"17 block frames", [](PeerLimits& l) { l.max_block_frames = 17; }, false},
  };
  // Each case starts from roomy and changes only its own fields. The session factory must agree
  // with validate_peer_limits, and it reports any refusal as InvalidLimits.
  for (const auto& c : cases) {
    PeerLimits l = roomy();
    c.change(l);
    EXPECT_EQ(validate_peer_limits(l).ok(), c.valid) << c.name;
    auto s = PeerSession::create(local_hello(), l);
    EXPECT_EQ(s.ok() ? std::string("ok") : s.error().debug(), c.valid ? "ok" : "InvalidLimits") << c.name;
  }
  Hello zero = local_hello();
  zero.node_nonce = {};
  // Apart from limits, creation also refuses a local Hello whose node nonce is all zero.
  EXPECT_EQ(PeerSession::create(zero, roomy()).error().debug(), "ZeroNodeNonce");
}

TEST(PeerSession, HandshakeOrder) {
  const auto mempool = M{M::GetMempool{}};
  Hello other_fingerprint = remote_hello();
  other_fingerprint.consensus_fingerprint = filled(0xf2);
  Hello other_network = remote_hello();
  other_network.network_id = filled(0x33);
  Hello changed_local = local_hello();
  changed_local.tip_height += 1;

  // Outbound: the local Hello first, exactly as fixed at creation, and only once.
  PeerSession s = session();
  EXPECT_EQ(send(s, mempool), "LocalHelloRequired");
  // The Hello differs from the creation Hello only in tip height, yet it is refused as
  // WrongNetwork.
  EXPECT_EQ(send(s, M{changed_local}), "WrongNetwork");
  EXPECT_EQ(send(s, M{local_hello()}), "ok");
  EXPECT_TRUE(s.local_hello_sent());
  // Sending our Hello is not enough: other outbound messages wait until the peer's Hello is in.
  EXPECT_EQ(send(s, mempool), "HandshakeRequired");
  EXPECT_EQ(send(s, M{local_hello()}), "DuplicateHello");

  // Inbound: the peer's Hello first, at sequence 0, from another process of the same consensus.
  EXPECT_EQ(receive(s, inbound(mempool, 0)), "RemoteHelloRequired");
  // Inbound sequences also start at 0 with the Hello, so sequence 1 is refused as expecting 0.
  EXPECT_EQ(receive(s, inbound(M{remote_hello()}, 1)), "UnexpectedSequence { expected: 0, actual: 1 }");
  // A Hello carrying our own nonce means the session is connected to its own process.
  EXPECT_EQ(receive(s, inbound(M{local_hello()}, 0)), "SelfConnect");
  EXPECT_EQ(receive(s, inbound(M{other_fingerprint}, 0)), "WrongConsensusFingerprint");
  // A raw frame is built from Hello payload bytes with only the network id changed.
  EXPECT_EQ(receive(s, peer_frame(4, peer_kind::kHello, 0, testing::hello_payload(other_network))), "WrongNetwork");
  EXPECT_EQ(receive(s, inbound(M{remote_hello()}, 0)), "ok");
  EXPECT_EQ(s.remote_hello(), remote_hello());
  EXPECT_EQ(s.remote_version(), 4);
  // The accepted Hello moved the inbound sequence to 1, so this second Hello reaches the duplicate
  // check and not the sequence check.
  EXPECT_EQ(receive(s, inbound(M{remote_hello()}, 1)), "DuplicateHello");

  // Both Hellos exchanged: other messages flow both ways.
  EXPECT_EQ(send(s, mempool), "ok");
  EXPECT_EQ(receive(s, inbound(mempool, 1)), "ok");

  // A peer that says Hello and goes on before ours went out.
  PeerSession early = session();
  // The peer's Hello may arrive before ours goes out, but its next message is refused until our
  // Hello has been sent.
  EXPECT_EQ(receive(early, inbound(M{remote_hello()}, 0)), "ok");
  EXPECT_EQ(receive(early, inbound(mempool, 1)), "HandshakeRequired");
}

// Our Hello took outbound sequence 0, so the next three frames carry 1, 2 and 3 as a little-endian
// u64 at offset 8.
TEST(PeerSession, SequencesRiseByOnePerDirection) {
  PeerSession s = session();
  const auto mempool = M{M::GetMempool{}};
  ASSERT_EQ(send(s, M{local_hello()}), "ok");
  ASSERT_EQ(receive(s, inbound(M{remote_hello()}, 0)), "ok");
  for (std::uint64_t i = 1; i <= 3; ++i) {
    auto frame = s.encode_outbound(mempool);
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(load_le<std::uint64_t>(frame->data() + 8), i);
  }
  EXPECT_EQ(receive(s, inbound(mempool, 1)), "ok");
  // Inbound frames must carry exactly the next number. Both a gap (3) and a replay (1) are
  // refused, and the expected value stays at 2.
  EXPECT_EQ(receive(s, inbound(mempool, 3)), "UnexpectedSequence { expected: 2, actual: 3 }");
  EXPECT_EQ(receive(s, inbound(mempool, 1)), "UnexpectedSequence { expected: 2, actual: 1 }");
  EXPECT_EQ(receive(s, inbound(mempool, 2)), "ok");
  // After inbound 0 to 2 and outbound 0 to 3, each counter is one past the last frame in its
  // direction.
  EXPECT_EQ(s.next_inbound_sequence(), 3u);
  EXPECT_EQ(s.next_outbound_sequence(), 4u);
}

TEST(PeerSession, Budgets) {
  const auto mempool = M{M::GetMempool{}};
  const consensus::Block block = testing::sample_block(small_network());

  // Two frames: the Hellos, then nothing more in either direction.
  PeerLimits two = roomy();
  // max_messages counts frames in both directions together, so the two Hellos use all of it.
  two.max_messages = 2;
  PeerSession s = session(two);
  ASSERT_EQ(send(s, M{local_hello()}), "ok");
  ASSERT_EQ(receive(s, inbound(M{remote_hello()}, 0)), "ok");
  EXPECT_EQ(send(s, mempool), "PeerBudgetExceeded");
  EXPECT_EQ(receive(s, inbound(mempool, 1)), "PeerBudgetExceeded");
  // The budget is checked before the frame is decoded: even a malformed frame gets that answer.
  EXPECT_EQ(receive(s, Bytes(3, 0)), "PeerBudgetExceeded");

  // 440 bytes: the two Hellos exactly.
  PeerLimits tight = roomy();
  // The two Hellos use up the 440-byte budget exactly, so the next non-block frame in either
  // direction is refused.
  tight.max_bytes = 440;
  tight.max_block_frames = 1;
  PeerSession t = session(tight);
  ASSERT_EQ(send(t, M{local_hello()}), "ok");
  ASSERT_EQ(receive(t, inbound(M{remote_hello()}, 0)), "ok");
  EXPECT_EQ(t.bytes(), 440u);
  EXPECT_EQ(send(t, mempool), "PeerByteBudgetReached");
  EXPECT_EQ(receive(t, inbound(mempool, 1)), "PeerByteBudgetReached");
  // Block frames have their own budget and do not count against the bytes.
  EXPECT_EQ(send(t, M{M::SubmitBlock{block}}), "ok");
  // The block frame went out although the byte budget is spent. It counted as a frame and a block
  // frame but added no bytes, and block_frames now equals its limit of 1.
  EXPECT_EQ(t.bytes(), 440u);
  EXPECT_EQ(t.block_frames(), 1u);
  EXPECT_EQ(t.frames(), 3u);
  // With the single block frame spent, further block frames in either direction are refused under
  // the same error name.
  EXPECT_EQ(receive(t, inbound(M{M::Block{block}}, 1)), "PeerByteBudgetReached");
  EXPECT_EQ(send(t, M{M::Block{block}}), "PeerByteBudgetReached");

  // The accounting kind is the header's kind byte; a frame too short to have one counts as
  // kind 0, a non-block frame.
  EXPECT_EQ(t.check_budget(peer_kind::kCompressedBlock, 1).error().debug(), "PeerByteBudgetReached");
  // check_budget takes the kind byte and size directly. A compressed block kind meets the spent
  // block budget, and kind 0 meets the spent byte budget.
  EXPECT_EQ(t.check_budget(0, 1).error().debug(), "PeerByteBudgetReached");
  // Six bytes end before offset 6, where the kind byte would be, so this frame is counted as kind
  // 0 and meets the spent byte budget.
  EXPECT_EQ(receive(t, Bytes(6, 0)), "PeerByteBudgetReached");
}

TEST(PeerSession, VersionFiveSwitch) {
  const consensus::Block block = testing::sample_block(small_network());

  // A version-4 session: its Hello goes out on 4; the peer's version-5 Hello moves it to 5 for
  // good, and blocks go out compressed.
  PeerSession s = session();
  auto hello = s.encode_outbound(M{local_hello()});
  ASSERT_TRUE(hello.ok());
  // The version is a little-endian u16 at offset 4, and a default session's Hello carries 4.
  EXPECT_EQ(load_le<std::uint16_t>(hello->data() + 4), 4);
  EXPECT_EQ(send(s, M{M::GetMempool{}}), "HandshakeRequired");
  // A peer Hello at version 5 raises the session to 5, and it stays at 5 from then on.
  ASSERT_EQ(receive(s, inbound(M{remote_hello()}, 0, 5)), "ok");
  EXPECT_EQ(s.version(), 5);
  EXPECT_EQ(s.remote_version(), 5);
  auto submit = s.encode_outbound(M{M::SubmitBlock{block}});
  ASSERT_TRUE(submit.ok());
  // At version 5, both kinds of block message are sent under their compressed kinds at offset 6.
  EXPECT_EQ((*submit)[6], peer_kind::kCompressedSubmitBlock);
  auto plain = s.encode_outbound(M{M::Block{block}});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)[6], peer_kind::kCompressedBlock);
  // Inbound frames of either version are still accepted.
  EXPECT_EQ(receive(s, inbound(M{M::GetMempool{}}, 1, 4)), "ok");
  // A later version-4 inbound frame does not lower the session's version.
  EXPECT_EQ(s.version(), 5);

  // A session that starts at 5 stays there, whatever the peer's Hello came in.
  PeerLimits v5 = roomy();
  // start_v5 makes even the first outbound Hello a version-5 frame.
  v5.start_v5 = true;
  PeerSession f = session(v5);
  auto first = f.encode_outbound(M{local_hello()});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(load_le<std::uint16_t>(first->data() + 4), 5);
  ASSERT_EQ(receive(f, inbound(M{remote_hello()}, 0, 4)), "ok");
  EXPECT_EQ(f.version(), 5);
  // remote_version records the peer's Hello version separately from the session's own version.
  EXPECT_EQ(f.remote_version(), 4);

  // A version-4 session that hears a version-4 Hello sends blocks uncompressed; compressed
  // kinds in version-4 frames are unknown.
  PeerSession g = session();
  ASSERT_TRUE(g.encode_outbound(M{local_hello()}).ok());
  ASSERT_EQ(receive(g, inbound(M{remote_hello()}, 0, 4)), "ok");
  // Both sides on version 4, so the block is sent under its uncompressed kind.
  EXPECT_EQ(g.encode_outbound(M{M::SubmitBlock{block}}).value()[6], peer_kind::kSubmitBlock);
  Bytes compressed = inbound(M{M::Block{block}}, 1, 5);
  // Overwrites the low byte of the version field. The frame then reads as version 4 but keeps its
  // compressed kind byte; the high byte of a little-endian 5 is already 0.
  compressed[4] = 4;
  // Version-4 frames do not accept compressed kinds, so the carried kind byte is reported as
  // unknown.
  EXPECT_EQ(receive(g, compressed), "UnknownKind(20)");
}

TEST(ProcessNodeNonce, DrawnOnceEvenWhenFirstUsedByManyThreads) {
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<const Hash32*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Each thread counts itself in, then spins until all eight have done so. This makes the
      // first calls to process_node_nonce overlap as closely as the scheduler allows.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {}
      seen[i] = &process_node_nonce();
    });
  for (auto& t : threads) t.join();
  // Every thread saw the same object with the same value, so the nonce was initialised once. It
  // must not be all zero, which session creation would refuse.
  for (const Hash32* p : seen) {
    EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(*p, *seen[0]);
  }
  EXPECT_NE(*seen[0], Hash32{});
}

}  // namespace
}  // namespace vask::node
