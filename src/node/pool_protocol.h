// The pool wire protocol, client side: length-prefixed frames holding one JSON object each, the
// messages the client writes (compact, "type" first) and the strict reader of the server's
// messages, and the translation of a server's error codes.
//
// Frame: payload length N as a big-endian u32 (1 to 16,384), then N bytes of JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/bytes.h"
#include "common/io_error.h"
#include "common/json.h"
#include "common/result.h"
#include "consensus/block.h"
#include "node/pool_error.h"

namespace vask::node {

inline constexpr std::uint16_t kPoolProtocolVersion = 2;
inline constexpr std::size_t kPoolFrameHeaderBytes = 4;
inline constexpr std::uint32_t kPoolMaxFrameBytes = 16'384;

// ---- records ----

struct PoolSessionStats {
  std::uint64_t session_id = 0;
  bool connected = false;
  std::string worker;
  std::string payout;
  std::uint64_t accepted_shares = 0;
  std::uint64_t rejected_shares = 0;
  std::uint64_t pool_blocks = 0;
  std::uint64_t credited_devnet_atoms = 0;
  bool operator==(const PoolSessionStats&) const = default;
};

struct PoolJob {
  Hash32 job_id{};
  consensus::BlockChallenge challenge;
  // A share counts when its work digest, as a big-endian number, is at most this.
  Hash32 share_target{};
  bool operator==(const PoolJob&) const = default;
};

struct PoolShareResult {
  Hash32 job_id{};
  std::uint64_t nonce = 0;
  bool accepted = false;
  bool block_accepted = false;
  std::string code;
  PoolSessionStats session;
  bool operator==(const PoolShareResult&) const = default;
};

// ---- client messages ----

struct ClientHello {
  std::uint16_t protocol_version = kPoolProtocolVersion;
  Hash32 network_id{};
  Hash32 consensus_fingerprint{};
  std::string worker;
  Hash32 payout{};
  Bytes payout_signature;  // empty, or the 64-byte payout authorization
};
struct SubmitShare {
  Hash32 job_id{};
  std::uint64_t nonce = 0;
};
struct WorkProgress {
  std::uint64_t completed_work = 0;
  std::uint64_t search_micros = 0;
};
using ClientMessage = std::variant<ClientHello, SubmitShare, WorkProgress>;

// ---- server messages ----

struct AuthChallenge {
  std::uint16_t protocol_version = 0;
  Hash32 network_id{};
  Hash32 consensus_fingerprint{};
  Hash32 nonce{};
};
struct HelloAck {
  std::uint16_t protocol_version = 0;
  Hash32 network_id{};
  Hash32 consensus_fingerprint{};
  std::uint64_t session_id = 0;
  std::string accounting_semantics;
  std::string persistence;
};
struct JobMessage {
  PoolJob job;
};
struct ShareResultMessage {
  PoolShareResult result;
};
struct ServerErrorMessage {
  std::string code;
  std::string message;
};
using ServerMessage = std::variant<AuthChallenge, HelloAck, JobMessage, ShareResultMessage, ServerErrorMessage>;

// The compact JSON text of a client message.
std::string encode_client_message(const ClientMessage& message);
// One server message from a frame's payload, under the strict rules (exactly one object, "type"
// once and anywhere, every member required once, no other member, except unknown keys inside
// the job's challenge, which are skipped).
json::JsonResult<ServerMessage> parse_server_message(std::string_view payload);

// ---- frames ----

// A byte stream the frames travel on (the TLS stream, or a buffer in tests).
class PoolStream {
 public:
  virtual ~PoolStream() = default;
  // Up to `n` bytes into `out`; 0 only at the end of the stream.
  virtual Result<std::size_t, IoError> read_some(std::uint8_t* out, std::size_t n) = 0;
  virtual Result<void, IoError> write_all(ByteSpan bytes) = 0;
  virtual Result<void, IoError> flush() = 0;
};

// Writes one framed message; nothing is written when the text is empty or over the limit.
PoolResult<void> write_frame(PoolStream& stream, const ClientMessage& message);
// Reads one whole frame and parses it. The stream ending inside the header is ConnectionClosed,
// inside the payload Io; a length outside 1 to 16,384 is FrameLimit and nothing more is read.
PoolResult<ServerMessage> read_frame(PoolStream& stream);

// The error an "error" message with this code stands for. An unmapped code is written into its
// text with control characters escaped as \u00XX, so a pool cannot send terminal control
// sequences to the operator's screen.
PoolError server_error(std::string code);

// The payload length of a frame header, or FrameLimit.
PoolResult<std::uint32_t> frame_length(const std::uint8_t* header);

}  // namespace vask::node
