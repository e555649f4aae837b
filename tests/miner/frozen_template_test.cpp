// The frozen template reader (strict, positioned errors), its canonical pretty writer and the
// file check of the template tools.
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/error.h"
#include "common/json.h"
#include "consensus/test_pins.h"
#include "miner/frozen_template.h"
#include "miner/publication.h"
#include "miner/template_tools.h"
#include "support/temp_dir.h"

namespace vask::miner {
namespace {

using test_support::TempDir;

using consensus::testing::seq32;

// The record of tests/miner/data/golden_template.json.
FrozenProductionV4Template golden_record() {
  FrozenProductionV4Template t;
  t.format_version = 1;
  // The aggregate leaves the challenge's last member empty; the next line fills its target with
  // 0xff bytes, so this record matches the golden file byte for byte.
  t.challenge = {seq32(0xa0), seq32(0x10), seq32(0x40), 42, 1791050400, {}};
  t.challenge.target.fill(0xff);
  t.coinbase.height = 42;
  t.coinbase.outputs.push_back({5000000000, consensus::OutputLock::key(seq32(0x70)), 142});
  // UINT64_MAX is 18446744073709551615, the nonce the hand-built documents below spell; one more,
  // 18446744073709551616, is the "nonce above u64" case.
  t.nonce = UINT64_MAX;
  return t;
}

std::string golden_text() {
  // VASK_MINER_TEST_DATA is a compile definition. Binary mode keeps every byte as written, which
  // the canonical-bytes comparisons need. A missing file gives an empty string, which
  // GoldenFileIsTheCanonicalForm asserts against.
  std::ifstream in(VASK_MINER_TEST_DATA "/golden_template.json", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string read_error(std::string_view text) {
  // Folding acceptance and refusal into one string lets each table row hold a single expected
  // text.
  auto r = FrozenProductionV4Template::from_json(text);
  return r.ok() ? "accepted" : r.error().message();
}

TEST(FrozenTemplateReader, EdgeTable) {
  const FrozenProductionV4Template t = golden_record();
  // Compact output keeps the challenge and the coinbase on one line each, so line numbers in the
  // expected errors count only the lines that doc adds.
  const std::string c = json::to_compact(t.challenge);
  const std::string k = json::to_compact(t.coinbase);
  // The challenge and the coinbase stand on lines of their own, so positions after them are short.
  const auto doc = [&](std::string_view head, std::string_view tail) {
    return fmt::format("{{{}\"challenge\": {},\n\"coinbase\": {},\n{}", head, c, k, tail);
  };
  // The tail shared by the format_version rows: it closes the object with the largest nonce, so
  // only the head varies.
  const std::string all_but_head = "\"transactions\": [],\n\"nonce\": 18446744073709551615}";
  // The positional form without its closing bracket: format_version 1, challenge, coinbase and an
  // empty transactions array. Appending "]" gives four elements, and ",\n7]" gives a fifth, nonce
  // 7.
  const std::string array = fmt::format("[1,\n{},\n{},\n[]", c, k);
  struct Case {
    const char* name;
    std::string input;
    std::string expected;  // "accepted" or the error
  };
  const std::string kUnknown = "unknown field `extra`, expected one of `format_version`, `challenge`, `coinbase`, "
                               "`transactions`, `nonce`";
  const Case cases[] = {
      {"reverse key order",
       fmt::format("{{\"nonce\": 18446744073709551615, \"transactions\": [],\n\"coinbase\": {},\n\"challenge\": {},\n"
                   "\"format_version\": 1}}",
                   k, c),
       "accepted"},
      {"sixth key", doc("\"format_version\": 1,\n", "\"transactions\": [],\n\"extra\": null,\n\"nonce\": 1}"),
       kUnknown + " at line 5 column 7"},
      {"sixth key with a broken value", doc("\"format_version\": 1,\n", "\"extra\": [}"),
       kUnknown + " at line 4 column 7"},
      {"nonce twice with equal values", doc("\"format_version\": 1,\n", "\"nonce\": 3,\n\"nonce\": 3}"),
       "duplicate field `nonce` at line 5 column 7"},
      {"no transactions", doc("\"format_version\": 1,\n", "\"nonce\": 3\n}"),
       "missing field `transactions` at line 5 column 1"},
      {"no coinbase and no nonce",
       fmt::format("{{\"format_version\": 1, \"challenge\": {},\n\"transactions\": []}}", c),
       "missing field `coinbase` at line 2 column 19"},
      {"array of four", array + "]", "invalid length 4, expected struct FrozenProductionV4Template with 5 elements "
                                     "at line 4 column 3"},
      {"empty array", "[]", "invalid length 0, expected struct FrozenProductionV4Template with 5 elements at line 1 "
                            "column 2"},
      {"array of five", array + ",\n7]", "accepted"},
      {"array of six", array + ",\n7,\n8]", "trailing characters at line 6 column 1"},
      {"format_version 70000", doc("\"format_version\": 70000,\n", all_but_head),
       "invalid value: integer `70000`, expected u16 at line 1 column 24"},
      {"format_version -1", doc("\"format_version\": -1,\n", all_but_head),
       "invalid value: integer `-1`, expected u16 at line 1 column 21"},
      {"format_version 1.0", doc("\"format_version\": 1.0,\n", all_but_head),
       "invalid type: floating point `1.0`, expected u16 at line 1 column 22"},
      {"format_version 2", doc("\"format_version\": 2,\n", all_but_head), "accepted"},
      {"nonce above u64", doc("\"format_version\": 1,\n", "\"transactions\": [],\n\"nonce\": 18446744073709551616}"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 5 column 29"},
      {"trailing white space", doc("\"format_version\": 1,\n", all_but_head + " \t\r\n\n"), "accepted"},
      {"second value", doc("\"format_version\": 1,\n", all_but_head + "\n{}"), "trailing characters at line 6 column 1"},
      {"a number", "7", "invalid type: integer `7`, expected struct FrozenProductionV4Template at line 1 column 1"},
      {"null", "null", "invalid type: null, expected struct FrozenProductionV4Template at line 1 column 4"},
  };
  for (const Case& x : cases) {
    // On a mismatch, the case name and the full input are printed to locate the failing row.
    EXPECT_EQ(read_error(x.input), x.expected) << x.name << "\n" << x.input;
  }
  // The accepted shapes give the record they spell.
  FrozenProductionV4Template reversed = FrozenProductionV4Template::from_json(cases[0].input).value();
  EXPECT_EQ(reversed, t);
  FrozenProductionV4Template positional = FrozenProductionV4Template::from_json(cases[8].input).value();
  EXPECT_EQ(positional.nonce, 7u);
  EXPECT_EQ(positional.challenge, t.challenge);
  // The reader accepts format_version 2; only the conversion test below refuses it.
  EXPECT_EQ(FrozenProductionV4Template::from_json(cases[13].input).value().format_version, 2);
}

TEST(FrozenTemplateWriter, GoldenFileIsTheCanonicalForm) {
  const std::string golden = golden_text();
  ASSERT_FALSE(golden.empty());
  // The writer's output must equal the file exactly, and reading the file must give the record
  // back, so the file is both the writer's reference and the reader's input.
  EXPECT_EQ(canonical_json(golden_record(), kTemplateLabel).value(), golden);
  EXPECT_EQ(FrozenProductionV4Template::from_json(golden).value(), golden_record());
}

TEST(FrozenTemplateWriter, FormatVersionIsCheckedWhenTurnedIntoAMiningTemplate) {
  FrozenProductionV4Template t = golden_record();
  // The conversion hands back the nonce separately from the mining template.
  auto [mining, nonce] = t.into_mining_template().value();
  EXPECT_EQ(mining.challenge, t.challenge);
  EXPECT_EQ(mining.coinbase, t.coinbase);
  EXPECT_EQ(nonce, UINT64_MAX);
  // The version is checked only at conversion, not while reading.
  t.format_version = 2;
  EXPECT_EQ(t.into_mining_template().error().message(), "unsupported ProductionV4 template format version 2");
}

// Each line's indentation doubled: the same content indented by four spaces.
std::string reindented(const std::string& text) {
  std::string out;
  bool at_line_start = true;
  for (char ch : text) {
    if (at_line_start && ch == ' ') out += ' ';
    // A space keeps the line-start state and a newline restores it, so only leading spaces are
    // doubled. For example, "  a b\n" becomes "    a b\n" because the space after "a" is copied
    // once.
    at_line_start = (ch == '\n') || (at_line_start && ch == ' ');
    out += ch;
  }
  return out;
}

TEST(FrozenTemplateFile, OnlyTheCanonicalBytesAreAccepted) {
  TempDir dir("frozen-file");
  const std::string golden = golden_text();
  json::Value value = json::parse(golden).value();
  json::Value reordered = json::Value::object();
  // Setting nonce first and then copying the other members in their order gives a document whose
  // content equals the golden record but whose member order does not.
  reordered.set("nonce", *value.find("nonce"));
  for (const auto& m : value.members()) {
    if (m.key != "nonce") reordered.set(m.key, m.value);
  }
  json::Value extra = value;
  // The copy gains a sixth member, which the reader's strict field list refuses.
  extra.set("extra", json::Value::u64(1));

  int n = 0;
  const auto load = [&](const std::string& text) {
    // Each call writes a new file, t0.json, t1.json and so on, so every report names its own path;
    // the path is returned for the expected message.
    const std::string path = (dir / fmt::format("t{}.json", n++)).string();
    std::ofstream(path, std::ios::binary) << text;
    auto r = load_frozen_template(path, kSourceTemplateLabel);
    return std::pair{path, r.ok() ? std::string("accepted") : format_report(r.error())};
  };
  EXPECT_EQ(load(golden).second, "accepted");
  const std::string refused = "Error: ProductionV4 source template is not canonical JSON";
  const std::string compact = json::write_compact(value) + "\n";
  // Each text holds the same record and parses, yet differs from the canonical bytes (doubled
  // indentation, compact form, one byte short, one newline extra, reordered members), so each is
  // refused as not canonical.
  for (const std::string& text : {reindented(golden), compact, golden.substr(0, golden.size() - 1), golden + "\n",
                                  json::write_pretty(reordered)}) {
    EXPECT_EQ(load(text).second, refused) << text.substr(0, 80);
  }
  // The extra member is the last line but one of the pretty text (190 of 191 lines).
  const auto [path, report] = load(json::write_pretty(extra));
  // This report is a parse error, not the canonical refusal, so the file is parsed before its
  // bytes are compared with the canonical form.
  EXPECT_EQ(report, fmt::format("Error: failed to parse {}\n\nCaused by:\n    unknown field `extra`, expected one of "
                                "`format_version`, `challenge`, `coinbase`, `transactions`, `nonce` at line 190 "
                                "column 9",
                                path));
}

TEST(FrozenTemplateFile, ReadThroughItsBound) {
  TempDir dir("frozen-bound");
  const std::string path = (dir / "big.json").string();
  // The file is one byte past kFrozenTemplateFileLimit.
  std::ofstream(path, std::ios::binary) << std::string(kFrozenTemplateFileLimit + 1, ' ');
  auto r = load_frozen_template(path, kTemplateLabel);
  ASSERT_FALSE(r.ok());
  auto direct = read_bounded_file(path, kFrozenTemplateFileLimit, kTemplateLabel);
  ASSERT_FALSE(direct.ok());
  // Identical reports show that the loader refuses through read_bounded_file with the same limit
  // and label.
  EXPECT_EQ(format_report(r.error()), format_report(direct.error()));
}

}  // namespace
}  // namespace vask::miner
