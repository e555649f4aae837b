// Pool frames and messages: the client's compact writing, the strict reader of the server's
// messages, frame limits and early ends, and the translation of server error codes.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include <fmt/format.h>

#include "node/pool_protocol.h"

namespace vask::node {
namespace {

// Bytes to read in given pieces (then the end of the stream), and what was written.
class MemoryStream final : public PoolStream {
 public:
  explicit MemoryStream(std::deque<std::string> pieces = {}) : pieces_(std::move(pieces)) {}
  // Each read hands out at most n bytes from the front piece and never crosses into the next
  // piece, so a reader must loop to fill a buffer. With no pieces left it returns 0, which stands
  // for the end of the stream.
  Result<std::size_t, IoError> read_some(std::uint8_t* out, std::size_t n) override {
    if (pieces_.empty()) return std::size_t{0};
    std::string& front = pieces_.front();
    // For example, n = 4 with a front piece "ab" copies 2 bytes and then drops the emptied piece.
    const std::size_t k = std::min(n, front.size());
    std::copy_n(front.begin(), k, out);
    front.erase(0, k);
    if (front.empty()) pieces_.pop_front();
    return k;
  }
  Result<void, IoError> write_all(ByteSpan bytes) override {
    written.append(bytes.begin(), bytes.end());
    return ok_void;
  }
  // Counting flushes lets a test check that write_frame flushes exactly once after writing a
  // frame.
  Result<void, IoError> flush() override {
    ++flushes;
    return ok_void;
  }
  std::string written;
  int flushes = 0;

 private:
  std::deque<std::string> pieces_;
};

// Four-byte big-endian length: 794 (0x031A) becomes the bytes 00 00 03 1A.
std::string header(std::uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
}

std::string framed(const std::string& payload) { return header(static_cast<std::uint32_t>(payload.size())) + payload; }

// Builds a JSON array holding count copies of fill; id_json(1, 3) gives "[1,1,1]". The default of
// 32 is the hash length, and other counts probe the length check.
std::string id_json(std::uint8_t fill, std::size_t count = 32) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += fmt::format("{}{}", i == 0 ? "" : ",", fill);
  return out + "]";
}

// Any extra text is spliced in just before the closing brace, so it must start with a comma; the
// same holds for the other builders below.
std::string challenge_json(const std::string& extra = "") {
  return R"({"network_id":)" + id_json(1) + R"(,"previous_block":)" + id_json(2) + R"(,"transaction_root":)" +
         id_json(3) + R"(,"height":7,"timestamp":9,"target":)" + id_json(4) + extra + "}";
}

// Three places can be changed: members added to the job, members added to its challenge, and the
// raw job_id text, so a single test can break one part at a time.
std::string job_json(const std::string& job_extra = "", const std::string& challenge_extra = "",
                     const std::string& job_id = id_json(5)) {
  return R"({"job_id":)" + job_id + R"(,"challenge":)" + challenge_json(challenge_extra) + R"(,"share_target":)" +
         id_json(6) + job_extra + "}";
}

std::string session_json(const std::string& extra = "") {
  return R"({"session_id":3,"connected":true,"worker":"rig","payout":"p","accepted_shares":1,"rejected_shares":2,)"
         R"("pool_blocks":0,"credited_devnet_atoms":5)" +
         extra + "}";
}

// result_extra lands inside the result object after the session, and session_extra lands inside
// the session object.
std::string share_result_json(const std::string& result_extra = "", const std::string& session_extra = "") {
  return R"({"type":"share_result","result":{"job_id":)" + id_json(5) +
         R"(,"nonce":11,"accepted":true,"block_accepted":false,"code":"ok","session":)" + session_json(session_extra) +
         result_extra + "}}";
}

// The version is raw JSON text, so a test can supply out-of-range, negative or fractional numbers.
std::string hello_ack_json(const std::string& version = "2") {
  return R"({"type":"hello_ack","protocol_version":)" + version + R"(,"network_id":)" + id_json(1) +
         R"(,"consensus_fingerprint":)" + id_json(2) + R"(,"session_id":44,"accounting_semantics":"a","persistence":"b"})";
}

// The whole input is one piece followed by the end of the stream.
PoolResult<ServerMessage> read_one(const std::string& bytes) {
  MemoryStream stream({bytes});
  return read_frame(stream);
}

TEST(PoolFrames, WritesTheLengthBigEndianThenCompactJson) {
  MemoryStream stream;
  // 0x44 is 68, the byte length of the JSON that follows, which has no spaces between tokens.
  ASSERT_TRUE(write_frame(stream, WorkProgress{12345, 6789}).ok());
  EXPECT_EQ(stream.written, std::string("\x00\x00\x00\x44", 4) +
                                R"({"type":"work_progress","completed_work":12345,"search_micros":6789})");
  EXPECT_EQ(stream.flushes, 1);

  MemoryStream share;
  Hash32 id{};
  id[0] = 255;
  // The largest 64-bit nonce must come out as all of its integer digits.
  ASSERT_TRUE(write_frame(share, SubmitShare{id, 18446744073709551615ull}).ok());
  EXPECT_EQ(share.written.substr(4), R"({"type":"submit_share","job_id":[255,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,)"
                                     R"(0,0,0,0,0,0,0,0,0,0,0,0],"nonce":18446744073709551615})");
}

TEST(PoolFrames, HelloMembersInOrderWithEmptyOrFullSignature) {
  ClientHello hello;
  hello.network_id.fill(1);
  hello.consensus_fingerprint.fill(2);
  hello.worker = "rig-01.gpu_0";
  hello.payout.fill(3);
  const std::string text = encode_client_message(hello);
  // Members come in a fixed order, protocol_version 2 is written without being set, and an empty
  // signature is written as [].
  EXPECT_EQ(text, R"({"type":"hello","protocol_version":2,"network_id":)" + id_json(1) +
                      R"(,"consensus_fingerprint":)" + id_json(2) + R"(,"worker":"rig-01.gpu_0","payout":)" +
                      id_json(3) + R"(,"payout_signature":[]})");

  // The longest hello: a 32-character worker, a 64-byte signature, every byte 255.
  ClientHello longest;
  longest.network_id.fill(255);
  longest.consensus_fingerprint.fill(255);
  longest.payout.fill(255);
  longest.worker = std::string(32, 'w');
  longest.payout_signature.assign(64, 255);
  MemoryStream stream;
  ASSERT_TRUE(write_frame(stream, longest).ok());
  // With every byte 255, each 32-entry id array is 129 characters (96 digits, 31 commas, 2
  // brackets) and the signature array is 257. Together with the keys and the 32-character worker
  // this totals 794, well under the 16,384-byte frame limit.
  EXPECT_EQ(stream.written.size(), 4u + 794u);
  EXPECT_EQ(stream.written.substr(0, 4), header(794));
}

TEST(PoolFrames, LengthLimits) {
  // Zero, one past the limit and the largest 32-bit length are all refused from the header alone;
  // the 20 following bytes are never parsed as JSON.
  for (std::uint32_t bad : {0u, 16'385u, 0xffffffffu}) {
    auto r = read_one(header(bad) + std::string(20, 'x'));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), PoolErrorKind::FrameLimit) << bad;
    EXPECT_EQ(r.error().message(), "pool frame length must be between 1 and 16384 bytes");
  }
  // Exactly 16,384 bytes is read (an error message padded with its discarded text).
  std::string payload = R"({"type":"error","code":"busy","message":")";
  // The filler leaves room for the closing quote and brace, so the payload is exactly 16,384
  // bytes, which shows the upper bound is inclusive.
  payload += std::string(16'384 - payload.size() - 2, 'm') + "\"}";
  ASSERT_EQ(payload.size(), 16'384u);
  auto r = read_one(framed(payload));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(std::get<ServerErrorMessage>(*r).code, "busy");
}

TEST(PoolFrames, EarlyEndsAndPieces) {
  // A stream that ends inside or before the header is a closed connection. One that ends inside
  // the payload, tested next, is an I/O error of kind UnexpectedEof with its cause kept.
  auto in_header = read_one(std::string("\x00\x00", 2));
  ASSERT_FALSE(in_header.ok());
  EXPECT_EQ(in_header.error().kind(), PoolErrorKind::ConnectionClosed);
  auto empty = read_one("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind(), PoolErrorKind::ConnectionClosed);

  const std::string whole = framed(hello_ack_json());
  auto in_payload = read_one(whole.substr(0, whole.size() - 1));
  ASSERT_FALSE(in_payload.ok());
  ASSERT_EQ(in_payload.error().kind(), PoolErrorKind::Io);
  EXPECT_EQ(in_payload.error().io_error()->kind(), IoErrorKind::UnexpectedEof);
  ASSERT_NE(in_payload.error().source(), nullptr);

  // A frame delivered a byte at a time is assembled; the next frame's bytes stay in the stream.
  std::deque<std::string> pieces;
  // With every byte in its own piece, read_frame has to keep reading through short reads. Because
  // the second frame then parses on its own, the first read cannot have consumed any of its bytes.
  for (char c : whole + whole) pieces.emplace_back(1, c);
  MemoryStream stream(pieces);
  for (int i = 0; i < 2; ++i) {
    auto r = read_frame(stream);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(std::get<HelloAck>(*r).session_id, 44u);
  }
}

TEST(PoolMessages, ReadsEveryServerMessage) {
  auto job = parse_server_message(R"({"type":"job","job":)" + job_json() + "}");
  ASSERT_TRUE(job.ok()) << job.error().message();
  const PoolJob& j = std::get<JobMessage>(*job).job;
  Hash32 fives;
  fives.fill(5);
  EXPECT_EQ(j.job_id, fives);
  EXPECT_EQ(j.challenge.height, 7u);
  EXPECT_EQ(j.challenge.timestamp, 9u);
  // Every target byte is 4, so index 31 checks that the last element of the array was filled.
  EXPECT_EQ(j.challenge.target[31], 4);
  EXPECT_EQ(j.share_target[0], 6);

  auto share = parse_server_message(share_result_json());
  ASSERT_TRUE(share.ok()) << share.error().message();
  const PoolShareResult& s = std::get<ShareResultMessage>(*share).result;
  EXPECT_EQ(s.nonce, 11u);
  EXPECT_TRUE(s.accepted);
  EXPECT_EQ(s.session.credited_devnet_atoms, 5u);
  EXPECT_EQ(s.session.worker, "rig");

  // Here "type" comes last and the members are in a different order, which the reader accepts.
  auto challenge = parse_server_message(R"({"nonce":)" + id_json(9) + R"(,"protocol_version":2,"network_id":)" +
                                        id_json(1) + R"(,"consensus_fingerprint":)" + id_json(2) +
                                        R"(,"type":"auth_challenge"})");
  ASSERT_TRUE(challenge.ok()) << challenge.error().message();
  EXPECT_EQ(std::get<AuthChallenge>(*challenge).nonce[0], 9);

  // Whitespace before and after the object is allowed.
  auto ack = parse_server_message(" \t\r\n" + hello_ack_json() + " \n");
  ASSERT_TRUE(ack.ok()) << ack.error().message();
  EXPECT_EQ(std::get<HelloAck>(*ack).accounting_semantics, "a");

  // An unknown key inside the challenge is skipped.
  auto skipped = parse_server_message(R"({"type":"job","job":)" + job_json("", R"(,"extra":{"x":[1]})") + "}");
  ASSERT_TRUE(skipped.ok()) << skipped.error().message();

  // The challenge keeps every form of the consensus reader, its positional one included.
  const std::string positional_challenge =
      "[" + id_json(1) + "," + id_json(2) + "," + id_json(3) + ",7,9," + id_json(4) + "]";
  auto positional = parse_server_message(R"({"type":"job","job":{"job_id":)" + id_json(5) + R"(,"challenge":)" +
                                         positional_challenge + R"(,"share_target":)" + id_json(6) + "}}");
  ASSERT_TRUE(positional.ok()) << positional.error().message();
  // The positional challenge has to produce the same job as the object form parsed above.
  EXPECT_EQ(std::get<JobMessage>(*positional).job, j);

  // -0 is an integer of value zero, not a value below zero.
  auto minus_zero = parse_server_message(
      R"({"type":"share_result","result":{"job_id":)" + id_json(5) +
      R"(,"nonce":-0,"accepted":true,"block_accepted":false,"code":"ok","session":)" + session_json() + "}}");
  ASSERT_TRUE(minus_zero.ok()) << minus_zero.error().message();
  EXPECT_EQ(std::get<ShareResultMessage>(*minus_zero).result.nonce, 0u);
}

TEST(PoolMessages, StrictnessRefusesWithTheRecordNamed) {
  struct Case {
    std::string payload;
    std::string needle;  // part of the JSON error's text
  };
  // These rows cover unknown members at each level of nesting, ids of 31 or 33 elements, 256 in a
  // byte array, versions outside u16 or not integers, duplicate or missing members, unknown or
  // client-only types, trailing bytes, wrong value types and array forms of records.
  const Case cases[] = {
      {R"({"type":"job","job":)" + job_json() + R"(,"extra":1})", "unknown field `extra`"},
      {R"({"type":"job","job":)" + job_json(R"(,"extra":1)") + "}", "unknown field `extra`"},
      {share_result_json(R"(,"extra":1)"), "unknown field `extra`"},
      {share_result_json("", R"(,"extra":1)"), "unknown field `extra`"},
      {R"({"type":"job","job":)" + job_json("", "", id_json(5, 31)) + "}", "invalid length 31"},
      {R"({"type":"job","job":)" + job_json("", "", id_json(5, 33)) + "}", "trailing characters"},
      {R"({"type":"job","job":)" + job_json("", "", "[256" + id_json(5, 31).substr(1)) + "}", "256"},
      {hello_ack_json("70000"), "u16"},
      {hello_ack_json("-1"), "integer `-1`"},
      {hello_ack_json("2.0"), "floating point"},
      {R"({"type":"error","code":"a","code":"b","message":"m"})", "duplicate field `code`"},
      {R"({"type":"error","type":"error","code":"a","message":"m"})", "duplicate field `type`"},
      {R"({"type":"error","code":"a"})", "missing field `message`"},
      {R"({"code":"a","message":"m"})", "missing field `type`"},
      {R"({"type":"hello","code":"a","message":"m"})", "unknown variant `hello`"},
      {R"({"type":"submit_share"})", "unknown variant `submit_share`"},
      {R"({"type":"error","code":"a","message":"m"}x)", "trailing characters"},
      {R"({"type":"error","code":"a","message":"m"}{})", "trailing characters"},
      {R"([1])", "internally tagged enum ServerMessage"},
      {R"({"type":"share_result","result":)" + session_json() + "}", "unknown field `session_id`"},
      {R"({"type":"job","job":)" + job_json("", "").substr(0, 30), "EOF"},
      {R"({"type":"error","code":1,"message":"m"})", "a string"},
      {R"({"type":"share_result","result":{"job_id":)" + id_json(5) +
           R"(,"nonce":11,"accepted":1,"block_accepted":false,"code":"ok","session":)" + session_json() + "}}",
       "a boolean"},
      // Records are objects: their positional (array) forms are refused.
      {R"({"type":"job","job":[)" + id_json(5) + "," + challenge_json() + "," + id_json(6) + "]}",
       "invalid type: sequence, expected struct PoolJob"},
      {R"({"type":"share_result","result":[)" + id_json(5) + R"(,11,true,false,"ok",)" + session_json() + "]}",
       "invalid type: sequence, expected struct PoolShareResult"},
      {R"({"type":"share_result","result":{"job_id":)" + id_json(5) +
           R"(,"nonce":11,"accepted":true,"block_accepted":false,"code":"ok","session":[3,true,"rig","p",1,2,0,5]}})",
       "invalid type: sequence, expected struct PoolSessionStats"},
  };
  for (const Case& c : cases) {
    // Going through a frame checks that the frame reader wraps every JSON refusal as a Json-kind
    // error with the "pool JSON failed: " prefix and a source.
    auto r = read_one(framed(c.payload));
    if (r.ok()) {
      ADD_FAILURE() << "read: " << c.payload;
      continue;
    }
    EXPECT_EQ(r.error().kind(), PoolErrorKind::Json) << c.payload;
    EXPECT_NE(r.error().message().find(c.needle), std::string::npos) << r.error().message();
    EXPECT_EQ(r.error().message().rfind("pool JSON failed: ", 0), 0u);
    EXPECT_NE(r.error().source(), nullptr);
  }
  // "type" last, and the member order free.
  EXPECT_TRUE(parse_server_message(R"({"code":"a","message":"m","type":"error"})").ok());

  // A name from the pool is shown with its control characters escaped: a hostile type cannot
  // retitle the operator's terminal or change its colours.
  auto hostile = read_one(framed(R"({"type":"\u001b]0;x\u0007\u001b[31mRED"})"));
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error().kind(), PoolErrorKind::Json);
  EXPECT_EQ(hostile.error().message(),
            "pool JSON failed: unknown variant `\\u001b]0;x\\u0007\\u001b[31mRED`, expected one of "
            "`auth_challenge`, `hello_ack`, `job`, `share_result`, `error` at line 1 column 39");
  // Every byte must be at least 0x20 and not 0x7f. Bytes above 0x7f are allowed, so UTF-8 text
  // outside ASCII can still pass.
  for (const char c : hostile.error().message()) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "control byte " << int{byte};
  }
}

TEST(PoolMessages, ServerErrorCodes) {
  struct Case {
    std::string code;
    PoolErrorKind kind;
    std::string message;
  };
  // Only these exact lowercase codes map to their own kinds. Matching is case-sensitive, so
  // "Network_mismatch" falls through to InvalidMessage with the code echoed.
  const Case cases[] = {
      {"network_mismatch", PoolErrorKind::NetworkMismatch, "pool network identifier mismatch"},
      {"protocol_mismatch", PoolErrorKind::ProtocolMismatch, "pool protocol version mismatch"},
      {"message_count_limit", PoolErrorKind::MessageCountLimit, "pool message count exceeds 1000000"},
      {"fingerprint_mismatch", PoolErrorKind::FingerprintMismatch, "pool consensus fingerprint mismatch"},
      {"payout_authentication_failed", PoolErrorKind::PayoutAuthentication, "pool payout-key authentication failed"},
      {"busy", PoolErrorKind::InvalidMessage, "pool protocol message is not valid: pool server rejected request: busy"},
      {"Network_mismatch", PoolErrorKind::InvalidMessage,
       "pool protocol message is not valid: pool server rejected request: Network_mismatch"},
      // Control characters reach the screen only escaped; other text is kept.
      {"\x1b[2Jgone\r\n\x7f", PoolErrorKind::InvalidMessage,
       "pool protocol message is not valid: pool server rejected request: \\u001b[2Jgone\\u000d\\u000a\\u007f"},
      {"a\xc2\x9b" "31mb\xc2\xa0\xc3\xa9", PoolErrorKind::InvalidMessage,
       "pool protocol message is not valid: pool server rejected request: a\\u009b31mb\xc2\xa0\xc3\xa9"},
  };
  for (const Case& c : cases) {
    const PoolError e = server_error(c.code);
    EXPECT_EQ(e.kind(), c.kind) << c.code;
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.source(), nullptr);
  }
  // The message of an "error" frame plays no part.
  auto r = parse_server_message(R"({"type":"error","code":"fingerprint_mismatch","message":"anything"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(server_error(std::get<ServerErrorMessage>(*r).code).kind(), PoolErrorKind::FingerprintMismatch);
}

}  // namespace
}  // namespace vask::node
