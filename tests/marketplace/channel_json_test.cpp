/*
 * Tests the JSON reading and writing of the channel records. ChannelTerms is read as an object
 * whose members may come in any order among unknown members, and it is written compactly in
 * declaration order. PaymentState and SignedPaymentState are read from either an object or a
 * positional array; Settlement is read from a two-element array. Failures are checked by their
 * exact message text, including the line and column where reading stopped, and numbers are tried
 * at the edges of u8 and u64.
 */
#include "marketplace/channel_json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace vask::marketplace {
namespace {

// n copies of v, comma-separated inside brackets: bytes_json(3, 5) gives "[5,5,5]".
std::string bytes_json(std::size_t n, int v) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += std::to_string(v);
  }
  return s + "]";
}

std::string zeros32() { return bytes_json(32, 0); }

template <class T>
std::string failure(std::string_view text) {
  auto r = json::from_json<T>(text);
  return r.ok() ? "ok" : r.error().message();
}

// Both arrays are in declaration order, and the expected compact output is built from them in that
// order.
const char* kTermsFields[] = {"network_id",   "job_id",         "customer_key", "provider_key",
                              "model_digest", "runtime_digest", "input_digest"};
const char* kTermsNumbers[] = {
    "deposit",          "close_fee_burn",    "base_price",          "input_price_per_1000", "output_price_per_1000",
    "max_input_tokens", "max_output_tokens", "output_chunk_tokens", "refund_height"};

TEST(ChannelJson, TermsInAnyOrderWithUnknownMembers) {
  // Members reversed, with unknown members of every JSON kind in between.
  std::string text = "{\"extra\": {\"nested\": [1, {\"a\": null}]},";
  // The numbers are written from last to first, and member i gets the value i + 1, so deposit (i =
  // 0) is 1 and refund_height (i = 8) is 9.
  for (int i = 8; i >= 0; --i) text += std::string("\"") + kTermsNumbers[i] + "\": " + std::to_string(i + 1) + ", ";
  text += "\"note\": \"x\", ";
  // The hashes are also written from last to first, with field i filled with i + 1: job_id becomes
  // 2 and input_digest 7. No comma follows the last member written (i = 0).
  for (int i = 6; i >= 0; --i)
    text += std::string("\"") + kTermsFields[i] + "\": " + bytes_json(32, i + 1) + (i ? ", " : "");
  text += "}";
  auto terms = json::from_json<ChannelTerms>(text);
  ASSERT_TRUE(terms.ok()) << terms.error().message();
  EXPECT_EQ(terms->job_id[0], 2);
  EXPECT_EQ(terms->input_digest[31], 7);
  EXPECT_EQ(terms->deposit, 1u);
  EXPECT_EQ(terms->refund_height, 9u);

  std::string expected = "{";
  for (int i = 0; i < 7; ++i) expected += std::string("\"") + kTermsFields[i] + "\":" + bytes_json(32, i + 1) + ",";
  for (int i = 0; i < 9; ++i)
    expected += std::string("\"") + kTermsNumbers[i] + "\":" + std::to_string(i + 1) + (i < 8 ? "," : "");
  expected += "}";
  // Reading then writing gives back declaration order; the unknown members are dropped.
  EXPECT_EQ(json::to_compact(*terms), expected);
  EXPECT_EQ(*json::from_json<ChannelTerms>(expected), *terms);
}

TEST(ChannelJson, ShapeErrors) {
  std::string all = "{";
  for (const char* f : kTermsFields) all += std::string("\"") + f + "\":" + zeros32() + ",";
  for (const char* f : kTermsNumbers) all += std::string("\"") + f + "\":0,";
  // The text is cut just before refund_height and closed. The error's column equals the text's
  // length, which is where the closing brace sits.
  std::string without_refund = all.substr(0, all.find(",\"refund_height\"")) + "}";
  EXPECT_EQ(failure<ChannelTerms>(without_refund),
            "missing field `refund_height` at line 1 column " + std::to_string(without_refund.size()));
  std::string without_job_and_deposit = "{\"network_id\":" + zeros32() + "}";
  // With many members missing, the first one reported is job_id, the first missing in declaration
  // order.
  EXPECT_EQ(failure<ChannelTerms>(without_job_and_deposit).rfind("missing field `job_id`", 0), 0u);
  EXPECT_EQ(failure<ChannelTerms>("\"terms\""),
            "invalid type: string \"terms\", expected struct ChannelTerms at line 1 column 7");

  // One element short of the eight a positional PaymentState needs.
  const std::string seven = fmt::format("[{},1,2,3,4,5,6]", zeros32());
  EXPECT_EQ(failure<PaymentState>(seven),
            "invalid length 7, expected struct PaymentState with 8 elements at line 1 column " +
                std::to_string(seven.size()));
  const std::string nine = fmt::format("[{},1,2,3,4,5,6,{},9]", zeros32(), zeros32());
  EXPECT_NE(failure<PaymentState>(nine), "ok");
  // Objects may not repeat a member, even when both values are valid.
  EXPECT_EQ(failure<PaymentState>("{\"sequence\":1,\"sequence\":2}").rfind("duplicate field `sequence`", 0), 0u);
  EXPECT_EQ(
      failure<SignedPaymentState>("[[]]").rfind("invalid length 0, expected struct PaymentState with 8 elements", 0),
      0u);
  EXPECT_EQ(failure<Settlement>("[]").rfind("invalid length 0, expected struct Settlement with 2 elements", 0), 0u);
}

TEST(ChannelJson, PositionalSettlementAndExactValues) {
  // The sequence is the largest u64, to prove it survives reading and writing exactly.
  const std::string state = fmt::format("[{},18446744073709551615,2,3,4,5,6,{}]", zeros32(), bytes_json(32, 9));
  // Signed state as an array, then as an object; signatures of 0, 63 and 65 bytes.
  for (const std::string& signed_state :
       {fmt::format("[{},[]]", state),
        fmt::format("{{\"customer_signature\":{},\"state\":{}}}", bytes_json(63, 1), state)}) {
    // Customer signatures of 0 and 63 bytes and a provider signature of 65 bytes are all read
    // without complaint, so the JSON layer does not check signature lengths.
    const std::string text = "[" + signed_state + "," + bytes_json(65, 200) + "]";
    auto s = json::from_json<Settlement>(text);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(s->state.state.sequence, UINT64_MAX);
    EXPECT_EQ(s->state.state.previous_receipt[0], 9);
    EXPECT_EQ(s->provider_signature, Bytes(65, 200));
    const std::string written = json::to_compact(*s);
    EXPECT_NE(written.find("\"sequence\":18446744073709551615"), std::string::npos);
    auto again = json::from_json<Settlement>(written);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *s);
    // Reading back the written form must keep the witness digest, which covers the signature bytes
    // as well as the state.
    EXPECT_EQ(again->witness_digest(), s->witness_digest());
  }
  // A default SignedPaymentState is written as nested objects with named members, not as arrays.
  EXPECT_EQ(json::to_compact(SignedPaymentState{}),
            "{\"state\":{\"channel_id\":" + zeros32() +
                ",\"sequence\":0,\"input_tokens\":0,\"authorized_output_tokens\":0,\"provider_payment\":0,"
                "\"customer_refund\":0,\"close_fee_burn\":0,\"previous_receipt\":" +
                zeros32() + "},\"customer_signature\":[]}");
}

TEST(ChannelJson, ValuesOutOfRange) {
  const std::string prefix = "{\"channel_id\":";
  // channel_id must be exactly 32 bytes; 31 and 33 both fail.
  EXPECT_NE(failure<PaymentState>(prefix + bytes_json(31, 0) + "}"), "ok");
  EXPECT_NE(failure<PaymentState>(prefix + bytes_json(33, 0) + "}"), "ok");
  EXPECT_EQ(failure<PaymentState>(prefix + "[256]}").rfind("invalid value: integer `256`, expected u8", 0), 0u);
  const std::string sig_state = fmt::format("[{},0,0,0,0,0,0,{}]", zeros32(), zeros32());
  EXPECT_EQ(
      failure<SignedPaymentState>("[" + sig_state + ",[-1]]").rfind("invalid value: integer `-1`, expected u8", 0), 0u);
  // 2^64 does not fit a u64, and the reader reports it as a floating-point value, not as an
  // out-of-range integer.
  EXPECT_EQ(failure<PaymentState>(fmt::format("[{},18446744073709551616,0,0,0,0,0,{}]", zeros32(), zeros32()))
                .rfind("invalid type: floating point", 0),
            0u);
}

}  // namespace
}  // namespace vask::marketplace
