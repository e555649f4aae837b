// A proof job's OUTPUT: refused before any proving work when it cannot take a proof, opened without
// following a final link and without blocking, written in place, and never left half written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "consensus/fixed_artifact.h"
#include "prover/fixed_artifacts.h"
#include "prover/job.h"
#include "prover/job_inputs.h"
#include "prover/prepared.h"
#include "prover_world.h"
#include "support/temp_dir.h"

namespace vask::prover {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using testing::kTinyShape;

const std::string kFixedArtifactRecordName(consensus::kFixedArtifactRecordFileName);

std::string message_of(const ProverResult<void>& r) { return r ? std::string("ok") : r.error().message(); }

std::string text_of(const fs::path& path) {
  const auto bytes = testing::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// A socket bound at `path`, open while the value lives.
struct BoundSocket {
  int fd = -1;
  explicit BoundSocket(const fs::path& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      ADD_FAILURE() << "cannot bind a socket at " << path;
  }
  ~BoundSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// What a case puts at or around OUTPUT; a FIFO gets a reader held open, so that a prover that
// opened it blocking or wrote into it would not hang the test but be seen writing.
struct Planting {
  TempDir dir{"prover-output"};
  fs::path output = dir / "proof.bin";
  fs::path target = dir / "target.bin";  // what a symbolic link points at
  int fifo_reader = -1;
  std::optional<BoundSocket> socket;

  ~Planting() {
    if (fifo_reader >= 0) ::close(fifo_reader);
  }
  void fifo() {
    ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0);
    fifo_reader = ::open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_reader, 0);
  }
  void link_to_file() {
    testing::write_file(target, as_bytes(std::string("keep")));
    fs::create_symlink(target, output);
  }
  // Whatever a case planted is as it was: nothing came through the FIFO, the link's target kept.
  void expect_untouched() const {
    if (fifo_reader >= 0) {
      char byte;
      EXPECT_LT(::read(fifo_reader, &byte, 1), 1) << "the prover wrote into the FIFO";
    }
    if (fs::exists(target)) {
      EXPECT_EQ(text_of(target), "keep");
    }
  }
};

struct Refusal {
  const char* name;
  std::function<void(Planting&)> plant;
  std::string message;  // "{output}" stands for the path
};

std::string with_output(std::string message, const fs::path& output) {
  if (const auto at = message.find("{output}"); at != std::string::npos)
    message.replace(at, std::string_view("{output}").size(), output.string());
  return message;
}

TEST(ProofOutput, CheckRefusesWhatCannotTakeAProofNamingIt) {
  const std::string not_regular = "{output} is not a regular file";
  const std::vector<Refusal> cases = {
      {"missing directory",
       [](Planting& p) { p.output = p.dir / "missing" / "proof.bin"; },
       "create {output}: No such file or directory (os error 2)"},
      {"a file where its directory should be",
       [](Planting& p) {
         testing::write_file(p.dir / "file", {});
         p.output = p.dir / "file" / "proof.bin";
       },
       "create {output}: Not a directory (os error 20)"},
      {"directory", [](Planting& p) { fs::create_directory(p.output); }, not_regular},
      {"FIFO", [](Planting& p) { p.fifo(); }, not_regular},
      {"socket", [](Planting& p) { p.socket.emplace(p.output); }, not_regular},
      {"link to a regular file", [](Planting& p) { p.link_to_file(); }, not_regular},
      {"dangling link", [](Planting& p) { fs::create_symlink(p.dir / "nowhere", p.output); }, not_regular},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Planting p;
    c.plant(p);
    EXPECT_EQ(message_of(check_output(p.output)), with_output(c.message, p.output));
    p.expect_untouched();
  }

  // A regular file, or nothing in an existing directory, takes the proof.
  Planting p;
  EXPECT_TRUE(check_output(p.output).ok());
  testing::write_file(p.output, as_bytes(std::string("old proof")));
  EXPECT_TRUE(check_output(p.output).ok());
}

// Stand-ins for a job's inputs (the check only compares files, it reads none): every input named
// by a path, an artifact directory with some of the artifact files present, and a file held open
// elsewhere.
struct JobFiles {
  TempDir dir{"prover-output-inputs"};
  fs::path model = dir / "model.bin", template_file = dir / "template.json", trace_prefix = dir / "replay",
           record = dir / "dynamic.json", final_activation = dir / "final.bin", artifacts = dir / "artifacts",
           held = dir / "held.bin";
  JobFiles() {
    fs::create_directory(artifacts);
    for (const fs::path& f : {model, template_file, record, final_activation, held, artifacts / tree_name(0),
                              artifacts / row_major_codeword_name(1)})
      testing::write_file(f, as_bytes(std::string("input")));
    for (std::uint32_t k = 0; k < 3; ++k) testing::write_file(dynamic_trace_path(trace_prefix, k), {});
  }
  fs::path trace(std::uint32_t k) const { return dynamic_trace_path(trace_prefix, k); }
  ProtectedFiles protected_files() const {
    ProtectedFiles files =
        job_input_files(model, artifacts, JobOperands{template_file, trace_prefix, final_activation, ""}, record);
    struct stat st {};
    if (::stat(held.c_str(), &st) != 0) ADD_FAILURE() << "cannot stat " << held;
    // Held under the name it was opened by, which may since name another file.
    files.held.push_back({kFixedArtifactRole, "/srv/old-name.codeword", FileIdentity{st.st_dev, st.st_ino}});
    return files;
  }
};

// OUTPUT that is one of the job's inputs, however it is spelled (hard link, "./", a link given as
// the input), or an artifact name in the artifact directory, present or not, is refused naming
// both; any other file or new name passes.
TEST(ProofOutput, CheckRefusesTheJobsOwnInputs) {
  struct Case {
    const char* name;
    std::function<fs::path(const JobFiles&)> output;  // may plant a file
    std::string role;                                 // empty: OUTPUT passes
    std::function<fs::path(const JobFiles&)> input;   // as the refusal names it
  };
  auto link_to = [](const fs::path& target, const fs::path& link) {
    fs::create_hard_link(target, link);
    return link;
  };
  const std::vector<Case> cases = {
      {"MODEL", [](const JobFiles& f) { return f.model; }, "model bank", [](const JobFiles& f) { return f.model; }},
      {"MODEL spelled DIR/./model.bin", [](const JobFiles& f) { return f.dir / "." / "model.bin"; }, "model bank",
       [](const JobFiles& f) { return f.model; }},
      {"TEMPLATE", [](const JobFiles& f) { return f.template_file; }, "template",
       [](const JobFiles& f) { return f.template_file; }},
      {"a hard link to bank 1's trace", [&](const JobFiles& f) { return link_to(f.trace(1), f.dir / "link.bin"); },
       "dynamic trace", [](const JobFiles& f) { return f.trace(1); }},
      {"DYNAMIC_RECORD", [](const JobFiles& f) { return f.record; }, "dynamic commitment record",
       [](const JobFiles& f) { return f.record; }},
      {"FINAL", [](const JobFiles& f) { return f.final_activation; }, "final activation",
       [](const JobFiles& f) { return f.final_activation; }},
      {"a hard link to bank 0's tree",
       [&](const JobFiles& f) { return link_to(f.artifacts / tree_name(0), f.dir / "tree-link.bin"); },
       "fixed artifact", [](const JobFiles& f) { return f.artifacts / tree_name(0); }},
      {"the fixed artifact record, absent", [](const JobFiles& f) { return f.artifacts / kFixedArtifactRecordName; },
       "fixed artifact", [](const JobFiles& f) { return f.artifacts / kFixedArtifactRecordName; }},
      {"bank 2's canonical codeword, absent, spelled DIR/artifacts/.",
       [](const JobFiles& f) { return f.artifacts / "." / canonical_codeword_name(2); }, "fixed artifact",
       [](const JobFiles& f) { return f.artifacts / canonical_codeword_name(2); }},
      {"a hard link to a file held open", [&](const JobFiles& f) { return link_to(f.held, f.dir / "held-link.bin"); },
       "fixed artifact", [](const JobFiles&) { return fs::path("/srv/old-name.codeword"); }},
      {"a new name", [](const JobFiles& f) { return f.dir / "proof.bin"; }, "", nullptr},
      {"another file",
       [](const JobFiles& f) {
         testing::write_file(f.dir / "old-proof.bin", as_bytes(std::string("old")));
         return f.dir / "old-proof.bin";
       },
       "", nullptr},
      {"another name in the artifact directory", [](const JobFiles& f) { return f.artifacts / "proof.bin"; }, "",
       nullptr},
      {"an artifact name outside the artifact directory", [](const JobFiles& f) { return f.dir / tree_name(0); }, "",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JobFiles files;
    const fs::path output = c.output(files);
    const std::string expected = c.role.empty() ? "ok"
                                                : "OUTPUT " + output.string() + " is the same file as the " + c.role +
                                                      " " + c.input(files).string();
    EXPECT_EQ(message_of(check_output(output, files.protected_files())), expected);
  }

  // An input given as a symbolic link is followed: OUTPUT naming its target is refused.
  const JobFiles files;
  const fs::path model_link = files.dir / "model-link.bin";
  fs::create_symlink(files.model, model_link);
  const ProtectedFiles inputs = job_input_files(model_link, files.artifacts, JobOperands{}, "");
  EXPECT_EQ(message_of(check_output(files.model, inputs)),
            "OUTPUT " + files.model.string() + " is the same file as the model bank " + model_link.string());
}

// What is planted at OUTPUT after the check is refused by the write itself.
TEST(ProofOutput, WriteRefusesWhatWasPlantedAfterTheCheck) {
  const std::vector<Refusal> cases = {
      {"FIFO with a reader", [](Planting& p) { p.fifo(); }, "{output} is not a regular file"},
      {"link to a regular file", [](Planting& p) { p.link_to_file(); },
       "create {output}: Too many levels of symbolic links (os error 40)"},
      {"directory", [](Planting& p) { fs::create_directory(p.output); },
       "create {output}: Is a directory (os error 21)"},
  };
  const Bytes proof(1000, 0x5a);
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Planting p;
    c.plant(p);
    EXPECT_EQ(message_of(write_output(p.output, proof)), with_output(c.message, p.output));
    p.expect_untouched();
  }
}

// A job read as prove_job reads it, on the tiny world: the prepared material (model bank, record,
// artifacts, the maps the server holds among them), then the dynamic record, the template, the
// final activation and the traces, each noted as it was opened.
struct ReadJob {
  TempDir dir{"prover-output-read"};
  testing::ProverWorld world = testing::write_prover_world(dir.path());
  const testing::WorldPaths& paths = world.paths;
  PreparedProver prepared;
  OpenedInputs opened;

  ReadJob() {
    auto made = prepare_prover(paths.model, paths.artifact_directory, /*preload_requested=*/false, world.pins,
                               kTinyShape, PrepareOptions{});
    if (!made) {
      ADD_FAILURE() << made.error().message();
      return;
    }
    prepared = std::move(made).value();
    opened = prepared.opened;
    EXPECT_TRUE(read_dynamic_commitment_record(paths.dynamic_record, &opened).ok());
    EXPECT_TRUE(read_job_template(paths.template_file, &opened).ok());
    EXPECT_TRUE(read_final_activation(paths.final_activation, kTinyShape, &opened).ok());
    EXPECT_TRUE(open_dynamic_traces(paths.trace_prefix, kTinyShape, &opened).ok());
  }
  // What the check at the job's start holds OUTPUT against in server mode.
  ProtectedFiles protected_files() const {
    ProtectedFiles files = job_input_files(
        paths.model, paths.artifact_directory,
        JobOperands{paths.template_file, paths.trace_prefix, paths.final_activation, ""}, paths.dynamic_record);
    files.held = held_files(prepared);
    return files;
  }
};

const Bytes kProof(64, 0x5a);

// OUTPUT that is a new name at the check and a hard link to an input or to a file the server holds
// mapped by the write is refused naming both; the input keeps every byte, the planted name stays.
TEST(ProofOutput, WriteRefusesAnInputLinkedAtOutputAfterTheCheck) {
  ReadJob job;
  const testing::WorldPaths& p = job.paths;
  struct Case {
    std::string name;
    std::string_view role;
    fs::path input;
  };
  std::vector<Case> cases = {
      {"MODEL", kModelBankRole, p.model},
      {"the fixed artifact record", kFixedArtifactRole, p.record()},
      {"bank 0's canonical codeword, read and let go", kFixedArtifactRole, p.canonical_codeword(0)},
      {"DYNAMIC_RECORD", kDynamicRecordRole, p.dynamic_record},
      {"TEMPLATE", kTemplateRole, p.template_file},
      {"FINAL", kFinalActivationRole, p.final_activation},
      {"bank 2's trace", kDynamicTraceRole, p.trace(2)},
  };
  // Every file the server keeps mapped: the banks of the model bank, each codeword, each tree.
  const std::vector<ProtectedFiles::Held> held = held_files(job.prepared);
  ASSERT_EQ(held.size(), 9u);
  for (const ProtectedFiles::Held& file : held) cases.push_back({"held " + file.path, file.role, file.path});

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path output = job.dir / ("proof-" + std::to_string(i) + ".bin");
    ASSERT_TRUE(check_output(output, job.protected_files()).ok());
    const auto before = testing::read_file(c.input);
    fs::create_hard_link(c.input, output);

    EXPECT_EQ(message_of(write_output(output, kProof, job.opened)),
              "OUTPUT " + output.string() + " is the same file as the " + std::string(c.role) + " " + c.input.string());
    EXPECT_TRUE(testing::read_file(c.input) == before) << "the input was written over";
    EXPECT_TRUE(fs::equivalent(output, c.input));
  }

  // A name that is no input takes the proof.
  const fs::path output = job.dir / "proof.bin";
  ASSERT_TRUE(write_output(output, kProof, job.opened).ok());
  EXPECT_TRUE(testing::read_file(output) == kProof);
}

// The inputs are held by the files that were read, not by their names: an input renamed away and
// replaced since it was read passes the check under its new name, and the write still refuses it
// as the input it was read as, whether it is renamed to OUTPUT or linked there.
TEST(ProofOutput, WriteRefusesAnInputRenamedAwayAndReplaced) {
  for (const bool renamed_to_output : {true, false}) {
    SCOPED_TRACE(renamed_to_output ? "renamed to OUTPUT" : "renamed away, then linked at OUTPUT");
    ReadJob job;
    const fs::path input = job.paths.template_file, moved = job.dir / "template-read.json",
                   output = job.dir / "proof.bin";
    const auto before = testing::read_file(input);
    fs::rename(input, moved);
    testing::write_file(input, as_bytes(std::string("{}")));
    if (renamed_to_output) {
      fs::rename(moved, output);
      ASSERT_TRUE(check_output(output, job.protected_files()).ok());
    } else {
      ASSERT_TRUE(check_output(output, job.protected_files()).ok());
      fs::create_hard_link(moved, output);
    }

    EXPECT_EQ(message_of(write_output(output, kProof, job.opened)),
              "OUTPUT " + output.string() + " is the same file as the template " + input.string());
    EXPECT_TRUE(testing::read_file(output) == before) << "the template read was written over";
  }
}

// In place: the same file, so its other names, its owner and its mode stay; longer old content is
// gone.
TEST(ProofOutput, WritesInPlaceOverAnExistingFile) {
  TempDir dir("prover-output");
  const fs::path output = dir / "proof.bin", other_name = dir / "other-name.bin";
  testing::write_file(output, Bytes(5000, 0x11));
  fs::create_hard_link(output, other_name);
  ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(output.c_str(), &before), 0);

  const Bytes proof(1000, 0x5a);
  ASSERT_TRUE(write_output(output, proof).ok());
  struct stat after {};
  ASSERT_EQ(::stat(output.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_TRUE(testing::read_file(output) == proof);
  EXPECT_TRUE(testing::read_file(other_name) == proof);
}

// A write that fails part way (here at a file-size limit, as a full disk would) leaves no name
// with a partial proof: no file at OUTPUT, whether it was new or written over, and another hard
// link of a file written over is left empty (its old content is not restored).
TEST(ProofOutput, FailedWriteLeavesNoFile) {
  constexpr rlim_t kLimit = 4096;
  const Bytes proof(5 * kLimit, 0x5a);
  enum class Before { Absent, Existing, HardLinked };
  for (const Before before : {Before::Absent, Before::Existing, Before::HardLinked}) {
    SCOPED_TRACE(before == Before::Absent     ? "a new file"
                 : before == Before::Existing ? "over an existing file"
                                              : "over a hard-linked file");
    TempDir dir("prover-output");
    const fs::path output = dir / "proof.bin", other_name = dir / "other-name.bin";
    if (before != Before::Absent) testing::write_file(output, Bytes(100, 0x11));
    if (before == Before::HardLinked) fs::create_hard_link(output, other_name);

    // Beyond the limit a write fails with EFBIG instead of ending the process by SIGXFSZ.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = kLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const ProverResult<void> written = write_output(output, proof);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_EQ(message_of(written), "write " + output.string() + ": File too large (os error 27)");
    EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
    if (before == Before::HardLinked) {
      EXPECT_EQ(fs::file_size(other_name), 0u);
    }
  }
}

}  // namespace
}  // namespace vask::prover
