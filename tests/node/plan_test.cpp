/*
 * Tests the launch plan's text form using the shared test world's plan, pins and canonical text.
 * The canonical text must parse back to an equal plan and rewrite byte for byte. The payload
 * digest must be SHA-256 over a domain string, a NUL byte and a hand-built compact payload JSON,
 * and the network id must come from a BLAKE3 derive-key of that digest. Only the payload may feed
 * the digest. 32-byte hex decoding must accept exactly 64 lowercase digits, and the reader must
 * refuse malformed documents while still reading forms that only parse_pinned rejects as not
 * canonical.
 */
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/blake3.h"
#include "common/hex.h"
#include "common/sha256.h"
#include "node/duziz_candidate.h"
#include "test_world.h"

namespace vask::node {
namespace {

using testing::rederive;
using testing::test_world;

// Edits the first occurrence only. If `from` is absent, it records a non-fatal failure naming it
// and returns the text unchanged, so a case built on a stale fragment fails visibly instead of
// testing nothing.
std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(LaunchPlanText, CanonicalTextRoundTripsByteForByte) {
  const auto& w = test_world();
  const std::string& text = w.plan_text;
  // Guards the substr below: with fewer than two bytes, size() - 2 would wrap around and substr
  // would throw.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  // Canonical text uses bare LF line ends; the reader accepts CRLF (see the accepted list in
  // EdgeCases), so this is a check of the writer.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(text.starts_with(
      "{\n  \"schema\": \"VASK_MAINNET_LAUNCH_PLAN_V2\",\n  \"payload\": {\n    \"rules\": {\n      \"profile\": "
      "\"LanternHollow Mainnet\",\n"));
  EXPECT_NE(text.find("\n        \"bank\": {\n          \"bytes\": 6442975416,\n"), std::string::npos);
  // network_id must be the last top-level member, directly before the closing brace and final
  // newline.
  EXPECT_NE(text.find("\",\n  \"network_id\": \"" + w.plan.network_id + "\"\n}\n"), std::string::npos);

  // Round trip: parse, compare with the world's plan, then rewrite with the same pins and require
  // identical bytes.
  auto again = MainnetLaunchPlan::from_json(text);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*again, w.plan);
  auto rewritten = again->canonical_json(w.pins());
  ASSERT_TRUE(rewritten.ok());
  EXPECT_EQ(*rewritten, text);
}

TEST(LaunchPlanText, PayloadDigestIsOverTheHandWrittenCompactText) {
  const auto& w = test_world();
  const auto& a = w.plan.payload.rules.artifacts;
  std::string compact = fmt::format(
      R"({{"rules":{{"profile":"LanternHollow Mainnet","artifacts":{{"bank":{{"bytes":6442975416,"blake3":"{}","sha256":"{}"}},)"
      R"("fixed_record":{{"bytes":6973,"blake3":"{}","sha256":"{}"}},"fixed_record_version":1,)"
      R"("proof_system_digest":"{}","model_manifest_digest":"{}","fixed_artifact_format_digest":"{}",)"
      R"("fixed_artifact_record_digest":"{}"}},"virtual_genesis_timestamp_unix_seconds":1791046800,)"
      R"("consensus":{{"network_protocol_version":2,"block_version":1,"transaction_version":1,"wire_version":1,)"
      R"("maximum_future_offset_seconds":86400,"target_spacing_seconds":60,"coinbase_maturity_blocks":100,)"
      R"("median_time_window":11,"max_block_transactions":1024,"max_transaction_inputs":128,)"
      R"("max_transaction_outputs":128,"max_block_aggregate_inputs":4096,"max_block_aggregate_outputs":4096,)"
      R"("max_block_signature_checks":2048,"max_coinbase_outputs":3,"consensus_signature_bytes":64,"dgw_window":180,)"
      R"("wire_header_bytes":16,"max_transaction_bytes":65536,"max_proof_bytes":13631488,"max_block_bytes":16777216}},)"
      R"("proof_of_work":{{"selection":"ProductionV4","wire_type":4,"algorithm_version":4,"proof_version":1,"banks":3,)"
      R"("layers_per_bank":128,"exact_transparent_proof_bytes":12025320,)"
      R"("pow_limit":"003fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}},)"
      R"("monetary_policy":{{"atoms_per_coin":100000000,"initial_subsidy_atoms":50000000000,"tail_height":2628001,)"
      R"("tail_subsidy_atoms":500000000,"steward_percent":25,"community_percent":5}},)"
      R"("reward_destinations":{{"steward_xonly_public_key":"f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9",)"
      R"("community_xonly_public_key":"e493dbf1c10d80f3581e4904930b1404cc6c13900ee0758474fa94abe8c4cd13"}}}},)"
      R"("initial_target":"000ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccb",)"
      R"("minimum_transaction_fee_atoms":10000000,"source_release_unix_seconds":1790960400,)"
      R"("beacon":{{"chain_hash":"c7febd263304e3b98b301994f5ce04061296216165538d29fa62d67e2e158e51",)"
      R"("public_key":"{}","scheme":"bls-unchained-g1-rfc9380","genesis_time":1692803367,"period_seconds":3,"round":32747812}}}})",
      a.bank.blake3, a.bank.sha256, a.fixed_record.blake3, a.fixed_record.sha256, a.proof_system_digest,
      a.model_manifest_digest, a.fixed_artifact_format_digest, a.fixed_artifact_record_digest,
      w.plan.payload.beacon.public_key);
  EXPECT_EQ(compact_payload_json(w.plan.payload).value(), compact);
  // Appending '\0' as a char puts the NUL separator into the string; a literal with an embedded \0
  // would end at it.
  std::string input = std::string("VASK/MAINNET/LAUNCH-PLAN/V2") + '\0' + compact;
  Hash32 expected = sha256(input);
  EXPECT_EQ(payload_digest(w.plan.payload).value(), expected);
  EXPECT_EQ(w.plan.launch_plan_digest, to_hex(expected));
  // The derive-key input is the 32 raw digest bytes, not the hex text stored in
  // launch_plan_digest.
  EXPECT_EQ(w.plan.network_id, to_hex(blake3_derive_key("VASK/MAINNET/NETWORK-ID/V2", ByteSpan(expected.data(), 32))));
}

TEST(LaunchPlanText, DigestCoversThePayloadOnly) {
  const auto& w = test_world();
  const Hash32 base = payload_digest(w.plan.payload).value();
  // Schema, stored digest and network id are changed to garbage, even non-hex, to show that
  // payload_digest never reads them.
  MainnetLaunchPlan other = w.plan;
  other.schema = "something else";
  other.launch_plan_digest = std::string(64, '0');
  other.network_id = "not even hex";
  EXPECT_EQ(payload_digest(other.payload).value(), base);

  // A one-step change in a single payload field must change both the digest and what derive gives
  // for it.
  other.payload.beacon.round += 1;
  const Hash32 changed = payload_digest(other.payload).value();
  EXPECT_NE(changed, base);
  EXPECT_NE(derive(changed), derive(base));
}

TEST(LaunchPlanText, DecodeHex32) {
  const std::string digits(64, 'a');
  EXPECT_EQ(decode_hex32(std::string(64, '0')).value(), Hash32{});
  // Checks byte order: the first two digits "0f" become byte 0, so digits map to bytes left to
  // right.
  auto one = decode_hex32("0f" + std::string(62, '0'));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ((*one)[0], 0x0f);
  // Bad inputs: one digit short or long, a 0x prefix, one uppercase digit, a non-hex letter, two
  // non-ASCII bytes that keep the length at 64, and a leading space. All must give the same
  // message.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), "0x" + digits, "A" + digits.substr(1),
                                 digits.substr(1) + "g", digits.substr(2) + "\xc3\xa9", " " + digits.substr(1)}) {
    auto r = decode_hex32(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "launch candidate field is invalid: 32-byte lowercase hexadecimal value");
  }
}

// The reader's own refusals, anywhere in the document.
TEST(LaunchPlanReader, EdgeCases) {
  const std::string& text = test_world().plan_text;
  // The check below requires error().text() to equal `message` exactly.
  struct Case {
    std::string name;
    std::string input;
    std::string message;  // prefix of the reader's message
  };
  // Each case comes from one edit of the canonical text, so its refusal can only come from that
  // edit. The wrong-kind case moves the old payload object under a new member "x" to keep the
  // braces balanced. The fraction and exponent cases both report the value as `3.0`.
  const Case cases[] = {
      {"empty", "", "EOF while parsing a value"},
      {"missing member", replace_once(text, "  \"schema\": \"VASK_MAINNET_LAUNCH_PLAN_V2\",\n", ""),
       "missing field `schema`"},
      {"duplicate member",
       replace_once(text, "\"schema\": \"VASK_MAINNET_LAUNCH_PLAN_V2\",",
                    "\"schema\": \"VASK_MAINNET_LAUNCH_PLAN_V2\", \"schema\": \"x\","),
       "duplicate field `schema`"},
      {"unknown nested member", replace_once(text, "\"bytes\": 6442975416,", "\"bytes\": 6442975416, \"extra\": 1,"),
       "unknown field `extra`, expected one of `bytes`, `blake3`, `sha256`"},
      {"unknown reward member", replace_once(text, "\"steward_xonly_public_key\"", "\"steward\""),
       "unknown field `steward`, expected `steward_xonly_public_key` or `community_xonly_public_key`"},
      {"u8 overflow", replace_once(text, "\"steward_percent\": 25", "\"steward_percent\": 256"),
       "invalid value: integer `256`, expected u8"},
      {"u16 overflow", replace_once(text, "\"wire_version\": 1", "\"wire_version\": 65536"),
       "invalid value: integer `65536`, expected u16"},
      {"u32 overflow", replace_once(text, "\"banks\": 3", "\"banks\": 4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {"fraction", replace_once(text, "\"banks\": 3", "\"banks\": 3.0"),
       "invalid type: floating point `3.0`, expected u32"},
      {"exponent", replace_once(text, "\"banks\": 3", "\"banks\": 3e0"),
       "invalid type: floating point `3.0`, expected u32"},
      {"negative", replace_once(text, "\"banks\": 3", "\"banks\": -3"), "invalid value: integer `-3`, expected u32"},
      {"string number", replace_once(text, "\"banks\": 3", "\"banks\": \"3\""),
       "invalid type: string \"3\", expected u32"},
      {"null text", replace_once(text, "\"schema\": \"VASK_MAINNET_LAUNCH_PLAN_V2\"", "\"schema\": null"),
       "invalid type: null, expected a string"},
      {"record of wrong kind", replace_once(text, "\"payload\": {", "\"payload\": 5, \"x\": {"),
       "invalid type: integer `5`, expected struct MainnetLaunchPayload"},
      {"short array", "[\"VASK_MAINNET_LAUNCH_PLAN_V2\"]",
       "invalid length 1, expected struct MainnetLaunchPlan with 4 elements"},
      {"trailing text", text + "x", "trailing characters"},
  };
  // ASSERT stops at the first bad input the reader accepts, naming the case.
  for (const auto& c : cases) {
    auto r = MainnetLaunchPlan::from_json(c.input);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.message) << c.name;
  }

  // Accepted by the reader (and refused later as not canonical): other white space, -0, an
  // escaped ordinary character, a u64 at its maximum.
  const std::string accepted[] = {
      text.substr(0, text.size() - 1),
      text + "\n",
      replace_once(text, "\n", "\r\n"),
      replace_once(text, "\"banks\": 3", "\"banks\": -0"),
      replace_once(text, "\"LanternHollow Mainnet\"", "\"\\u004canternHollow Mainnet\""),
      replace_once(text, "\"genesis_time\": 1692803367", "\"genesis_time\": 18446744073709551615"),
  };
  for (const auto& input : accepted) {
    EXPECT_TRUE(MainnetLaunchPlan::from_json(input).ok()) << input.substr(0, 80);
  }
}

TEST(LaunchPlanReader, ArrayFormAndReorderedMembersAreReadButNotCanonical) {
  const auto& w = test_world();
  json::Value value = json::to_value(w.plan);
  // Swaps the first and fourth top-level members, so the pretty text keeps every value but not the
  // canonical order.
  std::swap(value.members()[0], value.members()[3]);
  std::string reordered = json::write_pretty(value);
  auto plan = MainnetLaunchPlan::from_json(reordered);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_EQ(*plan, w.plan);
  // The plan compares equal and the expected payload digest is the true one, so the refusal must
  // come from the member order, reported as NonCanonicalCandidate.
  auto pinned = MainnetLaunchPlan::parse_pinned(as_bytes(reordered), payload_digest(w.plan.payload).value(), w.pins());
  ASSERT_FALSE(pinned.ok());
  EXPECT_EQ(pinned.error().kind(), DuzizCandidateErrorKind::NonCanonicalCandidate);

  // Array form: the member values in to_value's order, written compact; the reader must map them
  // to fields by position.
  json::Value as_array = json::Value::array();
  const json::Value members = json::to_value(w.plan);
  for (const auto& m : members.members()) as_array.push(m.value);
  auto from_array = MainnetLaunchPlan::from_json(json::write_compact(as_array));
  ASSERT_TRUE(from_array.ok()) << from_array.error().message();
  EXPECT_EQ(*from_array, w.plan);
}

}  // namespace
}  // namespace vask::node
