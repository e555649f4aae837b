// The proof job on the emulated device, end to end on the tiny test world: the proof equals the
// host reference prover's, verifies and encodes to the shape's length; the staged, resident
// server form writes the same bytes; and every refusal leaves OUTPUT untouched.
#include "prover/job.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <sstream>

#include "consensus/v4_digests.h"
#include "consensus/v4_proof_codec.h"
#include "gpu/prove/cuda/task.h"
#include "prover_world.h"
#include "reference/v4_proof.h"
#include "support/temp_dir.h"
#include "verify/v4_proof_encoder.h"
#include "verify/v4_verifier.h"

namespace vask::prover {
namespace {

namespace fs = std::filesystem;
using gpu::prove::DeviceBuffer;
using gpu::prove::run_sync_in_place;
using testing::kTinyShape;

constexpr const V4Shape& kShape = kTinyShape;

// The world, its prepared material and its statement, made once for every test.
struct World {
  test_support::TempDir dir{"prover-job"};
  testing::ProverWorld world = testing::write_prover_world(dir.path());
  PreparedProver prepared;
  verify::BrightweaveV4TranscriptStatement statement;

  World() {
    auto made = prepare_prover(world.paths.model, world.paths.artifact_directory, /*preload_requested=*/false,
                               world.pins, kShape, PrepareOptions{.meminfo_path = "/nonexistent", .report = nullptr});
    if (!made) fatal("job test: prepare: " + made.error().message());
    prepared = std::move(made).value();

    const Hash32& m = world.record.manifest_digest;
    statement.challenge = world.challenge;
    statement.nonce = world.nonce;
    statement.algorithm_version = consensus::kV4AlgorithmVersion;
    statement.proof_version = consensus::kV4ProofVersion;
    statement.proof_system_digest = consensus::brightweave_v4_proof_system_digest(world.pins);
    statement.model_manifest_digest = m;
    statement.challenge_digest = world.challenge_digest;
    statement.final_activation_digest =
        consensus::brightweave_v4_final_activation_digest(world.challenge_digest, world.final_activation);
    statement.work_digest =
        consensus::brightweave_v4_work_digest(m, world.challenge_digest, statement.final_activation_digest);
  }

  JobOperands operands(const fs::path& output) const {
    return JobOperands{.template_path = world.paths.template_file,
                       .trace_prefix = world.paths.trace_prefix,
                       .final_activation = world.paths.final_activation,
                       .output = output};
  }
  JobOptions one_shot() const { return JobOptions{.expected = world.dynamic_commitments, .self_check = true}; }
  std::vector<consensus::KbDigest> fixed_commitments() const {
    return {prepared.fixed_commitments.begin(), prepared.fixed_commitments.end()};
  }
};

World& tiny_world() {
  // Destroyed at exit, which removes its directory.
  static World world;
  return world;
}

struct JobRun {
  std::optional<ProverError> error;
  std::string report;
};

// Runs one job inside a task scope; with `server_state` the job gets the staging and the three
// banks resident on the device, as the server keeps them.
JobRun run_job(const JobOperands& operands, JobOptions options, bool server_state = false,
               const Hash32* network = nullptr) {
  World& w = tiny_world();
  JobRun run;
  auto ran = run_sync_in_place([&](gpu::prove::TaskScope scope) {
    std::optional<TraceStaging> staging;
    std::optional<std::array<DeviceBuffer<std::uint8_t>, kBankCount>> resident;
    if (server_state) {
      staging.emplace(TraceStaging::create(kShape).value());
      resident.emplace(std::array<DeviceBuffer<std::uint8_t>, kBankCount>{
          DeviceBuffer<std::uint8_t>::from_host_slice(w.prepared.banks[0].bytes(), scope).value(),
          DeviceBuffer<std::uint8_t>::from_host_slice(w.prepared.banks[1].bytes(), scope).value(),
          DeviceBuffer<std::uint8_t>::from_host_slice(w.prepared.banks[2].bytes(), scope).value()});
      options.staging = &*staging;
      options.resident = &*resident;
    }
    std::ostringstream report;
    auto result = prove_job(w.prepared, network ? *network : w.world.pins.mainnet_network_id, operands, options, scope,
                            report, kShape, w.world.pins);
    run.report = report.str();
    if (!result) run.error = std::move(result).error();
  });
  EXPECT_TRUE(ran.ok());
  return run;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The line's text with every "=<digits>.<digits>" timing replaced by "=T".
std::string untimed(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    out += line[i];
    if (line[i++] != '=') continue;
    std::size_t j = i;
    while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
    if (j > i && j < line.size() && line[j] == '.') {
      std::size_t k = j + 1;
      while (k < line.size() && std::isdigit(static_cast<unsigned char>(line[k]))) ++k;
      if (k - j - 1 == 6) {
        out += 'T';
        i = k;
      }
    }
  }
  return out;
}

// The job's own lines (those of the relations and openings are checked by their own tests).
std::vector<std::string> job_lines(const std::string& report) {
  std::vector<std::string> out;
  for (const std::string& line : lines(report)) {
    const std::string u = untimed(line);
    if (u.find("fused_commit_seconds") != std::string::npos || u.starts_with("trace_load_and_commit_seconds") ||
        u.starts_with("complete_") || u.starts_with("gpu_memory") || u.starts_with("real_complete_proof"))
      out.push_back(u);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Whole proofs

// A job's file is the shape's length, decodes, verifies against the world's statement, and equals
// the reference prover's proof of the same world (handed the six grinding witnesses the device
// found) element by element and byte by byte.
void expect_reference_proof(const Bytes& bytes) {
  const World& w = tiny_world();
  ASSERT_EQ(bytes.size(), kShape.transparent_proof_bytes());
  EXPECT_EQ(bytes.size(), 36'872u);
  auto decoded = consensus::decode_brightweave_v4_transparent_proof(bytes, kShape);
  ASSERT_TRUE(decoded) << decoded.error().message();
  const auto fixed = w.fixed_commitments();
  auto verified = verify::verify_brightweave_v4_transparent_proof(w.statement, fixed, w.world.model.base_input,
                                                                  *decoded, kShape, w.world.pins);
  EXPECT_TRUE(verified) << verified.error().message();

  verify::reference::ProverOptions options;
  for (const auto& bank : decoded->banks)
    options.witnesses.push_back({bank.opening.basefold.grinding_witness, bank.opening.basefold.pow_witness});
  const verify::reference::ProvedInstance expected =
      verify::reference::prove_v4_for_statement(kShape, w.world.model, w.statement, options);
  EXPECT_EQ(expected.fixed_commitments, fixed);
  EXPECT_EQ(decoded->final_activation, expected.proof.final_activation);
  ASSERT_EQ(decoded->banks.size(), expected.proof.banks.size());
  for (std::size_t b = 0; b < expected.proof.banks.size(); ++b) {
    SCOPED_TRACE(b);
    const auto& got = decoded->banks[b];
    const auto& want = expected.proof.banks[b];
    EXPECT_EQ(got.dynamic_commitment, want.dynamic_commitment);
    for (std::size_t q = 0; q < want.repetitions.size(); ++q) {
      EXPECT_EQ(got.repetitions[q].matrix, want.repetitions[q].matrix);
      EXPECT_EQ(got.repetitions[q].shift, want.repetitions[q].shift);
      EXPECT_EQ(got.repetitions[q].cubic, want.repetitions[q].cubic);
    }
    EXPECT_EQ(got.opening.sumcheck, want.opening.sumcheck);
    EXPECT_EQ(got.opening.fixed_evaluations, want.opening.fixed_evaluations);
    EXPECT_EQ(got.opening.dynamic_evaluations, want.opening.dynamic_evaluations);
    EXPECT_EQ(got.opening.basefold, want.opening.basefold);
  }
  const auto reencoded = verify::encode_brightweave_v4_transparent_proof(expected.proof, kShape);
  ASSERT_TRUE(reencoded);
  EXPECT_TRUE(*reencoded == bytes);
}

// The one-shot job writes the reference proof and reports its own lines in order; the
// self-check's two lines come before the device memory line and the verified proof's line.
TEST(ProofJob, OneShotWritesTheReferenceProofAndReportsItsLines) {
  test_support::TempDir dir("prover-job-out");
  const fs::path output = dir / "proof.bin";
  const JobRun run = run_job(tiny_world().operands(output), tiny_world().one_shot());
  ASSERT_FALSE(run.error) << run.error->message();
  expect_reference_proof(testing::read_file(output));

  std::vector<std::string> expected;
  for (std::uint32_t k = 0; k < 3; ++k)
    expected.push_back(
        fmt::format("bank={} fused_commit_seconds=T dense_build_seconds=T trace_upload_seconds=T", k));
  expected.push_back("trace_load_and_commit_seconds=T");
  expected.push_back("complete_cpu_verify_seconds=T");
  expected.push_back("complete_mutations=REJECTED final,matrix,opening,truncation,byte");
  const std::vector<std::string> got = job_lines(run.report);
  ASSERT_EQ(got.size(), expected.size() + 2) << run.report;
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]);
  EXPECT_TRUE(got[expected.size()].starts_with("gpu_memory total_bytes=")) << got[expected.size()];
  EXPECT_EQ(got.back(),
            fmt::format("real_complete_proof=VERIFIED bytes=36872 online_seconds=T output={}", output.string()));
  // The relations and openings of all three banks ran between the commitments and the self-check.
  for (std::uint32_t k = 0; k < 3; ++k)
    EXPECT_NE(run.report.find(fmt::format("real_bank_relations=VERIFIED bank={} repetitions=2", k)),
              std::string::npos);
}

// The server's form of a job (trace staging, the banks resident, no record, no self-check) writes
// the reference proof too, over a longer existing file, and reports "WRITTEN".
TEST(ProofJob, StagedResidentJobWritesTheReferenceProof) {
  test_support::TempDir dir("prover-job-server");
  const fs::path output = dir / "proof with space.bin";
  testing::write_file(output, Bytes(100000, 0xab));
  const JobRun run = run_job(tiny_world().operands(output), JobOptions{}, /*server_state=*/true);
  ASSERT_FALSE(run.error) << run.error->message();
  expect_reference_proof(testing::read_file(output));
  const std::vector<std::string> got = job_lines(run.report);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(),
            fmt::format("real_complete_proof=WRITTEN bytes=36872 online_seconds=T output={}", output.string()));
  for (const std::string& line : got) EXPECT_FALSE(line.starts_with("complete_")) << line;
}

// ---------------------------------------------------------------------------------------------
// Refusals

enum class Fault { OtherNetwork, WrongRecordWord, FinalDiffersFromTraces, ChangedPreactivation, OutputUnwritable };

struct RefusalCase {
  const char* name;
  Fault fault;
  ProverErrorKind kind;
  // The last line the job's report must hold (the refusal comes after it), and a line it must not.
  std::string last_line_before;
  std::string absent;
  std::string message = {};  // the error's message, when the case fixes it ("{output}": the OUTPUT path)
};

// Each refusal ends the job with its error at its step and leaves an existing OUTPUT as it was.
void expect_refusals(const std::vector<RefusalCase>& cases) {
  const World& w = tiny_world();
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir("prover-job-refusal");
    const fs::path output = dir / "proof.bin";
    const Bytes old_output = {'o', 'l', 'd'};
    testing::write_file(output, old_output);
    JobOperands operands = w.operands(output);
    JobOptions options = w.one_shot();
    Hash32 other_network = w.world.pins.mainnet_network_id;
    const Hash32* network = nullptr;
    switch (c.fault) {
      case Fault::OtherNetwork:
        other_network[0] ^= 1;
        network = &other_network;
        operands.final_activation = (dir / "missing-final.bin").string();
        break;
      case Fault::WrongRecordWord:
        (*options.expected)[1][7] ^= 1;
        break;
      case Fault::FinalDiffersFromTraces: {
        Bytes final_bytes = testing::read_file(w.world.paths.final_activation);
        final_bytes[0] ^= 1;
        operands.final_activation = (dir / "final.bin").string();
        testing::write_file(operands.final_activation, final_bytes);
        break;
      }
      case Fault::ChangedPreactivation: {
        for (std::uint32_t k = 0; k < 3; ++k) {
          Bytes trace = testing::read_file(w.world.paths.trace(k));
          if (k == 1) trace[4 * 5] ^= 1;  // preactivation 5 of layer 0, still below the modulus
          testing::write_file(dir.path().string() + fmt::format("/trace-bank{}-dynamic.bin", k), trace);
        }
        operands.trace_prefix = (dir / "trace").string();
        options.expected.reset();
        break;
      }
      case Fault::OutputUnwritable:
        operands.output = (dir / "missing" / "proof.bin").string();
        break;
    }
    const JobRun run = run_job(operands, options, false, network);
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->kind(), c.kind) << run.error->message();
    if (!c.message.empty()) {
      std::string message = c.message;
      if (const auto at = message.find("{output}"); at != std::string::npos)
        message.replace(at, std::string_view("{output}").size(), operands.output);
      EXPECT_EQ(run.error->message(), message);
    }
    EXPECT_TRUE(testing::read_file(output) == old_output);
    std::vector<std::string> report;
    for (const std::string& line : lines(run.report)) report.push_back(untimed(line));
    if (c.last_line_before.empty()) {
      EXPECT_TRUE(report.empty()) << run.report;
    } else {
      EXPECT_NE(std::find(report.begin(), report.end(), c.last_line_before), report.end()) << run.report;
    }
    for (const std::string& line : report) EXPECT_EQ(line.find(c.absent), std::string::npos) << line;
    for (const std::string& line : report) EXPECT_FALSE(line.starts_with("real_complete_proof")) << line;
  }
}

// The refusals before the online phase: the template's network, then the record.
TEST(ProofJob, RefusalsBeforeTheOnlinePhase) {
  expect_refusals({
      // Before FINAL is read: FINAL does not even exist here.
      {"another network", Fault::OtherNetwork, ProverErrorKind::TemplateOfAnotherNetwork, "", "bank=0"},
      // After all three commitment lines, before any relation.
      {"wrong record word", Fault::WrongRecordWord, ProverErrorKind::DynamicCommitmentsDiffer,
       "trace_load_and_commit_seconds=T", "relation_upload"},
  });
}

// The refusals of the online phase, by the verifier's checks the job runs as it proves, and the
// failed write of a finished proof.
TEST(ProofJob, RefusalsOfTheOnlinePhase) {
  expect_refusals({
      // The relations all hold; bank 2's opening holds the final points, which disagree.
      {"final differs from the traces", Fault::FinalDiffersFromTraces, ProverErrorKind::Verifier,
       "bank=2 opening_upload_seconds=T", "complete_"},
      // One preactivation of bank 1 changed: its relations refuse it, every point still agreeing.
      {"changed preactivation", Fault::ChangedPreactivation, ProverErrorKind::Relation,
       "real_bank_relations=VERIFIED bank=0 repetitions=2", "real_bank_relations=VERIFIED bank=1"},
      // The self-checked proof cannot be written: the operating system's error naming OUTPUT,
      // no last lines.
      {"output directory missing", Fault::OutputUnwritable, ProverErrorKind::Io,
       "complete_mutations=REJECTED final,matrix,opening,truncation,byte", "gpu_memory",
       "create {output}: No such file or directory (os error 2)"},
  });
}

}  // namespace
}  // namespace vask::prover
