// The miner's conversations with a node, against the fake node in the launch authority's test
// world (its mainnet is a production V4 network under the test pins).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "fake_node.h"
#include "node/network_params.h"
#include "node/p2p_client.h"
#include "node/peer_session.h"
#include "peer_fixtures.h"
#include "support/observe.h"
#include "test_world.h"

namespace vask::node {
namespace {

using namespace std::chrono_literals;
using testing::FakeNode;
using testing::FakeNodeConnection;
using testing::filled;
using testing::kAfterMiningStart;
using testing::test_world;
using M = PeerMessage;

// Fixed values that the scripted node and the client must agree on: the miner's payout key and the
// node's advertised tip and height. A good template sits on kTip at kTipHeight + 1.
const Hash32 kPayout = filled(0x9a);
const Hash32 kTip = filled(0x7e);
constexpr std::uint64_t kTipHeight = 41;

// Every Hello and template here names the test world's mainnet, because the fake node and the
// client run under the same consensus pins.
Hash32 network() { return test_world().consensus.mainnet_network_id; }

// Tight limits for a single exchange: one peer, at most eight messages, 4 MiB (4 << 20) of traffic
// and one block frame. The connect, idle and lifetime timeouts bound a stuck test.
PeerLimits limits() {
  PeerLimits l;
  l.connect_timeout = 5s;
  l.idle_timeout = 10s;
  l.total_lifetime = 60s;
  l.max_peers = 1;
  l.max_messages = 8;
  l.max_bytes = 4 << 20;
  l.max_block_frames = 1;
  return l;
}

// The Hello the miner must send in the test world, assembled here from its parts.
Hello expected_local_hello() {
  // The clock is set at the mining start so that thin_miner_network_params passes the launch gate
  // and returns the parameters the client itself uses.
  FakeClock clock(kAfterMiningStart);
  auto params = thin_miner_network_params(test_world().pins(), clock, VASK_NODE_FIXTURE_DIR).value();
  Hello h;
  h.network_id = params.network_id;
  h.consensus_fingerprint = params.fingerprint(test_world().consensus).value();
  // process_node_nonce must give the same value on every call in this process, or the Hello the
  // scripted node records would not equal this one.
  h.node_nonce = process_node_nonce();
  // A thin miner advertises the genesis block as its tip, at height 0.
  h.tip_id = params.genesis_hash;
  h.tip_height = 0;
  return h;
}

// Starts from the local Hello so the network id and consensus fingerprint match the client's, and
// changes only the nonce and the tip.
Hello node_hello(std::uint64_t tip_height = kTipHeight) {
  Hello h = expected_local_hello();
  h.node_nonce = filled(0x4e);
  h.tip_id = kTip;
  h.tip_height = tip_height;
  return h;
}

// Builds on kTip one height above the advertised tip and pays kPayout, the destination the client
// asks for.
MiningTemplate good_template() { return testing::sample_template(network(), kTip, kTipHeight + 1, kPayout); }

// A node that answers the miner's Hello and one request with `answer`, recording what came.
struct ScriptedNode {
  // mu guards the recorded Hello and request. The script writes them while the node serves the
  // connection, and the test reads them afterwards.
  std::mutex mu;
  std::optional<Hello> client_hello;
  std::optional<PeerFrame> request;
  // Frame version of the node's Hello. TemplateRoad and BlockSubmission expect the client's
  // following request to carry this same version.
  std::uint16_t hello_version = 4;
  Hello hello = node_hello();
  std::function<void(FakeNodeConnection&)> answer;

  // Reads the client's first frame, answers with the node's Hello, then reads the request. It
  // records both under the lock before answer runs, so a test polling for the request sees it
  // while the answer is still pending. If the first read or the Hello send fails, it returns
  // without recording anything.
  FakeNode::Script script() {
    return [this](FakeNodeConnection& c) {
      auto first = c.read_message();
      if (!first) return;
      if (!c.send(M{hello}, hello_version)) return;
      auto second = c.read_message();
      {
        std::lock_guard lock(mu);
        // get_if leaves client_hello unset when the first frame was not a Hello.
        if (auto* h = std::get_if<Hello>(&first->message.value)) client_hello = *h;
        request = second;
      }
      if (answer) answer(c);
      c.finish();
    };
  }
};

// The message is moved into the lambda, so each script owns its copy, and it is sent at the
// connection's default version.
auto sends(PeerMessage m) {
  return [m = std::move(m)](FakeNodeConnection& c) { c.send(m); };
}

// Asks once for a template paying kPayout, with the clock at the mining start and the policy flag
// false. In AddressPolicyApplies the same false flag leads to a public address being refused.
P2pResult<std::pair<MiningTemplate, Hello>> request(const FakeNode& node, const PeerLimits& l = limits()) {
  FakeClock clock(kAfterMiningStart);
  return request_mining_template_once_with_policy(node.address(), kPayout, l, false, test_world().pins(), clock,
                                                  VASK_NODE_FIXTURE_DIR);
}

// The default deadline is evaluated at each call, sixty seconds from that moment. stop is shared
// with a test thread that may set it mid-wait.
P2pResult<BlockSubmissionResult> submit(const FakeNode& node, const consensus::Block& block,
                                        const std::atomic<bool>& stop,
                                        MonotonicInstant deadline = std::chrono::steady_clock::now() + 60s) {
  FakeClock clock(kAfterMiningStart);
  return submit_mined_block_once_with_policy_before_cancellable(node.address(), block, limits(), false, deadline, stop,
                                                                test_world().pins(), clock, VASK_NODE_FIXTURE_DIR);
}

template <class T>
std::string outcome(const P2pResult<T>& r) {
  return r.ok() ? std::string("ok") : r.error().message();
}

// counting holds the bytes 0 to 31, so each position is distinct. Identifiers appear as decimal
// byte lists in most messages and in every debug form, but as lowercase hex in the known-invalid
// and pruned-block messages.
TEST(P2pError, MessageTable) {
  Hash32 counting;
  for (int i = 0; i < 32; ++i) counting[i] = static_cast<std::uint8_t>(i);
  const std::string list =
      "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, "
      "29, 30, 31]";
  const std::string hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  std::string list_of_ones = "[";
  for (int i = 0; i < 32; ++i) list_of_ones += i == 0 ? "1" : ", 1";
  list_of_ones += "]";

  struct Case {
    P2pError error;
    std::string message;
    std::string debug;
  };
  // A truncation that needed 20 bytes and had 7.
  const auto truncated = PeerError::truncated(20, 7);
  const auto wire = consensus::WireError::trailing_bytes(3);
  const Case cases[] = {
      {P2pError::peer(truncated), truncated.message(), "Peer(" + truncated.debug() + ")"},
      {P2pError::node(NodeError::launch_required()), NodeError::launch_required().message(),
       "Node(MainnetLaunchRequired)"},
      {P2pError::wire(wire), wire.message(), "Wire(" + wire.debug() + ")"},
      {P2pError(P2pErrorKind::SubmitBlockDeadlineOverflow), "SubmitBlock deadline overflowed the monotonic clock",
       "SubmitBlockDeadlineOverflow"},
      {P2pError::peer_temporarily_banned(*IpAddress::parse("2001:db8::7")), "peer 2001:db8::7 is temporarily banned",
       "PeerTemporarilyBanned(2001:db8::7)"},
      {P2pError::unexpected_message("MiningTemplate", "Inventory"),
       "unexpected peer message: expected MiningTemplate, received Inventory",
       "UnexpectedMessage { expected: \"MiningTemplate\", actual: \"Inventory\" }"},
      {P2pError::mismatch(P2pErrorKind::WrongBlock, counting, filled(1)),
       "peer returned block " + list_of_ones + " for requested identifier " + list,
       "WrongBlock { requested: " + list + ", actual: " + list_of_ones + " }"},
      {P2pError::mismatch(P2pErrorKind::WrongBlockSubmission, counting, filled(1)),
       "peer returned a block-submission result for " + list_of_ones + ", expected " + list,
       "WrongBlockSubmission { submitted: " + list + ", actual: " + list_of_ones + " }"},
      {P2pError::with_identifier(P2pErrorKind::BusyBlockSubmission, counting),
       "peer deferred submitted block " + list +
           " (retryable: verifier busy, stale tip, missing parent, or fork reconstruction)",
       "BusyBlockSubmission(" + list + ")"},
      {P2pError::with_identifier(P2pErrorKind::NonContiguousInventory, counting),
       "peer inventory is not parent-ordered at block " + list, "NonContiguousInventory { block_id: " + list + " }"},
      {P2pError::with_identifier(P2pErrorKind::KnownInvalidInventory, counting),
       "peer offered block " + hex + ", which this node knows is invalid", "KnownInvalidInventory(" + list + ")"},
      {P2pError::with_identifier(P2pErrorKind::PrunedRequestedBlock, counting),
       "peer requested block " + hex + " whose proof this pruned node no longer stores",
       "PrunedRequestedBlock(" + list + ")"},
      {P2pError(P2pErrorKind::UnexpectedMiningPayout),
       "peer returned a mining template with the wrong miner payout destination", "UnexpectedMiningPayout"},
      {P2pError(P2pErrorKind::PeerAdmissionIdentityExhausted),
       "process-local peer admission identity space is exhausted", "PeerAdmissionIdentityExhausted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    // None of the variants in this table exposes an underlying cause.
    EXPECT_EQ(c.error.source(), nullptr) << c.debug;
  }
  // The total number of variants is pinned, so adding a variant fails here until its text is
  // checked.
  EXPECT_EQ(kP2pErrorVariants, 28u);

  // Causes: Peer passes on the I/O error of Io; Node passes on the wrapped error's cause;
  // ListenerIo's cause is its I/O error.
  P2pError io = P2pError::peer(PeerError::io(IoError(ECONNREFUSED)));
  EXPECT_EQ(io.message(), "peer I/O failed: Connection refused (os error 111)");
  ASSERT_NE(io.source(), nullptr);
  EXPECT_EQ(io.source()->message(), "Connection refused (os error 111)");
  P2pError listener = P2pError::listener_io(IoError(EADDRINUSE));
  EXPECT_EQ(listener.message(), "peer listener I/O failed: Address already in use (os error 98)");
  ASSERT_NE(listener.source(), nullptr);
  // A Node error that wraps a network error takes the network error's message. Its source,
  // however, is the network error's own source, one level down, not the network error itself.
  const auto network_error = consensus::NetworkError::monetary_policy(
      consensus::EconomicsError(consensus::EconomicsError::Kind::ZeroTailSubsidy));
  P2pError node = P2pError::node(NodeError::network(network_error));
  EXPECT_EQ(node.message(), network_error.message());
  ASSERT_NE(node.source(), nullptr);
  EXPECT_EQ(node.source()->message(), network_error.source()->message());
}

// The node's Hello is sent at version 4 and at version 5. The client's GetMiningTemplate must
// follow that version, carry kPayout, and be its second frame with sequence 1.
TEST(P2pClient, TemplateRoad) {
  for (std::uint16_t version : {4, 5}) {
    ScriptedNode script;
    script.hello_version = version;
    script.answer = sends(M{good_template()});
    FakeNode node(network(), script.script(), test_world().consensus);
    auto r = request(node);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->first, good_template());
    EXPECT_EQ(r->second, node_hello());

    std::lock_guard lock(script.mu);
    EXPECT_EQ(script.client_hello, expected_local_hello());
    ASSERT_TRUE(script.request.has_value());
    EXPECT_EQ(script.request->message, (M{M::GetMiningTemplate{kPayout}}));
    EXPECT_EQ(script.request->sequence, 1u);
    EXPECT_EQ(script.request->version, version);
  }
}

TEST(P2pClient, TemplateRefusals) {
  // Templates the client must refuse: one two heights ahead, one on another parent, and one paying
  // another key.
  MiningTemplate two_ahead = testing::sample_template(network(), kTip, kTipHeight + 2, kPayout);
  MiningTemplate other_parent = testing::sample_template(network(), filled(0x7f), kTipHeight + 1, kPayout);
  MiningTemplate other_key = testing::sample_template(network(), kTip, kTipHeight + 1, filled(0x9b));
  MiningTemplate channel_first = good_template();
  // Swapping the first two coinbase outputs keeps the same outputs in another order, and reroot
  // brings the transaction root back in line so the codec still accepts it. The client still
  // refuses it as a wrong payout, so the payout is checked by position.
  std::swap(channel_first.coinbase.outputs[0], channel_first.coinbase.outputs[1]);
  testing::reroot(channel_first);
  MiningTemplate no_outputs = good_template();
  // A coinbase with no outputs is refused with the same payout message.
  no_outputs.coinbase.outputs.clear();
  testing::reroot(no_outputs);

  struct Case {
    const char* name;
    std::function<void(FakeNodeConnection&)> answer;
    std::string expected;
  };
  const Case cases[] = {
      {"inventory", sends(M{M::Inventory{{filled(1)}}}),
       "unexpected peer message: expected MiningTemplate, received Inventory"},
      {"two ahead", sends(M{two_ahead}), "peer returned a mining template that does not extend its advertised tip"},
      {"other parent", sends(M{other_parent}),
       "peer returned a mining template that does not extend its advertised tip"},
      {"other payout key", sends(M{other_key}),
       "peer returned a mining template with the wrong miner payout destination"},
      {"channel lock first", sends(M{channel_first}),
       "peer returned a mining template with the wrong miner payout destination"},
      {"no outputs", sends(M{no_outputs}), "peer returned a mining template with the wrong miner payout destination"},
      {"closed", [](FakeNodeConnection&) {}, "peer closed the connection"},
  };
  // Each case runs against its own fresh scripted node and compares the outcome string.
  for (const auto& tc : cases) {
    ScriptedNode script;
    script.answer = tc.answer;
    FakeNode node(network(), script.script(), test_world().consensus);
    EXPECT_EQ(outcome(request(node)), tc.expected) << tc.name;
  }

  // A node whose first frame is not a Hello is refused by the session.
  FakeNode rude(
      network(),
      [](FakeNodeConnection& c) {
        // Reads the client's Hello but answers with GetMempool. The client's session refuses this
        // as RemoteHelloRequired before any template request is made.
        c.read_frame();
        c.send(M{M::GetMempool{}});
        c.finish();
      },
      test_world().consensus);
  auto r = request(rude);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), P2pErrorKind::Peer);
  EXPECT_EQ(r.error().debug(), "Peer(RemoteHelloRequired)");

  // A tip at the largest height: the template's height is that height too.
  ScriptedNode top;
  // At the largest height no next height exists, and a template at that same height is accepted.
  top.hello = node_hello(std::numeric_limits<std::uint64_t>::max());
  top.answer = sends(M{testing::sample_template(network(), kTip, std::numeric_limits<std::uint64_t>::max(), kPayout)});
  FakeNode top_node(network(), top.script(), test_world().consensus);
  EXPECT_EQ(outcome(request(top_node)), "ok");
}

TEST(P2pClient, BlockSubmission) {
  const auto& pins = test_world().consensus;
  const consensus::Block block = testing::sample_block(network(), 64, pins);
  const Hash32 id = block.block_id();
  std::atomic<bool> stop{false};

  // Each status, Rejected and Busy included, comes back as a successful call carrying the node's
  // result unchanged.
  for (auto status : {BlockSubmissionStatus::Accepted, BlockSubmissionStatus::AlreadyKnown,
                      BlockSubmissionStatus::Rejected, BlockSubmissionStatus::Busy}) {
    for (std::uint16_t version : {4, 5}) {
      const BlockSubmissionResult answer{id, status, 42, filled(0x42)};
      ScriptedNode script;
      script.hello_version = version;
      script.answer = sends(M{answer});
      FakeNode node(network(), script.script(), pins);
      auto r = submit(node, block, stop);
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(*r, answer);
      std::lock_guard lock(script.mu);
      ASSERT_TRUE(script.request.has_value());
      EXPECT_EQ(script.request->message, (M{M::SubmitBlock{block}}));
      EXPECT_EQ(script.request->version, version);  // compressed on a version-5 session
    }
  }

  ScriptedNode other;
  // A result naming another block id is refused as WrongBlockSubmission, with the submitted id
  // first and the returned one second.
  other.answer = sends(M{BlockSubmissionResult{filled(3), BlockSubmissionStatus::Accepted, 42, filled(0x42)}});
  FakeNode other_node(network(), other.script(), pins);
  auto wrong = submit(other_node, block, stop);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().debug(), P2pError::mismatch(P2pErrorKind::WrongBlockSubmission, id, filled(3)).debug());

  ScriptedNode template_instead;
  template_instead.answer = sends(M{good_template()});
  FakeNode template_node(network(), template_instead.script(), pins);
  EXPECT_EQ(outcome(submit(template_node, block, stop)),
            "unexpected peer message: expected BlockSubmissionResult, received MiningTemplate");

  // A node that takes the block and says nothing: the stop flag ends the wait, and with a short
  // deadline the connection's lifetime does.
  ScriptedNode silent;
  // The silent node takes the block and never replies, so only the stop flag or the deadline can
  // end the wait.
  silent.answer = [](FakeNodeConnection& c) { c.stay_silent(); };
  FakeNode silent_node(network(), silent.script(), pins);
  std::atomic<bool> block_taken{false};
  // The setter waits, for up to kEventWait, until the node has recorded the request, then sets
  // stop. block_taken shows whether that wait succeeded rather than timed out, so a cancellation
  // that came before the block was sent fails the test.
  std::thread setter([&] {
    block_taken = test_support::within(test_support::kEventWait, [&] {
      std::lock_guard lock(silent.mu);
      return silent.request.has_value();
    });
    stop.store(true);
  });
  auto cancelled = submit(silent_node, block, stop);
  setter.join();
  ASSERT_TRUE(block_taken) << "the node never received the block";
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().debug(), "Peer(Cancelled)");

  std::atomic<bool> calm{false};
  // The same silent node, with a stop flag that is never set: the 500 ms deadline ends the
  // exchange as TotalTimeout.
  auto late = submit(silent_node, block, calm, std::chrono::steady_clock::now() + 500ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().debug(), "Peer(TotalTimeout)");

  // The plain entry point takes a Hello of the caller's own.
  ScriptedNode plain;
  plain.answer = sends(M{BlockSubmissionResult{id, BlockSubmissionStatus::Accepted, 1, filled(1)}});
  FakeNode plain_node(network(), plain.script(), pins);
  // This entry point is given the local Hello directly instead of a clock and the fixture
  // directory.
  auto direct = submit_mined_block_once_with_policy_deadline(plain_node.address(), block, expected_local_hello(),
                                                             limits(), false, std::nullopt, nullptr, pins);
  EXPECT_EQ(outcome(direct), "ok");
}

TEST(P2pClient, AddressPolicyApplies) {
  FakeClock clock(kAfterMiningStart);
  // A public address is refused by address policy before any exchange, as a Peer error naming the
  // address.
  auto r = request_mining_template_once_with_policy(*SocketAddress::parse("8.8.8.8:30444"), kPayout, limits(), false,
                                                    test_world().pins(), clock, VASK_NODE_FIXTURE_DIR);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().debug(), "Peer(NonPrivateAddress(8.8.8.8:30444))");
}

// The mainnet runtime, once proven, is kept for the life of the process: the refusal before the
// mining start runs in a process of its own.
TEST(P2pClient, BeforeTheMiningStartNoConnectionIsOpened) {
  // Runs in a re-executed child so the launch check sees no runtime held by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Two hours before the start, the template request and the submission must both fail as Node
  // errors with the launch-required text. node.accepted() staying at 0 shows that neither call
  // opened a connection.
  EXPECT_EXIT(
      {
        FakeNode node(
            network(), [](FakeNodeConnection& c) { c.finish(); }, test_world().consensus);
        FakeClock early(kAfterMiningStart - 7200);
        const auto pins = test_world().pins();
        auto t = request_mining_template_once_with_policy(node.address(), kPayout, limits(), false, pins, early,
                                                          VASK_NODE_FIXTURE_DIR);
        std::atomic<bool> stop{false};
        auto s = submit_mined_block_once_with_policy_before_cancellable(
            node.address(), testing::sample_block(network(), 64, test_world().consensus), limits(), false,
            std::chrono::steady_clock::now() + 60s, stop, pins, early, VASK_NODE_FIXTURE_DIR);
        const std::string required =
            "mainnet awaits its verified launch beacon: October 3, 2026 at 17:00 UTC (noon US Central)";
        const bool ok = !t.ok() && t.error().kind() == P2pErrorKind::Node && t.error().message() == required &&
                        !s.ok() && s.error().kind() == P2pErrorKind::Node && s.error().message() == required &&
                        node.accepted() == 0;
        if (!ok)
          std::fprintf(stderr, "template: %s; submission: %s; connections: %d\n", outcome(t).c_str(),
                       outcome(s).c_str(), node.accepted());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// These helpers unwrap a message of the expected variant, and otherwise name both variants in an
// UnexpectedMessage error.
TEST(P2pClient, ExpectHelpers) {
  EXPECT_EQ(outcome(expect_mining_template(M{good_template()})), "ok");
  EXPECT_EQ(outcome(expect_mining_template(M{M::GetPeers{1}})),
            "unexpected peer message: expected MiningTemplate, received GetPeers");
  EXPECT_EQ(outcome(expect_block_submission_result(M{M::SubmitBlock{}})),
            "unexpected peer message: expected BlockSubmissionResult, received SubmitBlock");
}

}  // namespace
}  // namespace vask::node
