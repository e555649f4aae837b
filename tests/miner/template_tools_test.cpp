// The offline V4 template tools (bind, prepare and inspect a search batch, inspect one work) in
// the test world, and the steps they share.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/blake3.h"
#include "common/hex.h"
#include "consensus/fixed_artifact_json.h"
#include "consensus/v4_digests.h"
#include "miner/publication.h"
#include "miner/template_tools.h"
#include "support/final_activation_words.h"
#include "support/temp_dir.h"
#include "template_world.h"

namespace vask::miner {
namespace {

using namespace testing;
using test_support::TempDir;

// A directory holding a canonical world template (nonce 5) and the world's fixed record.
struct Files {
  // Every path the tests hand to the tools lives in this directory, so each test that builds a
  // Files works on its own set of files.
  TempDir dir{"template-tools"};
  // Kept in memory beside the written file so tests can compute expected challenge digests and
  // work values, or edit and rewrite the template, as the foreign-network case does.
  FrozenProductionV4Template frozen;
  std::string template_path = (dir / "template.json").string();
  std::string record_path = (dir / "record.json").string();

  // The template is written as canonical JSON, because the tools refuse any other form; the record
  // is written exactly as the world's fixed record text.
  explicit Files(const Hash32& target = sixteenth_target()) : frozen(world_template(5, target)) {
    write_file(template_path, canonical_json(frozen, kTemplateLabel).value());
    write_file(record_path, world().fixed_record_text);
  }
  // Names a file inside the directory; outputs are named this way so a test can check afterwards
  // whether they exist.
  std::string path(std::string_view name) const { return (dir / name).string(); }
};

// The tools print a failure as "Error: " plus the message and a newline on standard error, and the
// tests compare that text exactly.
std::string error_line(std::string_view message) { return fmt::format("Error: {}\n", message); }

// The byte form of the digest must agree with both consensus forms: the little-endian byte one and
// the one over a vector of field values.
TEST(TemplateToolSteps, FinalActivationDigestStreamsAnyWholeVector) {
  const Hash32 challenge = node::testing::filled(0x21);
  const Bytes production = activation(0x7f000000);
  EXPECT_EQ(v4_final_activation_digest_from_bytes(challenge, production).value(),
            consensus::brightweave_v4_final_activation_digest_from_le_bytes(challenge, production).value());
  const std::vector<field::kb31_t> three{field::kb31_t::from_canonical(1), field::kb31_t::from_canonical(0),
                                         field::kb31_t::from_canonical(0x7f000000)};
  // The three words 1, 0 and 0x7f000000 as little-endian bytes, four per word: the last word's
  // bytes are 00 00 00 7f.
  const Bytes three_bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7f};
  EXPECT_EQ(v4_final_activation_digest_from_bytes(challenge, three_bytes).value(),
            consensus::brightweave_v4_final_activation_digest(challenge, three));
  // Eleven bytes is not a multiple of four, so the vector ends in a torn word.
  EXPECT_EQ(v4_final_activation_digest_from_bytes(challenge, Bytes(11, 0)).error().message(),
            "ProductionV4 final activation is not a complete field vector");
  Bytes late_bad = activation(0);
  // The last word is set to 0x7f000001, the smallest value that is not canonical, so the check has
  // to reach the very end of the vector to refuse it.
  store_le<std::uint32_t>(late_bad.data() + late_bad.size() - 4, 0x7f000001);
  EXPECT_EQ(v4_final_activation_digest_from_bytes(challenge, late_bad).error().message(),
            "ProductionV4 final activation contains a noncanonical field value");
}

// The message b3sum hashes for the miner's digest: challenge || u64 word count || the words.
Bytes final_activation_message(const Hash32& challenge, const Bytes& words) {
  // The message starts with the 32 challenge bytes; the word count follows as a little-endian u64.
  // For 12 bytes of words the count is 3.
  Bytes message(challenge.begin(), challenge.end());
  put_le<std::uint64_t>(message, words.size() / 4);
  put_bytes(message, words);
  return message;
}

// Checks the digest against the b3sum tool's derive-key mode at word counts around BLAKE3 chunk
// boundaries, where a streaming hasher is easiest to get wrong.
TEST(TemplateToolSteps, FinalActivationDigestAgreesWithB3sumAroundChunkBoundaries) {
  const Hash32 challenge = node::testing::filled(0x5a);
  std::vector<Bytes> messages;
  std::vector<Hash32> ours;
  for (std::uint32_t words : test_support::word_counts_around_chunk_boundaries()) {
    // The seed changes with the word count, so each message has its own contents.
    const Bytes bytes = test_support::random_canonical_words(words, 7 * words + 1);
    messages.push_back(final_activation_message(challenge, bytes));
    auto digest = v4_final_activation_digest_from_bytes(challenge, bytes);
    ASSERT_TRUE(digest.ok()) << words << " words";
    ours.push_back(*digest);
  }
  // All messages are hashed in one run, and the digests come back in the same order; they are
  // compared as hex text.
  const auto run = test_support::b3sum_derive_key(consensus::kV4FinalActivationContext, messages);
  // Our digests are computed and checked for success before the skip, so a missing b3sum still
  // leaves that part of the test run.
  if (!run.installed) GTEST_SKIP() << "b3sum is not installed";
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.digests.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(run.digests[i], to_hex(ours[i])) << messages[i].size();
}

// Refused exactly when the length is not whole words (checked first) or some word is p or more,
// wherever it lies; the largest canonical word passes everywhere.
TEST(TemplateToolSteps, FinalActivationDigestRefusesTornVectorsThenNoncanonicalWords) {
  const Hash32 challenge = node::testing::filled(0x21);
  constexpr std::string_view kIncomplete = "ProductionV4 final activation is not a complete field vector";
  constexpr std::string_view kNoncanonical = "ProductionV4 final activation contains a noncanonical field value";
  const std::size_t words = 4099;  // past a 16-chunk batch, with an odd tail
  const Bytes good = test_support::random_canonical_words(words, 11);
  // The positions are the first and second words, two in the middle and the last word.
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{246}, std::size_t{2048}, words - 1})
    for (std::uint32_t value : {0x7f000000u, 0x7f000001u, 0x7fffffffu, 0x80000000u, 0xff000001u, 0xffffffffu}) {
      Bytes bytes = good;
      store_le<std::uint32_t>(bytes.data() + 4 * at, value);
      auto digest = v4_final_activation_digest_from_bytes(challenge, bytes);
      if (value < 0x7f000001u) {
        ASSERT_TRUE(digest.ok()) << "word " << at;
        // An accepted vector must give the plain BLAKE3 derive-key hash of the message built
        // above, which checks the digest apart from its own code.
        EXPECT_EQ(*digest, blake3_derive_key(consensus::kV4FinalActivationContext,
                                             final_activation_message(challenge, bytes)));
      } else {
        ASSERT_FALSE(digest.ok()) << "word " << at << " = " << value;
        EXPECT_EQ(digest.error().message(), kNoncanonical) << "word " << at << " = " << value;
      }
    }
  // Every word here is noncanonical, yet adding one to three bytes must still report the torn
  // length, which shows that the length is checked before the values.
  Bytes noncanonical(4 * words, 0xff);
  for (std::size_t extra : {1, 2, 3}) {
    Bytes torn = noncanonical;
    torn.resize(torn.size() + extra, 0xff);
    EXPECT_EQ(v4_final_activation_digest_from_bytes(challenge, torn).error().message(), kIncomplete) << extra;
    // Cutting one to three bytes off a good vector must report the same torn length.
    torn = good;
    torn.resize(torn.size() - extra);
    EXPECT_EQ(v4_final_activation_digest_from_bytes(challenge, torn).error().message(), kIncomplete) << extra;
  }
}

// Paths are compared component by component without touching the disk: "." parts, doubled slashes
// and a trailing slash are ignored, ".." is not resolved, and a relative path never matches an
// absolute one.
TEST(TemplateToolSteps, SamePathComparesComponents) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/tmp/a.json", "/tmp/./a.json", true}, {"/tmp/a.json", "/tmp//a.json", true},
      {"/tmp/a.json", "/tmp/a.json/", true},  {"/d/../e", "/e", false},
      {"/d/../e", "/d/e", false},             {"/a/b/..", "/a/b", false},
      {"/tmp/a.json", "/tmp/b.json", false},  {"/tmp/a.json", "tmp/a.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " " << c.b;
}

// The peer limits the tools use must pass the node's own validation. A loopback address is
// accepted with the flag false; a public address is accepted only with the flag true, and its
// refusal names the address.
TEST(TemplateToolSteps, AddressPolicyAndPeerLimits) {
  const node::PeerLimits limits = template_tool_peer_limits();
  EXPECT_EQ(limits.connect_timeout, std::chrono::seconds(5));
  EXPECT_EQ(limits.idle_timeout, std::chrono::seconds(10));
  EXPECT_EQ(limits.total_lifetime, std::chrono::seconds(300));
  EXPECT_EQ(limits.max_bytes, 33'554'432u);
  EXPECT_TRUE(node::validate_peer_limits(limits).ok());
  const auto local = *parse_socket_address("127.0.0.1:9");
  const auto public_peer = *parse_socket_address("8.8.8.8:30444");
  EXPECT_EQ(qualified_template_address_policy(local, false).value(), false);
  EXPECT_EQ(qualified_template_address_policy(public_peer, true).value(), true);
  auto refused = qualified_template_address_policy(public_peer, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("8.8.8.8"), std::string::npos) << refused.error().message();
}

// The count must be from 1 through 64, and the last nonce, start plus count minus one, must fit in
// 64 bits; each refusal must leave no output file.
TEST(PrepareV4SearchBatch, CountsNonceSpaceAndCoefficients) {
  Files f;
  const std::string out = f.path("coefficients.bin");
  const auto prepare = [&](std::string start, std::string count) {
    return run_in_world({"prepare-v4-search-batch", "--template", f.template_path, "--start-nonce", start, "--count",
                         count, "--fixed-record", f.record_path, "--coefficients-output", out});
  };
  // UINT64_MAX with count 2 would need nonce UINT64_MAX + 1, so that batch overflows; with count 1
  // it is the last batch allowed.
  const std::string max = std::to_string(UINT64_MAX);
  const struct {
    std::string start, count, error;
  } refusals[] = {
      {"0", "0", "ProductionV4 search batch count must be from 1 through 64"},
      {"0", "65", "ProductionV4 search batch count must be from 1 through 64"},
      {max, "2", "ProductionV4 search batch exceeds the nonce space"},
  };
  for (const auto& r : refusals) {
    const Ran ran = prepare(r.start, r.count);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, error_line(r.error));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // The last nonce alone.
  Ran ran = prepare(max, "1");
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, fmt::format("Prepared ProductionV4 search batch start_nonce={} count=1: {}\n", max, out));
  // The file holds the replay coefficients derived from the challenge digest of the template bound
  // to that nonce.
  EXPECT_EQ(read_file(out), consensus::brightweave_v4_replay_coefficients(world_challenge_digest(f.frozen, UINT64_MAX)));
  // Three lanes in order; the template's own nonce (5) plays no part.
  std::filesystem::remove(out);
  // Start 9 with count 3 gives nonces 9, 10 and 11, and their coefficients are concatenated in
  // that order.
  ran = prepare("9", "3");
  ASSERT_EQ(ran.status, 0) << ran.err;
  Bytes expected;
  for (std::uint64_t nonce : {9, 10, 11}) {
    put_bytes(expected, consensus::brightweave_v4_replay_coefficients(world_challenge_digest(f.frozen, nonce)));
  }
  EXPECT_EQ(read_file(out), expected);
  // Each lane adds 7700 bytes, so three lanes give 23,100.
  EXPECT_EQ(expected.size(), 3u * 7700u);
}

// Activations for lanes start..start+count-1 such that exactly the lanes in `meeting` meet the
// target, the later meeting lane with the smaller work digest.
std::vector<Bytes> lanes_meeting(const FrozenProductionV4Template& t, std::uint64_t start, std::uint32_t count,
                                 const std::vector<std::uint32_t>& meeting, std::vector<Hash32>& works) {
  // For each lane, tries first words 1, 2, 3 and so on until the lane's work meets or misses the
  // target as wanted. The works vector holds one entry per lane, in lane order, so works[i] is
  // lane i's work.
  std::vector<Bytes> lanes;
  works.clear();
  for (std::uint32_t lane = 0; lane < count; ++lane) {
    const bool meet = std::find(meeting.begin(), meeting.end(), lane) != meeting.end();
    for (std::uint32_t first = 1;; ++first) {
      Bytes bytes = activation(first);
      const Hash32 work = work_of(t, start + lane, bytes);
      if (consensus::meets_target(work, t.challenge.target) != meet) continue;
      // The last meeting lane, when more than one lane meets, is also retried until its work is
      // below that of the first meeting lane. This relies on `meeting` being in ascending order,
      // so the first lane's work is already stored.
      if (meet && !works.empty() && lane == meeting.back() && meeting.size() > 1 && !(work < works[meeting.front()])) {
        continue;
      }
      lanes.push_back(std::move(bytes));
      works.push_back(work);
      break;
    }
  }
  return lanes;
}

// The batch file is the lanes' activations back to back, lane 0 first.
Bytes concat(const std::vector<Bytes>& lanes) {
  Bytes all;
  for (const Bytes& lane : lanes) put_bytes(all, lane);
  return all;
}

// Lanes 3 and 5 both meet, and lane 5 has the smaller work, yet lane 3 (nonce 103) is reported and
// written out: the first meeting lane wins, not the smallest work.
TEST(InspectV4SearchBatch, FirstMeetingLaneWins) {
  Files f;
  std::vector<Hash32> works;
  const std::vector<Bytes> lanes = lanes_meeting(f.frozen, 100, 6, {3, 5}, works);
  // Confirms that lanes_meeting built the ordering this test depends on.
  ASSERT_LT(works[5], works[3]);
  write_file(f.path("batch.bin"), concat(lanes));
  const std::string winner = f.path("winner.bin");
  const Ran ran = run_in_world({"inspect-v4-search-batch", "--template", f.template_path, "--start-nonce", "100",
                                "--count", "6", "--final-activations", f.path("batch.bin"), "--fixed-record",
                                f.record_path, "--winner-final-output", winner});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, fmt::format("VASK_V4_SEARCH_BATCH qualified=true start_nonce=100 count=6 nonce=103 lane=3 "
                                 "work={} target={}\n",
                                 to_hex(works[3]), to_hex(f.frozen.challenge.target)));
  EXPECT_EQ(read_file(winner), lanes[3]);
}

// A batch where no lane meets the target is still a success: the tool reports qualified=false with
// the target and writes no winner file.
TEST(InspectV4SearchBatch, NoWinnerAndWrongLengths) {
  Files f;
  std::vector<Hash32> works;
  const Bytes all = concat(lanes_meeting(f.frozen, 0, 2, {}, works));
  const std::string winner = f.path("winner.bin");
  const auto inspect = [&](const Bytes& batch) {
    write_file(f.path("batch.bin"), batch);
    return run_in_world({"inspect-v4-search-batch", "--template", f.template_path, "--start-nonce", "0", "--count",
                         "2", "--final-activations", f.path("batch.bin"), "--fixed-record", f.record_path,
                         "--winner-final-output", winner});
  };
  Ran ran = inspect(all);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, fmt::format("VASK_V4_SEARCH_BATCH qualified=false start_nonce=0 count=2 target={}\n",
                                 to_hex(f.frozen.challenge.target)));
  EXPECT_FALSE(std::filesystem::exists(winner));

  // One byte short of the batch length is refused with the tool's own length message.
  ran = inspect(Bytes(all.begin(), all.end() - 1));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, error_line("ProductionV4 search-batch final activations have the wrong byte length"));
  // One byte too many is refused by the bounded read instead. Its error text is reproduced by
  // reading the same file with a limit of the exact batch size.
  Bytes long_batch = all;
  long_batch.push_back(0);
  ran = inspect(long_batch);
  EXPECT_EQ(ran.status, 1);
  auto limit = read_bounded_file(f.path("batch.bin"), all.size(), "ProductionV4 search-batch final activations");
  ASSERT_FALSE(limit.ok());
  EXPECT_EQ(ran.err, format_report(limit.error()) + "\n");
  EXPECT_FALSE(std::filesystem::exists(winner));
  // A count outside 1..64 is refused before any file is looked at.
  ran = run_in_world({"inspect-v4-search-batch", "--template", "relative", "--start-nonce", "0", "--count", "65",
                      "--final-activations", "x", "--fixed-record", "y", "--winner-final-output", "z"});
  EXPECT_EQ(ran.err, error_line("ProductionV4 search batch count must be from 1 through 64"));
}

TEST(InspectV4Work, QualifiedFieldValuesAndNetwork) {
  Files f;
  const auto inspect = [&](const Files& files, const Bytes& bytes) {
    write_file(files.path("final.bin"), bytes);
    return run_in_world({"inspect-v4-work", "--template", files.template_path, "--final-activation",
                         files.path("final.bin"), "--fixed-record", files.record_path});
  };
  std::vector<Hash32> works;
  // Lane 0 of nonce 5 (the template's nonce) meets, with its first word at the largest canonical value.
  Bytes meets = lanes_meeting(f.frozen, 5, 1, {0}, works)[0];
  Ran ran = inspect(f, meets);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, fmt::format("VASK_V4_WORK qualified=true nonce=5 work={} target={}\n", to_hex(works[0]),
                                 to_hex(f.frozen.challenge.target)));
  Bytes misses = lanes_meeting(f.frozen, 5, 1, {}, works)[0];
  ran = inspect(f, misses);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, fmt::format("VASK_V4_WORK qualified=false nonce=5 work={} target={}\n", to_hex(works[0]),
                                 to_hex(f.frozen.challenge.target)));

  // The field bound: 2,130,706,432 is the largest value, 2,130,706,433 the modulus.
  Bytes largest = activation(0);
  // Word 1000 holds 2,130,706,432. Whether the work qualifies depends on its digest, so the
  // expected line computes it instead of fixing it.
  store_le<std::uint32_t>(largest.data() + 4 * 1000, 2'130'706'432u);
  ran = inspect(f, largest);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, fmt::format("VASK_V4_WORK qualified={} nonce=5 work={} target={}\n",
                                 consensus::meets_target(work_of(f.frozen, 5, largest), f.frozen.challenge.target),
                                 to_hex(work_of(f.frozen, 5, largest)), to_hex(f.frozen.challenge.target)));
  // The same word set to the modulus must now be refused as noncanonical.
  store_le<std::uint32_t>(largest.data() + 4 * 1000, 2'130'706'433u);
  ran = inspect(f, largest);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, error_line("ProductionV4 final activation contains a noncanonical field value"));
  // This length is not a multiple of four either, yet the byte-length error is the one reported.
  ran = inspect(f, Bytes(2'097'151, 0));
  EXPECT_EQ(ran.err, error_line("ProductionV4 final activation has the wrong byte length"));

  // Another network's template fails before the activation (of a wrong length here) is read.
  Files foreign;
  foreign.frozen.challenge.network_id = node::testing::filled(0x01);
  write_file(foreign.template_path, canonical_json(foreign.frozen, kTemplateLabel).value());
  ran = inspect(foreign, Bytes(3, 0));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, error_line("ProductionV4 template belongs to another network"));
}

// Binding to the template's own nonce gives back a file identical to the source. The coefficients
// are those of nonce 5, and the height reported is one past the world's tip.
TEST(BindV4Nonce, SameNonceGivesTheSameFilesAndOutputsMustDiffer) {
  Files f;
  const std::string out = f.path("bound.json");
  const std::string coefficients = f.path("bound.coefficients");
  const auto bind = [&](std::string nonce, const std::string& coefficients_output) {
    return run_in_world({"bind-v4-nonce", "--template", f.template_path, "--nonce", nonce, "--fixed-record",
                         f.record_path, "--coefficients-output", coefficients_output, "--output", out});
  };
  Ran ran = bind("5", coefficients);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, fmt::format("Bound ProductionV4 height {} nonce 5: {} (coefficients: {})\n", kTipHeight + 1, out,
                                 coefficients));
  EXPECT_EQ(read_file(out), read_file(f.template_path));
  EXPECT_EQ(read_file(coefficients), consensus::brightweave_v4_replay_coefficients(world_challenge_digest(f.frozen, 5)));

  // Rebinding the rebound file to another nonce changes only the nonce.
  const std::string again = f.path("again.json");
  // The bound file is itself a valid source. Binding it to 77 must equal the canonical JSON of the
  // original template with only the nonce changed.
  ran = run_in_world({"bind-v4-nonce", "--template", out, "--nonce", "77", "--fixed-record", f.record_path,
                      "--coefficients-output", f.path("again.coefficients"), "--output", again});
  ASSERT_EQ(ran.status, 0) << ran.err;
  FrozenProductionV4Template expected = f.frozen;
  expected.nonce = 77;
  const std::string expected_text = canonical_json(expected, kTemplateLabel).value();
  EXPECT_EQ(read_file(again), Bytes(expected_text.begin(), expected_text.end()));

  // Two outputs naming one file (an extra "." component) fail before anything is read.
  std::filesystem::remove(out);
  std::filesystem::remove(coefficients);
  // The coefficient path differs from the template output only by a "." component, so same_path
  // treats the two as one file.
  ran = bind("6", (f.dir.path() / "." / "bound.json").string());
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, error_line("ProductionV4 template and replay coefficient outputs must be different paths"));
  EXPECT_FALSE(std::filesystem::exists(out));
}

// A dangling link at either output stops the tool before it writes anything: the coefficient
// file is not left behind by a template that could not be published.
TEST(BindV4Nonce, DanglingLinkAtAnOutputWritesNothing) {
  for (const bool at_template : {false, true}) {
    SCOPED_TRACE(at_template ? "at the template output" : "at the coefficient output");
    Files f;
    const std::string out = f.path("bound.json");
    const std::string coefficients = f.path("bound.coefficients");
    const std::string link = at_template ? out : coefficients;
    const std::string other = at_template ? coefficients : out;
    // The link points at a file that does not exist. The tool must report the link as an existing
    // output rather than follow it and create its target.
    std::filesystem::create_symlink(f.path("nowhere"), link);
    const Ran ran = run_in_world({"bind-v4-nonce", "--template", f.template_path, "--nonce", "6", "--fixed-record",
                                  f.record_path, "--coefficients-output", coefficients, "--output", out});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, error_line(fmt::format("{} output already exists: {}",
                                              at_template ? "ProductionV4 rebound template"
                                                          : "ProductionV4 replay coefficients",
                                              link)));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // symlink_status counts a dangling link as existing, so this also proves no link or file was
    // made at the other output.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(other)));
    EXPECT_FALSE(std::filesystem::exists(f.path("nowhere")));
  }
}

// Inputs must be existing absolute files: a relative template path and a directory given as the
// record are refused.
TEST(TemplateToolInputs, ExistingInputsCanonicalTemplatesAndTheCompiledRecord) {
  Files f;
  const std::string out = f.path("bound.json");
  const auto bind = [&](const std::string& template_path, const std::string& record_path) {
    return run_in_world({"bind-v4-nonce", "--template", template_path, "--nonce", "1", "--fixed-record", record_path,
                         "--coefficients-output", f.path("c.bin"), "--output", out});
  };
  EXPECT_EQ(bind("template.json", f.record_path).err,
            error_line("ProductionV4 source template must be an existing absolute file: template.json"));
  EXPECT_EQ(bind(f.template_path, f.dir.path().string()).err,
            error_line(fmt::format("ProductionV4 fixed artifact record must be an existing absolute file: {}",
                                   f.dir.path().string())));

  // The same content written compactly.
  write_file(f.path("compact.json"), json::to_compact(f.frozen) + "\n");
  // Same content as the canonical template but written compactly; only the canonical text is
  // accepted.
  EXPECT_EQ(bind(f.path("compact.json"), f.record_path).err,
            error_line("ProductionV4 source template is not canonical JSON"));

  // A record that validates but describes other artifacts.
  consensus::BrightweaveV4FixedArtifactRecordV1 other = world().fixed_record;
  other.banks[1].tree_blake3.fill(0x66);
  // The record digest is recomputed after the edit, so the record validates but still differs from
  // the compiled one.
  other.record_digest = other.canonical_digest();
  ASSERT_TRUE(other.validate(world_pins()).ok());
  write_file(f.path("other.json"), consensus::testing::record_json(other));
  EXPECT_EQ(bind(f.template_path, f.path("other.json")).err,
            error_line("ProductionV4 fixed artifact record is not the compiled testnet record"));

  // An edited record that keeps the pinned record digest fails its own validation.
  consensus::BrightweaveV4FixedArtifactRecordV1 edited = world().fixed_record;
  // The manifest digest changes while the record digest is left as it was, so the record's own
  // validation fails, and the tool reports that same message.
  edited.manifest_digest = node::testing::filled(0x42);
  write_file(f.path("edited.json"), consensus::testing::record_json(edited));
  const std::string validation = edited.validate(world_pins()).error().message();
  EXPECT_EQ(bind(f.template_path, f.path("edited.json")).err, error_line(validation));
  // Neither output may exist after any of the refusals above.
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(f.path("c.bin")));
}

}  // namespace
}  // namespace vask::miner
