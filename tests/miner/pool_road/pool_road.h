// The pool road's world: the test-flavour miner at the replay worker's CI shape runs `pool` as a
// child process with the real CI-shape worker over a generated model bank, a fake nvidia-smi on
// its search path and HOME in a private directory, against the in-process TLS 1.3 test pool.
//
// The pool plays a plan per connection: prompt verdicts, then at most one fault. Its share target
// admits every nonce and its chain target none, so every batch yields one share at its first lane
// and the shares a session must submit follow from the session's nonce origin; the pool checks
// each share against that sequence, recomputes its work with the replay tests' host reference
// replay, and keeps a ledger of every frame both ways.
//
// No GoogleTest here: the world, the pool, the miner runner and the road's checks as texts serve
// the tests (pool_road_testing.h turns the texts into failures) and the rehearsal program alike.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bank_fixture.h"
#include "common/bytes.h"
#include "node/pool_protocol.h"
#include "pool_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vask::miner::pool_road {

// What the pool does on a connection once its prompt verdicts are given.
enum class Fault {
  None,                 // every share is answered at once
  ResetWhileSearching,  // a TCP reset while the miner searches its next batch
  CloseBeforeVerdict,   // the next share arrives; the connection closes before its verdict
  GarbageVerdict,       // the next share is answered with a frame that is not JSON
  SlowVerdictWithJob,   // the next share's verdict comes late, after a new job
  NeverAnswer,          // the next share is never answered; the pool waits for the miner to go
};
const char* fault_name(Fault fault);

struct ConnectionPlan {
  std::uint8_t job = 0x41;          // the first job is made from this byte
  std::size_t prompt_verdicts = 1;  // shares answered at once before the fault
  Fault fault = Fault::None;
  std::uint8_t next_job = 0x42;  // SlowVerdictWithJob: the job sent before the late verdict
  // SlowVerdictWithJob only: after the late verdict, this many prompt verdicts and a second fault.
  std::size_t later_verdicts = 0;
  Fault later = Fault::None;
};

node::PoolJob road_job(std::uint8_t id);

// One share as the pool saw it.
struct ShareRecord {
  std::size_t connection = 0;
  Hash32 job_id{};
  std::uint64_t nonce = 0;
  bool resubmission = false;    // the share a lost connection left without a verdict
  std::optional<bool> verdict;  // the verdict sent (accepted or not); none when none was sent
  Hash32 work{};                // recomputed by the pool
  bool operator==(const ShareRecord&) const = default;
};

// A share the miner had to carry out of a connection, as the pool predicts it.
struct CarriedShare {
  Hash32 job_id{};
  std::uint64_t nonce = 0;
  bool operator==(const CarriedShare&) const = default;
};

struct ConnectionRecord {
  std::uint64_t session_id = 0;
  ConnectionPlan plan;
  std::vector<std::string> frames;  // client frames in order
  // The share this connection ended without answering (sent and unanswered, or found in the
  // batch the reset cut short), and whether the next connection must resubmit or drop it.
  std::optional<CarriedShare> carried_out;
  std::optional<CarriedShare> dropped_in;  // a carried share whose job this connection no longer offers
  // Shares whose submission did not follow the session's nonce sequence: "job nonce" texts.
  std::vector<std::string> out_of_sequence;
};

// The miner's files: the bank, the fake nvidia-smi, HOME and the scratch directory.
class RoadWorld {
 public:
  // In a private temporary directory of its own, removed with the world.
  explicit RoadWorld(std::uint64_t bank_seed = 2718);
  // In `dir`, an existing directory that the caller removes or keeps.
  explicit RoadWorld(const std::filesystem::path& dir, std::uint64_t bank_seed = 2718);

  vask_v4_replay::testing::GeneratedBank bank;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path bank_path() const { return dir_ / "bank.bin"; }
  std::filesystem::path scratch() const { return dir_ / "scratch"; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path gpu_lock() const;
  std::filesystem::path scratch_lock() const { return scratch() / ".vask-pool-miner.lock"; }

 private:
  RoadWorld(std::unique_ptr<test_support::TempDir> own, std::uint64_t bank_seed, const std::filesystem::path& dir);
  std::unique_ptr<test_support::TempDir> own_;
  std::filesystem::path dir_;
};

class RoadPool {
 public:
  // The plan of connection `index` (0, 1, ...).
  using PlanSource = std::function<ConnectionPlan(std::size_t index)>;
  // For the miner of `world`, whose scratch directory shows its batches. Throws
  // std::runtime_error when the test world's network parameters cannot be made.
  RoadPool(const RoadWorld& world, PlanSource plans);
  // Connections past the list follow the last plan's job with no fault.
  RoadPool(const RoadWorld& world, std::vector<ConnectionPlan> plans);
  ~RoadPool();

  std::string url() const;
  // Waits until `n` verdicts were sent in all; false when `limit` passed first.
  bool wait_for_verdicts(std::size_t n, std::chrono::seconds limit) const;
  std::size_t verdicts() const;

  std::vector<ShareRecord> shares() const;
  std::vector<ConnectionRecord> connections() const;
  // Every frame both ways, one per line, for failure reports.
  std::string ledger() const;
  // What went wrong inside the pool: shares whose work it could not recompute.
  std::vector<std::string> problems() const;

  // The first nonce of a job in a session, as the client derives it.
  static std::uint64_t nonce_origin(const Hash32& job_id, std::uint64_t session_id);

 private:
  void serve(node::testing::PoolServerConnection& connection);
  Hash32 recompute_work(const node::PoolJob& job, std::uint64_t nonce);

  const vask_v4_replay::testing::GeneratedBank& bank_;
  std::filesystem::path scratch_;
  PlanSource plans_;
  Hash32 network_id_{};
  Hash32 fingerprint_{};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ShareRecord> shares_;
  std::vector<ConnectionRecord> connections_;
  std::vector<std::string> ledger_;
  std::vector<std::string> problems_;
  std::size_t verdicts_ = 0;
  std::atomic<bool> closing_{false};  // set first when the pool goes: no connection waits on
  std::unique_ptr<node::testing::TestPoolServer> server_;
};

// `vask-miner pool` of the road flavour as the leader of a process group of its own.
class RoadMiner {
 public:
  // Statistics every hour unless asked otherwise: the scenarios watch the pool, not those lines.
  RoadMiner(const RoadWorld& world, const RoadPool& pool, unsigned stats_seconds = 3600);
  pid_t pid() const { return child_->pid(); }
  // The replay worker child (the last one seen), waiting for it to appear up to `limit`.
  std::optional<pid_t> find_worker(std::chrono::seconds limit);
  // Every worker process seen by find_worker or poll_workers.
  const std::vector<pid_t>& workers() const { return workers_; }
  // Notes the current worker, if any.
  void poll_workers();
  const test_support::ProcessResult& wait() { return child_->wait(); }
  // Whether the miner has ended, or ends within `limit`; it stays to be reaped by wait().
  bool ended_within(std::chrono::milliseconds limit) const { return child_->ended_within(limit); }
  std::string out() const { return child_->out(); }
  std::string err() const { return child_->err(); }

 private:
  std::unique_ptr<test_support::Child> child_;
  std::vector<pid_t> workers_;
};

// Whether the miner of a world whose scratch directory is `scratch` has a batch in flight: the
// batch's coefficient file exists from before its request until its end.
bool batch_in_flight(const std::filesystem::path& scratch);

// The text printed when a carried share is dropped.
std::string dropped_line(const CarriedShare& share);

// The checks every run of the road ends with, one text per failure (none when all hold): the
// run's last lines say how it ended (`ending`); the shares followed their sessions' nonce
// sequences; each share got a verdict, or was resubmitted first by the next connection, or
// dropped with its line, or the run's end explains it; no share went twice but such a
// resubmission; the pool recomputed every share's work and accepted only shares whose work meets
// its target; no process of any worker's group is left; both lock files can be locked again.
std::vector<std::string> road_failures(const RoadPool& pool, RoadMiner& miner,
                                       const test_support::ProcessResult& result, const RoadWorld& world,
                                       const std::string& ending);

// The miner's output and the pool's ledger, for a failure report.
std::string road_context(const RoadPool& pool, const test_support::ProcessResult& result);

// The last `n` lines of a text.
std::string last_lines(const std::string& text, std::size_t n);

}  // namespace vask::miner::pool_road
