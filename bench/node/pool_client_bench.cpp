// The pool client over loopback TLS 1.3 against the in-process test pool: the latency of one
// share submission (frame out, verdict in) and the rate of job frames through receive().
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "common/process.h"
#include "node/pool_client.h"
#include "pool_server.h"

namespace {

using namespace vask;
using namespace vask::node;
using testing::PoolServerConnection;
using testing::TestPoolServer;

// Fixed values read by both sides: handshake() announces network and fingerprint from the server,
// and connect() puts the same pair in the client config. job goes to the client as the pool's job
// frame.
struct World {
  Hash32 network{};
  Hash32 fingerprint{};
  PoolJob job;
  World() {
    network.fill(1);
    fingerprint.fill(2);
    job.job_id.fill(3);
    job.challenge.network_id = network;
    job.share_target.fill(0xff);
  }
};

// The server side of the opening exchange: send the auth challenge, read the client's reply, then
// send the hello-ack and one job. It returns false at the first step that fails, and callers then
// end their connection handler.
bool handshake(PoolServerConnection& c, const World& w) {
  return c.send(testing::auth_challenge_json(2, w.network, w.fingerprint, Hash32{})) && c.read_frame() &&
         c.send(testing::hello_ack_json(2, w.network, w.fingerprint, 9)) && c.send(testing::job_json(w.job));
}

// Returns null when PoolClient::connect fails; each benchmark turns that into a skipped run.
std::unique_ptr<PoolClient> connect(const TestPoolServer& server, const World& w) {
  PoolClientConfig config;
  config.worker = "bench";
  config.pool_address = server.address();
  config.certificate_pin = server.pin();
  // The secp256k1 generator's x coordinate.
  const std::uint8_t key[32] = {0x79, 0xbe, 0x66, 0x7e, 0xf9, 0xdc, 0xbb, 0xac, 0x55, 0xa0, 0x62,
                                0x95, 0xce, 0x87, 0x0b, 0x07, 0x02, 0x9b, 0xfc, 0xdb, 0x2d, 0xce,
                                0x28, 0xd9, 0x59, 0xf2, 0x81, 0x5b, 0x16, 0xf8, 0x17, 0x98};
  std::copy(std::begin(key), std::end(key), config.payout.begin());
  config.network_id = w.network;
  config.consensus_fingerprint = w.fingerprint;
  auto client = PoolClient::connect(config);
  if (!client.ok()) return nullptr;
  return std::make_unique<PoolClient>(std::move(client).value());
}

void BM_PoolShareSubmission(benchmark::State& state) {
  reset_inherited_signals();
  const World w;
  PoolShareResult verdict;
  verdict.job_id = w.job.job_id;
  verdict.accepted = true;
  verdict.code = "accepted";
  const std::string answer = testing::share_result_json(verdict);
  // After the handshake, the server answers every frame it reads with the same accepted verdict,
  // until read_frame fails.
  TestPoolServer server([&](PoolServerConnection& c) {
    if (!handshake(c, w)) return;
    while (c.read_frame()) c.send(answer);
  });
  std::unique_ptr<PoolClient> client = connect(server, w);
  if (!client) {
    state.SkipWithError("the pool client could not connect");
    return;
  }
  // The flag is const and false, so no submission is ever interrupted.
  const std::atomic<bool> stop{false};
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    // Each iteration sends a new nonce and waits for the verdict, so one iteration is one full
    // round trip.
    auto r = client->submit_share_interruptible(w.job.job_id, nonce++, stop);
    // A successful call that carries no verdict also ends the run.
    if (!r.ok() || !r->has_value()) {
      state.SkipWithError("the share was not answered");
      break;
    }
  }
  client.reset();
}
BENCHMARK(BM_PoolShareSubmission)->UseRealTime();

void BM_PoolReceiveFrames(benchmark::State& state) {
  reset_inherited_signals();
  const World w;
  const std::string job = testing::job_json(w.job);
  TestPoolServer server([&](PoolServerConnection& c) {
    if (!handshake(c, w)) return;
    // The server keeps sending the same job frame until send fails, so the stream stays full while
    // the client reads.
    while (c.send(job)) {
    }
  });
  std::unique_ptr<PoolClient> client = connect(server, w);
  if (!client) {
    state.SkipWithError("the pool client could not connect");
    return;
  }
  for (auto _ : state) {
    auto r = client->receive();
    if (!r.ok()) {
      state.SkipWithError("receive failed");
      break;
    }
  }
  // One frame is received per iteration.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(job.size() + 4));
  client.reset();
}
BENCHMARK(BM_PoolReceiveFrames)->UseRealTime();

}  // namespace
