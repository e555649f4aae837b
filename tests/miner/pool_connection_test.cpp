// The pool command's connection loop on a fake clock: the back-off of failed connects, the pause
// after a lost session, the errors that end the command and the stop.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "miner/pool_connection.h"

namespace vask::miner {
namespace {

using namespace std::chrono_literals;
using node::PoolError;
using node::PoolErrorKind;

PoolError refused() { return PoolError::io(IoError(ECONNREFUSED)); }

// Connect and session outcomes in order; every connect notes the fake time it was made at.
struct Script {
  FakeClock clock;
  std::atomic<bool> stop{false};
  std::vector<node::PoolResult<std::uint64_t>> connects;
  std::vector<node::PoolResult<void>> sessions;
  std::size_t next_connect = 0, next_session = 0, closes = 0;
  std::size_t stop_at_connect = SIZE_MAX;  // sets the stop flag during this connect (0-based)
  bool stop_in_session = false;
  std::vector<Nanos> connect_times;
  std::ostringstream out;
  std::vector<std::string> out_at_stopping;  // the output so far, at each call of the stopping step

  CommandResult<void> run() {
    PoolConnectionSteps steps;
    steps.connect = [this]() -> node::PoolResult<std::uint64_t> {
      connect_times.push_back(clock.monotonic());
      if (next_connect == stop_at_connect) stop.store(true);
      return connects.at(next_connect++);
    };
    steps.run_session = [this]() -> node::PoolResult<void> {
      if (stop_in_session) stop.store(true);
      return sessions.at(next_session++);
    };
    steps.close = [this] { ++closes; };
    steps.stopping = [this] { out_at_stopping.push_back(out.str()); };
    return run_pool_connection_loop(steps, stop, clock, out);
  }
};

TEST(PoolConnection, BackOffOfFailedConnectsAndAfterALostSession) {
  Script s;
  for (int i = 0; i < 7; ++i) s.connects.emplace_back(Err{refused()});
  s.connects.emplace_back(std::uint64_t{41});
  s.sessions.emplace_back(Err{PoolError(PoolErrorKind::ConnectionClosed)});
  s.connects.emplace_back(Err{PoolError(PoolErrorKind::MessageCountLimit)});
  s.connects.emplace_back(Err{refused()});
  s.connects.emplace_back(Err{refused()});
  s.stop_at_connect = 10;
  auto r = s.run();
  ASSERT_TRUE(r.ok()) << r.error().message();
  const std::vector<Nanos> want{0ms,     250ms,   750ms,   1750ms,  3750ms, 7750ms,
                                11750ms, 15750ms, 16000ms, 16500ms, 17500ms};
  EXPECT_EQ(s.connect_times, want);
  EXPECT_EQ(s.closes, 1u);
  EXPECT_EQ(s.clock.slept(), 17500ms);  // the last sleep saw the stop before its first slice

  const std::string unavailable = "Pool unavailable (" + refused().message() + "); retrying...\n";
  std::string expected;
  for (int i = 0; i < 7; ++i) expected += unavailable;
  expected += "Connected to pool at height 41.\n";
  expected += "Pool connection lost (" + PoolError(PoolErrorKind::ConnectionClosed).message() + "); reconnecting...\n";
  expected += "Pool unavailable (" + PoolError(PoolErrorKind::MessageCountLimit).message() + "); retrying...\n";
  expected += unavailable + unavailable + "Pool miner stopped.\n";
  EXPECT_EQ(s.out.str(), expected);
}

TEST(PoolConnection, ErrorsThatEndTheCommand) {
  struct Case {
    const char* name;
    std::optional<PoolError> connect_error;  // none: the connect succeeds and the session fails
    std::optional<PoolError> session_error;
    std::string message;
  };
  const Case cases[] = {
      {"payout refused", PoolError(PoolErrorKind::PayoutAuthentication), std::nullopt,
       "this pool does not allow address-only mining; the pool operator must enable address-only payouts"},
      {"wrong network", PoolError(PoolErrorKind::NetworkMismatch), std::nullopt,
       PoolError(PoolErrorKind::NetworkMismatch).message()},
      {"bad message", std::nullopt, PoolError::invalid_message("pool sent an unsolicited share result"),
       PoolError::invalid_message("pool sent an unsolicited share result").message()},
      {"worker failure", std::nullopt, PoolError::replay("worker exited"), PoolError::replay("worker exited").message()},
  };
  for (const Case& c : cases) {
    Script s;
    if (c.connect_error) {
      s.connects.emplace_back(Err{*c.connect_error});
    } else {
      s.connects.emplace_back(std::uint64_t{0});
      s.sessions.emplace_back(Err{*c.session_error});
    }
    auto r = s.run();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_EQ(s.out.str().find("Pool miner stopped."), std::string::npos) << c.name;
    EXPECT_EQ(s.connect_times.size(), 1u) << c.name;
    EXPECT_TRUE(s.out_at_stopping.empty()) << c.name;
  }
}

TEST(PoolConnection, StopEndsTheCommandWhateverTheSessionSaw) {
  const std::optional<PoolError> outcomes[] = {std::nullopt, PoolError::replay("batch interrupted"),
                                               PoolError(PoolErrorKind::ConnectionClosed)};
  for (const auto& outcome : outcomes) {
    Script s;
    s.connects.emplace_back(std::uint64_t{7});
    if (outcome) {
      s.sessions.emplace_back(Err{*outcome});
    } else {
      s.sessions.emplace_back(ok_void);
    }
    s.stop_in_session = true;
    auto r = s.run();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(s.out.str(), "Connected to pool at height 7.\nPool miner stopped.\n");
    // What runs beside the sessions is ended once, before the stopped line.
    EXPECT_EQ(s.out_at_stopping, std::vector<std::string>{"Connected to pool at height 7.\n"});
    EXPECT_EQ(s.clock.slept(), 0ns);
  }
  // A connect that gave up for the stop flag is the stop: no "Pool unavailable" line, no sleep.
  Script cut_short;
  cut_short.connects.emplace_back(std::uint64_t{7});
  cut_short.sessions.emplace_back(Err{PoolError(PoolErrorKind::ConnectionClosed)});
  cut_short.connects.emplace_back(Err{PoolError::io(IoError::stopped())});
  cut_short.stop_at_connect = 1;
  ASSERT_TRUE(cut_short.run().ok());
  EXPECT_EQ(cut_short.out.str(), "Connected to pool at height 7.\nPool connection lost (" +
                                     PoolError(PoolErrorKind::ConnectionClosed).message() +
                                     "); reconnecting...\nPool miner stopped.\n");
  EXPECT_EQ(cut_short.clock.slept(), kLostSessionPause);
  Script already;
  already.stop.store(true);
  ASSERT_TRUE(already.run().ok());
  EXPECT_TRUE(already.connect_times.empty());
  EXPECT_EQ(already.out.str(), "Pool miner stopped.\n");
  EXPECT_EQ(already.out_at_stopping, std::vector<std::string>{""});
}

}  // namespace
}  // namespace vask::miner
