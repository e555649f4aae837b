/*
 * Tests the readers for a prover job's file inputs: the dynamic commitment record, the job
 * template, the final activation and the three per-bank dynamic traces, plus the pinned trace
 * staging that holds them. Each reader takes a path and returns a result whose error text is
 * compared word for word, so the messages, the order of checks and which file is opened first are
 * all pinned down here. Large inputs are faked with sparse files, and pinned allocations are made
 * to fail through the host emulator's fault injection, which each test clears before it ends.
 */
#include "prover/job_inputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/koala_bear_modulus.h"
#include "consensus/chain_json.h"
#include "gpu/hostemu/control.h"
#include "prover_world.h"
#include "support/temp_dir.h"

namespace vask::prover {
namespace {

namespace fs = std::filesystem;
using consensus::kProductionV4Shape;
using test_support::TempDir;
using testing::kTinyShape;
using testing::write_file;

void write_text(const fs::path& path, std::string_view text) { write_file(path, as_bytes(text)); }

// A file of `size` bytes, zero except for the little-endian words given (a sparse file: only the
// written pages take space).
void write_sparse(const fs::path& path, std::uint64_t size,
                  std::vector<std::pair<std::uint64_t, std::uint32_t>> words) {
  // The file is truncated and then extended by ftruncate, so every byte not written below reads as
  // zero and takes no disk space.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  for (auto [index, value] : words) {
    std::uint8_t b[4];
    store_le<std::uint32_t>(b, value);
    // Index counts 32-bit words, so word i lands at byte offset 4 * i.
    ASSERT_EQ(::pwrite(fd, b, 4, static_cast<off_t>(4 * index)), 4);
  }
  ::close(fd);
}

std::string error_text(const ProverError& e) { return e.message(); }

// Eight words; accepted cases check that bank 2's last word reads back as 8.
const std::string kWords = "[1,2,3,4,5,6,7,8]";

TEST(DynamicCommitmentRecord, ShapesAndOrder) {
  TempDir dir("prover-record");
  const fs::path path = dir / "record.json";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  };
  // `extra` is spliced inside the bank object, which lets a case add members the reader must
  // ignore.
  auto bank = [&](int i, std::string extra = "") {
    return "{\"bank\":" + std::to_string(i) + ",\"commitment_words\":" + kWords + extra + "}";
  };
  // Column numbers count from 1. For "trailing data", `{"banks":[]}` is 12 characters and a space,
  // so the x is column 14; for "a repeated member", the second key's closing quote is column 19;
  // for "a wrong type", the 1 is column 11.
  const std::vector<Case> cases = {
      {"three banks", "{\"banks\":[" + bank(0) + "," + bank(1) + "," + bank(2) + "]}", ""},
      {"unknown members everywhere",
       "{\"note\":{\"x\":[1]},\"banks\":[" + bank(0, ",\"why\":null") + "," + bank(1) + "," + bank(2) + "]}", ""},
      {"array forms", "[[[0," + kWords + "],[1," + kWords + "],[2," + kWords + "]]]", ""},
      {"a fourth entry", "{\"banks\":[" + bank(0) + "," + bank(1) + "," + bank(2) + "," + bank(3) + "]}",
       "wrong dynamic commitment count"},
      {"two entries", "{\"banks\":[" + bank(0) + "," + bank(1) + "]}", "wrong dynamic commitment count"},
      {"order 1, 0, 2", "{\"banks\":[" + bank(1) + "," + bank(0) + "," + bank(2) + "]}",
       "dynamic commitment bank order mismatch"},
      {"a word of 2^32", "{\"banks\":[{\"bank\":0,\"commitment_words\":[1,2,3,4,5,6,7,4294967296]}]}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 64"},
      {"a repeated member", "{\"banks\":[],\"banks\":[]}", "duplicate field `banks` at line 1 column 19"},
      {"a wrong type", "{\"banks\":[1]}",
       "invalid type: integer `1`, expected struct DynamicBankRecord at line 1 column 11"},
      {"trailing data", "{\"banks\":[]} x", "trailing characters at line 1 column 14"},
  };
  // One path is rewritten for every case, so each read sees only that case's text.
  for (const auto& c : cases) {
    write_text(path, c.text);
    auto r = read_dynamic_commitment_record(path);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
      // The result is indexed by bank and then by word.
      EXPECT_EQ((*r)[2][7], 8u) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(error_text(r.error()), c.error) << c.name;
    }
  }
}

TEST(DynamicCommitmentRecord, OversizedOrMissingFilesAreRefusedUnread) {
  TempDir dir("prover-record-size");
  const fs::path big = dir / "big.json";
  // One byte over the limit; the file is sparse, so the test costs no disk however large the limit
  // is.
  write_sparse(big, kDynamicRecordLimit + 1, {});
  EXPECT_EQ(error_text(read_dynamic_commitment_record(big).error()), big.string() + " exceeds its 1048576-byte limit");
  EXPECT_EQ(error_text(read_dynamic_commitment_record(dir / "none.json").error()),
            "open " + (dir / "none.json").string() + ": No such file or directory (os error 2)");
}

TEST(JobTemplate, ReadsChallengeAndNonceOnly) {
  TempDir dir("prover-template");
  const auto world = testing::write_prover_world(dir.path());
  auto t = read_job_template(world.paths.template_file);
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->challenge, world.challenge);
  EXPECT_EQ(t->nonce, world.nonce);

  const fs::path path = dir / "t.json";
  const std::string challenge = json::to_compact(world.challenge);
  write_text(path, "{\"format_version\":7,\"transactions\":\"anything\",\"challenge\":" + challenge + ",\"nonce\":5}");
  ASSERT_TRUE(read_job_template(path).ok());
  EXPECT_EQ(read_job_template(path)->nonce, 5u);
  write_text(path, "[" + challenge + ",6]");
  EXPECT_EQ(read_job_template(path)->nonce, 6u);
  write_text(path, "{\"format_version\":1,\"challenge\":" + challenge + "}");
  // The text is `{"format_version":1,"challenge":` (32 characters), then the challenge, then `}`;
  // the error points at that closing brace, column 33 + challenge.size().
  EXPECT_EQ(error_text(read_job_template(path).error()),
            "missing field `nonce` at line 1 column " + std::to_string(33 + challenge.size()));
  // `{"challenge":` is 13 characters, so the offending 1 is column 14.
  write_text(path, "{\"challenge\":1,\"nonce\":1}");
  EXPECT_EQ(error_text(read_job_template(path).error()),
            "invalid type: integer `1`, expected struct BlockChallenge at line 1 column 14");
  write_text(path, "5");
  EXPECT_EQ(error_text(read_job_template(path).error()),
            "invalid type: integer `5`, expected struct FrozenProductionV4Template at line 1 column 1");
}

// Outside files are refused before they are parsed or waited on.
TEST(JobTemplate, OversizedTemplateAndFifoFailAtOnce) {
  TempDir dir("prover-template-files");
  const fs::path big = dir / "big.json";
  write_sparse(big, kTemplateLimit + 1, {});
  EXPECT_EQ(error_text(read_job_template(big).error()), big.string() + " exceeds its 16777216-byte limit");
  const fs::path fifo = dir / "fifo.json";
  // Opening a FIFO for reading would block until a writer appears; these calls return at once, so
  // the type is checked before any blocking open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_text(read_job_template(fifo).error()), fifo.string() + " is not a regular file");
  EXPECT_EQ(error_text(read_dynamic_commitment_record(fifo).error()), fifo.string() + " is not a regular file");
  // Banks are opened in order and the prefix gets `-bank0-dynamic.bin` appended, so a missing set
  // fails on bank 0's name.
  EXPECT_EQ(error_text(open_dynamic_traces((dir / "x").string(), kTinyShape).error()),
            "open " + (dir / "x").string() + "-bank0-dynamic.bin: No such file or directory (os error 2)");
  const fs::path trace_fifo = dir / "f-bank0-dynamic.bin";
  ASSERT_EQ(::mkfifo(trace_fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_text(open_dynamic_traces((dir / "f").string(), kTinyShape).error()),
            trace_fifo.string() + " is not a regular file");
}

TEST(FinalActivation, LengthAndCanonicalWords) {
  TempDir dir("prover-final");
  const fs::path path = dir / "final.bin";
  const std::uint64_t words = kProductionV4Shape.activation_values();
  struct Case {
    std::uint64_t size;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> words;
    std::string error;
  };
  // The accepted length is 2'097'152 bytes at 4 bytes per word, so the case at index words - 1
  // writes the file's last four bytes. One byte short, one byte over and empty are all length
  // errors. A word equal to the modulus, or all ones, is not a canonical value.
  const std::vector<Case> cases = {
      {2'097'151, {}, "wrong final activation length"},
      {2'097'153, {}, "wrong final activation length"},
      {0, {}, "wrong final activation length"},
      {2'097'152, {{words - 1, kKoalaBearModulus}}, "noncanonical final activation"},
      {2'097'152, {{0, 0xffffffffu}}, "noncanonical final activation"},
      {2'097'152, {{words - 1, kKoalaBearModulus - 1}, {0, 1}}, ""},
  };
  for (const auto& c : cases) {
    write_sparse(path, c.size, c.words);
    auto r = read_final_activation(path, kProductionV4Shape);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      // The final activation is read as canonical values, unlike the traces, which hold Montgomery
      // limbs.
      EXPECT_EQ(r->back().to_canonical(), kKoalaBearModulus - 1);
      EXPECT_EQ(r->front(), field::kb31_t::one());
    } else {
      EXPECT_EQ(error_text(r.error()), c.error) << c.size;
    }
  }
}

TEST(DynamicTraces, GeneratedWorldOpensAndBanksAreCheckedInOrder) {
  TempDir dir("prover-traces");
  const auto world = testing::write_prover_world(dir.path());
  auto traces = open_dynamic_traces(world.paths.trace_prefix, kTinyShape);
  ASSERT_TRUE(traces.ok()) << traces.error().message();
  auto words = traces->words(2);
  ASSERT_TRUE(words.ok());
  ASSERT_EQ(words->size(), kTinyShape.trace_words());
  // The last activation layer of bank 2 is the final activation (Montgomery form in the trace).
  const auto last = words->subspan(kTinyShape.trace_outgoing_activation_word());
  // The trace holds Montgomery limbs, so they are compared with `.mont` and not with canonical
  // values.
  for (std::size_t i = 0; i < last.size(); ++i) ASSERT_EQ(last[i], world.final_activation[i].mont);

  // Bank 1 bad and bank 2 missing: bank 1's check runs first, so it is bank 1's error.
  fs::remove(world.paths.trace(2));
  // With bank 2 gone, banks 0 and 1 still pass, so the error is the missing file.
  EXPECT_EQ(error_text(open_dynamic_traces(world.paths.trace_prefix, kTinyShape).error()),
            "open " + world.paths.trace(2).string() + ": No such file or directory (os error 2)");
  // Word 3 of bank 1 is set to the modulus. Bank 1 now fails before bank 2's missing file is
  // reached, which shows the banks are checked in order and the first failure is returned.
  write_sparse(world.paths.trace(1), kTinyShape.trace_bytes(), {{3, kKoalaBearModulus}});
  EXPECT_EQ(error_text(open_dynamic_traces(world.paths.trace_prefix, kTinyShape).error()),
            "invalid Montgomery field limb");
  // One extra word in bank 0 now hides bank 1's bad limb as well.
  write_sparse(world.paths.trace(0), kTinyShape.trace_bytes() + 4, {});
  EXPECT_EQ(error_text(open_dynamic_traces(world.paths.trace_prefix, kTinyShape).error()),
            "wrong dynamic trace length");
}

// The prefix is text, never a format: braces in it are kept as they are.
TEST(DynamicTraces, PrefixIsUsedAsGiven) {
  EXPECT_EQ(dynamic_trace_path("/a/{}x{0}", 2), "/a/{}x{0}-bank2-dynamic.bin");
  TempDir dir("prover-trace-prefix");
  const std::string prefix = (dir / "t{}").string();
  // All-zero traces are accepted, so zero is a valid Montgomery limb.
  for (std::uint32_t b = 0; b < 3; ++b) write_sparse(dynamic_trace_path(prefix, b), kTinyShape.trace_bytes(), {});
  EXPECT_TRUE(open_dynamic_traces(prefix, kTinyShape).ok());
}

TEST(DynamicTraces, ProductionSizedSparseTraceWithABadLastWord) {
  TempDir dir("prover-trace-large");
  const std::string prefix = (dir / "p").string();
  // 536'870'912 bytes is 134'217'728 words, so index 134'217'727 is the last word. Only bank 0
  // exists, so the error comes from bank 0 before the missing banks 1 and 2 are reached.
  write_sparse(dynamic_trace_path(prefix, 0), 536'870'912, {{134'217'727, kKoalaBearModulus}});
  EXPECT_EQ(error_text(open_dynamic_traces(prefix, kProductionV4Shape).error()), "invalid Montgomery field limb");
}

TEST(TraceStaging, ZeroPreprocessedColumnAndLayouts) {
  auto staging = TraceStaging::create(kTinyShape);
  ASSERT_TRUE(staging.ok()) << staging.error().message();
  for (std::uint32_t k = 0; k < kBankCount; ++k) {
    const auto& buffer = staging->buffers[k];
    ASSERT_EQ(buffer.size(), kTinyShape.trace_dense_bytes());
    EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + kTinyShape.trace_preprocessed_bytes(),
                            [](std::uint8_t b) { return b == 0; }));
    const TraceLayout& layout = staging->layouts[k];
    ASSERT_EQ(layout.main_tables.size(), 1u);
    const auto& table = layout.main_tables.at("v4-bank-" + std::to_string(k) + "-dynamic");
    EXPECT_EQ(table.columns, 16u);
    EXPECT_EQ(table.height, 32u);
    EXPECT_EQ(layout.preprocessed_tables.at("v4-bank-" + std::to_string(k) + "-dynamic").columns, 1u);
    EXPECT_EQ(layout.padded_preprocessed * 4, kTinyShape.trace_preprocessed_bytes());
    EXPECT_EQ(table.start, layout.padded_preprocessed);
    // One preprocessed column plus 16 main columns, each 32 rows high, gives 17 × 32 = 544 values.
    EXPECT_EQ(layout.dense_len(), 17u * 32u);
    EXPECT_EQ(layout.column_count(), 17u);
  }
}

// A refused page-locked allocation ends the construction with its message.
TEST(TraceStaging, RefusedPinnedMemoryFails) {
  for (unsigned nth : {1u, 3u}) {
    // The first call is refused, and then the third, which fails after earlier allocations
    // succeeded; both give the same message.
    hostemu::inject_fault("cudaMallocHost", nth, cudaErrorMemoryAllocation);
    auto staging = TraceStaging::create(kTinyShape);
    // Faults are cleared before any assertion, so an early return from a failed ASSERT cannot
    // leave a fault for later tests.
    hostemu::clear_injected_faults();
    ASSERT_FALSE(staging.ok());
    EXPECT_EQ(error_text(staging.error()), "cannot pin dynamic trace staging");
  }
}

// The buffers allocated before the refusal are freed: with every free refused (which is fatal),
// the construction dies once it had allocated anything, and not when nothing was allocated.
TEST(TraceStaging, RefusedPinnedMemoryFreesWhatWasAllocated) {
  // The threadsafe style runs the death statement in a fresh process, so the injected faults stay
  // inside the dying child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Two allocations succeed and the third is refused. Freeing those two then meets a refused free,
  // which aborts with a "fatal: " message.
  EXPECT_DEATH(
      {
        hostemu::inject_fault("cudaMallocHost", 3, cudaErrorMemoryAllocation);
        hostemu::inject_fault("cudaFreeHost", 1, cudaErrorInvalidValue);
        (void)TraceStaging::create(kTinyShape);
      },
      "fatal: ");
  // When the first allocation is refused, nothing has been allocated and no free runs, so the
  // refused free is never met and create returns an ordinary error.
  hostemu::inject_fault("cudaMallocHost", 1, cudaErrorMemoryAllocation);
  hostemu::inject_fault("cudaFreeHost", 1, cudaErrorInvalidValue);
  EXPECT_FALSE(TraceStaging::create(kTinyShape).ok());
  hostemu::clear_injected_faults();
}

}  // namespace
}  // namespace vask::prover
