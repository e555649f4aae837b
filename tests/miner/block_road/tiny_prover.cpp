// The prove step of the block road at its tiny shape, until the GPU prover's test flavour takes
// its place: the prover's own one-shot command line, operand checks, fixed proving material, job
// input readers and dynamic-record comparison, with the verifier's host reference prover doing
// the proving over the replay worker's trace files as they are. The proof is checked with the
// complete verifier, encoded, decoded again and written. A test target, never installed.
//
// --network-id EXPECTED_NETWORK_ID MODEL ARTIFACT_DIRECTORY TEMPLATE TRACE_PREFIX DYNAMIC_RECORD FINAL OUTPUT
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/process.h"
#include "consensus/v4_digests.h"
#include "consensus/v4_proof_codec.h"
#include "prover/cli.h"
#include "prover/job_inputs.h"
#include "prover/prepared.h"
#include "reference/v4_proof.h"
#include "tiny_world.h"
#include "verify/v4_proof_encoder.h"
#include "verify/v4_verifier.h"

namespace {

using namespace vask;
namespace reference = verify::reference;

// The whole report of a failure, as the prover prints it ("Error: " and the chain of causes).
struct Failure {
  std::string report;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{"Error: " + message}; }

template <class R>
auto must(R result) {
  if (!result.ok()) throw Failure{format_report(result.error())};
  return std::move(result).value();
}

void prove(const prover::Operands& o, const pins::Pins& pins, const consensus::V4Shape& shape) {
  const Hash32 expected = must(prover::parse_expected_network_id(o.expected_network_id, pins));
  const prover::PreparedProver prepared =
      must(prover::prepare_prover(o.model, o.artifact_directory, false, pins, shape, {.report = &std::cerr}));
  const prover::DynamicCommitments record = must(prover::read_dynamic_commitment_record(o.dynamic_record));
  const auto start = std::chrono::steady_clock::now();

  const prover::JobTemplate job = must(prover::read_job_template(o.template_path));
  if (job.challenge.network_id != expected) fail("frozen template belongs to another network");
  const std::vector<field::kb31_t> final_activation = must(prover::read_final_activation(o.final_activation, shape));
  const prover::DynamicTraces traces = must(prover::open_dynamic_traces(o.trace_prefix, shape));

  reference::Model model;
  model.base_input = prepared.base_input;
  std::vector<reference::BankTrace> banks;
  for (std::uint32_t b = 0; b < shape.banks; ++b) {
    const auto bytes = prepared.banks[b].bytes();
    model.bank_weights.emplace_back(bytes.begin(), bytes.end());
    const auto words = must(traces.words(b));
    std::vector<field::kb31_t> table(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) table[i] = field::kb31_t::from_montgomery(words[i]);
    banks.push_back(reference::bank_trace_from_table(shape, std::move(table)));
  }

  verify::BrightweaveV4TranscriptStatement statement;
  statement.challenge = job.challenge;
  statement.nonce = job.nonce;
  statement.algorithm_version = consensus::kV4AlgorithmVersion;
  statement.proof_version = consensus::kV4ProofVersion;
  statement.proof_system_digest = consensus::brightweave_v4_proof_system_digest(pins);
  statement.model_manifest_digest = prepared.record.manifest_digest;
  statement.challenge_digest =
      consensus::brightweave_v4_challenge_digest(job.challenge, job.nonce, statement.model_manifest_digest, pins);
  // The final activation file must be what the traces end in: the proof carries the traces' value.
  if (final_activation != banks.back().out.back()) fail("final activation differs from the last bank's trace");
  statement.final_activation_digest =
      consensus::brightweave_v4_final_activation_digest(statement.challenge_digest, final_activation);
  statement.work_digest = consensus::brightweave_v4_work_digest(
      statement.model_manifest_digest, statement.challenge_digest, statement.final_activation_digest, pins);

  const reference::ProvedInstance proved = reference::prove_v4_statement(shape, model, statement, banks);
  for (std::uint32_t b = 0; b < shape.banks; ++b) {
    for (std::size_t k = 0; k < 8; ++k) {
      if (proved.proof.banks[b].dynamic_commitment[k].to_canonical() != record[b][k])
        fail("fused dynamic commitments differ from the supplied record");
      if (proved.fixed_commitments[b][k] != prepared.fixed_commitments[b][k])
        fail("fixed commitments differ from the prepared material");
    }
  }
  const Bytes encoded = must(verify::encode_brightweave_v4_transparent_proof(proved.proof, shape));
  if (encoded.size() != shape.transparent_proof_bytes()) fail("complete proof has the wrong byte length");
  // The self-check: the bytes as written, decoded again and verified completely.
  const auto decoded = must(consensus::decode_brightweave_v4_transparent_proof(encoded, shape));
  must(verify::verify_brightweave_v4_transparent_proof(statement, proved.fixed_commitments, prepared.base_input,
                                                       decoded, shape, pins));
  std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
  out.close();
  if (!out) fail("cannot write " + o.output);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cerr << fmt::format("real_complete_proof=VERIFIED bytes={} online_seconds={:.6f} output={}\n", encoded.size(),
                           seconds, o.output);
}

}  // namespace

int main(int argc, char** argv) {
  vask::reset_inherited_signals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    const auto invocation = must(vask::prover::select_mode(args));
    if (invocation.mode != vask::prover::Mode::OneShot) fail("this stand-in proves in one-shot mode only");
    prove(invocation.operands, vask::miner::testing::road_world().consensus, vask::miner::testing::kRoadShape);
    return 0;
  } catch (const Failure& failure) {
    std::cerr << failure.report << "\n";
    return 1;
  }
}
