/*
 * Runs one connected pool session by searching the current job in batches from a per-job nonce
 * cursor, adding each batch's work and search time to the shared statistics, and reporting them to
 * the pool. Between batches it takes one pool event, and each share found is submitted until its
 * verdict is final. Job identity is checked before each batch: a new job restarts the cursor at
 * the client's initial nonce and snapshots the counters for the rehearsal lines. A share without a
 * verdict is left in the caller's pending slot, and the next session takes it over in its
 * constructor and submits it first.
 */
#include "miner/pool_session.h"

#include <fmt/format.h>

#include <ostream>
#include <utility>
#include <variant>

#include "common/hex.h"

namespace vask::miner {

using node::PoolError;
using node::PoolResult;

// Caps the work credit at the nonces left before the 64-bit space ends: for start 2^64 - 10 and
// batch 1024, remaining is 10 and the result is 10.
std::uint64_t batch_work_units(std::uint64_t batch_size, std::uint64_t start) {
  // 2^64 - start, written without forming 2^64: for start 0 every batch fits.
  if (start == 0) return batch_size;
  const std::uint64_t remaining = 0 - start;
  return batch_size < remaining ? batch_size : remaining;
}

namespace {

struct JobProgress {
  Hash32 job_id{};
  Nanos first_seen{0};
  std::uint64_t next_nonce = 0;
  std::uint64_t work_at_start = 0;
  Nanos search_at_start{0};
};

std::uint64_t height_below(const node::PoolJob& job) {
  // Height 0 gives 0 instead of wrapping to the largest value.
  return job.challenge.height == 0 ? 0 : job.challenge.height - 1;
}

// These verdicts are not final: the same share is sent again after kShareRetryWait.
bool is_retry_code(const std::string& code) { return code == "verifier_busy" || code == "share_rate_limited"; }

// A receive that found no message ready (would block or timed out) is no failure; the loop goes
// back to searching.
bool no_message_yet(const PoolError& error) {
  const IoError* io = error.io_error();
  return error.kind() == PoolError::Kind::Io && io != nullptr &&
         (io->kind() == IoErrorKind::WouldBlock || io->kind() == IoErrorKind::TimedOut);
}

class Session {
 public:
  // The carried share is moved out of the caller's slot, so that slot is set again only if this
  // session itself loses a share.
  Session(node::PoolClient& client, node::ProductionV4PersistentPoolSearcher& searcher, const std::atomic<bool>& stop,
          PoolMinerStatistics& statistics, const PoolSessionContext& context, std::optional<PendingShare>& pending)
      : client_(client),
        searcher_(searcher),
        stop_(stop),
        stats_(statistics),
        context_(context),
        pending_(pending),
        carried_(std::exchange(pending, std::nullopt)) {}

  PoolResult<void> run() {
    for (;;) {
      if (stop_.load()) return ok_void;
      const node::PoolJob job = client_.current_job();
      follow_job(job);

      if (carried_) {
        // Cleared before the submission: a carried share is tried once, by the first pass only.
        const PendingShare share = *std::exchange(carried_, std::nullopt);
        // A share of another job would only be refused as stale.
        if (share.job_id == job.job_id) {
          // After the verdict the loop restarts without searching, so the job is read again first.
          const bool stopped = VASK_TRY(submit_and_count(share));
          if (stopped || stop_.load()) return ok_void;
          continue;
        }
        if (context_.out != nullptr) {
          *context_.out << fmt::format(kDroppedShareLine, share.nonce, to_hex(share.job_id)) << std::endl;
        }
      }

      // progress_ is always set here, by follow_job just above.
      const std::uint64_t start = progress_->next_nonce;
      const Nanos before = stats_.clock().monotonic();
      const node::PoolSearchOutcome outcome = VASK_TRY(searcher_.search(job, start, stop_));
      const Nanos after = stats_.clock().monotonic();

      if (const auto* interrupted = std::get_if<node::SearchInterrupted>(&outcome)) {
        stats_.add_work(interrupted->searched);
      } else {
        // The whole batch was evaluated, even when its share came early.
        stats_.add_work(batch_work_units(context_.batch_size, start));
      }
      // A clock reading that did not advance counts as no search time.
      stats_.add_search_time(after > before ? after - before : Nanos{0});
      // A share found in this batch is held from here: if the connection is already gone, the
      // progress report fails and the share must still reach the next session.
      if (const auto* found = std::get_if<node::SearchFound>(&outcome)) {
        pending_ = PendingShare{job.job_id, found->nonce};
      }
      // Reports the running totals of the shared statistics, which include earlier sessions' work.
      VASK_TRY(client_.report_work_progress(stats_.work_units, whole_micros(stats_.search_time)));
      if (context_.out != nullptr && context_.telemetry != nullptr) {
        stats_.report_if_due(height_below(client_.current_job()), context_.report_interval_seconds, context_.gpu,
                             *context_.telemetry, *context_.out);
      }

      // Interrupted means the stop flag ended the search: success, and no share exists to keep.
      if (std::holds_alternative<node::SearchInterrupted>(outcome)) return ok_void;
      if (const auto* exhausted = std::get_if<node::SearchExhausted>(&outcome)) {
        // The cursor moves past the batch before waiting, so the next pass continues where this
        // one ended.
        progress_->next_nonce = exhausted->next;
        auto event = client_.receive();
        if (!event) {
          if (no_message_yet(event.error())) continue;
          return Err{std::move(event).error()};
        }
        // No share is outstanding here, so a verdict can only be a protocol violation.
        if (std::holds_alternative<node::PoolShareResult>(event.value())) {
          return Err{PoolError::invalid_message("pool sent an unsolicited share result")};
        }
        continue;
      }

      const auto& found = std::get<node::SearchFound>(outcome);
      // A winner line is only written for a share that also meets the chain target and only when
      // the rehearsal variable is "1".
      if (found.meets_chain_target && rehearsal_telemetry_enabled(context_.environment) && context_.err != nullptr) {
        *context_.err << winner_line(WinnerTelemetry{
                             .height = job.challenge.height,
                             .job_id = job.job_id,
                             .network_id = context_.network_id,
                             .nonce = found.nonce,
                             .worker = context_.worker,
                             .worker_job_elapsed = elapsed_since(progress_->first_seen),
                             .worker_job_reported_work_units = work_since(progress_->work_at_start),
                             .worker_job_search = search_since(progress_->search_at_start),
                         })
                      << '\n'
                      << std::flush;
      }
      const bool stopped = VASK_TRY(submit_and_count(PendingShare{job.job_id, found.nonce}));
      if (stopped) return ok_void;
      // The cursor moves past the share only after its final verdict; a stop or failure before it
      // returns early.
      progress_->next_nonce = found.next;
      if (stop_.load()) return ok_void;
    }
  }

 private:
  // Keeps the nonce sequence of an unchanged job; starts a new one (and reports the switch) when
  // another job became current.
  void follow_job(const node::PoolJob& job) {
    if (progress_ && progress_->job_id == job.job_id) return;
    const Nanos now = stats_.clock().monotonic();
    // No switch line for the session's first job, when there is no previous progress.
    if (progress_ && rehearsal_telemetry_enabled(context_.environment) && context_.err != nullptr) {
      *context_.err << job_switch_line(JobSwitchTelemetry{
                           .network_id = context_.network_id,
                           .new_height = job.challenge.height,
                           .new_job_id = job.job_id,
                           .previous_job_elapsed = elapsed_since(progress_->first_seen),
                           .previous_job_id = progress_->job_id,
                           .previous_job_reported_work_units = work_since(progress_->work_at_start),
                           .previous_job_search = search_since(progress_->search_at_start),
                           .worker = context_.worker,
                       })
                    << '\n'
                    << std::flush;
    }
    // The counter snapshots let the rehearsal lines show only this job's work and search time.
    progress_ = JobProgress{job.job_id, now, client_.initial_nonce_for_job(job), stats_.work_units, stats_.search_time};
  }

  // Submits the share until its verdict is final and counts it; true when the stop flag ended
  // the wait. A share whose submission failed stays pending for the next session.
  PoolResult<bool> submit_and_count(const PendingShare& share) {
    // Set before sending: when a submission fails, VASK_TRY returns early and the share stays
    // pending for the next session.
    pending_ = share;
    auto result = VASK_TRY(client_.submit_share_interruptible(share.job_id, share.nonce, stop_));
    while (result && is_retry_code(result->code) && !stop_.load()) {
      // A sleep cut short by the stop flag is treated like a stopped submission.
      if (!pool_interruptible_sleep(stop_, kShareRetryWait, stats_.clock())) {
        result.reset();
        break;
      }
      result = VASK_TRY(client_.submit_share_interruptible(share.job_id, share.nonce, stop_));
    }
    // Only a lost connection keeps the share for the next session; a stop ends the command.
    pending_.reset();
    if (!result) return true;
    count(*result);
    return false;
  }

  // Stale verdicts are a subset of the rejected count. The pool's credit figure is added by its
  // growth since this session's last verdict: 100 then 150 adds 50; a drop adds nothing and
  // becomes the new base. last_credit_ starts at 0 in each session.
  void count(const node::PoolShareResult& result) {
    if (result.accepted) {
      stats_.accepted = saturating_add(stats_.accepted, 1);
    } else {
      stats_.rejected = saturating_add(stats_.rejected, 1);
      if (result.code == "stale_job") stats_.stale = saturating_add(stats_.stale, 1);
    }
    if (result.block_accepted) stats_.blocks = saturating_add(stats_.blocks, 1);
    const std::uint64_t credit = result.session.credited_devnet_atoms;
    if (credit >= last_credit_) stats_.credit_atoms = saturating_add(stats_.credit_atoms, credit - last_credit_);
    last_credit_ = credit;
  }

  Nanos elapsed_since(Nanos instant) const {
    const Nanos now = stats_.clock().monotonic();
    return now > instant ? now - instant : Nanos{0};
  }
  std::uint64_t work_since(std::uint64_t snapshot) const {
    return stats_.work_units > snapshot ? stats_.work_units - snapshot : 0;
  }
  Nanos search_since(Nanos snapshot) const {
    return stats_.search_time > snapshot ? stats_.search_time - snapshot : Nanos{0};
  }

  node::PoolClient& client_;
  node::ProductionV4PersistentPoolSearcher& searcher_;
  const std::atomic<bool>& stop_;
  PoolMinerStatistics& stats_;
  const PoolSessionContext& context_;
  std::optional<PendingShare>& pending_;
  std::optional<PendingShare> carried_;
  std::optional<JobProgress> progress_;
  std::uint64_t last_credit_ = 0;
};

}  // namespace

PoolResult<void> mine_production_v4_pool_session(node::PoolClient& client,
                                                 node::ProductionV4PersistentPoolSearcher& searcher,
                                                 const std::atomic<bool>& stop, PoolMinerStatistics& statistics,
                                                 const PoolSessionContext& context,
                                                 std::optional<PendingShare>& pending) {
  // Each call builds a fresh Session, so progress and the credit base never outlive one
  // connection.
  return Session(client, searcher, stop, statistics, context, pending).run();
}

}  // namespace vask::miner
