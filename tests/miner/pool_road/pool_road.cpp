/*
 * A scripted pool server, the files and programs a pool-command run needs, a launcher for the
 * miner, and the checks run once the miner ends, all used by end-to-end pool tests. RoadPool runs
 * serve for each connection the test server accepts. serve takes that connection's ConnectionPlan
 * by its index, authenticates, offers a job and reads submit_share frames. It checks each share
 * against the session's nonce sequence, recomputes its work with the reference replay, and then
 * either answers it or injects the plan's fault. Connections share the records, shares, verdict
 * count, ledger and problems under one mutex. A share left unanswered by one connection is
 * recorded as carried out, and the next connection takes it as carried in, expecting it
 * resubmitted first or dropped. RoadMiner starts the miner in its own process group and finds its
 * worker processes. road_failures checks the pool's records, the miner's output, leftover
 * processes and both locks.
 */
#include "pool_road.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/blake3.h"
#include "common/clock.h"
#include "common/hex.h"
#include "consensus/v4_digests.h"
#include "miner/pool_session.h"
#include "node/network_params.h"
#include "road_shape.h"
#include "support/observe.h"
#include "test_world.h"

namespace vask::miner::pool_road {

using namespace std::chrono_literals;
using node::PoolJob;
using node::testing::PoolServerConnection;
using test_support::group_gone;
namespace fs = std::filesystem;

namespace {

// Derive-key context for nonce_origin: every session's expected nonce sequence starts at an origin
// hashed under it.
constexpr std::string_view kNonceOriginContext = "VASK/DEVNET-POOL/NONCE-ORIGIN/V1";
constexpr std::string_view kGpuUuid = "GPU-00000000-1111-2222-3333-444444444444";
constexpr std::string_view kPayout = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// Session ids rise with the connection index: connection 0 is session 7000, connection 2 is
// session 7002.
constexpr std::uint64_t kFirstSession = 7000;
// After its last prompt verdict the pool lets the miner read it and start its next batch (which
// takes seconds) before the reset: it waits until that batch is in flight, at most this long.
constexpr auto kBatchStartWait = 60s;
// How long SlowVerdictWithJob waits, after offering the next job, before it answers the share it
// holds.
constexpr auto kSlowVerdict = 1500ms;

node::NodePins pins() { return node::testing::test_world().pins(); }

// Job ids are built with this, so a job's first byte is its id. road_failures relies on that to
// rebuild a job from a share.
Hash32 filled(std::uint8_t b) {
  Hash32 h;
  h.fill(b);
  return h;
}

// "<hex job id> <nonce>", the form shares take in the ledger, in out-of-sequence lists and in
// failure texts.
std::string share_text(const Hash32& job, std::uint64_t nonce) { return fmt::format("{} {}", to_hex(job), nonce); }

// The 20-byte records the worker reads: the shape's mask coefficients, then zeros, widened to the
// values the reference takes.
std::vector<std::uint32_t> reference_coefficients(const Hash32& challenge, const consensus::V4Shape& shape) {
  // Each record of mask_record_bytes bytes becomes 20 values: with 16-byte records, values 0 to 15
  // are the record's bytes and 16 to 19 are zero. Bytes past the 20th are not taken.
  const Bytes records = consensus::replay_coefficients(challenge, shape);
  const std::uint64_t record = shape.mask_record_bytes();
  std::vector<std::uint32_t> out;
  for (std::uint64_t at = 0; at < records.size(); at += record) {
    for (std::uint64_t k = 0; k < 20; ++k) out.push_back(k < record ? records[at + k] : 0u);
  }
  return out;
}

}  // namespace

// Used in the ledger's connection lines. "?" covers any value outside the listed enumerators.
const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::None: return "none";
    case Fault::ResetWhileSearching: return "reset while searching";
    case Fault::CloseBeforeVerdict: return "close before verdict";
    case Fault::GarbageVerdict: return "garbage verdict";
    case Fault::SlowVerdictWithJob: return "slow verdict with a job update";
    case Fault::NeverAnswer: return "verdict never sent";
  }
  return "?";
}

// The height follows the id: id 0x41 gives height 85. road_failures can rebuild the same job from
// the job id's first byte.
PoolJob road_job(std::uint8_t id) {
  PoolJob job;
  job.job_id = filled(id);
  job.challenge.network_id = pins().consensus->mainnet_network_id;
  job.challenge.height = 20 + id;
  job.challenge.target = filled(0x00);  // no nonce is a block
  job.share_target = filled(0xff);      // every nonce is a share
  return job;
}

// The session id is taken as 8 little-endian bytes and hashed after the job id. The digest's first
// 8 bytes, read little-endian, are the origin. The session's expected shares on that job are then
// origin, origin+1, and so on.
std::uint64_t RoadPool::nonce_origin(const Hash32& job_id, std::uint64_t session_id) {
  std::uint8_t session[8];
  store_le<std::uint64_t>(session, session_id);
  const Hash32 digest = Blake3::derive_key(kNonceOriginContext).update(job_id).update(ByteSpan(session, 8)).finalize();
  return load_le<std::uint64_t>(digest.data());
}

// Connections past the list get a calm plan with no fault, on the job the last plan ended on.
// After SlowVerdictWithJob that is its next_job, which that fault switched to; otherwise it is the
// plan's job, and 0x41 with no plans. This matters because a carried share is resubmitted only
// when the new connection offers the same job.
RoadPool::RoadPool(const RoadWorld& world, std::vector<ConnectionPlan> plans)
    : RoadPool(world, [plans](std::size_t index) {
        if (index < plans.size()) return plans[index];
        ConnectionPlan calm;
        calm.job = plans.empty()                                     ? 0x41
                   : plans.back().fault == Fault::SlowVerdictWithJob ? plans.back().next_job
                                                                     : plans.back().job;
        return calm;
      }) {}

// Parameter failures throw, since a constructor returns no result. The server starts last: serve
// reads network_id_ and fingerprint_ from the server's threads, so both must be set first.
RoadPool::RoadPool(const RoadWorld& world, PlanSource plans)
    : bank_(world.bank), scratch_(world.scratch()), plans_(std::move(plans)) {
  FakeClock clock(node::testing::kAfterMiningStart);
  const auto params = node::thin_miner_network_params(pins(), clock, VASK_MINER_FIXTURE_DIR);
  if (!params.ok()) throw std::runtime_error("the pool road's network parameters: " + params.error().message());
  network_id_ = params->network_id;
  fingerprint_ = params->fingerprint(node::testing::test_world().consensus).value();
  server_ = std::make_unique<node::testing::TestPoolServer>([this](PoolServerConnection& c) { serve(c); });
}

// closing_ is set before the server goes, so a serve waiting for the next batch stops waiting
// rather than holding up destruction for as long as kBatchStartWait.
RoadPool::~RoadPool() {
  closing_ = true;
  server_.reset();
}

std::string RoadPool::url() const {
  return "vask+tls://" + server_->address().to_string() + "?pin=" + to_hex(server_->pin());
}

// Returns false if fewer than n verdicts came within the limit. Unanswered shares wake waiters
// too, but they do not raise the count.
bool RoadPool::wait_for_verdicts(std::size_t n, std::chrono::seconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return verdicts_ >= n; });
}

std::size_t RoadPool::verdicts() const {
  std::lock_guard lock(mutex_);
  return verdicts_;
}

// The accessors return copies taken under the lock, so callers read a snapshot while serve threads
// keep writing.
std::vector<ShareRecord> RoadPool::shares() const {
  std::lock_guard lock(mutex_);
  return shares_;
}

std::vector<ConnectionRecord> RoadPool::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<std::string> RoadPool::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

std::string RoadPool::ledger() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& line : ledger_) out += line + "\n";
  return out;
}

// Rebuilds the share's challenge digest, replays the bank on the derived coefficients, and packs
// the first final activation as little-endian 32-bit words for the activation digest. If that
// digest refuses the bytes, the problem is recorded for road_failures and all-0xff bytes stand as
// the work.
Hash32 RoadPool::recompute_work(const PoolJob& job, std::uint64_t nonce) {
  const pins::Pins& p = *pins().consensus;
  const consensus::V4Shape shape = road_shape();
  const Hash32 challenge =
      consensus::brightweave_v4_challenge_digest(job.challenge, nonce, p.v4_model_manifest_digest, p);
  const auto replay =
      vask_v4_replay::testing::bank_reference_replay(bank_, reference_coefficients(challenge, shape), 1);
  Bytes bytes;
  bytes.reserve(shape.final_activation_bytes());
  for (const std::uint32_t v : replay.final_activations.at(0)) {
    std::uint8_t le[4];
    store_le<std::uint32_t>(le, v);
    bytes.insert(bytes.end(), le, le + 4);
  }
  const auto activation = consensus::final_activation_digest_from_le_bytes(challenge, bytes, shape);
  if (!activation.ok()) {
    std::lock_guard lock(mutex_);
    problems_.push_back(fmt::format("the reference replay of share {} gave a final activation the digest refuses: {}",
                                    share_text(job.job_id, nonce), activation.error().message()));
    return filled(0xff);
  }
  return consensus::brightweave_v4_work_digest(p.v4_model_manifest_digest, challenge, *activation, p);
}

void RoadPool::serve(PoolServerConnection& c) {
  std::size_t index = 0;
  ConnectionPlan plan;
  std::optional<CarriedShare> carried_in;
  {
    std::lock_guard lock(mutex_);
    // The index is the number of earlier connections. It is taken under the lock together with the
    // record's push, so connections that arrive at once get distinct indices. carried_in copies
    // what the previous connection left.
    index = connections_.size();
    plan = plans_(index);
    ConnectionRecord record;
    record.session_id = kFirstSession + index;
    record.plan = plan;
    if (!connections_.empty()) carried_in = connections_.back().carried_out;
    connections_.push_back(record);
    ledger_.push_back(fmt::format("connection {} session {}: job {:02x}, {} prompt verdicts, then {}; later {} and {}",
                                  index, record.session_id, plan.job, plan.prompt_verdicts, fault_name(plan.fault),
                                  plan.later_verdicts, fault_name(plan.later)));
  }
  const std::uint64_t session = kFirstSession + index;
  const auto note = [&](std::string line) {
    std::lock_guard lock(mutex_);
    ledger_.push_back(fmt::format("[{}] {}", index, line));
  };
  // update indexes connections_ by position, not by reference, because other connections' pushes
  // may reallocate the vector.
  const auto update = [&](const std::function<void(ConnectionRecord&)>& change) {
    std::lock_guard lock(mutex_);
    change(connections_[index]);
  };
  // Each frame is logged before it is sent, so the ledger also shows a send that failed.
  const auto send = [&](const std::string& payload) {
    note("-> " + payload);
    return c.send(payload);
  };

  // Older jobs stay in this map, so a share for a job replaced by SlowVerdictWithJob still gets
  // its verdict.
  std::map<Hash32, PoolJob> jobs;  // every job this connection offered
  PoolJob current = road_job(plan.job);
  jobs[current.job_id] = current;
  // Handshake order: auth challenge, the client's hello, hello ack with the session id, then the
  // first job. A failed send or a missing frame ends the connection without a record.
  if (!send(node::testing::auth_challenge_json(2, network_id_, fingerprint_, filled(0x33)))) return;
  const auto hello = c.read_frame();
  if (!hello) return;
  note("<- " + *hello);
  if (!send(node::testing::hello_ack_json(2, network_id_, fingerprint_, session)) ||
      !send(node::testing::job_json(current))) {
    return;
  }

  // The share a lost connection left: sent first here when this is still its job, else dropped.
  std::optional<CarriedShare> resubmission;
  // A carried share on another job cannot be resubmitted. It is recorded as dropped_in, so
  // road_failures expects the miner's dropped-share line.
  if (carried_in) {
    if (carried_in->job_id == current.job_id) {
      resubmission = carried_in;
    } else {
      update([&](ConnectionRecord& r) { r.dropped_in = carried_in; });
    }
  }
  std::map<Hash32, std::uint64_t> next_nonce;  // per job: the share the session must submit next
  // The sequence is seeded lazily with the job's origin. A reference is returned so that ++
  // advances it. A share for any job other than the current one counts as out of sequence.
  const auto expected_nonce = [&]() -> std::uint64_t& {
    auto it = next_nonce.find(current.job_id);
    if (it == next_nonce.end()) it = next_nonce.emplace(current.job_id, nonce_origin(current.job_id, session)).first;
    return it->second;
  };
  std::size_t answered = 0;
  // fault_done means this plan has no fault left to inject. first_share marks the one submission
  // that may be a resubmission.
  bool fault_done = plan.fault == Fault::None;
  bool first_share = true;

  // Accepted only if the work meets the job's share target. On a failed send the share is not
  // recorded and false ends the connection. Otherwise the verdict is stored, then counted, and
  // waiters are woken.
  const auto answer = [&](ShareRecord& share, const PoolJob& job) {
    node::PoolShareResult result;
    result.job_id = share.job_id;
    result.nonce = share.nonce;
    result.accepted = consensus::meets_target(share.work, job.share_target);
    result.code = result.accepted ? "accepted" : "low_difficulty";
    result.session.session_id = session;
    result.session.connected = true;
    result.session.worker = "rig";
    result.session.payout = std::string(kPayout);
    if (!send(node::testing::share_result_json(result))) return false;
    share.verdict = result.accepted;
    std::lock_guard lock(mutex_);
    shares_.push_back(share);
    ++verdicts_;
    changed_.notify_all();
    return true;
  };
  // The share is kept without a verdict and becomes this connection's carried_out, which the next
  // connection takes as carried_in.
  const auto record_unanswered = [&](const ShareRecord& share) {
    std::lock_guard lock(mutex_);
    shares_.push_back(share);
    connections_[index].carried_out = CarriedShare{share.job_id, share.nonce};
    changed_.notify_all();
  };

  for (;;) {
    const auto frame = c.read_frame();
    if (!frame) {
      note("client closed");
      return;
    }
    note("<- " + *frame);
    update([&](ConnectionRecord& r) { r.frames.push_back(*frame); });
    const json::Value message = node::testing::parsed(*frame);
    // Frames other than submit_share are logged and stored in frames, and otherwise ignored.
    if (message.find("type")->as_string() != "submit_share") continue;

    ShareRecord share;
    share.connection = index;
    share.job_id = json::from_value<Hash32>(*message.find("job_id")).value();
    share.nonce = message.find("nonce")->as_number().as_u64();
    // An expected resubmission must be exactly the carried share. It does not advance the
    // sequence, and any other first share is flagged.
    if (first_share && resubmission) {
      share.resubmission = *resubmission == CarriedShare{share.job_id, share.nonce};
      if (!share.resubmission) {
        update([&](ConnectionRecord& r) { r.out_of_sequence.push_back(share_text(share.job_id, share.nonce)); });
      }
    } else if (share.job_id == current.job_id && share.nonce == expected_nonce()) {
      ++expected_nonce();
    } else {
      update([&](ConnectionRecord& r) { r.out_of_sequence.push_back(share_text(share.job_id, share.nonce)); });
    }
    first_share = false;
    const auto job = jobs.find(share.job_id);
    // A job this connection never offered counts as a verdict, recorded as rejected.
    if (job == jobs.end()) {
      // A job this connection never offered: refused unseen.
      node::PoolShareResult refused;
      refused.job_id = share.job_id;
      refused.nonce = share.nonce;
      refused.code = "unknown_job";
      send(node::testing::share_result_json(refused));
      share.verdict = false;
      std::lock_guard lock(mutex_);
      shares_.push_back(share);
      ++verdicts_;
      changed_.notify_all();
      continue;
    }
    // Work is recomputed before any fault branch, so even an unanswered share's record carries it.
    share.work = recompute_work(job->second, share.nonce);

    // Answered at once while the fault is used up or fewer than prompt_verdicts shares were
    // answered. With CloseBeforeVerdict and 2 prompt verdicts, shares one and two are answered and
    // the third is the one held. ResetWhileSearching always answers.
    if (fault_done || answered < plan.prompt_verdicts || plan.fault == Fault::ResetWhileSearching) {
      if (!answer(share, job->second)) return;
      ++answered;
      // The reset follows the prompt_verdicts-th verdict. With prompt_verdicts 0 it never comes,
      // since answered is at least 1 here. The carried share is the next expected nonce, which has
      // not been submitted yet.
      if (!fault_done && plan.fault == Fault::ResetWhileSearching && answered == plan.prompt_verdicts) {
        if (!test_support::within(kBatchStartWait, [&] { return closing_.load() || batch_in_flight(scratch_); })) {
          std::lock_guard lock(mutex_);
          problems_.push_back("the miner started no batch after the verdict before the reset");
        }
        // The batch now running finds the session's next share, which the miner must carry.
        update([&](ConnectionRecord& r) { r.carried_out = CarriedShare{current.job_id, expected_nonce()}; });
        note("reset");
        c.reset();
        return;
      }
      continue;
    }
    // Set before the switch so the fault is injected once, unless SlowVerdictWithJob rearms it
    // below.
    fault_done = true;
    switch (plan.fault) {
      case Fault::CloseBeforeVerdict:
        // Returning ends the connection with the share unanswered.
        record_unanswered(share);
        note("close");
        return;
      case Fault::GarbageVerdict:
        record_unanswered(share);
        // A truncated share_result frame, which cannot be parsed, then the connection is finished.
        send("{\"type\":\"share_result\",\"result\":");
        c.finish();
        note("client closed");
        return;
      case Fault::NeverAnswer:
        record_unanswered(share);
        c.finish();
        note("client closed");
        return;
      // The next job is offered and made current before the held share is answered, so later
      // shares are sequenced on the new job. The verdict itself is judged against the share's own
      // job.
      case Fault::SlowVerdictWithJob: {
        const PoolJob next = road_job(plan.next_job);
        jobs[next.job_id] = next;
        if (!send(node::testing::job_json(next))) return;
        current = next;
        std::this_thread::sleep_for(kSlowVerdict);
        if (!answer(share, job->second)) return;
        ++answered;
        // Rearms with the later fault. With answered 3 and later_verdicts 2, two more shares are
        // answered, and the next one meets the later fault.
        if (plan.later != Fault::None) {
          plan.fault = plan.later;
          plan.prompt_verdicts = answered + plan.later_verdicts;
          fault_done = false;
        }
        continue;
      }
      // Neither case reaches here: None starts with fault_done set, and ResetWhileSearching always
      // takes the prompt branch.
      case Fault::None:
      case Fault::ResetWhileSearching: break;
    }
  }
}

// This constructor owns a new temporary directory. The one below uses a given directory and owns
// nothing.
RoadWorld::RoadWorld(std::uint64_t bank_seed)
    : RoadWorld(std::make_unique<test_support::TempDir>("pool-road"), bank_seed, {}) {}

RoadWorld::RoadWorld(const fs::path& dir, std::uint64_t bank_seed) : RoadWorld(nullptr, bank_seed, dir) {}

RoadWorld::RoadWorld(std::unique_ptr<test_support::TempDir> own, std::uint64_t bank_seed, const fs::path& dir)
    : bank(vask_v4_replay::testing::generate_bank(vask_v4_replay::kCiShape, bank_seed)),
      own_(std::move(own)),
      dir_(own_ ? own_->path() : dir) {
  bank.write_file(bank_path());
  const fs::path smi = dir_ / "nvidia-smi";
  // A shell script under the name the command runs to list GPUs, printing one line for the test
  // GPU. RoadMiner puts this directory first on PATH so the script is found before any installed
  // tool.
  std::ofstream(smi) << "#!/bin/sh\necho '0, " << kGpuUuid << ", 1, 2, 3, 4, 5, 6, 7, 8, 9'\n";
  ::chmod(smi.c_str(), 0755);
}

// Follows the lock's naming: the UUID is lower-cased and placed under the home's gpu-locks
// directory.
fs::path RoadWorld::gpu_lock() const {
  std::string uuid(kGpuUuid);
  for (char& ch : uuid) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return home() / ".local/state/LanternHollow/gpu-locks" / (".pool-miner-" + uuid + ".lock");
}

RoadMiner::RoadMiner(const RoadWorld& world, const RoadPool& pool, unsigned stats_seconds) {
  test_support::ChildOptions options;
  // The environment holds only these three variables, and the world's directory comes first on
  // PATH.
  options.env = {{"PATH", world.dir().string() + ":/usr/bin:/bin"},
                 {"HOME", world.home().string()},
                 {"VASK_FUSED", "-1"}};  // the worker's unfused layer kernels
  // setsid execs the miner in place as the leader of a process group of its own, as a shell would.
  child_ = std::make_unique<test_support::Child>(
      "setsid",
      std::vector<std::string>{VASK_MINER_POOL_ROAD_FLAVOUR, "pool", "--pool", pool.url(), "--miner",
                               std::string(kPayout), "--worker", "rig", "--production-v4-bank",
                               world.bank_path().string(), "--production-v4-replay-worker", VASK_REPLAY_CI_BINARY,
                               "--production-v4-scratch", world.scratch().string(), "--stats-seconds",
                               std::to_string(stats_seconds)},
      options);
}

// Reads every thread's children file, since a child may have been spawned from any thread. A child
// is a worker when its cmdline's first NUL-separated argument equals the canonical replay program.
// Workers are appended in the order found, and a pid is added only once.
void RoadMiner::poll_workers() {
  // The miner's children, from every thread's list (the spawn helper may run on any thread); the
  // worker is the one running the replay program (nvidia-smi is a child too, now and then).
  static const std::string worker_program = fs::canonical(VASK_REPLAY_CI_BINARY).string();
  const fs::path tasks = fs::path("/proc") / std::to_string(pid()) / "task";
  std::error_code ec;
  // Without exceptions and with read(2): the process may end at any step, and a stream's read
  // or the iterator's step would then throw.
  for (fs::directory_iterator task(tasks, ec); !ec && task != fs::directory_iterator(); task.increment(ec)) {
    std::istringstream in(test_support::read_text(task->path() / "children"));
    pid_t child = 0;
    while (in >> child) {
      const std::string command_line = test_support::read_text(fs::path("/proc") / std::to_string(child) / "cmdline");
      const std::string program = command_line.substr(0, command_line.find('\0'));
      if (program == worker_program && std::find(workers_.begin(), workers_.end(), child) == workers_.end()) {
        workers_.push_back(child);
      }
    }
  }
}

// Polls every 20 ms. Workers accumulate across calls, so once one is known a call returns at once
// with the newest found.
std::optional<pid_t> RoadMiner::find_worker(std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    poll_workers();
    if (!workers_.empty()) return workers_.back();
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// A scratch entry ending in "-coefficients.bin" counts as a batch in flight. A directory that
// cannot be read counts as none.
bool batch_in_flight(const fs::path& scratch) {
  std::error_code ec;
  for (fs::directory_iterator entry(scratch, ec); !ec && entry != fs::directory_iterator(); entry.increment(ec)) {
    if (entry->path().filename().string().ends_with("-coefficients.bin")) return true;
  }
  return false;
}

std::string dropped_line(const CarriedShare& share) {
  return fmt::format(kDroppedShareLine, share.nonce, to_hex(share.job_id));
}

// Returns the text from the start of the last n lines, ignoring a final newline. "a\nb\nc\n" with
// n 2: at goes 5, then 3, then 1, giving "b\nc\n". With fewer lines than n, or empty text, the
// whole text comes back.
std::string last_lines(const std::string& text, std::size_t n) {
  std::size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') --at;
  for (std::size_t i = 0; i < n && at != std::string::npos && at > 0; ++i) at = text.rfind('\n', at - 1);
  return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

namespace {

// "pid state name" of every process in a group, for a failure report.
std::string group_members(pid_t group) {
  std::string out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // The name in parentheses may hold spaces or ')', so fields are parsed after the last ')'.
    // close+2 skips the ") ".
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0, pgid = 0;
    rest >> state >> parent >> pgid;
    if (pgid == group) out += line.substr(0, close + 1) + " " + state + " parent " + std::to_string(parent) + "\n";
  }
  return out;
}

}  // namespace

// Appended to assertion messages so a failure shows the miner's output and the pool's ledger.
std::string road_context(const RoadPool& pool, const test_support::ProcessResult& result) {
  return "\nminer out:\n" + result.out + "\nminer err:\n" + result.err + "\npool:\n" + pool.ledger();
}

std::vector<std::string> road_failures(const RoadPool& pool, RoadMiner& miner,
                                       const test_support::ProcessResult& result, const RoadWorld& world,
                                       const std::string& ending) {
  // All failures are collected rather than stopping at the first, so one report lists every broken
  // rule.
  std::vector<std::string> failures;
  const auto fail_unless = [&](bool ok, std::string text) {
    if (!ok) failures.push_back(std::move(text));
  };
  const auto shares = pool.shares();
  const auto connections = pool.connections();

  // The run ended as the scenario says, in its last lines.
  const bool ended = last_lines(result.out, 2).find(ending) != std::string::npos ||
                     last_lines(result.err, 4).find(ending) != std::string::npos;
  fail_unless(ended, "expected at the end: " + ending);

  // Every share followed its session's nonce sequence (or was the one resubmission).
  for (std::size_t c = 0; c < connections.size(); ++c) {
    fail_unless(connections[c].out_of_sequence.empty(), fmt::format("connection {} got shares out of sequence: {}", c,
                                                                    fmt::join(connections[c].out_of_sequence, ", ")));
  }

  // Each share got a verdict, or the next connection resubmitted it first, or it was dropped with
  // its line, or the run's end explains it.
  std::map<std::pair<Hash32, std::uint64_t>, int> times;
  for (const ShareRecord& s : shares) ++times[{s.job_id, s.nonce}];
  for (std::size_t i = 0; i < shares.size(); ++i) {
    const ShareRecord& s = shares[i];
    if (s.verdict) continue;
    const bool last_connection = s.connection + 1 == connections.size();
    if (last_connection) continue;  // the ending line says why (checked above)
    const ConnectionRecord& next = connections[s.connection + 1];
    const bool resubmitted = std::any_of(shares.begin(), shares.end(), [&](const ShareRecord& r) {
      return r.connection == s.connection + 1 && r.resubmission && r.job_id == s.job_id && r.nonce == s.nonce;
    });
    // Counts as dropped only when the pool saw the next connection drop this very share and the
    // miner printed its line.
    const bool dropped = next.dropped_in == CarriedShare{s.job_id, s.nonce} &&
                         result.out.find(dropped_line(CarriedShare{s.job_id, s.nonce})) != std::string::npos;
    fail_unless(resubmitted || dropped, "share " + share_text(s.job_id, s.nonce) + " lost its verdict unexplained");
  }
  // A share the reset kept from the pool altogether: resubmitted, or dropped with its line.
  for (std::size_t c = 0; c + 1 < connections.size(); ++c) {
    const auto& carried = connections[c].carried_out;
    if (!carried) continue;
    const ConnectionRecord& next = connections[c + 1];
    if (next.dropped_in) {
      fail_unless(result.out.find(dropped_line(*carried)) != std::string::npos,
                  "no line names the dropped share " + share_text(carried->job_id, carried->nonce));
    } else {
      const bool resubmitted = std::any_of(
          shares.begin(), shares.end(), [&](const ShareRecord& r) { return r.connection == c + 1 && r.resubmission; });
      fail_unless(resubmitted, fmt::format("connection {} did not start with the carried share", c + 1));
    }
  }
  // No share went twice, except as the resubmission of one whose verdict was lost: after its
  // first submission a share goes again only as a resubmission, and never once it has a verdict.
  for (const auto& [key, n] : times) {
    bool answered_before = false;
    bool first = true;
    for (const ShareRecord& s : shares) {
      if (s.job_id != key.first || s.nonce != key.second) continue;
      fail_unless(first || (s.resubmission && !answered_before),
                  fmt::format("share {} went {} times", share_text(key.first, key.second), n));
      first = false;
      answered_before = answered_before || s.verdict.has_value();
    }
  }
  // The pool recomputed every share's work, and accepted only shares whose work meets its target.
  for (const std::string& problem : pool.problems()) failures.push_back(problem);
  for (const ShareRecord& s : shares) {
    if (s.verdict == true) {
      // The job is rebuilt from its id's first byte, which filled repeated through the whole id.
      fail_unless(consensus::meets_target(s.work, road_job(s.job_id[0]).share_target),
                  "the pool accepted share " + share_text(s.job_id, s.nonce) + " whose work misses its target");
    }
  }
  // Nothing of the worker's group outlives the command, and both locks are free again.
  for (const pid_t worker : miner.workers()) {
    if (!group_gone(worker))
      failures.push_back(fmt::format("worker group {} is left:\n{}", worker, group_members(worker)));
  }
  // Both locks must report "free" once the command ended.
  for (const auto& [name, lock] : {std::pair{"GPU", world.gpu_lock()}, std::pair{"scratch", world.scratch_lock()}}) {
    const std::string state = test_support::lock_state(lock);
    fail_unless(state == "free", fmt::format("the {} lock is not free ({}): {}", name, state, lock.string()));
  }
  return failures;
}

}  // namespace vask::miner::pool_road
