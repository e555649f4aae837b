#include "prover/modes.h"

#include <functional>
#include <utility>

#include "gpu/prove/cuda/task.h"
#include "prover/job.h"
#include "prover/job_inputs.h"
#include "prover/prepared.h"

namespace vask::prover {
namespace {

// Runs f in the process's one task scope: the first use builds the global task pool, f runs on
// this thread, and the scope's final wait is the run's error when it fails, whatever f returned.
ProverResult<void> in_task_scope(const std::function<ProverResult<void>(const gpu::prove::TaskScope&)>& f) {
  auto done = gpu::prove::run_sync_in_place([&](gpu::prove::TaskScope scope) { return f(scope); });
  if (!done) return Err{ProverError::cuda(std::move(done).error())};
  return std::move(*done);
}

ProverResult<PreparedProver> prepare(const Operands& o, bool preload, const pins::Pins& pins,
                                     const consensus::V4Shape& shape, const RunContext& context, std::ostream& err) {
  PrepareOptions options;
  options.meminfo_path = context.meminfo_path;
  options.report = &err;
  return prepare_prover(o.model, o.artifact_directory, preload, pins, shape, options);
}

}  // namespace

ProverResult<void> run_one_shot_mode(const Operands& o, const pins::Pins& pins, const consensus::V4Shape& shape,
                                     const RunContext& context, std::ostream& err) {
  const Hash32 network = VASK_TRY(parse_expected_network_id(o.expected_network_id, pins));
  const JobOperands operands{o.template_path, o.trace_prefix, o.final_activation, o.output};
  // Before the fixed material and the proof are paid for.
  VASK_TRY(check_output(o.output, job_input_files(o.model, o.artifact_directory, operands, o.dynamic_record)));
  const PreparedProver prepared = VASK_TRY(prepare(o, false, pins, shape, context, err));
  // Read before the task pool exists: a faulty record ends the run without building it.
  OpenedInputs record_opened;
  const DynamicCommitments expected = VASK_TRY(read_dynamic_commitment_record(o.dynamic_record, &record_opened));
  return in_task_scope([&](const gpu::prove::TaskScope& scope) {
    JobOptions options;
    options.expected = expected;
    options.opened = record_opened;
    options.self_check = true;
    return prove_job(prepared, network, operands, options, scope, err, shape, pins);
  });
}

ProverResult<void> run_server_mode(const Operands& o, const pins::Pins& pins, const consensus::V4Shape& shape,
                                   const RunContext& context, const ServerStreams& streams) {
  const Hash32 network = VASK_TRY(parse_expected_network_id(o.expected_network_id, pins));
  const bool preload = preload_requested(context.environment(kPreloadVariable));
  const PreparedProver prepared = VASK_TRY(prepare(o, preload, pins, shape, context, streams.err));
  // What the server keeps mapped for its whole life, by the files themselves.
  const std::vector<ProtectedFiles::Held> held = held_files(prepared);
  return in_task_scope([&](const gpu::prove::TaskScope& scope) {
    const ServerJob job = [&](const JobOperands& operands, const JobOptions& options) -> ProverResult<void> {
      ProtectedFiles inputs = job_input_files(o.model, o.artifact_directory, operands, {});
      inputs.held = held;
      VASK_TRY(check_output(operands.output, inputs));
      // A mapped file cut short since start-up would fault the process at its first read.
      VASK_TRY(check_mapped_files(prepared));
      return prove_job(prepared, network, operands, options, scope, streams.err, shape, pins);
    };
    return run_persistent_server(prepared, shape, scope, context, job, streams);
  });
}

}  // namespace vask::prover
