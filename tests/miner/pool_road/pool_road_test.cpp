// The pool road's scenarios: the road-flavour miner with the real CI-shape replay worker against
// the test pool, one fault each, ending with SIGTERM or with the failure the fault must cause.
#include <gtest/gtest.h>

#include <signal.h>

#include "common/hex.h"
#include "common/process.h"
#include "pool_road_testing.h"
#include "support/observe.h"

namespace vask::miner::pool_road {
namespace {

using namespace std::chrono_literals;

class ResetSignals : public ::testing::Environment {
  void SetUp() override { reset_inherited_signals(); }
};
const auto* const kSignals = ::testing::AddGlobalTestEnvironment(new ResetSignals);

// Bounds for a loaded machine; the CTest limit stops a road that hangs.
constexpr auto kWorkerStart = 60s;
constexpr auto kRoadLimit = 150s;
constexpr std::uint64_t kFirstSession = 7000;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

Hash32 id(std::uint8_t b) { return road_job(b).job_id; }

ShareRecord answered(std::size_t connection, std::uint8_t job, std::uint64_t nonce) {
  ShareRecord s;
  s.connection = connection;
  s.job_id = id(job);
  s.nonce = nonce;
  s.verdict = true;
  return s;
}

// The shares without their recomputed work (checked by check_road).
std::vector<ShareRecord> seen(const RoadPool& pool) {
  auto shares = pool.shares();
  for (auto& s : shares) s.work = {};
  return shares;
}

// Job 0x41's first share of session one without a verdict, the same share first in session two
// with its verdict, then session two's own first share.
std::vector<ShareRecord> resubmitted_then_mined() {
  const std::uint64_t first = RoadPool::nonce_origin(id(0x41), kFirstSession);
  ShareRecord unanswered = answered(0, 0x41, first);
  unanswered.verdict.reset();
  ShareRecord again = answered(1, 0x41, first);
  again.resubmission = true;
  return {unanswered, again, answered(1, 0x41, RoadPool::nonce_origin(id(0x41), kFirstSession + 1))};
}

// Runs until the pool has given `verdicts` verdicts, then stops the miner with SIGTERM while it
// searches its next batch.
const test_support::ProcessResult& stop_after(RoadMiner& miner, const RoadPool& pool, std::size_t verdicts) {
  EXPECT_TRUE(miner.find_worker(kWorkerStart)) << miner.out() << miner.err();
  EXPECT_TRUE(pool.wait_for_verdicts(verdicts, kRoadLimit)) << miner.out() << miner.err() << pool.ledger();
  miner.poll_workers();
  ::kill(miner.pid(), SIGTERM);
  return miner.wait();
}

TEST(PoolRoad, DisconnectBetweenJobsReconnectsAndMiningGoesOn) {
  RoadWorld world;
  RoadPool pool(world, {{0x41, 1, Fault::ResetWhileSearching}, {0x42, 0, Fault::None}});
  RoadMiner miner(world, pool);
  const auto& result = stop_after(miner, pool, 2);

  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(count_of(result.out, "Connected to pool at height "), 2u) << result.out;
  EXPECT_NE(result.out.find("Pool connection lost ("), std::string::npos) << result.out;
  // The share of the batch the reset cut short could not follow its job into the new session.
  const CarriedShare lost{id(0x41), RoadPool::nonce_origin(id(0x41), kFirstSession) + 1};
  ASSERT_EQ(pool.connections().size(), 2u);
  EXPECT_EQ(pool.connections()[1].dropped_in, lost);
  EXPECT_NE(result.out.find(dropped_line(lost) + "\n"), std::string::npos) << result.out;
  EXPECT_EQ(seen(pool), (std::vector<ShareRecord>{
                            answered(0, 0x41, RoadPool::nonce_origin(id(0x41), kFirstSession)),
                            answered(1, 0x42, RoadPool::nonce_origin(id(0x42), kFirstSession + 1)),
                        }));
  check_road(pool, miner, result, world, "Pool miner stopped.");
}

TEST(PoolRoad, DisconnectBeforeTheVerdictResubmitsTheShareFirst) {
  RoadWorld world;
  RoadPool pool(world, {{0x41, 0, Fault::CloseBeforeVerdict}, {0x41, 0, Fault::None}});
  RoadMiner miner(world, pool);
  const auto& result = stop_after(miner, pool, 2);

  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Pool connection lost ("), std::string::npos) << result.out;
  EXPECT_EQ(seen(pool), resubmitted_then_mined()) << pool.ledger();
  check_road(pool, miner, result, world, "Pool miner stopped.");
}

TEST(PoolRoad, GarbageFrameEndsTheCommand) {
  RoadWorld world;
  RoadPool pool(world, {{0x41, 0, Fault::GarbageVerdict}});
  RoadMiner miner(world, pool);
  EXPECT_TRUE(miner.find_worker(kWorkerStart)) << miner.out() << miner.err();
  const auto& result = miner.wait();

  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(result.err.rfind("Error: pool JSON failed: ", 0), 0u) << result.err;
  EXPECT_EQ(pool.shares().size(), 1u) << pool.ledger();
  check_road(pool, miner, result, world, "Error: pool JSON failed: ");
}

TEST(PoolRoad, WorkerKilledMidBatchEndsTheCommand) {
  RoadWorld world;
  RoadPool pool(world, {{0x41, 0, Fault::None}});
  RoadMiner miner(world, pool);
  const auto worker = miner.find_worker(kWorkerStart);
  ASSERT_TRUE(worker) << miner.out() << miner.err();
  ASSERT_TRUE(pool.wait_for_verdicts(1, kRoadLimit)) << miner.out() << miner.err() << pool.ledger();
  // The next batch in flight.
  ASSERT_TRUE(test_support::within(kWorkerStart, [&] { return batch_in_flight(world.scratch()); }))
      << miner.out() << miner.err();
  ::kill(*worker, SIGKILL);
  const auto& result = miner.wait();

  EXPECT_EQ(result.status, 1) << result.out << result.err;
  const std::string replay_failure =
      "Error: Production V4 share replay failed: ProductionV4 pool search worker closed stdout before "
      "VASK_V4_REPLAY_DONE";
  EXPECT_EQ(result.err.rfind(replay_failure, 0), 0u) << result.err;
  EXPECT_EQ(seen(pool), (std::vector<ShareRecord>{answered(0, 0x41, RoadPool::nonce_origin(id(0x41), kFirstSession))}));
  check_road(pool, miner, result, world, replay_failure);
}

TEST(PoolRoad, SlowVerdictWithAJobUpdateKeepsWaitingAndTheJobBecomesCurrent) {
  RoadWorld world;
  RoadPool pool(world, {{0x41, 0, Fault::SlowVerdictWithJob, 0x42}});
  RoadMiner miner(world, pool);
  const auto& result = stop_after(miner, pool, 2);

  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(pool.connections().size(), 1u) << result.out;
  EXPECT_EQ(result.out.find("Pool connection lost"), std::string::npos) << result.out;
  // The late verdict was counted for the first job; the next share is the new job's first.
  EXPECT_EQ(seen(pool), (std::vector<ShareRecord>{
                            answered(0, 0x41, RoadPool::nonce_origin(id(0x41), kFirstSession)),
                            answered(0, 0x42, RoadPool::nonce_origin(id(0x42), kFirstSession)),
                        }));
  check_road(pool, miner, result, world, "Pool miner stopped.");
}

TEST(PoolRoad, VerdictNeverSentTimesOutAndReconnects) {
  RoadWorld world;
  RoadPool pool(world, {{0x41, 0, Fault::NeverAnswer}, {0x41, 0, Fault::None}});
  RoadMiner miner(world, pool);
  const auto& result = stop_after(miner, pool, 2);

  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Pool connection lost (pool I/O failed: pool share response timed out); reconnecting...\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(seen(pool), resubmitted_then_mined()) << pool.ledger();
  check_road(pool, miner, result, world, "Pool miner stopped.");
}

}  // namespace
}  // namespace vask::miner::pool_road
