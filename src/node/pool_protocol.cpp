/*
 * Encodes client messages as compact JSON, frames them with a 4-byte big-endian length, and reads
 * framed server messages back. Each incoming message is dispatched on its "type" tag to a strict
 * record reader for that variant. read_frame reads the header and then the body through
 * read_exact, so an early end is reported by which of the two reads it hit. server_error turns an
 * error code sent by the pool into a PoolError kind.
 */
#include "node/pool_protocol.h"

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "common/utf8.h"
#include "consensus/chain_json.h"

namespace vask::node {

// The records' readers: objects only, every member required once, nothing else allowed (the
// challenge keeps the consensus reader, which skips keys it does not know and reads its
// positional form too).
inline auto json_record(json::Tag<PoolSessionStats>) {
  using T = PoolSessionStats;
  // The member names given here are the wire keys, so renaming one changes the protocol.
  return json::record("struct PoolSessionStats", json::Unknown::Refuse, json::member("session_id", &T::session_id),
                      json::member("connected", &T::connected), json::member("worker", &T::worker),
                      json::member("payout", &T::payout), json::member("accepted_shares", &T::accepted_shares),
                      json::member("rejected_shares", &T::rejected_shares),
                      json::member("pool_blocks", &T::pool_blocks),
                      json::member("credited_devnet_atoms", &T::credited_devnet_atoms))
      .objects_only();
}
inline auto json_record(json::Tag<PoolJob>) {
  using T = PoolJob;
  return json::record("struct PoolJob", json::Unknown::Refuse, json::member("job_id", &T::job_id),
                      json::member("challenge", &T::challenge), json::member("share_target", &T::share_target))
      .objects_only();
}
inline auto json_record(json::Tag<PoolShareResult>) {
  using T = PoolShareResult;
  return json::record("struct PoolShareResult", json::Unknown::Refuse, json::member("job_id", &T::job_id),
                      json::member("nonce", &T::nonce), json::member("accepted", &T::accepted),
                      json::member("block_accepted", &T::block_accepted), json::member("code", &T::code),
                      json::member("session", &T::session))
      .objects_only();
}
inline auto json_record(json::Tag<AuthChallenge>) {
  using T = AuthChallenge;
  return json::record(
             "struct variant ServerMessage::AuthChallenge", json::Unknown::Refuse,
             json::member("protocol_version", &T::protocol_version), json::member("network_id", &T::network_id),
             json::member("consensus_fingerprint", &T::consensus_fingerprint), json::member("nonce", &T::nonce))
      .objects_only();
}
inline auto json_record(json::Tag<HelloAck>) {
  using T = HelloAck;
  return json::record(
             "struct variant ServerMessage::HelloAck", json::Unknown::Refuse,
             json::member("protocol_version", &T::protocol_version), json::member("network_id", &T::network_id),
             json::member("consensus_fingerprint", &T::consensus_fingerprint),
             json::member("session_id", &T::session_id), json::member("accounting_semantics", &T::accounting_semantics),
             json::member("persistence", &T::persistence))
      .objects_only();
}
inline auto json_record(json::Tag<JobMessage>) {
  return json::record("struct variant ServerMessage::Job", json::Unknown::Refuse, json::member("job", &JobMessage::job))
      .objects_only();
}
inline auto json_record(json::Tag<ShareResultMessage>) {
  return json::record("struct variant ServerMessage::ShareResult", json::Unknown::Refuse,
                      json::member("result", &ShareResultMessage::result))
      .objects_only();
}
inline auto json_record(json::Tag<ServerErrorMessage>) {
  return json::record("struct variant ServerMessage::Error", json::Unknown::Refuse,
                      json::member("code", &ServerErrorMessage::code),
                      json::member("message", &ServerErrorMessage::message))
      .objects_only();
}

namespace {

// The order must match the case numbers in parse_server_message: index 0 is AuthChallenge and
// index 4, "error", is handled by the default case.
constexpr std::array<std::string_view, 5> kServerTypes{"auth_challenge", "hello_ack", "job", "share_result", "error"};
constexpr std::string_view kServerMessageKind = "internally tagged enum ServerMessage";

// Bytes go on the wire as a JSON array of numbers rather than a hex string; {0x01, 0xff} becomes
// [1,255], and a 32-byte hash becomes 32 numbers.
json::Value bytes_value(ByteSpan bytes) {
  json::Value out = json::Value::array();
  out.items().reserve(bytes.size());
  for (std::uint8_t b : bytes) out.push(json::Value::u64(b));
  return out;
}

// Writes "type" first and then the variant's members. The else branch takes every alternative
// other than hello and submit_share, so a new ClientMessage alternative must get its own branch or
// it is encoded as work_progress.
json::Value message_value(const ClientMessage& message) {
  json::Value out = json::Value::object();
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ClientHello>) {
          out.set("type", json::Value::string("hello"));
          out.set("protocol_version", json::Value::u64(m.protocol_version));
          out.set("network_id", bytes_value(m.network_id));
          out.set("consensus_fingerprint", bytes_value(m.consensus_fingerprint));
          out.set("worker", json::Value::string(m.worker));
          out.set("payout", bytes_value(m.payout));
          out.set("payout_signature", bytes_value(m.payout_signature));
        } else if constexpr (std::is_same_v<M, SubmitShare>) {
          out.set("type", json::Value::string("submit_share"));
          out.set("job_id", bytes_value(m.job_id));
          out.set("nonce", json::Value::u64(m.nonce));
        } else {
          out.set("type", json::Value::string("work_progress"));
          out.set("completed_work", json::Value::u64(m.completed_work));
          out.set("search_micros", json::Value::u64(m.search_micros));
        }
      },
      message);
  return out;
}

// A JSON error from reading T returns early; otherwise the record is wrapped as that alternative
// of ServerMessage.
template <class T>
json::JsonResult<ServerMessage> content_as(const json::Value& content) {
  T value = VASK_TRY(json::from_value<T>(content));
  return ServerMessage{std::move(value)};
}

// Reads exactly n bytes, or reports that the stream ended first; what an early end means is the
// caller's to say.
enum class ReadEnd : std::uint8_t { Complete, Ended };

// Loops because read_some may return fewer bytes than asked. Ended is returned even after some
// bytes arrived: two header bytes followed by the end of the stream give Ended, and read_frame
// reports that as ConnectionClosed.
Result<ReadEnd, IoError> read_exact(PoolStream& stream, std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    auto r = stream.read_some(out + got, n - got);
    if (!r.ok()) {
      // A read a signal interrupted is repeated; a stream that gave up for its stop flag (the
      // interrupted kind without errno) is not asked again.
      if (r.error().kind() == IoErrorKind::Interrupted && r.error().sys_errno() == EINTR) continue;
      return Err{std::move(r).error()};
    }
    // A zero-byte read is the end of the stream.
    if (*r == 0) return ReadEnd::Ended;
    got += *r;
  }
  return ReadEnd::Complete;
}

}  // namespace

std::string encode_client_message(const ClientMessage& message) {
  return json::write_compact(message_value(message));
}

// finish refuses any text after the tagged object, so a payload holding two messages fails as a
// whole.
json::JsonResult<ServerMessage> parse_server_message(std::string_view payload) {
  json::Reader reader(payload);
  json::Tagged tagged = VASK_TRY(json::read_tagged(reader, "type", kServerMessageKind, kServerTypes));
  VASK_TRY(reader.finish());
  switch (tagged.variant) {
    case 0: return content_as<AuthChallenge>(tagged.content);
    case 1: return content_as<HelloAck>(tagged.content);
    case 2: return content_as<JobMessage>(tagged.content);
    case 3: return content_as<ShareResultMessage>(tagged.content);
    default: return content_as<ServerErrorMessage>(tagged.content);
  }
}

// Decodes the big-endian length: 00 00 01 2C gives 300. Zero, or any length above
// kPoolMaxFrameBytes, is refused before read_frame allocates anything, so a header can never make
// it allocate more than the limit.
PoolResult<std::uint32_t> frame_length(const std::uint8_t* header) {
  const std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                          (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (n == 0 || n > kPoolMaxFrameBytes) return Err{PoolError(PoolErrorKind::FrameLimit)};
  return n;
}

// The size is checked before the cast to u32, so the length cannot be truncated. Header and text
// go into one buffer for a single write_all, and flush is needed to push the frame out rather than
// leave it buffered.
PoolResult<void> write_frame(PoolStream& stream, const ClientMessage& message) {
  const std::string text = encode_client_message(message);
  if (text.empty() || text.size() > kPoolMaxFrameBytes) return Err{PoolError(PoolErrorKind::FrameLimit)};
  Bytes frame(kPoolFrameHeaderBytes + text.size());
  const auto n = static_cast<std::uint32_t>(text.size());
  frame[0] = static_cast<std::uint8_t>(n >> 24);
  frame[1] = static_cast<std::uint8_t>(n >> 16);
  frame[2] = static_cast<std::uint8_t>(n >> 8);
  frame[3] = static_cast<std::uint8_t>(n);
  std::copy(text.begin(), text.end(), frame.begin() + kPoolFrameHeaderBytes);
  VASK_TRY_MAP(stream.write_all(frame), PoolError::io);
  VASK_TRY_MAP(stream.flush(), PoolError::io);
  return ok_void;
}

// An I/O failure becomes Io and a parse failure becomes Json. An end of stream is ConnectionClosed
// while reading the header, but UnexpectedEof inside the body, whose buffer is sized only after
// frame_length has bounded n.
PoolResult<ServerMessage> read_frame(PoolStream& stream) {
  std::uint8_t header[kPoolFrameHeaderBytes];
  const ReadEnd head = VASK_TRY_MAP(read_exact(stream, header, sizeof header), PoolError::io);
  if (head == ReadEnd::Ended) return Err{PoolError(PoolErrorKind::ConnectionClosed)};
  const std::uint32_t n = VASK_TRY(frame_length(header));
  Bytes payload(n);
  const ReadEnd body = VASK_TRY_MAP(read_exact(stream, payload.data(), n), PoolError::io);
  if (body == ReadEnd::Ended) {
    return Err{PoolError::io(IoError::fixed(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"))};
  }
  return VASK_TRY_MAP(parse_server_message(json::as_text(payload)), PoolError::json);
}

// Five codes map to their own kinds. Any other code, the empty one included, becomes
// InvalidMessage carrying the code after escape_controls.
PoolError server_error(std::string code) {
  if (code == "network_mismatch") return PoolError(PoolErrorKind::NetworkMismatch);
  if (code == "protocol_mismatch") return PoolError(PoolErrorKind::ProtocolMismatch);
  if (code == "message_count_limit") return PoolError(PoolErrorKind::MessageCountLimit);
  if (code == "fingerprint_mismatch") return PoolError(PoolErrorKind::FingerprintMismatch);
  if (code == "payout_authentication_failed") return PoolError(PoolErrorKind::PayoutAuthentication);
  return PoolError::invalid_message(fmt::format("pool server rejected request: {}", escape_controls(code)));
}

}  // namespace vask::node
