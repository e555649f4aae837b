// The two proving modes end to end on the tiny test world, through the test-flavour prover (its
// own process, standard streams on pipes and files) and, for injected device faults, in-process.
#include <fcntl.h>
#include <signal.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <streambuf>
#include <utility>

#include "common/json.h"
#include "common/sha256.h"
#include "consensus/chain_json.h"
#include "consensus/v4_digests.h"
#include "consensus/v4_proof_codec.h"
#include "gpu/hostemu/control.h"
#include "prover/cli.h"
#include "prover_arguments.h"
#include "prover_world.h"
#include "report_lines.h"
#include "support/observe.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "verify/v4_verifier.h"

extern char** environ;

namespace vask::prover {
namespace {

namespace fs = std::filesystem;
using test_support::ProcessResult;
using test_support::TempDir;
using testing::kTinyShape;

const std::string kFlavour = VASK_PROVER_TEST_FLAVOUR;
const std::string kShipped = VASK_PROVER_SHIPPED;

struct FlavourWorld {
  TempDir dir{"prover-flavour"};
  // Seed 1: the world whose pins the test flavour carries.
  testing::ProverWorld world = testing::write_prover_world(dir.path());

  std::vector<std::string> server_args() const { return testing::server_arguments(world); }
  std::vector<std::string> one_shot_args(const fs::path& output) const {
    return testing::one_shot_arguments(world, output);
  }
  std::string request(const fs::path& output, const std::string& end = "\n") const {
    const auto& p = world.paths;
    return "RUN\t" + p.template_file.string() + "\t" + p.trace_prefix.string() + "\t" + p.final_activation.string() +
           "\t" + output.string() + end;
  }
  // The world's template with its challenge naming the first legacy network instead (the two
  // members the prover reads).
  fs::path template_of_another_network() const {
    consensus::BlockChallenge challenge = world.challenge;
    challenge.network_id = world.pins.first_v4_network_id;
    json::Value doc = json::Value::object();
    doc.set("challenge", json::to_value(challenge));
    doc.set("nonce", json::Value::u64(world.nonce));
    const fs::path path = dir / "other-network.json";
    testing::write_file(path, as_bytes(json::write_pretty(doc)));
    return path;
  }

  // The decoded file verified with the world's statement, fixed commitments, base input and pins.
  std::string verify(const fs::path& output) const {
    const Bytes bytes = testing::read_file(output);
    if (bytes.size() != kTinyShape.transparent_proof_bytes()) return "length " + std::to_string(bytes.size());
    auto proof = consensus::decode_brightweave_v4_transparent_proof(bytes, kTinyShape);
    if (!proof) return "decode: " + proof.error().message();
    verify::BrightweaveV4TranscriptStatement statement;
    statement.challenge = world.challenge;
    statement.nonce = world.nonce;
    statement.algorithm_version = 4;
    statement.proof_version = 1;
    statement.proof_system_digest = consensus::brightweave_v4_proof_system_digest(world.pins);
    statement.model_manifest_digest = world.record.manifest_digest;
    statement.challenge_digest = world.challenge_digest;
    statement.final_activation_digest =
        consensus::brightweave_v4_final_activation_digest(world.challenge_digest, world.final_activation);
    statement.work_digest = consensus::brightweave_v4_work_digest(
        statement.model_manifest_digest, statement.challenge_digest, statement.final_activation_digest);
    std::vector<consensus::KbDigest> fixed;
    for (const auto& component : world.fixed) fixed.push_back(component.tree.commitment());
    auto verified = verify::verify_brightweave_v4_transparent_proof(statement, fixed, world.model.base_input, *proof,
                                                                    kTinyShape, world.pins);
    return verified ? "verified" : "verify: " + verified.error().message();
  }
};

using testing::lines_of;
std::string masked(const std::string& text) { return lines_of(text); }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

const std::string kPrepLines =
    "model_bank_prep_total_seconds=T\nfixed_artifact_prep bank=0 seconds=T\nfixed_artifact_prep bank=1 seconds=T\n"
    "fixed_artifact_prep bank=2 seconds=T\nfixed_artifact_prep_total_seconds=T\n";

std::string commit_lines() {
  std::string s;
  for (int k = 0; k < 3; ++k)
    s += fmt::format("bank={} fused_commit_seconds=T dense_build_seconds=T trace_upload_seconds=T\n", k);
  return s + "trace_load_and_commit_seconds=T\n";
}

std::string relation_lines(int bank) {
  std::string s = fmt::format("bank={} relation_upload_seconds=T\n", bank);
  for (int r = 0; r < 2; ++r)
    for (const char* step : {"matrix", "shift", "cubic", "total"})
      s += fmt::format("bank={} repetition={} {}_seconds=T\n", bank, r, step);
  return s + fmt::format("real_bank_relations=VERIFIED bank={} repetitions=2\n", bank);
}

std::string opening_lines(int bank) {
  std::string s = fmt::format("bank={} opening_upload_seconds=T\n", bank);
  for (const char* step : {"opening_recommit", "opening_reduction", "basefold_opening"})
    s += fmt::format("bank={} {}_seconds=T\n", bank, step);
  return s + fmt::format("bank={} real_opening=VERIFIED claims=16\n", bank);
}

// The job's lines from the traces to the last opening, in the schedule's order.
std::string job_lines() {
  return commit_lines() + relation_lines(0) + relation_lines(1) + opening_lines(0) + relation_lines(2) +
         opening_lines(1) + opening_lines(2);
}

const std::string kGpuMemoryLine =
    "gpu_memory total_bytes=[0-9]+ baseline_free_bytes=[0-9]+ peak_process_bytes=[0-9]+ peak_process_gib=[0-9]+\\.[0-9]{3}";

// The tail of a successful job: the memory line and the result line for `output`.
void expect_job_tail(const std::vector<std::string>& tail, const std::string& verdict, const fs::path& output) {
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_THAT(tail[0], ::testing::MatchesRegex(kGpuMemoryLine));
  // The output path is compared as text, not as a pattern.
  const std::string prefix = "real_complete_proof=" + verdict + " bytes=36872 online_seconds=";
  const std::string suffix = " output=" + output.string();
  EXPECT_THAT(tail[1], ::testing::StartsWith(prefix));
  EXPECT_THAT(tail[1], ::testing::EndsWith(suffix));
  if (tail[1].size() > prefix.size() + suffix.size()) {
    EXPECT_THAT(tail[1].substr(prefix.size(), tail[1].size() - prefix.size() - suffix.size()),
                ::testing::MatchesRegex("[0-9]+\\.[0-9]{6}"));
  }
}

// ---- one-shot mode ----

TEST(ProverOneShot, WritesAProofThatTheVerifierAccepts) {
  FlavourWorld w;
  const fs::path output = w.dir / "proof.bin";
  const ProcessResult r = test_support::run_process(kFlavour, w.one_shot_args(output));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(w.verify(output), "verified");
  EXPECT_NE(r.err.find("bank=0 opening_upload_seconds=0.000000\n"), std::string::npos);
  const auto expected = lines("fixed_data_preload=false pinned_banks=0\n" + kPrepLines + job_lines() +
                              "complete_cpu_verify_seconds=T\n"
                              "complete_mutations=REJECTED final,matrix,opening,truncation,byte\n");
  const auto raw = lines(r.err), got = lines(masked(r.err));
  ASSERT_EQ(got.size(), expected.size() + 2) << r.err;
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + expected.size()), expected);
  expect_job_tail({raw.end() - 2, raw.end()}, "VERIFIED", output);
}

// Each failure ends the run with its message at its step, and no proof file is written.
TEST(ProverOneShot, FailuresEndAtTheirStepWithoutOutput) {
  FlavourWorld w;
  const fs::path output = w.dir / "proof.bin";
  const std::string prep = "fixed_data_preload=false pinned_banks=0\n" + kPrepLines;

  // Another network's template, with FINAL missing: the template is refused before FINAL is read.
  {
    auto args = w.one_shot_args(output);
    args[4] = w.template_of_another_network();
    args[7] = (w.dir / "missing-final.bin").string();
    const ProcessResult r = test_support::run_process(kFlavour, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(masked(r.err), prep + "Error: frozen template belongs to another network\n");
  }
  // One wrong word in the record: refused after the three commitments, before any relation.
  {
    auto commitments = w.world.dynamic_commitments;
    commitments[2][7] ^= 1;
    std::string banks;
    for (std::uint32_t b = 0; b < 3; ++b) {
      std::string words;
      for (auto word : commitments[b]) {
        if (!words.empty()) words += ',';
        words += std::to_string(word);
      }
      banks += fmt::format("{}{{\"bank\":{},\"commitment_words\":[{}]}}", b == 0 ? "" : ",", b, words);
    }
    auto args = w.one_shot_args(output);
    args[6] = (w.dir / "wrong-record.json").string();
    testing::write_file(args[6], as_bytes("{\"banks\":[" + banks + "]}"));
    const ProcessResult r = test_support::run_process(kFlavour, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(masked(r.err), prep + commit_lines() + "Error: fused dynamic commitments differ from the supplied record\n");
  }
  // A final activation that is not the traces' output: bank 2's opening fails with the
  // verifier's error, after everything before it was proved.
  {
    auto final_bytes = testing::read_file(w.world.paths.final_activation);
    // The first value changed, still canonical.
    const std::uint32_t value = load_le<std::uint32_t>(final_bytes.data());
    store_le<std::uint32_t>(final_bytes.data(), value == 0 ? 1 : value - 1);
    auto args = w.one_shot_args(output);
    args[7] = (w.dir / "other-final.bin").string();
    testing::write_file(args[7], final_bytes);
    const ProcessResult r = test_support::run_process(kFlavour, args);
    EXPECT_EQ(r.status, 1);
    const std::string before = prep + job_lines().substr(0, job_lines().find("bank=2 opening_upload_seconds"));
    const std::string err = masked(r.err);
    ASSERT_EQ(err.substr(0, before.size()), before);
    const auto rest = lines(err.substr(before.size()));
    ASSERT_FALSE(rest.empty());
    EXPECT_THAT(rest.back(), ::testing::StartsWith("Error: "));
    EXPECT_EQ(std::count_if(rest.begin(), rest.end(), [](const std::string& l) { return l.find("real_opening") != l.npos; }),
              0);
  }
  EXPECT_FALSE(fs::exists(output));
}

// ---- server mode over pipes ----

TEST(ProverServerMode, ProvesEveryRequestUntilEndOfInput) {
  FlavourWorld w;
  const fs::path first = w.dir / "first.bin", second = w.dir / "second.bin";
  // The second request ends in CRLF; the input ends without QUIT; the traces go through the staging.
  const ProcessResult r = test_support::run_process(
      kFlavour, w.server_args(), {{"VASK_V4_PROOF_PRELOAD", "0"}, {"VASK_V4_PROOF_PINNED_TRACES", "1"}},
      w.request(first) + w.request(second, "\r\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "VASK_V4_PROOF_READY\nVASK_V4_PROOF_DONE\nVASK_V4_PROOF_DONE\n");
  EXPECT_EQ(w.verify(first), "verified");
  EXPECT_EQ(w.verify(second), "verified");
  const auto start = lines("fixed_data_preload=false pinned_banks=0\n" + kPrepLines + "pinned_traces=3 setup_seconds=T\n");
  const auto raw = lines(r.err), got = lines(masked(r.err));
  // Each job: its lines without the self-check's, then the memory and result lines.
  const auto job = lines(job_lines());
  const std::size_t per_job = job.size() + 2;
  ASSERT_EQ(got.size(), start.size() + 2 * per_job) << r.err;
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + start.size()), start);
  for (std::size_t j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    const auto at = got.begin() + static_cast<std::ptrdiff_t>(start.size() + j * per_job);
    EXPECT_EQ(std::vector<std::string>(at, at + job.size()), job);
    const auto tail = raw.begin() + (at - got.begin()) + job.size();
    expect_job_tail({tail, tail + 2}, "WRITTEN", j == 0 ? first : second);
  }
}

TEST(ProverServerMode, EndOfInputRightAfterReadyAndQuit) {
  FlavourWorld w;
  for (const std::string input : {"", "QUIT\n", "QUIT\r\n"}) {
    const ProcessResult r =
        test_support::run_process(kFlavour, w.server_args(), {{"VASK_V4_PROOF_PRELOAD", " OFF "}}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "VASK_V4_PROOF_READY\n");
    EXPECT_EQ(masked(r.err), "fixed_data_preload=false pinned_banks=0\n" + kPrepLines + "pinned_traces=0\n");
  }
}

TEST(ProverServerMode, BadRequestLinesEndTheServer) {
  FlavourWorld w;
  const fs::path output = w.dir / "never.bin";
  const auto& p = w.world.paths;
  const std::string t = p.template_file, f = p.final_activation, x = p.trace_prefix;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"four fields", "RUN\t" + t + "\t" + x + "\t" + f + "\n"},
      {"a trailing TAB", w.request(output, "\t\n")},
      {"an empty FINAL", "RUN\t" + t + "\t" + x + "\t\t" + output.string() + "\n"},
      {"lower-case run", "run\t" + t + "\t" + x + "\t" + f + "\t" + output.string() + "\n"},
      {"QUIT with a space", "QUIT \n"},
      {"64 KiB and one byte", std::string(64 * 1024 + 1, 'R') + "\n"},
      // Cut at the NUL where the system reads it, this path would name OUTPUT.
      {"a NUL in OUTPUT", w.request(output.string() + std::string("\0x", 2))},
      {"a control byte in TEMPLATE", "RUN\t" + t + "\x01\t" + x + "\t" + f + "\t" + output.string() + "\n"},
  };
  for (const auto& [name, line] : cases) {
    SCOPED_TRACE(name);
    const ProcessResult r =
        test_support::run_process(kFlavour, w.server_args(), {{"VASK_V4_PROOF_PRELOAD", "0"}}, line + "QUIT\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "VASK_V4_PROOF_READY\n");
    EXPECT_THAT(r.err, ::testing::EndsWith("pinned_traces=0\nError: invalid persistent proof command\n"));
  }
  EXPECT_FALSE(fs::exists(output));
}

TEST(ProverServerMode, FailedJobEndsTheServerWithoutDone) {
  FlavourWorld w;
  const fs::path output = w.dir / "never.bin";
  std::string request = w.request(output);
  const std::string other = w.template_of_another_network();
  request.replace(request.find(w.world.paths.template_file.string()), w.world.paths.template_file.string().size(),
                  other);
  const ProcessResult r = test_support::run_process(kFlavour, w.server_args(), {{"VASK_V4_PROOF_PRELOAD", "0"}},
                                                    request + w.request(w.dir / "after.bin") + "QUIT\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "VASK_V4_PROOF_READY\n");
  EXPECT_THAT(r.err, ::testing::EndsWith("pinned_traces=0\nError: frozen template belongs to another network\n"));
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(w.dir / "after.bin"));
}

// A client that died while writing its request: the line cut off by the end of input is never
// served, and the server ends as at end of input.
TEST(ProverServerMode, LineCutOffByTheEndOfInputIsNeverServed) {
  FlavourWorld w;
  const fs::path output = w.dir / "proof.bin";
  std::string cut = w.request(output, "");
  cut.resize(cut.size() - 4);  // ".../proof"
  for (const std::string& input : {cut, w.request(output, "")}) {
    const ProcessResult r =
        test_support::run_process(kFlavour, w.server_args(), {{"VASK_V4_PROOF_PRELOAD", "0"}}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "VASK_V4_PROOF_READY\n");
    EXPECT_THAT(r.err, ::testing::EndsWith("pinned_traces=0\n"));
  }
  EXPECT_FALSE(fs::exists(w.dir / "proof"));
  EXPECT_FALSE(fs::exists(output));
}

// ---- OUTPUT that cannot take a proof ----

// What is put at OUTPUT. A FIFO gets a reader held open, so that a prover that opened it would not
// hang the test but be seen writing into it; a link points at a file that must keep its content.
struct PlantedOutput {
  fs::path output;
  fs::path target;
  int fifo_reader = -1;
  ~PlantedOutput() {
    if (fifo_reader >= 0) ::close(fifo_reader);
  }
  void expect_untouched() const {
    if (fifo_reader >= 0) {
      char byte;
      EXPECT_LT(::read(fifo_reader, &byte, 1), 1) << "the prover wrote into the FIFO";
    }
    if (!target.empty()) {
      const auto kept = testing::read_file(target);
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
    }
  }
};

// The end of a refused run, before any job line: one-shot mode's error alone, or the server's
// start-up lines, no DONE, then the error.
void expect_refused_before_proving(const ProcessResult& r, bool server, const std::string& error) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("trace_load_and_commit_seconds="), std::string::npos) << r.err;
  if (server) {
    EXPECT_EQ(r.out, "VASK_V4_PROOF_READY\n");
    EXPECT_THAT(r.err, ::testing::EndsWith("pinned_traces=0\n" + error));
  } else {
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error);
  }
}

// Refused in both modes before any proving work, each error naming OUTPUT: one-shot mode before
// the fixed material is prepared, the server when the request is read, before any job line.
TEST(ProverOutput, RefusedBeforeProvingInBothModes) {
  FlavourWorld w;
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, PlantedOutput&)> plant;
    std::string message;  // without the path in front
  };
  const std::string not_regular = " is not a regular file";
  const std::vector<Case> cases = {
      {"missing directory", [](const fs::path& dir, PlantedOutput& p) { p.output = dir / "missing" / "proof.bin"; },
       ": No such file or directory (os error 2)"},
      {"directory", [](const fs::path& dir, PlantedOutput& p) {
         p.output = dir / "proof.bin";
         fs::create_directory(p.output);
       }, not_regular},
      {"FIFO", [](const fs::path& dir, PlantedOutput& p) {
         p.output = dir / "proof.bin";
         ASSERT_EQ(::mkfifo(p.output.c_str(), 0600), 0);
         p.fifo_reader = ::open(p.output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(p.fifo_reader, 0);
       }, not_regular},
      {"link to a regular file", [](const fs::path& dir, PlantedOutput& p) {
         p.output = dir / "proof.bin";
         p.target = dir / "target.bin";
         testing::write_file(p.target, as_bytes(std::string("keep")));
         fs::create_symlink(p.target, p.output);
       }, not_regular},
  };
  for (const Case& c : cases) {
    for (const bool server : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (server ? ", server" : ", one-shot"));
      const TempDir dir("prover-flavour-output");
      PlantedOutput p;
      c.plant(dir.path(), p);
      const std::string error =
          std::string("Error: ") + (c.message == not_regular ? "" : "create ") + p.output.string() + c.message + "\n";
      const ProcessResult r =
          server ? test_support::run_process(kFlavour, w.server_args(), {{"VASK_V4_PROOF_PRELOAD", "0"}},
                                             w.request(p.output) + "QUIT\n")
                 : test_support::run_process(kFlavour, w.one_shot_args(p.output));
      expect_refused_before_proving(r, server, error);
      p.expect_untouched();
    }
  }
}

// The SHA-256 of every regular file under `dir`, by path.
std::map<fs::path, Hash32> hashes_of(const fs::path& dir) {
  std::map<fs::path, Hash32> hashes;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) hashes[entry.path()] = sha256(testing::read_file(entry.path()));
  return hashes;
}

// An OUTPUT that names one of the job's own inputs, by its path, another spelling or a hard link,
// or a fixed artifact the server has mapped, is refused before any proving, naming both; every
// input keeps its bytes.
TEST(ProverOutput, InputsAreRefusedBeforeProvingAndKept) {
  FlavourWorld w;
  const auto& p = w.world.paths;
  const fs::path trace_link = w.dir / "trace-link.bin";
  fs::create_hard_link(p.trace(1), trace_link);
  const auto before = hashes_of(w.dir.path());
  struct Case {
    const char* name;
    bool server;
    fs::path output;
    std::string role;
    fs::path input;
  };
  const std::vector<Case> cases = {
      {"MODEL", false, p.model, "model bank", p.model},
      {"FINAL", false, p.final_activation, "final activation", p.final_activation},
      {"a hard link to bank 1's trace", false, trace_link, "dynamic trace", p.trace(1)},
      {"MODEL spelled DIR/./model", false, p.model.parent_path() / "." / p.model.filename(), "model bank", p.model},
      {"bank 0's mapped row-major codeword", true, p.row_major_codeword(0), "fixed artifact",
       p.row_major_codeword(0)},
      {"MODEL", true, p.model, "model bank", p.model},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.server ? ", server" : ", one-shot"));
    const ProcessResult r =
        c.server ? test_support::run_process(kFlavour, w.server_args(), {{"VASK_V4_PROOF_PRELOAD", "0"}},
                                             w.request(c.output) + "QUIT\n")
                 : test_support::run_process(kFlavour, w.one_shot_args(c.output));
    expect_refused_before_proving(r, c.server, "Error: OUTPUT " + c.output.string() + " is the same file as the " +
                                                   c.role + " " + c.input.string() + "\n");
  }
  EXPECT_EQ(hashes_of(w.dir.path()), before);
}

// Every file and directory under `dir` readable by all, so a child run as another user can read
// the world.
void make_world_readable(const fs::path& dir) {
  fs::permissions(dir, fs::perms(0755));
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
}

// A read-only OUTPUT, or a new one in a directory the prover may not write, is refused before any
// proving with the write's own error. Run as root, the prover drops to nobody (65534), for whom
// the mode bits hold as for any other user; run as another user, the mode bits hold anyway.
TEST(ProverOutput, UnwritableRefusedBeforeProving) {
  FlavourWorld w;
  make_world_readable(w.dir.path());
  const TempDir dir("prover-flavour-unwritable");
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path read_only = dir / "proof.bin", read_only_directory = dir / "read-only";
  testing::write_file(read_only, as_bytes(std::string("keep")));
  fs::permissions(read_only, fs::perms(0444));
  fs::create_directory(read_only_directory);
  fs::permissions(read_only_directory, fs::perms(0555));
  for (const fs::path& output : {read_only, read_only_directory / "proof.bin"}) {
    for (const bool server : {false, true}) {
      SCOPED_TRACE(output.string() + (server ? ", server" : ", one-shot"));
      test_support::ChildOptions options;
      options.env = {{"VASK_V4_PROOF_PRELOAD", "0"}};
      if (server) options.input = w.request(output) + "QUIT\n";
      if (::geteuid() == 0) options.user = test_support::ChildUser{65534, 65534};
      test_support::Child child(kFlavour, server ? w.server_args() : w.one_shot_args(output), options);
      expect_refused_before_proving(child.wait(), server,
                                    "Error: create " + output.string() + ": Permission denied (os error 13)\n");
    }
  }
  const auto kept = testing::read_file(read_only);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
  EXPECT_TRUE(fs::is_empty(read_only_directory));
}

// A proof written past the file-size limit, with SIGXFSZ at its default action as a shell leaves
// it, is a write error, not the end of the process: the failed write empties the file, so neither
// OUTPUT (removed) nor its other hard link keeps a partial proof.
TEST(ProverOutput, FileSizeLimitIsAWriteErrorWithoutPartialProof) {
  FlavourWorld w;
  const fs::path output = w.dir / "proof.bin", other_name = w.dir / "other-name.bin";
  testing::write_file(output, Bytes(100, 0x11));
  fs::create_hard_link(output, other_name);
  test_support::ChildOptions options;
  // Below the proof's 36,872 bytes, above every file of the test world the test flavour writes.
  options.file_size_limit = 16384;
  options.default_signals = {SIGXFSZ};
  test_support::Child child(kFlavour, w.one_shot_args(output), options);
  const ProcessResult& r = child.wait();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("complete_cpu_verify_seconds="), std::string::npos) << r.err;
  EXPECT_THAT(r.err, ::testing::EndsWith("Error: write " + output.string() + ": File too large (os error 27)\n"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
  EXPECT_EQ(fs::file_size(other_name), 0u);
}

// ---- fixed files changed under the server ----

// Standard input that runs `before` when the server first reads it, after its start-up has mapped
// every fixed file.
class InputAfter final : public std::streambuf {
 public:
  InputAfter(std::string data, std::function<void()> before) : data_(std::move(data)), before_(std::move(before)) {}

 protected:
  int_type underflow() override {
    if (before_) {
      std::exchange(before_, nullptr)();
      setg(data_.data(), data_.data(), data_.data() + data_.size());
    }
    return gptr() == egptr() ? traits_type::eof() : traits_type::to_int_type(*gptr());
  }

 private:
  std::string data_;
  std::function<void()> before_;
};

struct ServerRun {
  int status = -1;
  std::string out, err;
};

// The server in-process over `world` with the fixed data mapped, not preloaded; `change` runs
// once it is ready.
ServerRun serve_after(const FlavourWorld& w, const std::string& input, std::function<void()> change) {
  testing::write_file(w.dir / "meminfo", as_bytes(std::string("MemAvailable: 1 kB\n")));
  RunContext context;
  context.meminfo_path = w.dir / "meminfo";
  context.environment = [](std::string_view) -> EnvironmentValue { return std::nullopt; };
  InputAfter buffer(input, std::move(change));
  std::istream in(&buffer);
  std::ostringstream out, err;
  ServerRun result;
  result.status = run(w.server_args(), w.world.pins, kTinyShape, context, in, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// A mapped file cut short in place (as a copy over it does) would fault the process at the job's
// first read past its new end; the job fails first, naming the file, and the server ends as at
// any failed job.
TEST(ProverServerMode, MappedFileCutShortFailsTheNextJob) {
  struct Case {
    const char* name;
    std::function<fs::path(const testing::WorldPaths&)> file;
    std::function<std::uint64_t(std::uint64_t size)> cut_to;  // from the file's size
    std::function<std::uint64_t(std::uint64_t size)> mapped;  // the end of the map that sees it
  };
  const std::vector<Case> cases = {
      {"model bank, into bank 2's weights", [](const testing::WorldPaths& p) { return p.model; },
       [](std::uint64_t) { return kTinyShape.bank_end(2) - 1; },
       [](std::uint64_t) { return kTinyShape.bank_end(2); }},
      {"bank 1's tree, by one byte", [](const testing::WorldPaths& p) { return p.tree(1); },
       [](std::uint64_t size) { return size - 1; }, [](std::uint64_t size) { return size; }},
      {"bank 0's row-major codeword, emptied", [](const testing::WorldPaths& p) { return p.row_major_codeword(0); },
       [](std::uint64_t) { return 0; }, [](std::uint64_t size) { return size; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlavourWorld w;
    const fs::path output = w.dir / "proof.bin", file = c.file(w.world.paths);
    const std::uint64_t size = fs::file_size(file);
    const ServerRun run = serve_after(w, w.request(output) + "QUIT\n", [&] { fs::resize_file(file, c.cut_to(size)); });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "VASK_V4_PROOF_READY\n");
    EXPECT_THAT(run.err, ::testing::EndsWith(fmt::format("pinned_traces=0\nError: {}: cut short while mapped ({} bytes, "
                                                         "{} mapped)\n",
                                                         file.string(), c.cut_to(size), c.mapped(size))));
    EXPECT_FALSE(fs::exists(output));
  }
}

// A new file renamed into place leaves the mapped one whole: the server goes on proving with what
// it mapped at start-up.
TEST(ProverServerMode, FixedFileRenamedIntoPlaceKeepsTheMappedOne) {
  FlavourWorld w;
  const fs::path output = w.dir / "proof.bin";
  const ServerRun run = serve_after(w, w.request(output) + "QUIT\n", [&] {
    for (const fs::path& file : {w.world.paths.tree(1), w.world.paths.row_major_codeword(0), w.world.paths.model}) {
      const fs::path replacement = file.string() + ".new";
      testing::write_file(replacement, {});
      fs::rename(replacement, file);
    }
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "VASK_V4_PROOF_READY\nVASK_V4_PROOF_DONE\n");
  EXPECT_EQ(w.verify(output), "verified");
}

// A mapped file stays the server's input after a new file is renamed over its name: an OUTPUT
// that is another name of the mapped file is refused (the mapped file itself is compared, not
// what its name holds now), and the mapped bytes are kept.
TEST(ProverServerMode, OutputThatIsAMappedFileRenamedAwayIsRefused) {
  FlavourWorld w;
  const fs::path codeword = w.world.paths.row_major_codeword(1), old_name = w.dir / "old-codeword.bin";
  fs::create_hard_link(codeword, old_name);
  const auto mapped = testing::read_file(codeword);
  const ServerRun run = serve_after(w, w.request(old_name) + "QUIT\n", [&] {
    const fs::path replacement = codeword.string() + ".new";
    testing::write_file(replacement, {});
    fs::rename(replacement, codeword);
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "VASK_V4_PROOF_READY\n");
  EXPECT_THAT(run.err, ::testing::EndsWith("pinned_traces=0\nError: OUTPUT " + old_name.string() +
                                           " is the same file as the fixed artifact " + codeword.string() + "\n"));
  EXPECT_TRUE(testing::read_file(old_name) == mapped);
}

// A fixed artifact changed in place between jobs (its size kept, so the maps still reach their
// ends) fails the job at the bank opening that reads it, naming the file, with what was wrong as
// the cause.
TEST(ProverServerMode, FixedArtifactChangedInPlaceNamesItsFile) {
  struct Case {
    const char* name;
    std::function<fs::path(const testing::WorldPaths&)> file;
    std::string cause;
  };
  const std::vector<Case> cases = {
      // (A changed codeword is named the same way: FixedArtifactOpening.BadStoredWordNamesItsFile.)
      {"bank 0's tree", [](const testing::WorldPaths& p) { return p.tree(0); }, "invalid raw digest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlavourWorld w;
    const fs::path output = w.dir / "proof.bin", file = c.file(w.world.paths);
    // Every word at 2^32 - 1, above the field's modulus; written in place, as a copy over it does.
    const ServerRun run = serve_after(w, w.request(output) + "QUIT\n", [&] {
      testing::write_file(file, Bytes(static_cast<std::size_t>(fs::file_size(file)), 0xff));
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "VASK_V4_PROOF_READY\n");
    EXPECT_THAT(run.err, ::testing::EndsWith(fmt::format("\nError: {}: {}\n\nCaused by:\n    {}\n", file.string(),
                                                         c.cause, c.cause)));
    EXPECT_FALSE(fs::exists(output));
  }
}

// A client that closed its end of the protocol pipe: the ready line is a write error, reported,
// with status 1; the program does not die of SIGPIPE (it starts with the default action here).
TEST(ProverServerMode, ClosedStandardOutputIsAWriteError) {
  FlavourWorld w;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  const fs::path err_path = w.dir / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> args = w.server_args();
  args.insert(args.begin(), kFlavour);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, kFlavour.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const auto err = testing::read_file(err_path);
  EXPECT_THAT(std::string(err.begin(), err.end()),
              ::testing::EndsWith("Error: write standard output: Broken pipe (os error 32)\n"));
}

// A standard output or error whose open file another program left non-blocking is waited for as
// a blocking one: the stream, full when the prover first writes to it and read only once the
// prover waits for it, takes the whole text, and the run ends as it does where the stream blocks.
// The report lines go on after the first one that had to wait.
TEST(ProverStandardStreams, LeftNonBlockingAreWaitedFor) {
  using test_support::StandardStream;
  FlavourWorld w;
  const std::map<std::string, std::string> no_preload{{"VASK_V4_PROOF_PRELOAD", "0"}};
  const struct {
    const char* name;
    const std::string& program;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    StandardStream stalled;
    int status;
  } cases[] = {
      {"network-info", kShipped, {"network-info"}, {}, StandardStream::Out, 0},
      {"the server's ready line", kFlavour, w.server_args(), no_preload, StandardStream::Out, 0},
      {"a usage error", kShipped, {}, {}, StandardStream::Err, 1},
      {"the server's report lines", kFlavour, w.server_args(), no_preload, StandardStream::Err, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult expected = test_support::run_process(c.program, c.args, c.env);
    ASSERT_EQ(expected.status, c.status) << expected.err;
    ASSERT_NE(c.stalled == StandardStream::Out ? expected.out : expected.err, "");
    test_support::ChildOptions options;
    options.env = c.env;
    const ProcessResult r = test_support::run_process_writing_to_a_stalled_pipe(c.program, c.args, c.stalled, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(masked(r.err), masked(expected.err));
  }
}

// Standard error takes each report line as it is made: a job's lines are out once its reply is,
// while the server waits for the next request with standard error still open.
TEST(ProverStandardStreams, ReportLinesAreOutBeforeTheServerEnds) {
  FlavourWorld w;
  const fs::path output = w.dir / "proof.bin";
  int requests[2];
  ASSERT_EQ(::pipe2(requests, O_CLOEXEC), 0);
  test_support::ChildOptions options;
  options.env = {{"VASK_V4_PROOF_PRELOAD", "0"}};
  options.in_fd = requests[0];
  test_support::Child child(kFlavour, w.server_args(), options);
  ::close(requests[0]);
  const std::string request = w.request(output);
  ASSERT_EQ(::write(requests[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  // The bound only keeps a broken server from holding the test for ever.
  const std::string replies = "VASK_V4_PROOF_READY\nVASK_V4_PROOF_DONE\n";
  test_support::within(std::chrono::minutes(10),
                       [&] { return child.out() == replies || !test_support::running(child.pid()); });
  EXPECT_EQ(child.out(), replies);
  EXPECT_TRUE(test_support::running(child.pid()));
  EXPECT_THAT(child.err(), ::testing::HasSubstr("\nreal_complete_proof=WRITTEN bytes=36872 "));
  ::close(requests[1]);
  EXPECT_EQ(child.wait().status, 0);
}

// Each line on standard error is written whole, in one write of its own: a reader sharing the
// stream (the pool miner's standard error is the replay worker's too) never sees half a line
// between the writes. A pipe in packet mode shows the writes one by one.
TEST(ProverStandardStreams, EachLineOnStandardErrorInOneWrite) {
  FlavourWorld w;
  const fs::path output = w.dir / "proof.bin";
  const struct {
    const char* name;
    const std::string& program;
    std::vector<std::string> args;
    std::string input;
    int status;
  } cases[] = {
      {"the server's report lines and a job's", kFlavour, w.server_args(), w.request(output), 0},
      {"an error report", kShipped, {"--server"}, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_DIRECT), 0);
    test_support::ChildOptions options;
    options.env = {{"VASK_V4_PROOF_PRELOAD", "0"}};
    options.input = c.input;
    options.err_fd = fds[1];
    test_support::Child child(c.program, c.args, options);
    ::close(fds[1]);
    std::vector<std::string> writes;
    std::string buffer(1 << 16, '\0');
    for (;;) {
      const ssize_t n = ::read(fds[0], buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      writes.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    EXPECT_EQ(child.wait().status, c.status);
    ASSERT_GT(writes.size(), 0u);
    for (const std::string& write : writes) {
      EXPECT_EQ(std::count(write.begin(), write.end(), '\n'), 1) << write;
      EXPECT_TRUE(write.ends_with('\n')) << write;
    }
  }
}

// ---- server mode in-process: resident banks, and a staging that cannot be pinned ----

TEST(ProverServerMode, ResidentBanksAndUnpinnableStagingStillProve) {
  FlavourWorld w;
  const fs::path output = w.dir / "proof.bin";
  testing::write_file(w.dir / "meminfo", as_bytes(std::string("MemAvailable: 1 kB\n")));
  RunContext context;
  context.meminfo_path = w.dir / "meminfo";
  context.environment = [](std::string_view name) -> EnvironmentValue {
    if (name == kResidentBanksVariable || name == kPinnedTracesVariable) return std::string("1");
    return std::nullopt;
  };
  std::istringstream in(w.request(output) + "QUIT\n");
  std::ostringstream out, err;
  hostemu::inject_fault("cudaMallocHost", 1, cudaErrorMemoryAllocation);
  const int status = run(w.server_args(), w.world.pins, kTinyShape, context, in, out, err);
  hostemu::clear_injected_faults();
  ASSERT_EQ(status, 0) << err.str();
  EXPECT_EQ(out.str(), "VASK_V4_PROOF_READY\nVASK_V4_PROOF_DONE\n");
  EXPECT_EQ(w.verify(output), "verified");
  const std::string start = "fixed_data_preload=false pinned_banks=0\n" + kPrepLines +
                            "resident_banks=3 upload_seconds=T\n"
                            "pinned_traces=0 reason=cannot pin dynamic trace staging\n";
  EXPECT_EQ(masked(err.str()).substr(0, start.size()), start);
  EXPECT_NE(err.str().find("real_complete_proof=WRITTEN bytes=36872 "), std::string::npos);
}

}  // namespace
}  // namespace vask::prover
