/*
 * Checks the JSON codec for consensus records. Each record can be read from a keyed object or a
 * positional array, and the tests pin the exact error texts both with and without their line and
 * column. One-of records are keyed by variant name, and byte arrays and integers are
 * bounds-checked. Most checks parse text with json::from_json<T> and compare the result with a
 * fixture value. Many then write the value with to_compact or to_pretty and parse it again, so
 * reading and writing are tested as a pair. The debug() forms of the same records are pinned last.
 */
#include "consensus/chain_json.h"

#include <gtest/gtest.h>

#include "chain_fixtures.h"

namespace vask::consensus {
namespace {

using namespace testing;

// Builds a JSON array of n copies of v. For n = 3 and v = 9 it gives "[9,9,9]", and for n = 0 just
// "[]". With a one-digit v, a 32-entry array is 65 characters long: 32 digits, 31 commas and 2
// brackets.
std::string bytes_json(std::size_t n, int v) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += std::to_string(v);
  }
  return s + "]";
}

// Reduces a parse to "ok" or the full message, which ends in " at line L column C". One EXPECT_EQ
// then checks both that the parse failed and the exact wording.
template <class T>
std::string outcome(std::string_view text) {
  auto r = json::from_json<T>(text);
  return r.ok() ? "ok" : r.error().message();
}

// The message without its position.
template <class T>
std::string failure_text(std::string_view text) {
  auto r = json::from_json<T>(text);
  return r.ok() ? "ok" : r.error().text();
}

// Coinbase reads from a 2-element array or from an object with height and outputs. Error columns
// point at the character that ended the input early. In "[7]" column 3 is the closing bracket, and
// in {"height": 7} column 13 is the closing brace, where the absent outputs field is noticed.
TEST(ChainJson, CoinbasePositionalAndMissingFields) {
  auto cb = json::from_json<Coinbase>("[7, []]");
  ASSERT_TRUE(cb.ok()) << cb.error().message();
  EXPECT_EQ(*cb, (Coinbase{7, {}}));
  EXPECT_EQ(outcome<Coinbase>("[7]"), "invalid length 1, expected struct Coinbase with 2 elements at line 1 column 3");
  // A third element is not dropped. Only the start of the message is pinned: rfind(..., 0) == 0 is
  // a prefix test.
  EXPECT_EQ(outcome<Coinbase>("[7, [], 1]").rfind("trailing characters", 0), 0u);
  EXPECT_EQ(outcome<Coinbase>("{\"height\": 7}"), "missing field `outputs` at line 1 column 13");
  // The unknown key is skipped, so the parse fails only because height is absent. It is reported
  // at the closing brace, column 12, and height rather than outputs is the field named.
  EXPECT_EQ(outcome<Coinbase>("{\"other\": 1}"), "missing field `height` at line 1 column 12");
  // A repeated key is an error, not last-one-wins.
  EXPECT_EQ(failure_text<Coinbase>("{\"height\": 1, \"height\": 2}"), "duplicate field `height`");
  EXPECT_EQ(failure_text<Coinbase>("true"), "invalid type: boolean `true`, expected struct Coinbase");
}

// Expected value for every challenge text below, in positional order. Each filled(n) field
// corresponds to bytes_json(32, n) in the texts, and height sits at the top of the u64 range.
BlockChallenge sample_challenge() {
  return BlockChallenge{filled(1), filled(2), filled(3), UINT64_MAX, 1'700'000'000, filled(0xff)};
}

TEST(ChainJson, ChallengeReorderedWithUnknownMembersAndPrettyForm) {
  const std::string text =
      "{\"target\": " + bytes_json(32, 255) + ", \"pool_hint\": {\"a\": [1, 2.5, null]}, " +
      "\"timestamp\": 1700000000, \"height\": 18446744073709551615, \"transaction_root\": " + bytes_json(32, 3) +
      ", \"previous_block\": " + bytes_json(32, 2) + ", \"network_id\": " + bytes_json(32, 1) +
      ", \"zzz\": \"ignored\"}";
  // Members arrive out of order, mixed with unknown members of any shape (nested object, float,
  // null, string). All of the unknown ones are skipped.
  auto c = json::from_json<BlockChallenge>(text);
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(*c, sample_challenge());

  // The pretty writer ignores input order and writes members in positional order, starting with
  // network_id. Members get a two-space indent and array entries a four-space indent, with one
  // byte per line. The last 14 characters are the final 255, the closing bracket and brace, and a
  // trailing newline.
  const std::string pretty = json::to_pretty(*c);
  EXPECT_EQ(pretty.rfind("{\n  \"network_id\": [\n    1,\n    1,\n", 0), 0u);
  EXPECT_NE(pretty.find("\n  ],\n  \"previous_block\": [\n"), std::string::npos);
  EXPECT_NE(pretty.find("\n  \"height\": 18446744073709551615,\n  \"timestamp\": 1700000000,\n  \"target\": [\n"),
            std::string::npos);
  EXPECT_EQ(pretty.substr(pretty.size() - 14), "    255\n  ]\n}\n");
  // Skipped input members are not stored, so they cannot reach the output. Re-reading the pretty
  // text yields the same value.
  EXPECT_EQ(pretty.find("pool_hint"), std::string::npos);
  EXPECT_EQ(*json::from_json<BlockChallenge>(pretty), *c);

  // Positional form and reading from an already parsed pool job.
  const std::string positional = "[" + bytes_json(32, 1) + "," + bytes_json(32, 2) + "," + bytes_json(32, 3) +
                                 ",18446744073709551615,1700000000," + bytes_json(32, 255) + "]";
  EXPECT_EQ(*json::from_json<BlockChallenge>(positional), sample_challenge());
  // json::parse builds a value tree, find("challenge") returns the nested member, and from_value
  // reads it without going back to text. The neighbouring share_target member plays no part.
  auto job = json::parse("{\"type\": \"job\", \"challenge\": " + text + ", \"share_target\": [1]}");
  ASSERT_TRUE(job.ok());
  auto from_job = json::from_value<BlockChallenge>(*job->find("challenge"));
  ASSERT_TRUE(from_job.ok()) << from_job.error().message();
  EXPECT_EQ(*from_job, sample_challenge());
  // For a one-element positional array, the error column is that of the outer closing bracket. The
  // outer "[" is column 1 and the inner array fills columns 2 to 66, so the column is 65 + 2 = 67.
  EXPECT_EQ(outcome<BlockChallenge>("[" + bytes_json(32, 1) + "]"),
            "invalid length 1, expected struct BlockChallenge with 6 elements at line 1 column " +
                std::to_string(bytes_json(32, 1).size() + 2));
}

TEST(ChainJson, ValueRules) {
  const std::string rest = ",\"index\":0}";
  struct Case {
    std::string txid;
    bool ok;
  };
  // A txid must be a JSON array of exactly 32 integers, each fitting in a byte. Only the first
  // case, 32 zeros, is expected to parse.
  for (const Case& c :
       {Case{bytes_json(32, 0), true}, Case{bytes_json(31, 0), false}, Case{bytes_json(33, 0), false},
        Case{"[256" + bytes_json(31, 0).substr(1), false}, Case{"[-1" + bytes_json(31, 0).substr(1), false},
        Case{"[1.0" + bytes_json(31, 0).substr(1), false}}) {
    EXPECT_EQ(json::from_json<OutPoint>("{\"txid\":" + c.txid + rest).ok(), c.ok) << c.txid;
  }
  const std::string txid = "{\"txid\":" + bytes_json(32, 0) + ",\"index\":";
  // index is a u32. 4294967295 is accepted, 4294967296 is an invalid value, and a quoted number is
  // an invalid type rather than being converted.
  EXPECT_EQ(json::from_json<OutPoint>(txid + "4294967295}")->index, 4294967295u);
  EXPECT_EQ(failure_text<OutPoint>(txid + "4294967296}"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(failure_text<OutPoint>(txid + "\"1\"}"), "invalid type: string \"1\", expected u32");

  const std::string lock = "{\"Key\":" + bytes_json(32, 9) + "}";
  EXPECT_EQ(
      json::from_json<TxOutput>("{\"value\":18446744073709551615,\"lock\":" + lock + ",\"spendable_height\":0}")->value,
      UINT64_MAX);
  // One past UINT64_MAX no longer reads as an integer. It becomes a float, so the failure is a
  // type error that shows 1.8446744073709552e19, not a range error.
  EXPECT_EQ(failure_text<TxOutput>("{\"value\":18446744073709551616,\"lock\":" + lock + ",\"spendable_height\":0}"),
            "invalid type: floating point `1.8446744073709552e19`, expected u64");
  Transaction tx = empty_transaction();
  std::string written = json::to_compact(tx);
  // Writes a valid transaction and then swaps "version":1 (11 characters) for a value one past the
  // u32 range. This shows the u32 check also covers Transaction's version. The ASSERT keeps
  // replace from running on npos.
  const auto at = written.find("\"version\":1");
  ASSERT_NE(at, std::string::npos);
  written.replace(at, 11, "\"version\":4294967296");
  EXPECT_EQ(failure_text<Transaction>(written), "invalid value: integer `4294967296`, expected u32");
}

TEST(ChainJson, OutputLockOneOf) {
  const std::string key = bytes_json(32, 9);
  // OutputLock is written as an object whose single key names the variant. Key holds the 32 bytes
  // directly.
  auto k = json::from_json<OutputLock>("{\"Key\": " + key + "}");
  ASSERT_TRUE(k.ok()) << k.error().message();
  EXPECT_EQ(*k, OutputLock::key(filled(9)));
  EXPECT_EQ(json::to_compact(*k), "{\"Key\":" + key + "}");
  // The InferenceChannel content may be an object, whose unknown members are dropped on write, or
  // a one-element positional array as on the next check.
  auto ch = json::from_json<OutputLock>("{\"InferenceChannel\": {\"extra\": 1, \"channel_id\": " + key + "}}");
  ASSERT_TRUE(ch.ok()) << ch.error().message();
  EXPECT_EQ(*ch, OutputLock::inference_channel(filled(9)));
  EXPECT_EQ(json::to_compact(*ch), "{\"InferenceChannel\":{\"channel_id\":" + key + "}}");
  EXPECT_EQ(*json::from_json<OutputLock>("{\"InferenceChannel\": [" + key + "]}"), *ch);

  // Each bad shape has its own text. A bare string is a variant without content, an unknown name
  // lists the two accepted names, Key rejects a map, and InferenceChannel rejects an empty array
  // and a plain number.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"\"Key\"", "invalid type: unit variant, expected newtype variant"},
      {"{\"Other\": 1}", "unknown variant `Other`, expected `Key` or `InferenceChannel`"},
      {"{\"Key\": {\"public_key\": " + key + "}}", "invalid type: map, expected an array of length 32"},
      {"{\"InferenceChannel\": []}",
       "invalid length 0, expected struct variant OutputLock::InferenceChannel with 1 element"},
      {"{\"InferenceChannel\": 5}", "invalid type: integer `5`, expected struct variant OutputLock::InferenceChannel"},
  };
  for (const auto& [text, message] : failures) {
    EXPECT_EQ(failure_text<OutputLock>(text), message) << text;
  }
  // An object naming no variant or two variants is rejected.
  for (const std::string& text :
       {std::string("{}"), "{\"Key\": " + key + ", \"InferenceChannel\": {\"channel_id\": " + key + "}}"}) {
    EXPECT_FALSE(json::from_json<OutputLock>(text).ok()) << text;
  }
}

TEST(ChainJson, InputWitnessOneOf) {
  const std::string pk = bytes_json(32, 3);
  // A Key witness in positional form, with signatures of 0 and 63 bytes kept as they are.
  for (std::size_t n : {0u, 63u}) {
    // The reader takes the positional [public_key, signature] form, but the writer always produces
    // the keyed form with public_key and signature members.
    auto w = json::from_json<InputWitness>("{\"Key\": [" + pk + ", " + bytes_json(n, 4) + "]}");
    ASSERT_TRUE(w.ok()) << w.error().message();
    EXPECT_EQ(std::get<InputWitness::Key>(w->value).signature, Bytes(n, 4));
    EXPECT_EQ(json::to_compact(*w), "{\"Key\":{\"public_key\":" + pk + ",\"signature\":" + bytes_json(n, 4) + "}}");
  }
  // With three variants the text reads "expected one of ..."; OutputLock, with two, reads "`Key`
  // or `InferenceChannel`".
  EXPECT_EQ(failure_text<InputWitness>("{\"Refund\": 1}"),
            "unknown variant `Refund`, expected one of `Key`, `InferenceSettlement`, `InferenceRefund`");
  EXPECT_EQ(failure_text<InputWitness>("{\"InferenceRefund\": []}"),
            "invalid length 0, expected struct variant InputWitness::InferenceRefund with 1 element");
  EXPECT_EQ(failure_text<InputWitness>("{\"InferenceSettlement\": [1]}"),
            "invalid type: integer `1`, expected struct ChannelTerms");
  EXPECT_EQ(failure_text<InputWitness>("{\"Key\": {\"public_key\": " + pk + "}}"), "missing field `signature`");

  // Settlement and refund witnesses come from fixtures. Writing each one pretty and reading it
  // back must give an equal witness.
  for (const TxInput& in : {settlement_input(net_a(), 64, 3), refund_input(net_a())}) {
    const std::string text = json::to_pretty(in.witness);
    auto back = json::from_json<InputWitness>(text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, in.witness);
  }
}

TEST(ChainJson, RandomTransactionsRoundTrip) {
  RandomChain rnd(7);
  for (int i = 0; i < 40; ++i) {
    // i % 2 picks net_a for odd i and net_b for even i, so both networks are covered across the 40
    // transactions.
    const Transaction tx = rnd.transaction(i % 2 ? net_a() : net_b());
    for (const std::string& text : {json::to_pretty(tx), json::to_compact(tx)}) {
      auto back = json::from_json<Transaction>(text);
      ASSERT_TRUE(back.ok()) << back.error().message();
      ASSERT_EQ(*back, tx);
    }
    // Pretty output is a fixed point: parsing it and writing it again gives identical text.
    EXPECT_EQ(json::to_pretty(*json::from_json<Transaction>(json::to_pretty(tx))), json::to_pretty(tx));
  }
  // Lists of records as the frozen template holds them.
  std::vector<Transaction> txs = {rnd.transaction(net_a()), rnd.transaction(net_a())};
  // A vector reads and writes as a JSON array of transaction records.
  EXPECT_EQ(*json::from_json<std::vector<Transaction>>(json::to_pretty(txs)), txs);
}

TEST(ChainJson, DiagnosticForms) {
  OutPoint p{filled(1), 7};
  // debug() uses a struct-like text: the type name, then the fields in declaration order, with
  // byte arrays as bracketed decimal lists. Here the whole 32-byte txid is spelled out.
  EXPECT_EQ(p.debug(), "OutPoint { txid: " + std::string("[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, ") +
                           "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], index: 7 }");
  TxOutput out{5, OutputLock::key(Hash32{}), 9};
  EXPECT_EQ(out.debug().rfind("TxOutput { value: 5, lock: Key([0, 0,", 0), 0u);
  EXPECT_NE(out.debug().find("0]), spendable_height: 9 }"), std::string::npos);
  EXPECT_EQ(OutputLock::inference_channel(Hash32{}).debug().rfind("InferenceChannel { channel_id: [0,", 0), 0u);
  const InputWitness key{InputWitness::Key{Hash32{}, Bytes{1, 2}}};
  EXPECT_EQ(key.debug().substr(0, 24), "Key { public_key: [0, 0,");
  EXPECT_NE(key.debug().find("], signature: [1, 2] }"), std::string::npos);
  const Coinbase coinbase{3, {}};
  EXPECT_EQ(coinbase.debug(), "Coinbase { height: 3, outputs: [] }");
}

}  // namespace
}  // namespace vask::consensus
