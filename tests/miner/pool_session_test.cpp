// The pool session against the in-process TLS test pool and the fake replay worker: shares found,
// submitted, resubmitted on busy answers and counted; job updates and switches; the rehearsal
// lines; the share whose verdict a lost connection swallowed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "common/hex.h"
#include "common/process.h"
#include "miner/pool_session.h"
#include "pool_server.h"
#include "support/observe.h"
#include "support/replay_v4_shape.h"
#include "support/temp_dir.h"

namespace vask::miner {
namespace {

using namespace std::chrono_literals;
using node::PoolJob;
using node::PoolShareResult;
using node::testing::PoolServerConnection;
using node::testing::TestPoolServer;
namespace fs = std::filesystem;

class IgnoreSigpipe : public ::testing::Environment {
  void SetUp() override { reset_inherited_signals(); }
};
const auto* const kSignals = ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

// The fake worker's activations at the replay worker's CI geometry.
consensus::V4Shape ci_shape() { return testing::v4_shape_of_replay(vask_v4_replay::kCiShape); }

const pins::Pins& test_pins() {
  static const pins::Pins p = [] {
    pins::Pins p = pins::production();
    p.mainnet_network_id.fill(0xa5);
    p.v4_model_manifest_digest.fill(0x3c);
    return p;
  }();
  return p;
}

const Hash32 kPayout = *from_hex_fixed<32>("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");

Hash32 filled(std::uint8_t b) {
  Hash32 h;
  h.fill(b);
  return h;
}

// A job whose every nonce is a share; `winner` makes every share meet the chain target too.
PoolJob job(std::uint8_t id, std::uint64_t height = 9, bool winner = false, bool shares = true) {
  PoolJob j;
  j.job_id = filled(id);
  j.challenge.network_id = test_pins().mainnet_network_id;
  j.challenge.height = height;
  j.challenge.target = filled(winner ? 0xff : 0x00);
  j.share_target = filled(shares ? 0xff : 0x00);
  if (!shares) j.challenge.target = j.share_target;
  return j;
}

PoolShareResult verdict(bool accepted, std::string code, std::uint64_t credit, bool block = false) {
  PoolShareResult r;
  r.accepted = accepted;
  r.block_accepted = block;
  r.code = std::move(code);
  r.session.session_id = 77;
  r.session.credited_devnet_atoms = credit;
  return r;
}

struct Submitted {
  Hash32 job_id{};
  std::uint64_t nonce = 0;
  bool operator==(const Submitted&) const = default;
};

// What the pool does on one connection after the handshake, one step per submitted share.
struct Step {
  std::vector<PoolJob> jobs_before;  // sent before the verdict
  std::optional<PoolShareResult> answer;  // none: the connection closes without a verdict
  std::vector<PoolJob> jobs_after;
  bool reset_after = false;  // then the connection ends with a TCP reset while the miner searches
};

struct Pool {
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<Submitted> submitted;
  std::vector<std::vector<Step>> connections;  // per connection, in order
  std::vector<PoolJob> first_jobs;             // per connection
  std::vector<std::string> raw_after_handshake;  // per connection: frames sent at once (for misbehaviour)
  std::size_t connection = 0;
  std::unique_ptr<TestPoolServer> server;

  Pool() {
    server = std::make_unique<TestPoolServer>([this](PoolServerConnection& c) { script(c); });
  }
  ~Pool() { server.reset(); }

  void script(PoolServerConnection& c) {
    std::size_t index;
    {
      std::lock_guard lock(mu);
      index = connection++;
    }
    const Hash32 network = test_pins().mainnet_network_id;
    if (!c.send(node::testing::auth_challenge_json(2, network, filled(0x22), filled(0x33))) || !c.read_frame() ||
        !c.send(node::testing::hello_ack_json(2, network, filled(0x22), 77 + index)) ||
        !c.send(node::testing::job_json(first_jobs.at(index)))) {
      return;
    }
    if (index < raw_after_handshake.size() && !raw_after_handshake[index].empty()) {
      c.send(raw_after_handshake[index]);
    }
    const std::vector<Step> steps = index < connections.size() ? connections[index] : std::vector<Step>{};
    std::size_t next = 0;
    for (;;) {
      auto frame = c.read_frame();
      if (!frame) return;
      const json::Value v = node::testing::parsed(*frame);
      if (v.find("type")->as_string() != "submit_share") continue;
      Submitted s;
      s.job_id = json::from_value<Hash32>(*v.find("job_id")).value();
      s.nonce = v.find("nonce")->as_number().as_u64();
      {
        std::lock_guard lock(mu);
        submitted.push_back(s);
      }
      if (next == steps.size()) {
        // Every scripted verdict was given: the operator stops the miner; this share stays
        // unanswered.
        stop.store(true);
        continue;
      }
      const Step& step = steps[next++];
      for (const PoolJob& j : step.jobs_before) c.send(node::testing::job_json(j));
      if (!step.answer) return;  // the connection ends while the share waits
      PoolShareResult r = *step.answer;
      r.job_id = s.job_id;
      r.nonce = s.nonce;
      c.send(node::testing::share_result_json(r));
      for (const PoolJob& j : step.jobs_after) c.send(node::testing::job_json(j));
      if (step.reset_after) {
        c.reset();
        return;
      }
    }
  }

  node::PoolClient connect() {
    node::PoolClientConfig config;
    config.worker = "rig";
    config.pool_address = server->address();
    config.certificate_pin = server->pin();
    config.payout = kPayout;
    config.network_id = test_pins().mainnet_network_id;
    config.consensus_fingerprint = filled(0x22);
    auto client = node::PoolClient::connect(config);
    if (!client.ok()) ADD_FAILURE() << client.error().message();
    return std::move(client).value();
  }
  std::vector<Submitted> shares() {
    std::lock_guard lock(mu);
    return submitted;
  }
};

struct Miner {
  test_support::TempDir dir{"pool-session"};
  std::unique_ptr<node::ProductionV4PersistentPoolSearcher> searcher;
  FakeClock clock;
  PoolMinerStatistics stats{clock};
  std::ostringstream out;
  std::ostringstream err;
  std::optional<std::string> telemetry_variable;
  PoolSessionContext context;
  std::optional<PendingShare> pending;

  explicit Miner(std::vector<std::string> worker_args = {}) {
    node::ProductionV4PoolWorkerCommand command;
    command.program = VASK_FAKE_POOL_WORKER;
    command.args = {"fill=3", "lane_bytes=" + std::to_string(ci_shape().final_activation_bytes())};
    command.args.insert(command.args.end(), worker_args.begin(), worker_args.end());
    command.host_scratch = dir / "scratch";
    command.worker_scratch = (dir / "scratch").string();
    command.batch_size = 4;
    fs::create_directories(dir / "scratch");
    node::PoolSearchSettings settings;
    settings.pins = &test_pins();
    settings.shape = ci_shape();
    auto s = node::ProductionV4PersistentPoolSearcher::start_pinned(test_pins().mainnet_network_id, command,
                                                                     std::nullopt, settings);
    if (!s.ok()) ADD_FAILURE() << s.error().message();
    if (s.ok()) searcher = std::move(s).value();
    context.network_id = test_pins().mainnet_network_id;
    context.report_interval_seconds = 1000;
    context.worker = "rig";
    context.gpu = SelectedGpu{"GPU-0123abcd-0123-4567-89ab-cdef01234567", 0, false};
    context.batch_size = 4;
    context.environment = [this](const char* name) -> std::optional<std::string> {
      return std::string_view(name) == kRehearsalTelemetryVariable ? telemetry_variable : std::nullopt;
    };
    context.out = &out;
    context.err = &err;
  }

  node::PoolResult<void> run(Pool& pool, node::PoolClient& client) {
    return mine_production_v4_pool_session(client, *searcher, pool.stop, stats, context, pending);
  }
};

TEST(PoolSession, SharesAreSubmittedRetriedAndCounted) {
  Pool pool;
  pool.first_jobs = {job(0x44)};
  PoolJob same_id = job(0x44, 10);  // an update of the same job
  pool.connections = {{
      {{}, verdict(false, "verifier_busy", 0), {}},
      {{same_id}, verdict(true, "accepted", 10), {}},
      {{}, verdict(false, "stale_job", 10), {}},
      {{}, verdict(false, "share_rate_limited", 10), {}},
      {{}, verdict(false, "share_rate_limited", 10), {}},
      {{}, verdict(true, "accepted", 25, true), {}},
      {{}, verdict(true, "accepted", 5), {}},  // the pool's total went down
      {{}, verdict(false, "duplicate_share", 30), {}},
  }};
  Miner m;
  ASSERT_TRUE(m.searcher);
  node::PoolClient client = pool.connect();
  auto r = m.run(pool, client);
  ASSERT_TRUE(r.ok()) << r.error().message();

  EXPECT_EQ(m.stats.accepted, 3u);
  EXPECT_EQ(m.stats.rejected, 2u);
  EXPECT_EQ(m.stats.stale, 1u);
  EXPECT_EQ(m.stats.blocks, 1u);
  EXPECT_EQ(m.stats.credit_atoms, 10u + 15u + 25u);
  EXPECT_FALSE(m.pending);

  // Busy and rate-limited shares went again after 250 ms each; the nonces of the job ran on
  // through the update that kept its job_id.
  const std::uint64_t origin = client.initial_nonce_for_job(job(0x44));
  const Hash32 id = filled(0x44);
  const std::vector<Submitted> want{{id, origin},     {id, origin},     {id, origin + 1}, {id, origin + 2},
                                    {id, origin + 2}, {id, origin + 2}, {id, origin + 3}, {id, origin + 4},
                                    {id, origin + 5}};
  EXPECT_EQ(pool.shares(), want);
  EXPECT_EQ(m.clock.slept(), 3 * 250ms);
  EXPECT_EQ(m.err.str(), "");  // the variable is unset
  // Every batch counted whole although its share was its first nonce: six batches found one.
  EXPECT_EQ(m.stats.work_units, 6u * 4u);
}

TEST(PoolSession, JobSwitchAndWinnerLinesFollowTheVariable) {
  const std::optional<std::string> values[] = {"1", "01", "1 ", "on", std::nullopt};
  for (const auto& value : values) {
    Pool pool;
    pool.first_jobs = {job(0x44, 9, true)};
    const PoolJob second = job(0x55, 10);
    pool.connections = {{
        {{second}, verdict(true, "accepted", 1), {}},
        {{}, verdict(true, "accepted", 2), {}},
    }};
    Miner m;
    ASSERT_TRUE(m.searcher);
    m.telemetry_variable = value;
    node::PoolClient client = pool.connect();
    auto r = m.run(pool, client);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const auto shares = pool.shares();
    ASSERT_GE(shares.size(), 3u);
    EXPECT_EQ(shares[1], (Submitted{second.job_id, client.initial_nonce_for_job(second)}));
    const std::string err = m.err.str();
    if (value != "1") {
      EXPECT_EQ(err, "") << *value;
      continue;
    }
    // One winner line (the first job's share meets its chain target, the second's does not), then
    // the switch naming the first job.
    std::istringstream lines(err);
    std::string winner, change, rest;
    std::getline(lines, winner);
    std::getline(lines, change);
    EXPECT_FALSE(std::getline(lines, rest)) << err;
    EXPECT_EQ(winner.rfind("VASK_DROPOUT_MINER_WINNER {\"height\":9,\"job_id\":\"" + to_hex(filled(0x44)) +
                               "\",\"network_id\":\"" + to_hex(test_pins().mainnet_network_id) + "\",\"nonce\":" +
                               std::to_string(shares[0].nonce) + ",\"worker\":\"rig\",",
                           0),
              0u)
        << winner;
    EXPECT_EQ(change.rfind("VASK_DROPOUT_MINER_JOB_SWITCH {\"network_id\":\"" +
                               to_hex(test_pins().mainnet_network_id) + "\",\"new_height\":10,\"new_job_id\":\"" +
                               to_hex(second.job_id) + "\",\"previous_job_elapsed_seconds\":",
                           0),
              0u)
        << change;
    EXPECT_NE(change.find("\"previous_job_id\":\"" + to_hex(filled(0x44)) +
                          "\",\"previous_job_reported_work_units\":4,"),
              std::string::npos)
        << change;
  }
}

TEST(PoolSession, UnsolicitedShareResultEndsTheSession) {
  Pool pool;
  pool.first_jobs = {job(0x44, 9, false, false)};  // no nonce is a share
  pool.raw_after_handshake = {node::testing::share_result_json(verdict(true, "accepted", 0))};
  Miner m;
  ASSERT_TRUE(m.searcher);
  node::PoolClient client = pool.connect();
  auto r = m.run(pool, client);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), node::PoolErrorKind::InvalidMessage);
  EXPECT_NE(r.error().message().find("pool sent an unsolicited share result"), std::string::npos)
      << r.error().message();
  EXPECT_TRUE(pool.shares().empty());
  EXPECT_GE(m.stats.work_units, 4u);
}

TEST(PoolSession, ShareWithoutVerdictIsResubmittedOnTheSameJobOnly) {
  for (const bool same_job : {true, false}) {
    Pool pool;
    const PoolJob other = job(0x66);
    pool.first_jobs = {job(0x44), same_job ? job(0x44) : other};
    pool.connections = {
        {{{}, std::nullopt, {}}},                   // the first share loses its connection
        {{{}, verdict(true, "accepted", 3), {}}},  // then one verdict in the next session
    };
    Miner m;
    ASSERT_TRUE(m.searcher);
    std::uint64_t lost_nonce = 0;
    {
      node::PoolClient client = pool.connect();
      auto r = m.run(pool, client);
      ASSERT_FALSE(r.ok());
      ASSERT_TRUE(m.pending);
      lost_nonce = client.initial_nonce_for_job(job(0x44));
      EXPECT_EQ(*m.pending, (PendingShare{filled(0x44), lost_nonce}));
    }
    node::PoolClient client = pool.connect();
    auto r = m.run(pool, client);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const auto shares = pool.shares();
    ASSERT_GE(shares.size(), 2u);
    if (same_job) {
      EXPECT_EQ(shares[1], (Submitted{filled(0x44), lost_nonce}));
    } else {
      EXPECT_EQ(shares[1], (Submitted{other.job_id, client.initial_nonce_for_job(other)}));
    }
    // The new session has its own nonce origin; the lost share is not found and sent again.
    for (std::size_t i = 2; i < shares.size(); ++i) EXPECT_NE(shares[i], shares[1]);
    EXPECT_NE(client.initial_nonce_for_job(job(0x44)), lost_nonce);
    EXPECT_EQ(m.stats.accepted, 1u);
    EXPECT_EQ(m.stats.credit_atoms, 3u);
    EXPECT_FALSE(m.pending);
  }
}

// The connection is reset while a batch runs: the share that batch finds cannot even be reported
// as progress. It is kept all the same, sent first on the same job, and named when the next
// session's job is another.
TEST(PoolSession, ShareFoundAfterAResetIsKeptForTheNextSession) {
  const test_support::TempDir marks{"pool-session-reset"};
  for (const bool same_job : {true, false}) {
    Pool pool;
    const PoolJob other = job(0x66);
    pool.first_jobs = {job(0x44), same_job ? job(0x44) : other};
    PoolShareResult first = verdict(true, "accepted", 1);
    pool.connections = {
        {Step{{}, first, {}, true}},                   // one verdict, then the reset mid-batch
        {Step{{}, verdict(true, "accepted", 4), {}}},  // one verdict in the next session
    };
    // The reset arrives while the worker computes: its second batch is answered only once the
    // pool has reset the connection and closed its socket.
    const fs::path reset_sent = marks.path() / (same_job ? "same-job-reset" : "other-job-reset");
    Miner m({"hold_batch=2", "release=" + reset_sent.string()});
    ASSERT_TRUE(m.searcher);
    std::thread releaser([&] {
      EXPECT_TRUE(pool.server->wait_for_connections(1, test_support::kEventWait)) << "the pool never reset";
      std::ofstream(reset_sent) << "reset\n";
    });
    std::uint64_t origin = 0;
    {
      node::PoolClient client = pool.connect();
      origin = client.initial_nonce_for_job(job(0x44));
      auto r = m.run(pool, client);
      releaser.join();
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), node::PoolErrorKind::Io) << r.error().message();
      ASSERT_TRUE(m.pending);
      EXPECT_EQ(*m.pending, (PendingShare{filled(0x44), origin + 1}));
    }
    EXPECT_EQ(pool.shares(), (std::vector<Submitted>{{filled(0x44), origin}}));
    node::PoolClient client = pool.connect();
    auto r = m.run(pool, client);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const auto shares = pool.shares();
    ASSERT_GE(shares.size(), 2u);
    const std::string dropped = fmt::format(kDroppedShareLine, origin + 1, to_hex(filled(0x44)));
    if (same_job) {
      EXPECT_EQ(shares[1], (Submitted{filled(0x44), origin + 1}));
      EXPECT_EQ(m.out.str().find("dropped"), std::string::npos) << m.out.str();
    } else {
      EXPECT_EQ(shares[1], (Submitted{other.job_id, client.initial_nonce_for_job(other)}));
      EXPECT_NE(m.out.str().find(dropped + "\n"), std::string::npos) << m.out.str();
    }
    EXPECT_EQ(m.stats.accepted, 2u);
    EXPECT_FALSE(m.pending);
  }
}

}  // namespace
}  // namespace vask::miner
