/*
 * Tests prepare_prover on a generated tiny prover world. It checks the report lines it writes and
 * their order, the banks, commitments and artifact trees it returns, and when it pins banks. It
 * also checks its refusals of a wrong record, bad model bytes and a model file of the wrong
 * length. World writes the world and a meminfo file into a temporary directory and clears the
 * report before each prepare call. Further tests cover the meminfo parsing behind the preload
 * decision and both proving modes through run().
 */
#include "prover/prepared.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gpu/hostemu/control.h"
#include "prover/cli.h"
#include "prover_arguments.h"
#include "prover_world.h"
#include "report_lines.h"
#include "support/temp_dir.h"

// The record writer of the consensus tests, shared rather than written again.
#include "fixed_artifact_json.h"

namespace vask::prover {
namespace {

namespace fs = std::filesystem;
using consensus::kProductionV4Shape;
using test_support::TempDir;
using testing::kTinyShape;

// Members initialise in declaration order, so dir must stay above world, whose initialiser writes
// into dir.path().
struct World {
  TempDir dir{"prover-prepare"};
  testing::ProverWorld world = testing::write_prover_world(dir.path());
  std::ostringstream report;
  fs::path meminfo = dir / "meminfo";

  // Only MemAvailable counts, so MemTotal is set tiny on purpose; the first test shows 17000000 kB
  // is enough to preload the tiny shape.
  World() { set_meminfo("MemTotal: 1 kB\nMemAvailable:   17000000 kB\n"); }
  void set_meminfo(std::string_view text) { testing::write_file(meminfo, as_bytes(text)); }
  // Clearing the report first lets each test compare one call's lines alone; a null pins pointer
  // means the world's own pins.
  ProverResult<PreparedProver> prepare(bool preload, const pins::Pins* pins = nullptr) {
    report.str("");
    PrepareOptions options;
    options.meminfo_path = meminfo;
    options.report = &report;
    return prepare_prover(world.paths.model, world.paths.artifact_directory, preload, pins ? *pins : world.pins,
                          kTinyShape, options);
  }
  // at() throws on an offset past the file rather than writing beyond it.
  void patch_model(std::uint64_t offset, std::uint8_t value) {
    auto bytes = testing::read_file(world.paths.model);
    bytes.at(offset) = value;
    testing::write_file(world.paths.model, bytes);
  }
};

using testing::lines_of;

// Both preload settings must give the same report apart from the first line, the same bank bytes
// and the same commitments; only pinning and artifact tree ownership follow preload.
TEST(PrepareProver, GeneratedWorldPreparesWithTheReportLinesInOrder) {
  World w;
  for (bool preload : {false, true}) {
    auto prepared = w.prepare(preload);
    ASSERT_TRUE(prepared.ok()) << prepared.error().message();
    EXPECT_EQ(lines_of(w.report.str()),
              std::string("fixed_data_preload=") + (preload ? "true pinned_banks=3" : "false pinned_banks=0") +
                  "\nmodel_bank_prep_total_seconds=T\nfixed_artifact_prep bank=0 seconds=T\n"
                  "fixed_artifact_prep bank=1 seconds=T\nfixed_artifact_prep bank=2 seconds=T\n"
                  "fixed_artifact_prep_total_seconds=T\n");
    EXPECT_EQ(prepared->preloaded, preload);
    EXPECT_EQ(prepared->base_input, w.world.model.base_input);
    ASSERT_EQ(prepared->banks.size(), 3u);
    for (std::uint32_t b = 0; b < 3; ++b) {
      EXPECT_EQ(prepared->banks[b].is_pinned(), preload);
      const auto bytes = prepared->banks[b].bytes();
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), w.world.model.bank_weights[b].begin(),
                             w.world.model.bank_weights[b].end()));
      EXPECT_EQ(prepared->fixed_commitments[b], w.world.fixed[b].tree.commitment());
      EXPECT_EQ(prepared->artifacts[b].tree->is_owned(), preload);
    }
  }
}

// With the model file deleted, any read of it would fail, so getting the record error and an empty
// report shows the record digest is checked before anything else.
TEST(PrepareProver, RecordIsCheckedBeforeTheModelBankIsOpened) {
  World w;
  fs::remove(w.world.paths.model);
  pins::Pins other = w.world.pins;
  // Flipping the low bit of one digest word is enough to make the pins disagree with the compiled
  // record.
  other.v4_fixed_artifact_record_digest[0] ^= 1;
  EXPECT_EQ(w.prepare(false, &other).error().message(),
            "fixed artifact record is not the compiled ProductionV4 record");
  EXPECT_EQ(w.report.str(), "");
  // With the right record the missing model bank is what fails.
  EXPECT_EQ(w.prepare(false).error().message(),
            "open " + w.world.paths.model.string() + ": No such file or directory (os error 2)");
}

TEST(PrepareProver, ModelBankBytes) {
  const std::uint64_t base = consensus::V4Shape::kModelHeaderBytes;
  // The file's last byte is the last weight byte, so changing it reaches the final bank's final
  // layer.
  const std::uint64_t last = kTinyShape.model_file_bytes() - 1;  // the last layer of bank 2
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::uint8_t value;
    std::string error;
  };
  // The pairs 251 and 250 bracket the accepted range for both base input and weight bytes; offset
  // 3 lies in the header, which is never checked.
  const Case cases[] = {
      {"base byte 251", base + 17, 251, "invalid base input byte"},
      {"base byte 250", base + 17, 250, ""},
      {"last weight byte 251", last, 251, "invalid weight byte"},
      {"first weight byte of bank 1 at 255", kTinyShape.bank_offset(1), 255, "invalid weight byte"},
      {"last weight byte 250", last, 250, ""},
      {"last weight byte 0", last, 0, ""},
      {"header byte 255 (never read)", 3, 255, ""},
  };
  for (const auto& c : cases) {
    World w;
    w.patch_model(c.offset, c.value);
    auto prepared = w.prepare(false);
    if (c.error.empty()) {
      EXPECT_TRUE(prepared.ok()) << c.name << ": " << prepared.error().message();
      continue;
    }
    // The model bank named in front, the byte's refusal kept as the cause.
    ASSERT_FALSE(prepared.ok()) << c.name;
    // The message is the model path followed by the cause, and source() keeps the byte's own
    // refusal as the inner error.
    EXPECT_EQ(prepared.error().message(), w.world.paths.model.string() + ": " + c.error) << c.name;
    ASSERT_NE(prepared.error().source(), nullptr) << c.name;
    EXPECT_EQ(prepared.error().source()->message(), c.error) << c.name;
  }
}

TEST(PrepareProver, ModelBankLength) {
  World w;
  auto bytes = testing::read_file(w.world.paths.model);
  // A trailing byte is accepted, so the length check is a minimum, not an exact size.
  bytes.push_back(7);  // bytes beyond the last bank are never read
  testing::write_file(w.world.paths.model, bytes);
  EXPECT_TRUE(w.prepare(false).ok());
  bytes.resize(kTinyShape.model_file_bytes() - 1);
  testing::write_file(w.world.paths.model, bytes);
  EXPECT_EQ(w.prepare(false).error().message(), "model bank is truncated");
  // With three banks, index 3 is out of range, while bank 1 still maps from the one-byte-short
  // file because only bank 2's tail is missing.
  EXPECT_EQ(map_encoded_bank(w.world.paths.model, 3, kTinyShape).error().message(), "bank index is out of range");
  EXPECT_TRUE(map_encoded_bank(w.world.paths.model, 1, kTinyShape).ok());
  // A 100-byte file fails inside a read that expects a full buffer, before the truncation check.
  bytes.resize(100);
  testing::write_file(w.world.paths.model, bytes);
  EXPECT_EQ(w.prepare(false).error().message(),
            "read " + w.world.paths.model.string() + ": failed to fill whole buffer");
}

// 26214400 kB fits and 26214399 kB does not, so the production need lies in that last kibibyte
// below 26214400 × 1024 = 26843545600 bytes.
TEST(PreloadDecision, MemAvailableAgainstTheProductionNeed) {
  const std::uint64_t need = kProductionV4Shape.preload_need_bytes();
  // The cases show parsing rules: the first MemAvailable line wins, a tab, a plus sign, CRLF or no
  // space before kB are accepted, the unit must be kB, and the key is case sensitive. Negative
  // values, values that overflow when multiplied by 1024 (2^54 kB is 2^64 bytes) and empty text
  // all mean no preload.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"MemTotal: 99999999999 kB\nMemAvailable: 26214400 kB\n", true},
      {"MemAvailable: 26214399 kB\n", false},
      {"MemAvailable:\t+26214400 kB\r\nMemAvailable: 1 kB\n", true},
      {"MemAvailable: 26214400kB", true},
      {"MemAvailable: 26214400 MB\n", false},
      {"MemAvailable: 26214400\n", false},
      {"MemAvailable: -26214400 kB\n", false},
      {"MemAvailable: 18014398509481984 kB\n", false},  // 2^54 kB
      {"MemAvailable: 99999999999999999999999 kB\n", false},
      {"MemFree: 99999999999 kB\n", false},
      {"memavailable: 99999999999 kB\n", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(preload_fits_text(text, need), expected) << text;
  // An unreadable file, or one with a stray non-text byte after a valid line, refuses preload.
  EXPECT_FALSE(preload_fits("/nonexistent/meminfo", 1));
  TempDir dir("prover-meminfo");
  testing::write_file(dir / "meminfo", as_bytes(std::string_view("MemAvailable: 5 kB\n\xff\n")));
  EXPECT_FALSE(preload_fits(dir / "meminfo", 1));
  testing::write_file(dir / "meminfo", as_bytes(std::string_view("MemAvailable: 5 kB\n")));
  // 5 kB is 5120 bytes, and a need of exactly 5120 still fits, so the comparison is inclusive.
  EXPECT_TRUE(preload_fits(dir / "meminfo", 5120));
  EXPECT_FALSE(preload_fits(dir / "meminfo", 5121));
}

// Asking for preload is only a request: without a usable MemAvailable, preparation still succeeds
// with nothing pinned.
TEST(PrepareProver, PreloadFallsBackWithoutMemoryOrPinnedPages) {
  World w;
  w.set_meminfo("MemTotal: 99999999 kB\n");
  ASSERT_TRUE(w.prepare(true).ok());
  EXPECT_EQ(w.report.str().substr(0, w.report.str().find('\n')), "fixed_data_preload=false pinned_banks=0");
  w.set_meminfo("MemAvailable: 99999999 MB\n");
  ASSERT_TRUE(w.prepare(true).ok());
  EXPECT_EQ(w.report.str().substr(0, w.report.str().find('\n')), "fixed_data_preload=false pinned_banks=0");

  w.set_meminfo("MemAvailable: 99999999 kB\n");
  // Per the outcome below, this fails the third pinned allocation: banks 0 and 1 stay pinned, and
  // bank 2 falls back to ordinary memory with the same bytes.
  hostemu::inject_fault("cudaMallocHost", 3, cudaErrorMemoryAllocation);
  auto prepared = w.prepare(true);
  // Faults are cleared before any assertion so a failing check cannot leave the fault active for
  // later tests.
  hostemu::clear_injected_faults();
  ASSERT_TRUE(prepared.ok());
  EXPECT_EQ(w.report.str().substr(0, w.report.str().find('\n')), "fixed_data_preload=true pinned_banks=2");
  EXPECT_TRUE(prepared->banks[1].is_pinned());
  EXPECT_FALSE(prepared->banks[2].is_pinned());
  const auto bytes = prepared->banks[2].bytes();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), w.world.model.bank_weights[2].begin(),
                         w.world.model.bank_weights[2].end()));
}

// The modes through run(): one-shot never preloads and reads the dynamic record after the fixed
// material, before any task pool exists; the server preloads, stages the traces of its pinned
// banks and answers an input that ends at once with the ready line alone; a failure with a cause
// shows the common report with its "Caused by:" section.
TEST(ProverRun, ProvingModesPrepareBeforeTheirRuns) {
  World w;
  const auto& p = w.world.paths;
  RunContext context;
  // Every environment lookup returns nothing, so only the arguments and the meminfo path steer
  // run().
  context.environment = [](std::string_view) -> EnvironmentValue { return std::nullopt; };
  context.meminfo_path = w.meminfo;
  std::string out_text;
  auto run_args = [&](std::vector<std::string> args) {
    std::istringstream in;
    std::ostringstream out, err;
    const int status = run(args, w.world.pins, kTinyShape, context, in, out, err);
    out_text = out.str();
    return std::pair{status, lines_of(err.str())};
  };
  const std::vector<std::string> one_shot = testing::one_shot_arguments(w.world, w.dir / "proof.bin");
  const std::string prep_lines =
      "model_bank_prep_total_seconds=T\nfixed_artifact_prep bank=0 seconds=T\nfixed_artifact_prep bank=1 "
      "seconds=T\nfixed_artifact_prep bank=2 seconds=T\nfixed_artifact_prep_total_seconds=T\n";
  // An empty bank list passes the fixed preparation but fails the dynamic commitment count, giving
  // status 1 after the full prep report.
  testing::write_file(p.dynamic_record, as_bytes(std::string("{\"banks\":[]}")));
  auto [status, err] = run_args(one_shot);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out_text, "");
  EXPECT_EQ(err, "fixed_data_preload=false pinned_banks=0\n" + prep_lines + "Error: wrong dynamic commitment count\n");
  // Zero live streams shows the failure came before any task pool existed.
  EXPECT_EQ(hostemu::live_handle_counts().streams, 0u) << "the task pool was built";
  EXPECT_FALSE(fs::exists(w.dir / "proof.bin"));

  // The server preloads all three banks, and on an empty input it prints only the ready line and
  // exits with status 0.
  std::tie(status, err) = run_args(testing::server_arguments(w.world));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out_text, "VASK_V4_PROOF_READY\n");
  EXPECT_EQ(err, "fixed_data_preload=true pinned_banks=3\n" + prep_lines + "pinned_traces=3 setup_seconds=T\n");

  auto record = w.world.record;
  // A manifest with zero layers fails record validation, so the report shows the wrapped error and
  // then its cause under "Caused by:".
  record.manifest.layers = 0;
  testing::write_file(p.record(), as_bytes(consensus::testing::record_json(record)));
  std::tie(status, err) = run_args(one_shot);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err,
            "Error: invalid model-bank manifest: model-bank dimensions must be nonzero\n\n"
            "Caused by:\n    model-bank dimensions must be nonzero\n");
}

}  // namespace
}  // namespace vask::prover
