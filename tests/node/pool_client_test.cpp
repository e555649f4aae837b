// The pool client against the in-process TLS 1.3 test pool: the pinned handshake, the handshake's
// order and checks, jobs and share verdicts after it, the payout authorization and the nonce
// origin.
#include <gtest/gtest.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <thread>

#include "common/hex.h"
#include "common/process.h"
#include "common/sha256.h"
#include "fake_node.h"
#include "node/pool_client.h"
#include "node/network_params.h"
#include "peer_fixtures.h"
#include "pool_server.h"
#include "support/observe.h"
#include "support/process.h"
#include "test_world.h"

namespace vask::node {
namespace {

using namespace std::chrono_literals;
using testing::FakeNode;
using testing::FakeNodeConnection;
using testing::PoolServerConnection;
using testing::TestPoolServer;

// The secp256k1 generator's x coordinate: secret 1's x-only key.
const Hash32 kPayout = *from_hex_fixed<32>("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");

struct World {
  Hash32 network{};
  Hash32 fingerprint{};
  Hash32 nonce{};
  PoolJob job;
  World() {
    network.fill(0x11);
    fingerprint.fill(0x22);
    nonce.fill(0x33);
    job.job_id.fill(0x44);
    job.challenge.network_id = network;
    job.challenge.height = 12;
    job.challenge.target.fill(0);
    job.challenge.target[1] = 0x0f;
    job.share_target = job.challenge.target;
    job.share_target[2] = 0xff;
  }
};

class IgnoreSigpipe : public ::testing::Environment {
  void SetUp() override { reset_inherited_signals(); }
};
const auto* const kSignals = ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

PoolClientConfig config_for(const SocketAddress& address, const Hash32& pin, const World& world) {
  PoolClientConfig config;
  config.worker = "rig-01.gpu_0";
  config.pool_address = address;
  config.certificate_pin = pin;
  config.payout = kPayout;
  config.network_id = world.network;
  config.consensus_fingerprint = world.fingerprint;
  return config;
}

PoolClientConfig config_for(const TestPoolServer& server, const World& world) {
  return config_for(server.address(), server.pin(), world);
}

// `payload` with its frame header.
std::string framed(const std::string& payload) {
  std::string frame{0, 0, static_cast<char>(payload.size() >> 8), static_cast<char>(payload.size())};
  return frame + payload;
}

// Challenge, hello, acknowledgement (session 77), first job: true when the client took part.
bool handshake(PoolServerConnection& c, const World& w, std::uint64_t session = 77) {
  return c.send(testing::auth_challenge_json(2, w.network, w.fingerprint, w.nonce)) && c.read_frame() &&
         c.send(testing::hello_ack_json(2, w.network, w.fingerprint, session)) && c.send(testing::job_json(w.job));
}

PoolShareResult verdict_for(const Hash32& job_id, std::uint64_t nonce) {
  PoolShareResult r;
  r.job_id = job_id;
  r.nonce = nonce;
  r.accepted = true;
  r.code = "accepted";
  r.session.session_id = 77;
  r.session.worker = "rig-01.gpu_0";
  return r;
}

// The configuration of the compiled network takes its identity from the authenticated launch.
TEST(PoolClient, ConfigurationForTheCompiledNetwork) {
  using testing::test_world;
  FakeClock clock(testing::kAfterMiningStart);
  const auto address = *SocketAddress::parse("127.0.0.1:9");
  Hash32 pin{};
  pin.fill(7);
  auto config = PoolClientConfig::compiled_network_address_only(address, pin, "not checked here", kPayout,
                                                                test_world().pins(), clock, VASK_NODE_FIXTURE_DIR);
  ASSERT_TRUE(config.ok()) << config.error().message();
  const auto params = thin_miner_network_params(test_world().pins(), clock, VASK_NODE_FIXTURE_DIR).value();
  EXPECT_EQ(config->network_id, params.network_id);
  EXPECT_EQ(config->consensus_fingerprint, params.fingerprint(test_world().consensus).value());
  EXPECT_EQ(config->worker, "not checked here");
  EXPECT_EQ(config->certificate_pin, pin);
  EXPECT_EQ(config->payout_signing_key, nullptr);

  Hash32 not_a_key;
  not_a_key.fill(0xff);
  auto bad = PoolClientConfig::compiled_network_address_only(address, pin, "w", not_a_key, test_world().pins(), clock,
                                                             VASK_NODE_FIXTURE_DIR);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), PoolErrorKind::Node);
  EXPECT_EQ(bad.error().message(), NodeError(NodeErrorKind::InvalidMinerDestination).message());
}

TEST(PoolClient, HandshakeSetsTheJobAndSession) {
  const World w;
  TestPoolServer server([&](PoolServerConnection& c) {
    if (handshake(c, w)) c.finish();
  });
  {
    auto client = PoolClient::connect(config_for(server, w));
    ASSERT_TRUE(client.ok()) << client.error().message();
    EXPECT_EQ(client->current_job(), w.job);
    EXPECT_EQ(client->session_id(), 77u);
    EXPECT_EQ(client->accounting_semantics(), "pplns-devnet");
    ASSERT_TRUE(client->report_work_progress(5, 6).ok());
  }
  ASSERT_TRUE(server.wait_for_connections(1, test_support::kEventWait)) << "the pool's connection never ended";
  const auto frames = server.frames();
  ASSERT_GE(frames.size(), 1u);
  const std::string expected_hello =
      encode_client_message(ClientHello{2, w.network, w.fingerprint, "rig-01.gpu_0", kPayout, {}});
  EXPECT_EQ(frames[0], expected_hello);
  EXPECT_NE(frames[0].find(R"("payout_signature":[]})"), std::string::npos);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], R"({"type":"work_progress","completed_work":5,"search_micros":6})");
  EXPECT_TRUE(server.server_names().empty());  // the pool is named by its address: no SNI
}

TEST(PoolClient, WrongPinFailsInsideTheHandshake) {
  const World w;
  TestPoolServer server([&](PoolServerConnection& c) { handshake(c, w); });
  PoolClientConfig config = config_for(server, w);
  config.certificate_pin[0] ^= 1;
  auto client = PoolClient::connect(config);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().kind(), PoolErrorKind::CertificatePinMismatch);
  EXPECT_EQ(client.error().message(), "pool certificate SHA-256 pin mismatch");
  ASSERT_TRUE(server.wait_for_connections(1, test_support::kEventWait)) << "the pool's connection never ended";
  EXPECT_EQ(server.failed_handshakes(), 1u);
  EXPECT_EQ(server.handshakes(), 0u);
  EXPECT_EQ(server.application_bytes_read(), 0u);
}

TEST(PoolClient, Tls12OnlyServerIsATlsError) {
  const World w;
  TestPoolServer server([&](PoolServerConnection& c) { handshake(c, w); }, {.tls12_only = true});
  auto client = PoolClient::connect(config_for(server, w));
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().kind(), PoolErrorKind::Tls) << client.error().message();
  EXPECT_EQ(client.error().message().rfind("pool TLS error: ", 0), 0u);
}

TEST(PoolClient, NothingConnectsForBadLocalSettings) {
  const World w;
  TestPoolServer server([&](PoolServerConnection& c) { handshake(c, w); });
  for (const std::string& worker : {std::string(), std::string(33, 'a'), std::string("rig 1"), std::string("r\xc3\xa9")}) {
    PoolClientConfig config = config_for(server, w);
    config.worker = worker;
    auto r = PoolClient::connect(config);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), PoolErrorKind::InvalidWorker) << worker;
  }
  EXPECT_TRUE(valid_pool_worker_name(std::string(32, 'Z')));
  EXPECT_TRUE(valid_pool_worker_name("rig-01.gpu_0"));

  PoolClientConfig bad_payout = config_for(server, w);
  bad_payout.payout.fill(0xff);  // above the field prime
  auto r = PoolClient::connect(bad_payout);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), PoolErrorKind::Node);
  EXPECT_EQ(r.error().message(), NodeError(NodeErrorKind::InvalidMinerDestination).message());

  PoolClientConfig other_key = config_for(server, w);
  Hash32 secret{};
  secret[31] = 2;
  other_key.payout_signing_key = std::make_shared<PayoutSigningKey>(*PayoutSigningKey::from_secret(secret));
  r = PoolClient::connect(other_key);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), PoolErrorKind::PayoutAuthentication);
  EXPECT_EQ(server.handshakes(), 0u);
}

// What each misbehaving pool yields during the handshake.
TEST(PoolClient, HandshakeOrderAndChecks) {
  const World w;
  Hash32 other{};
  other.fill(0x99);
  PoolJob harder = w.job;
  harder.share_target = w.job.challenge.target;
  harder.share_target[1] = 0x0e;
  PoolJob elsewhere = w.job;
  elsewhere.challenge.network_id = other;
  const std::string challenge = testing::auth_challenge_json(2, w.network, w.fingerprint, w.nonce);
  const std::string ack = testing::hello_ack_json(2, w.network, w.fingerprint, 1);
  struct Case {
    std::vector<std::string> sends;  // after each but the first, the server reads one frame (the hello)
    PoolErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {{ack}, PoolErrorKind::InvalidMessage,
       "pool protocol message is not valid: expected pool payout authentication challenge"},
      {{testing::auth_challenge_json(1, other, w.fingerprint, w.nonce)}, PoolErrorKind::ProtocolMismatch, ""},
      {{testing::auth_challenge_json(2, other, w.fingerprint, w.nonce)}, PoolErrorKind::NetworkMismatch, ""},
      {{testing::auth_challenge_json(2, w.network, other, w.nonce)}, PoolErrorKind::FingerprintMismatch, ""},
      {{testing::error_json("network_mismatch")}, PoolErrorKind::NetworkMismatch, ""},
      {{challenge, testing::error_json("payout_authentication_failed")}, PoolErrorKind::PayoutAuthentication, ""},
      {{challenge, testing::job_json(w.job)}, PoolErrorKind::InvalidMessage,
       "pool protocol message is not valid: expected pool hello acknowledgement"},
      {{challenge, testing::hello_ack_json(3, w.network, w.fingerprint, 1)}, PoolErrorKind::ProtocolMismatch, ""},
      {{challenge, testing::hello_ack_json(2, w.network, other, 1)}, PoolErrorKind::FingerprintMismatch, ""},
      {{challenge, ack, ack}, PoolErrorKind::InvalidMessage,
       "pool protocol message is not valid: expected initial pool job"},
      {{challenge, ack, testing::error_json("busy")}, PoolErrorKind::InvalidMessage,
       "pool protocol message is not valid: pool server rejected request: busy"},
      {{challenge, ack, testing::job_json(harder)}, PoolErrorKind::InvalidMessage,
       "pool protocol message is not valid: share target is harder than the immutable chain target"},
      {{challenge, ack, testing::job_json(elsewhere)}, PoolErrorKind::NetworkMismatch, ""},
      {{challenge, ack, "{"}, PoolErrorKind::Json, ""},
      {{challenge, ack}, PoolErrorKind::ConnectionClosed, ""},
  };
  for (const Case& c : cases) {
    TestPoolServer server([&](PoolServerConnection& conn) {
      for (std::size_t i = 0; i < c.sends.size(); ++i) {
        if (i == 1 && !conn.read_frame()) return;
        if (!conn.send(c.sends[i])) return;
      }
      if (c.sends.size() == 1) conn.read_frame();  // whatever the client does next
    });
    auto r = PoolClient::connect(config_for(server, w));
    ASSERT_FALSE(r.ok()) << c.sends.back();
    EXPECT_EQ(r.error().kind(), c.kind) << c.sends.back() << ": " << r.error().message();
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

// A pool that misbehaves before the first job: on the raw TCP connection (no TLS at all), or
// after a sound TLS handshake.
struct HostilePool {
  std::unique_ptr<FakeNode> raw;
  std::unique_ptr<TestPoolServer> tls;

  static HostilePool tcp(std::function<void(FakeNodeConnection&)> script) {
    return {std::make_unique<FakeNode>(World().network, std::move(script)), nullptr};
  }
  static HostilePool after_tls(std::function<void(PoolServerConnection&)> script) {
    return {nullptr, std::make_unique<TestPoolServer>(std::move(script))};
  }
  PoolClientConfig config(const World& w) const {
    return raw ? config_for(raw->address(), Hash32{}, w) : config_for(*tls, w);
  }
};

// The start of a TLS handshake record announcing 256 bytes, then one byte every `gap`, at most
// `bytes` of them (the client's TLS library waits for the whole record); then the pool closes.
void trickle_tls_record(FakeNodeConnection& c, std::chrono::milliseconds gap, int bytes) {
  const std::uint8_t header[] = {0x16, 0x03, 0x03, 0x01, 0x00};
  if (!c.write(ByteSpan(header, sizeof header))) return;
  const std::uint8_t one = 0x02;
  for (int i = 0; i < bytes; ++i) {
    std::this_thread::sleep_for(gap);
    if (!c.write(ByteSpan(&one, 1))) return;
  }
}

// The pool's challenge frame, one byte every `gap`, at most `bytes` of it; then the pool closes.
void trickle_challenge(PoolServerConnection& c, const World& w, std::chrono::milliseconds gap, std::size_t bytes) {
  const std::string frame = framed(testing::auth_challenge_json(2, w.network, w.fingerprint, w.nonce));
  for (std::size_t i = 0; i < std::min(bytes, frame.size()); ++i) {
    if (!c.write(frame.substr(i, 1))) return;
    std::this_thread::sleep_for(gap);
  }
}

// However the bytes come, the TLS handshake and the handshake messages end by one deadline taken
// at the start, and running out of time, of the whole or of one wait, says so.
TEST(PoolClient, HandshakeThatRunsOutOfTimeSaysSo) {
  const World w;
  struct Case {
    const char* name;
    std::function<HostilePool()> pool;
    PoolClientTimes times;
  };
  PoolClientTimes short_waits;
  short_waits.handshake = 300ms;
  PoolClientTimes short_total;  // each wait the production 5 s; the pools below never leave one idle that long
  short_total.handshake_total = 1500ms;
  const Case cases[] = {
      {"silent before TLS", [] { return HostilePool::tcp([](FakeNodeConnection& c) { c.stay_silent(); }); },
       short_waits},
      {"silent after TLS", [] { return HostilePool::after_tls([](PoolServerConnection& c) { c.finish(); }); },
       short_waits},
      {"trickled TLS record",
       [] { return HostilePool::tcp([](FakeNodeConnection& c) { trickle_tls_record(c, 200ms, 50); }); }, short_total},
      {"trickled challenge",
       [&] { return HostilePool::after_tls([&](PoolServerConnection& c) { trickle_challenge(c, w, 200ms, 50); }); },
       short_total},
  };
  for (const Case& c : cases) {
    const HostilePool pool = c.pool();
    PoolClientConfig config = pool.config(w);
    config.times = c.times;
    auto r = PoolClient::connect(config);
    ASSERT_FALSE(r.ok()) << c.name;
    ASSERT_NE(r.error().io_error(), nullptr) << c.name << ": " << r.error().message();
    EXPECT_EQ(r.error().io_error()->kind(), IoErrorKind::TimedOut) << c.name << ": " << r.error().message();
    EXPECT_EQ(r.error().message(), "pool I/O failed: pool handshake timed out") << c.name;
  }
}

// A pool that ends the TCP connection cleanly inside the TLS handshake has gone away, like one
// that resets it: an end of file, not a TLS failure.
TEST(PoolClient, CleanCloseDuringTheTlsHandshakeIsAnEndOfFile) {
  const World w;
  const std::function<void(FakeNodeConnection&)> scripts[] = {
      [](FakeNodeConnection& c) { c.finish(); },
      [](FakeNodeConnection& c) {
        const std::uint8_t part[] = {0x16, 0x03, 0x03};  // inside a record header
        if (c.write(ByteSpan(part, sizeof part))) c.finish();
      },
  };
  for (const auto& script : scripts) {
    const HostilePool pool = HostilePool::tcp(script);
    auto r = PoolClient::connect(pool.config(w));
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().io_error(), nullptr) << r.error().message();
    EXPECT_EQ(r.error().io_error()->kind(), IoErrorKind::UnexpectedEof) << r.error().message();
  }
}

// The stop flag ends connect wherever it waits: the TCP connect, the TLS handshake, the
// handshake messages.
TEST(PoolClient, StopFlagEndsConnect) {
  const World w;
  struct Case {
    const char* name;
    std::function<HostilePool()> pool;
  };
  testing::UnansweringListener unanswering;
  // Set by a pool once it begins to trickle: the client has come to the wait the case is about.
  std::atomic<bool> trickling{false};
  const Case cases[] = {
      {"TCP connect unanswered", [] { return HostilePool{}; }},
      {"trickled TLS record",
       [&] {
         return HostilePool::tcp([&](FakeNodeConnection& c) {
           trickling = true;
           trickle_tls_record(c, 200ms, 50);
         });
       }},
      {"trickled challenge",
       [&] {
         return HostilePool::after_tls([&](PoolServerConnection& c) {
           trickling = true;
           trickle_challenge(c, w, 200ms, 50);
         });
       }},
  };
  const pid_t connecting = ::gettid();
  for (const Case& c : cases) {
    trickling = false;
    const HostilePool pool = c.pool();
    const bool answered = pool.raw || pool.tls;
    PoolClientConfig config = answered ? pool.config(w) : config_for(unanswering.address(), Hash32{}, w);
    std::atomic<bool> stop{false};
    std::atomic<bool> waiting{false};
    std::thread stopper([&] {
      // The stop comes while connect waits in poll at that stage: for the TCP connect, or for
      // the bytes a pool has begun to trickle.
      waiting = test_support::within(
          60s, [&] { return (!answered || trickling.load()) && test_support::waits_in_poll(connecting); });
      stop = true;
    });
    auto r = PoolClient::connect(config, &stop);
    stopper.join();
    ASSERT_TRUE(waiting) << c.name << ": connect was never seen waiting there";
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(is_pool_connect_stopped(r.error())) << c.name << ": " << r.error().message();
  }
  // A flag already set: nothing is attempted.
  const HostilePool pool = HostilePool::after_tls([](PoolServerConnection& c) { c.finish(); });
  const std::atomic<bool> stop{true};
  auto r = PoolClient::connect(pool.config(w), &stop);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(is_pool_connect_stopped(r.error())) << r.error().message();
  EXPECT_EQ(pool.tls->handshakes(), 0u);
  // Other failures are not taken for a stop.
  EXPECT_FALSE(is_pool_connect_stopped(PoolError::io(IoError(EINTR))));
  EXPECT_FALSE(is_pool_connect_stopped(PoolError::io(IoError::fixed(IoErrorKind::Interrupted, "interrupted"))));
  EXPECT_FALSE(is_pool_connect_stopped(PoolError(PoolErrorKind::ConnectionClosed)));
}

// A session whose script runs after the handshake.
struct Session {
  World w;
  std::unique_ptr<TestPoolServer> server;
  std::optional<PoolClient> client;

  explicit Session(std::function<void(PoolServerConnection&, const World&)> after, PoolClientTimes times = {}) {
    server = std::make_unique<TestPoolServer>([this, after](PoolServerConnection& c) {
      if (handshake(c, w)) after(c, w);
    });
    PoolClientConfig config = config_for(*server, w);
    config.times = times;
    auto r = PoolClient::connect(config);
    if (!r.ok()) ADD_FAILURE() << r.error().message();
    if (r.ok()) client.emplace(std::move(r).value());
  }
  ~Session() {
    client.reset();
    server.reset();
  }
};

bool is_timeout(const PoolError& e) { return e.io_error() != nullptr && e.io_error()->is_timeout(); }

TEST(PoolClient, ReceiveJobsUnderTheTargetRule) {
  PoolJob equal;
  PoolJob harder;
  Session s([&](PoolServerConnection& c, const World& w) {
    equal = w.job;
    equal.job_id.fill(0x55);
    equal.share_target = w.job.challenge.target;  // equal: accepted
    harder = equal;
    harder.job_id.fill(0x66);
    harder.share_target[1] = 0x0e;  // smaller at the first differing byte: refused
    c.send(testing::job_json(equal));
    c.send(testing::job_json(harder));
    c.send(testing::hello_ack_json(2, w.network, w.fingerprint, 1));
    c.send(testing::error_json("message_count_limit"));
    c.finish();
  });
  ASSERT_TRUE(s.client);
  auto first = s.client->receive();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(std::get<PoolJobEvent>(*first).job, equal);
  EXPECT_EQ(s.client->current_job(), equal);
  auto second = s.client->receive();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(),
            "pool protocol message is not valid: share target is harder than the immutable chain target");
  EXPECT_EQ(s.client->current_job(), equal);
  auto third = s.client->receive();
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().message(), "pool protocol message is not valid: unexpected pool handshake message");
  auto fourth = s.client->receive();
  ASSERT_FALSE(fourth.ok());
  EXPECT_EQ(fourth.error().kind(), PoolErrorKind::MessageCountLimit);
}

// Receives until the job `expected` arrives whole; every call before it must end with the read
// time-out, counted in `timeouts`.
void receive_job_after_timeouts(PoolClient& client, const PoolJob& expected, std::atomic<int>& timeouts) {
  for (;;) {
    auto r = client.receive();
    if (r.ok()) {
      EXPECT_EQ(std::get<PoolJobEvent>(*r).job, expected);
      return;
    }
    ASSERT_TRUE(is_timeout(r.error())) << r.error().message();
    ASSERT_LT(++timeouts, 1000);
  }
}

// The pool sends a frame in three pieces, each after the client's read wait has ended without a
// whole frame since the last piece (the pool waits for the client's timeouts, not for a time, so
// a loaded machine cannot merge the pieces); the client puts the frame together across its waits.
TEST(PoolClient, FrameInPiecesAcrossReadWaits) {
  PoolJob next;
  std::atomic<int> timeouts{0};
  Session s([&](PoolServerConnection& c, const World& w) {
    next = w.job;
    next.job_id.fill(0x77);
    const std::string frame = framed(testing::job_json(next));
    auto after_timeouts = [&](int n) {
      const auto give_up = std::chrono::steady_clock::now() + 60s;
      while (timeouts.load() < n && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    };
    c.write(frame.substr(0, 2));
    after_timeouts(1);
    c.write(frame.substr(2, 40));
    after_timeouts(2);
    c.write(frame.substr(42));
    c.finish();
  });
  ASSERT_TRUE(s.client);
  receive_job_after_timeouts(*s.client, next, timeouts);
  EXPECT_GE(timeouts.load(), 2);
  auto end = s.client->receive();
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(is_timeout(end.error()) || end.error().kind() == PoolErrorKind::ConnectionClosed);
}

// However slowly a pool trickles a frame, each receive call ends within its read window with the
// time-out, and what came is kept until the frame is whole.
TEST(PoolClient, TrickledFrameGivesTheTimeOutBetweenItsBytes) {
  PoolJob next = World().job;
  next.job_id.fill(0x99);
  Session s([&](PoolServerConnection& c, const World&) {
    const std::string frame = framed(testing::job_json(next));
    // The header and the payload's first 30 bytes one at a time, 60 ms apart (well within any
    // one read wait), then the rest.
    for (std::size_t i = 0; i < 34; ++i) {
      if (!c.write(frame.substr(i, 1))) return;
      std::this_thread::sleep_for(60ms);
    }
    c.write(frame.substr(34));
    c.finish();
  });
  ASSERT_TRUE(s.client);
  std::atomic<int> timeouts{0};
  receive_job_after_timeouts(*s.client, next, timeouts);
  EXPECT_GE(timeouts.load(), 3);
}

// A frame length outside the limit is refused before any payload is read, and no part of the
// refused header is kept.
TEST(PoolClient, ReceiveRefusesAFrameLengthOverTheLimit) {
  Session s([&](PoolServerConnection& c, const World& w) {
    c.write(std::string("\x00\x00\x40\x01", 4));
    c.send(testing::job_json(w.job));
    c.finish();
  });
  ASSERT_TRUE(s.client);
  auto refused = s.client->receive();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), PoolErrorKind::FrameLimit);
  auto next = s.client->receive();
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(std::get<PoolJobEvent>(*next).job, s.w.job);
}

TEST(PoolClient, StreamEndWhileReceivingIsConnectionClosed) {
  Session s([&](PoolServerConnection&, const World&) {});
  ASSERT_TRUE(s.client);
  for (;;) {
    auto r = s.client->receive();
    ASSERT_FALSE(r.ok());
    if (is_timeout(r.error())) continue;
    EXPECT_EQ(r.error().kind(), PoolErrorKind::ConnectionClosed) << r.error().message();
    break;
  }
}

TEST(PoolClient, ShareVerdictWaitTakesJobsAndAnyVerdict) {
  PoolJob during;
  Session s([&](PoolServerConnection& c, const World& w) {
    if (!c.read_frame()) return;
    during = w.job;
    during.job_id.fill(0x88);
    c.send(testing::job_json(during));
    std::this_thread::sleep_for(250ms);
    Hash32 other_job{};
    c.send(testing::share_result_json(verdict_for(other_job, 999)));  // not this share's: still the verdict
    c.finish();
  });
  ASSERT_TRUE(s.client);
  const std::atomic<bool> stop{false};
  auto r = s.client->submit_share_interruptible(s.w.job.job_id, 12345, stop);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->nonce, 999u);
  EXPECT_EQ(s.client->current_job(), during);
  s.client.reset();
  ASSERT_TRUE(s.server->wait_for_connections(1, test_support::kEventWait)) << "the pool's connection never ended";
  const auto frames = s.server->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], encode_client_message(SubmitShare{s.w.job.job_id, 12345}));
}

TEST(PoolClient, StopAlreadySetStillSendsTheShare) {
  std::atomic<bool> got_share{false};
  Session s([&](PoolServerConnection& c, const World&) {
    if (c.read_frame()) got_share = true;
    c.finish();
  });
  ASSERT_TRUE(s.client);
  const std::atomic<bool> stop{true};
  auto r = s.client->submit_share_interruptible(s.w.job.job_id, 1, stop);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->has_value());
  s.client.reset();
  ASSERT_TRUE(s.server->wait_for_connections(1, test_support::kEventWait)) << "the pool's connection never ended";
  EXPECT_TRUE(got_share.load());
}

TEST(PoolClient, ShortVerdictWaitTimesOut) {
  PoolClientTimes times;
  times.share_verdict = 300ms;
  Session s([&](PoolServerConnection& c, const World&) { c.finish(); }, times);
  ASSERT_TRUE(s.client);
  const std::atomic<bool> stop{false};
  auto r = s.client->submit_share_interruptible(s.w.job.job_id, 1, stop);
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().io_error(), nullptr);
  EXPECT_EQ(r.error().io_error()->kind(), IoErrorKind::TimedOut);
  EXPECT_EQ(r.error().message(), "pool I/O failed: pool share response timed out");
}

// BLAKE3 derive-key of `input` by the b3sum program, as 32 bytes.
Hash32 b3sum_derive_key(const std::string& context, const Bytes& input) {
  const auto r = test_support::run_process("b3sum", {"--derive-key", context, "--no-names"}, {},
                                           std::string(input.begin(), input.end()));
  EXPECT_EQ(r.status, 0) << r.err;
  return *from_hex_fixed<32>(r.out.substr(0, 64));
}

TEST(PoolClient, NonceOriginMatchesAnIndependentHash) {
  Session s([&](PoolServerConnection& c, const World&) { c.finish(); });
  ASSERT_TRUE(s.client);
  Bytes input(s.w.job.job_id.begin(), s.w.job.job_id.end());
  for (int i = 0; i < 8; ++i) input.push_back(static_cast<std::uint8_t>(77ull >> (8 * i)));
  const Hash32 digest = b3sum_derive_key("VASK/DEVNET-POOL/NONCE-ORIGIN/V1", input);
  EXPECT_EQ(s.client->initial_nonce_for_job(s.w.job), load_le<std::uint64_t>(digest.data()));
  PoolJob other = s.w.job;
  other.job_id[0] ^= 1;
  EXPECT_NE(s.client->initial_nonce_for_job(other), s.client->initial_nonce_for_job(s.w.job));
}

TEST(PoolClient, PayoutSignatureVerifies) {
  const World w;
  TestPoolServer server([&](PoolServerConnection& c) {
    if (handshake(c, w)) c.finish();
  });
  Hash32 secret{};
  secret[31] = 1;
  PoolClientConfig config = config_for(server, w);
  config.payout_signing_key = std::make_shared<PayoutSigningKey>(*PayoutSigningKey::from_secret(secret));
  {
    auto client = PoolClient::connect(config);
    ASSERT_TRUE(client.ok()) << client.error().message();
  }
  ASSERT_TRUE(server.wait_for_connections(1, test_support::kEventWait)) << "the pool's connection never ended";
  const auto frames = server.frames();
  ASSERT_FALSE(frames.empty());
  const json::Value hello = testing::parsed(frames[0]);
  const json::Value* signature = hello.find("payout_signature");
  ASSERT_NE(signature, nullptr);
  ASSERT_EQ(signature->items().size(), 64u);
  std::array<std::uint8_t, 64> sig{};
  for (std::size_t i = 0; i < 64; ++i) sig[i] = static_cast<std::uint8_t>(signature->items()[i].as_number().as_u64());

  // The digest, computed independently.
  Bytes input{2, 0};
  for (const Hash32* part : {&w.network, &w.fingerprint, &w.nonce}) input.insert(input.end(), part->begin(), part->end());
  const std::string worker = config.worker;
  for (int i = 0; i < 8; ++i) input.push_back(static_cast<std::uint8_t>(worker.size() >> (8 * i)));
  input.insert(input.end(), worker.begin(), worker.end());
  input.insert(input.end(), kPayout.begin(), kPayout.end());
  const Hash32 digest = b3sum_derive_key("VASK/POOL/PAYOUT-AUTH/V1", input);
  EXPECT_EQ(payout_auth_digest(w.network, w.fingerprint, w.nonce, worker, kPayout), digest);

  const Hash32 message = sha256(digest);
  secp256k1_xonly_pubkey key;
  ASSERT_EQ(secp256k1_xonly_pubkey_parse(secp256k1_context_static, &key, kPayout.data()), 1);
  EXPECT_EQ(secp256k1_schnorrsig_verify(secp256k1_context_static, sig.data(), message.data(), 32, &key), 1);
  // Zero auxiliary randomness: the same message signs the same way every time.
  EXPECT_EQ(config.payout_signing_key->sign(message), sig);
}

}  // namespace
}  // namespace vask::node
