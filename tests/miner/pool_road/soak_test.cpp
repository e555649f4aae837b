// The pool road's soak (label `large`): the road for a given time (VASK_POOL_ROAD_SOAK_SECONDS,
// 600 by default) with the faults of the scenarios drawn at random per connection and the worker
// killed now and then (VASK_POOL_ROAD_SOAK_SEED fixes the draws). A command that a fault ends is
// started again. It prints the shares found, submitted, resubmitted and answered, the
// reconnections and the worker restarts, and fails when a found share was neither answered nor
// lost for a reason the run shows (see check_road).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "common/process.h"
#include "pool_road_testing.h"

namespace vask::miner::pool_road {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

class ResetSignals : public ::testing::Environment {
  void SetUp() override { reset_inherited_signals(); }
};
const auto* const kSignals = ::testing::AddGlobalTestEnvironment(new ResetSignals);

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// Connection `index` of run `run`: one of three jobs (so reconnections meet new and old jobs),
// up to two prompt verdicts, then a fault; a slow verdict is followed by more verdicts and a
// fault that ends the connection. A garbage frame ends the command, so it is drawn less often.
ConnectionPlan drawn_plan(std::uint64_t seed, std::size_t run, std::size_t index) {
  std::mt19937_64 draw(seed ^ (run * 0x9e3779b97f4a7c15ull) ^ (index * 0xbf58476d1ce4e5b9ull));
  constexpr Fault kEnding[] = {Fault::ResetWhileSearching, Fault::CloseBeforeVerdict, Fault::NeverAnswer};
  ConnectionPlan plan;
  plan.job = static_cast<std::uint8_t>(0x41 + draw() % 3);
  plan.next_job = static_cast<std::uint8_t>(0x41 + (plan.job - 0x41 + 1 + draw() % 2) % 3);
  plan.prompt_verdicts = draw() % 3;
  switch (draw() % 6) {
    case 0: plan.fault = Fault::GarbageVerdict; break;
    case 1:
    case 2:
      plan.fault = Fault::SlowVerdictWithJob;
      plan.later_verdicts = draw() % 3;
      plan.later = kEnding[draw() % std::size(kEnding)];
      if (plan.later == Fault::ResetWhileSearching && plan.later_verdicts == 0) plan.later_verdicts = 1;
      break;
    default: plan.fault = kEnding[draw() % std::size(kEnding)]; break;
  }
  if (plan.fault == Fault::ResetWhileSearching && plan.prompt_verdicts == 0) plan.prompt_verdicts = 1;
  return plan;
}

struct Totals {
  std::uint64_t found = 0, submitted = 0, resubmitted = 0, answered = 0, reconnections = 0, workers = 0;
  std::uint64_t runs = 0, lost_with_reason = 0;
};

TEST(PoolRoadSoak, FaultsAtRandomLoseNoShareUnexplained) {
  const std::uint64_t seconds = setting("VASK_POOL_ROAD_SOAK_SECONDS", 600);
  const std::uint64_t seed = setting("VASK_POOL_ROAD_SOAK_SEED", std::random_device{}());
  std::cout << "soak: " << seconds << " s, seed " << seed << std::endl;
  const auto deadline = Steady::now() + std::chrono::seconds(seconds);
  std::mt19937_64 killer(seed + 1);

  Totals totals;
  RoadWorld world;
  for (std::size_t run = 0; Steady::now() < deadline && !::testing::Test::HasFailure(); ++run) {
    RoadPool pool(world, [seed, run](std::size_t index) { return drawn_plan(seed, run, index); });
    RoadMiner miner(world, pool);
    ASSERT_TRUE(miner.find_worker(120s)) << miner.out() << miner.err();
    // A worker kill is drawn for about one run in four, at a random batch.
    const bool kill_worker = killer() % 4 == 0;
    const std::size_t kill_after = killer() % 4;
    bool killed = false;
    std::string ending = "Pool miner stopped.";
    while (Steady::now() < deadline) {
      siginfo_t info{};
      // A fault ended the command (it stays to be reaped by wait()).
      if (::waitid(P_PID, static_cast<id_t>(miner.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid != 0) {
        break;
      }
      miner.poll_workers();
      if (kill_worker && !killed && pool.verdicts() >= kill_after && batch_in_flight(world.scratch())) {
        ::kill(miner.workers().back(), SIGKILL);
        killed = true;
        ending = "Error: Production V4 share replay failed: ";
      }
      std::this_thread::sleep_for(50ms);
    }
    ::kill(miner.pid(), SIGTERM);
    const auto& result = miner.wait();
    if (result.status == 1 && !killed) ending = "Error: pool JSON failed: ";
    check_road(pool, miner, result, world, ending);

    const auto shares = pool.shares();
    const auto connections = pool.connections();
    std::set<std::pair<Hash32, std::uint64_t>> found;
    for (const auto& s : shares) {
      found.insert({s.job_id, s.nonce});
      ++totals.submitted;
      if (s.resubmission) ++totals.resubmitted;
      if (s.verdict) ++totals.answered;
    }
    for (std::size_t c = 0; c < connections.size(); ++c) {
      if (connections[c].carried_out)
        found.insert({connections[c].carried_out->job_id, connections[c].carried_out->nonce});
      if (connections[c].dropped_in) {
        ++totals.lost_with_reason;
        std::cout << "lost: " << dropped_line(*connections[c].dropped_in) << std::endl;
      }
    }
    for (const auto& s : shares) {
      if (!s.verdict && s.connection + 1 == connections.size()) {
        ++totals.lost_with_reason;
        std::cout << "lost: share " << s.nonce << " without a verdict at the end of the run:\n"
                  << last_lines(result.err.empty() ? result.out : result.err, 3) << std::endl;
      }
    }
    totals.found += found.size();
    totals.reconnections += connections.empty() ? 0 : connections.size() - 1;
    totals.workers += miner.workers().size();
    ++totals.runs;
  }
  std::cout << "soak: runs " << totals.runs << ", shares found " << totals.found << ", submitted " << totals.submitted
            << ", resubmitted " << totals.resubmitted << ", answered " << totals.answered << ", lost with their reason "
            << totals.lost_with_reason << ", reconnections " << totals.reconnections << ", worker restarts "
            << (totals.workers > 0 ? totals.workers - 1 : 0) << std::endl;
  EXPECT_GT(totals.answered, 0u);
}

}  // namespace
}  // namespace vask::miner::pool_road
