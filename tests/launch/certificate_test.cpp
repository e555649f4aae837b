/*
 * Tests the beacon certificate's JSON form: parse_certificate reads it and certificate_to_json
 * writes it. It also tests the LaunchError texts the launcher reports. Parsing checks only size
 * and shape: two members, round as an unsigned 64-bit integer and signature as any string. Round
 * and signature rules belong to LaunchError kinds that parsing does not produce here. Shape
 * failures carry the JSON reader's error as their source; the size failure and the other kinds
 * carry none.
 */
#include <gtest/gtest.h>

#include <limits>

#include "launch/certificate.h"

namespace vask::launch {
namespace {

constexpr std::string_view kSignature =
    "99cd216db9c1d631b478fe13fa61e3fd3ded05a0515ea021c17b29acf0d572a8d6f6bdc9614314930176d589242a4771";

// Parses the text's bytes as they are, with no trimming.
Result<BeaconCertificate, LaunchError> parse(std::string_view text) { return parse_certificate(as_bytes(text)); }

// Builds the compact form with round first. The round is inserted as raw JSON text, so a case can
// give it a string, sign, fraction or overflow.
std::string document(std::string_view round = "32747812", std::string_view signature = kSignature) {
  return "{\"round\":" + std::string(round) + ",\"signature\":\"" + std::string(signature) + "\"}";
}

// The writer's output is the compact form, with no white space or line feed. The parser also takes
// that text with one trailing line feed, the file form.
TEST(Certificate, CompactFormRoundTrips) {
  const BeaconCertificate c{32747812, std::string(kSignature)};
  const std::string text = certificate_to_json(c);
  EXPECT_EQ(text, document());
  const auto back = parse(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, c);
  // The file form: the same text and one line feed.
  const auto file = parse(text + "\n");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file, c);
}

// Member order and white space do not matter. The signature is not checked for length or hex here;
// its JSON escape is decoded to its UTF-8 bytes.
TEST(Certificate, AcceptedDocuments) {
  const struct {
    const char* name;
    std::string text;
    BeaconCertificate expected;
  } cases[] = {
      {"members in reverse order", "{\"signature\":\"abc\",\"round\":7}", {7, "abc"}},
      {"white space around and inside", " \t{ \"round\" : 1 ,\n \"signature\" : \"\" }\r\n", {1, ""}},
      {"largest round", document("18446744073709551615", "x"), {std::numeric_limits<std::uint64_t>::max(), "x"}},
      {"any signature string", document("5", "NOT HEX \\u00e9"), {5, "NOT HEX \xc3\xa9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << r.error().name_form();
    EXPECT_EQ(*r, c.expected);
  }
}

// Oversized input never reaches the JSON reader, so the error has no source.
TEST(Certificate, SizeBound) {
  // A valid document padded with white space to exactly the bound parses; one byte more is
  // refused before parsing, even though it is still valid JSON.
  std::string text = document();
  text.resize(kMaxCertificateBytes, ' ');
  const auto at_bound = parse(text);
  ASSERT_TRUE(at_bound.ok()) << at_bound.error().name_form();
  EXPECT_EQ(at_bound->round, 32747812u);
  text.push_back(' ');
  const auto over = parse(text);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind(), LaunchErrorKind::DocumentTooLarge);
  EXPECT_EQ(over.error().source(), nullptr);
}

// Every shape failure shares one kind and one message. The reader's own text is reachable only
// through json_cause, which is also the error's source.
TEST(Certificate, RefusedDocuments) {
  const struct {
    const char* name;
    std::string text;
    std::string cause_prefix;  // the JSON reader's error text
  } cases[] = {
      {"extra member", "{\"round\":1,\"signature\":\"a\",\"randomness\":\"b\"}",
       "unknown field `randomness`, expected `round` or `signature`"},
      {"missing signature", "{\"round\":32747812}", "missing field `signature`"},
      {"missing round", "{\"signature\":\"a\"}", "missing field `round`"},
      {"repeated member", "{\"round\":1,\"round\":1,\"signature\":\"a\"}", "duplicate field `round`"},
      {"round as a string", document("\"32747812\""), "invalid type: string \"32747812\", expected u64"},
      {"negative round", document("-1"), "invalid value: integer `-1`, expected u64"},
      {"fractional round", document("1.5"), "invalid type: floating point `1.5`, expected u64"},
      {"round above u64", document("18446744073709551616"), "invalid type: floating point"},
      {"signature as a number", "{\"round\":1,\"signature\":5}", "invalid type: integer `5`, expected a string"},
      {"text after the object", document() + "x", "trailing characters"},
      {"a second object", document() + document(), "trailing characters"},
      {"a string document", "\"round\"", "invalid type: string \"round\", expected struct BeaconCertificate"},
      {"the positional form", "[32747812,\"a\"]", "invalid type: sequence, expected struct BeaconCertificate"},
      {"empty input", "", "EOF while parsing a value"},
      {"truncated", document().substr(0, 20), "EOF while parsing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse(c.text);
    ASSERT_FALSE(r.ok());
    const LaunchError& e = r.error();
    EXPECT_EQ(e.kind(), LaunchErrorKind::InvalidDocument);
    EXPECT_EQ(e.message(), "launch beacon document is invalid");
    ASSERT_NE(e.json_cause(), nullptr);
    EXPECT_EQ(e.source(), e.json_cause());
    EXPECT_EQ(e.json_cause()->text().substr(0, c.cause_prefix.size()), c.cause_prefix) << e.json_cause()->text();
  }
}

// For these kinds the name form is just the kind's name, and none has a cause.
TEST(LaunchErrorTexts, NamesAndMessages) {
  const struct {
    LaunchErrorKind kind;
    const char* name;
    const char* message;
  } cases[] = {
      {LaunchErrorKind::DocumentTooLarge, "DocumentTooLarge", "launch beacon document exceeds its 4096-byte bound"},
      {LaunchErrorKind::MissingPlanDigest, "MissingPlanDigest", "mainnet launch plan digest cannot be zero"},
      {LaunchErrorKind::BeforeLaunch, "BeforeLaunch", "mainnet mining opens at 2026-10-03T17:00:00Z (noon US Central)"},
      {LaunchErrorKind::WrongRound, "WrongRound", "launch beacon must use the single pinned round"},
      {LaunchErrorKind::SignatureEncoding, "SignatureEncoding",
       "launch beacon signature must be 96 lowercase hexadecimal characters"},
      {LaunchErrorKind::InvalidBeaconIdentity, "InvalidBeaconIdentity", "compiled launch beacon identity is invalid"},
      {LaunchErrorKind::InvalidSignature, "InvalidSignature",
       "launch beacon signature does not verify under the pinned quicknet key"},
      {LaunchErrorKind::InvalidRoundTime, "InvalidRoundTime", "launch time must match an exact quicknet round"},
  };
  for (const auto& c : cases) {
    const LaunchError e = LaunchError::make(c.kind);
    EXPECT_EQ(e.name(), c.name);
    EXPECT_EQ(e.name_form(), c.name);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.source(), nullptr);
  }
}

// The name form shows the cause's debug text, while format_chain appends the cause after ": ".
// Column 18 is the closing brace of the 18-character document, where the reader notices the
// missing member.
TEST(LaunchErrorTexts, InvalidDocumentShowsItsCauseOnlyInTheNameForm) {
  const auto r = parse("{\"round\":32747812}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "launch beacon document is invalid");
  EXPECT_EQ(r.error().name_form(), "InvalidDocument(Error(\"missing field `signature`\", line: 1, column: 18))");
  EXPECT_EQ(format_chain(r.error()),
            "launch beacon document is invalid: missing field `signature` at line 1 column 18");
}

}  // namespace
}  // namespace vask::launch
