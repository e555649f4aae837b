// The pool road rehearsed for the README's run command: the road-flavour miner runs `pool` with
// the CI-shape replay worker over a generated bank and a stand-in nvidia-smi, against the test
// pool on 127.0.0.1, and its own lines are printed as they come. Once two statistics lines are
// out, one counting an accepted share, it is stopped with SIGTERM and must stop cleanly. A test
// target, never installed; the shipped vask-miner refuses mainnet work until a release supplies
// its pins.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/process.h"
#include "miner/pool_connection.h"
#include "pool_road.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace vask::miner::pool_road;
using vask::miner::kPoolMinerStoppedLine;
namespace fs = std::filesystem;

constexpr unsigned kStatsSeconds = 2;
// From the miner's start to the second statistics line; on an idle machine it takes seconds.
constexpr auto kLimit = 120s;
// From SIGTERM to the miner's exit; it stops within about a second.
constexpr auto kStopLimit = 10s;
constexpr std::string_view kStatsPrefix = "MINER STATS |";

// The "accepted N" field of a statistics line; none when the line has no such field.
std::optional<std::uint64_t> accepted_of(const std::string& line) {
  constexpr std::string_view field = "| accepted ";
  const std::size_t at = line.find(field);
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const char* digits = line.c_str() + at + field.size();
  const std::uint64_t n = std::strtoull(digits, &end, 10);
  if (end == digits) return std::nullopt;
  return n;
}

// Copies the complete lines a stream gained since the last call to `sink`, returning them.
class LineFollower {
 public:
  explicit LineFollower(std::ostream& sink) : sink_(sink) {}
  std::vector<std::string> follow(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t end = text.find('\n', done_); end != std::string::npos; end = text.find('\n', done_)) {
      lines.push_back(text.substr(done_, end - done_));
      sink_ << lines.back() << '\n';
      done_ = end + 1;
    }
    sink_ << std::flush;
    return lines;
  }
  // What is left after the last newline, once the stream has ended.
  void finish(const std::string& text) {
    follow(text);
    if (done_ < text.size()) sink_ << text.substr(done_) << '\n' << std::flush;
  }

 private:
  std::ostream& sink_;
  std::size_t done_ = 0;
};

std::string last_line(const std::string& text) {
  std::string line = last_lines(text, 1);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Runs the road in `dir`; false, with the reasons on standard error and the miner's output and
// the pool's ledger left in `dir`, when it fails.
bool rehearse(const fs::path& dir) {
  const RoadWorld world(dir);
  const RoadPool pool(world, std::vector<ConnectionPlan>{ConnectionPlan{}});  // job 0x41, no fault
  RoadMiner miner(world, pool, kStatsSeconds);

  std::vector<std::string> failures;
  LineFollower out(std::cout), err(std::cerr);
  std::size_t stats_lines = 0;
  bool accepted_line = false;
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  bool stopped = false;
  while (!stopped) {
    miner.poll_workers();
    for (const std::string& line : out.follow(miner.out())) {
      if (!line.starts_with(kStatsPrefix)) continue;
      ++stats_lines;
      const auto accepted = accepted_of(line);
      accepted_line = accepted_line || (accepted && *accepted >= 1);
    }
    err.follow(miner.err());
    if (stats_lines >= 2 && accepted_line) {
      ::kill(miner.pid(), SIGTERM);
      stopped = true;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      failures.push_back(fmt::format("no two statistics lines, one with a share accepted, within {} s ({} lines)",
                                     kLimit.count(), stats_lines));
      ::kill(miner.pid(), SIGTERM);
      stopped = true;
    } else if (miner.ended_within(100ms)) {
      failures.push_back("the miner ended before two statistics lines, one with a share accepted");
      stopped = true;
    }
  }
  if (!miner.ended_within(kStopLimit)) {
    failures.push_back(fmt::format("the miner did not stop within {} s", kStopLimit.count()));
    ::kill(-miner.pid(), SIGKILL);  // the miner leads a process group of its own
  }
  const auto& result = miner.wait();
  out.finish(result.out);
  err.finish(result.err);

  if (result.status != 0) {
    failures.push_back(result.status < 0 ? fmt::format("the miner ended by signal {}", result.signal)
                                         : fmt::format("the miner exited with status {}", result.status));
  }
  if (last_line(result.out) != kPoolMinerStoppedLine) {
    failures.push_back(fmt::format("the miner's last line is not \"{}\"", kPoolMinerStoppedLine));
  }
  // With no fault every share gets its verdict, and the pool accepts only a share whose work it
  // recomputed and found within its target.
  const auto shares = pool.shares();
  std::size_t accepted = 0;
  for (const ShareRecord& share : shares) accepted += share.verdict == true ? 1 : 0;
  if (shares.empty() || accepted != shares.size()) {
    failures.push_back(fmt::format("the pool accepted {} of the {} shares it got", accepted, shares.size()));
  }
  for (std::string& failure : road_failures(pool, miner, result, world, std::string(kPoolMinerStoppedLine))) {
    failures.push_back(std::move(failure));
  }
  if (failures.empty()) {
    std::cout << "The pool recomputed the work of every share it got (" << accepted
              << ") with the reference replay and accepted each; the miner\n"
                 "stopped on SIGTERM with status 0, leaving no process of its worker's group and both locks free.\n";
    return true;
  }
  for (const std::string& failure : failures) std::cerr << "Pool road rehearsal: " << failure << "\n";
  std::ofstream(dir / "miner-out.txt") << result.out;
  std::ofstream(dir / "miner-err.txt") << result.err;
  std::ofstream(dir / "pool-ledger.txt") << pool.ledger();
  return false;
}

}  // namespace

int main() {
  vask::reset_inherited_signals();
  std::cout << "Pool road rehearsal at the replay worker's CI shape with test pins: the road-flavour\n"
               "miner (batches of two nonces, statistics every "
            << kStatsSeconds
            << " s) with the CI-shape worker on the host\n"
               "emulation of the device, a generated model bank and a stand-in nvidia-smi, against a TLS\n"
               "test pool on 127.0.0.1 that recomputes each share's work.\n"
            << std::flush;
  vask::test_support::TempDir dir("pool-road-rehearsal");
  bool passed = false;
  try {
    passed = rehearse(dir.path());
  } catch (const std::exception& e) {
    std::cerr << "Pool road rehearsal: " << e.what() << "\n";
  }
  if (!passed) {
    std::cerr << "Pool road rehearsal failed; its files are left in " << dir.path().string() << "\n";
    std::exit(1);  // leaves the directory in place
  }
  std::cout << "Pool road rehearsal passed.\n";
  return 0;
}
