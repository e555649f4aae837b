/*
 * Turns peer protocol messages into framed bytes and back. A frame is a header (magic, then a
 * little-endian u16 version at offset 4, the kind byte, a zero flags byte, a u64 sequence and a
 * u32 payload length) followed by the payload. `decode_peer_frame_with_version` checks the header
 * and the per-kind size cap, then `decode_message` sends the payload to a per-kind decoder built
 * on `PayloadReader`, which reports short fields as Truncated and leftovers as TrailingBytes. The
 * decoders and `encode_payload` share `validate_identifiers`, `validate_peer_addresses` and
 * `validate_mining_template`, so both directions enforce the same counts, uniqueness and
 * consistency rules. Blocks and transactions are accepted only when re-encoding reproduces their
 * exact bytes. Under version 5, blocks travel as raw DEFLATE and are inflated against the
 * network's block-size limit.
 */
#include "node/peer_message.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "consensus/block_codec.h"
#include "consensus/merkle.h"
#include "consensus/wire.h"

namespace vask::node {
namespace {

// These labels fill the `{field}` or `{0}` slot of CountLimit and DuplicateIdentifier, naming
// which list broke its rule.
constexpr std::string_view kLocatorField = "header locator";
constexpr std::string_view kInventoryField = "inventory";
constexpr std::string_view kTransactionInventoryField = "transaction inventory";
constexpr std::string_view kPeerInventoryField = "peer address inventory";
constexpr std::string_view kOutputsField = "mining template coinbase outputs";
constexpr std::string_view kTransactionsField = "mining template transactions";
// Reason texts for InvalidMiningTemplate raised by `validate_mining_template`.
constexpr std::string_view kHeightMismatch = "coinbase height does not match challenge height";
constexpr std::string_view kRootMismatch = "transaction root does not match template contents";
// Negative window bits select raw DEFLATE, with no zlib header or checksum and a 2^15-byte window.
// `compress_block_payload` and `inflate_block` must use the same value or neither can read the
// other's output.
constexpr int kDeflateLevel = 6;
constexpr int kRawDeflateWindowBits = -15;

// Reads the payload field by field; running out inside a field is Truncated (that field's
// width, the bytes left).
class PayloadReader {
 public:
  explicit PayloadReader(ByteSpan data) : data_(data) {}
  // `pos_` never passes `data_.size()` because `bytes` refuses any read longer than what is left.
  std::uint64_t remaining() const { return data_.size() - pos_; }

  // For example, with 10 bytes left, `bytes(32)` fails as Truncated(needed 32, remaining 10) and
  // leaves the position unchanged. The returned span points into the caller's payload, so it is
  // valid only as long as that buffer is.
  PeerResult<ByteSpan> bytes(std::uint64_t n) {
    if (n > remaining()) return Err{PeerError::truncated(n, remaining())};
    ByteSpan out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  PeerResult<Hash32> id() {
    // Identifiers are always 32 raw bytes, copied as they are with no byte-order conversion.
    ByteSpan b = VASK_TRY(bytes(32));
    Hash32 out;
    std::memcpy(out.data(), b.data(), 32);
    return out;
  }
  template <class T>
  PeerResult<T> le() {
    // Reads exactly `sizeof(T)` bytes as little-endian; for example, `le<std::uint16_t>()` takes
    // two bytes.
    ByteSpan b = VASK_TRY(bytes(sizeof(T)));
    return load_le<T>(b.data());
  }
  PeerResult<void> finish() const {
    // Each decoder calls this after its last field, so a payload with extra bytes fails even when
    // every field parsed.
    if (remaining() != 0) return Err{PeerError::trailing_bytes(remaining())};
    return ok_void;
  }

 private:
  ByteSpan data_;
  std::uint64_t pos_ = 0;
};

bool all_zero(ByteSpan b) {
  // Returns true for an empty span.
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

struct HashOf32 {
  // Buckets on the first eight bytes read little-endian; the set still compares full 32-byte
  // values for equality.
  std::size_t operator()(const Hash32& h) const { return load_le<std::uint64_t>(h.data()); }
};

// Adapter so `VASK_TRY_MAP` can turn consensus wire failures into the ConsensusWire variant.
PeerError wire(consensus::WireError e) { return PeerError::consensus_wire(std::move(e)); }

bool same_bytes(const Bytes& a, ByteSpan b) {
  // Sizes are compared first so that `std::equal` never reads past the end of `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// ---- decoding of the payload kinds ----

PeerResult<PeerMessage> decode_hello(ByteSpan payload, const Hash32& network) {
  // Field order is network, fingerprint, nonce, tip id, tip height, then a fixed-size trailer.
  // `finish` runs before the content checks, so a payload of the wrong length is reported as
  // Truncated or TrailingBytes even if its nonce is zero. The consensus fingerprint is only parsed
  // here, not compared.
  PayloadReader r(payload);
  Hello hello;
  hello.network_id = VASK_TRY(r.id());
  hello.consensus_fingerprint = VASK_TRY(r.id());
  hello.node_nonce = VASK_TRY(r.id());
  hello.tip_id = VASK_TRY(r.id());
  hello.tip_height = VASK_TRY(r.le<std::uint64_t>());
  ByteSpan trailer = VASK_TRY(r.bytes(hello.trailer.size()));
  std::memcpy(hello.trailer.data(), trailer.data(), trailer.size());
  VASK_TRY(r.finish());
  // A zero nonce is rejected before the network comparison, so a hello that fails both reports
  // ZeroNodeNonce.
  if (all_zero(hello.node_nonce)) return Err{PeerError(PeerErrorKind::ZeroNodeNonce)};
  if (hello.network_id != network) return Err{PeerError(PeerErrorKind::WrongNetwork)};
  return PeerMessage{hello};
}

// u16 count, then that many identifiers (the count checked before any identifier is read).
PeerResult<std::vector<Hash32>> read_id_list(PayloadReader& r, std::size_t max, std::string_view field, bool nonempty) {
  // The count is one u16. Emptiness is checked before the limit, and both before `reserve`, so a
  // hostile count can never reserve more than `max` entries.
  const std::uint16_t n = VASK_TRY(r.le<std::uint16_t>());
  if (nonempty && n == 0) return Err{PeerError(PeerErrorKind::EmptyLocator)};
  if (n > max) return Err{PeerError::count_limit(field, n, max)};
  std::vector<Hash32> ids;
  ids.reserve(n);
  // Each identifier read can still fail as Truncated if the payload holds fewer than `n` × 32
  // bytes after the count.
  for (std::uint16_t i = 0; i < n; ++i) ids.push_back(VASK_TRY(r.id()));
  return ids;
}

PeerResult<PeerMessage> decode_get_headers(ByteSpan payload) {
  PayloadReader r(payload);
  PeerMessage::GetHeaders m;
  // The locator must hold at least one identifier, and the final id follows it with no count of
  // its own.
  m.locator = VASK_TRY(read_id_list(r, kMaxHeaderLocator, kLocatorField, true));
  m.final_id = VASK_TRY(r.id());
  VASK_TRY(r.finish());
  // The count checks repeat what `read_id_list` did. What this call adds is the rejection of
  // duplicate locator entries.
  VASK_TRY(validate_identifiers(m.locator, kMaxHeaderLocator, kLocatorField, true));
  return PeerMessage{std::move(m)};
}

PeerResult<std::vector<Hash32>> decode_inventory(ByteSpan payload, std::string_view field) {
  PayloadReader r(payload);
  auto ids = VASK_TRY(read_id_list(r, kMaxInventory, field, false));
  VASK_TRY(r.finish());
  // Inventories may be empty, but duplicates are rejected, as the encoder also does.
  VASK_TRY(validate_identifiers(ids, kMaxInventory, field, false));
  return ids;
}

PeerResult<Hash32> decode_single_id(ByteSpan payload) {
  // The payload must be exactly one 32-byte identifier, with nothing before or after it.
  PayloadReader r(payload);
  Hash32 id = VASK_TRY(r.id());
  VASK_TRY(r.finish());
  return id;
}

// A consensus block frame, accepted only in its canonical encoding.
PeerResult<consensus::Block> decode_block_frame(ByteSpan frame, const Hash32& network, const pins::Pins& pins) {
  // The block is decoded and then encoded again. A frame that decodes to a valid block but is not
  // byte-identical to its own re-encoding fails as NonCanonicalBlock, so each block has a single
  // accepted encoding.
  auto block = VASK_TRY_MAP(consensus::decode_block(frame, network, pins), wire);
  auto again = VASK_TRY_MAP(consensus::encode_block(block, pins), wire);
  if (!same_bytes(again, frame)) return Err{PeerError(PeerErrorKind::NonCanonicalBlock)};
  return block;
}

PeerResult<consensus::Transaction> decode_transaction_frame(ByteSpan frame, const Hash32& network) {
  // This applies the same decode, re-encode and compare rule to transactions.
  auto tx = VASK_TRY_MAP(consensus::decode_transaction(frame, network), wire);
  auto again = VASK_TRY_MAP(consensus::encode_transaction(tx), wire);
  if (!same_bytes(again, frame)) return Err{PeerError(PeerErrorKind::NonCanonicalTransaction)};
  return tx;
}

// Inflates raw DEFLATE, producing at most limit + 1 bytes.
PeerResult<Bytes> inflate_block(ByteSpan compressed, std::uint64_t limit) {
  z_stream z{};
  // Failing to set up the inflater is reported as a corrupt block, the same as bad input.
  if (inflateInit2(&z, kRawDeflateWindowBits) != Z_OK) return Err{PeerError(PeerErrorKind::CorruptCompressedBlock)};
  // Inflating stops at one byte past the limit. Reaching `cap` proves the block is too large
  // without inflating the rest of a possibly huge stream.
  const std::uint64_t cap = limit + 1;
  // The buffer starts at the larger of 64 KiB and four times the input, never above `cap`, and
  // doubles as needed. For example, with a limit of 1,000,000 and 10,000 compressed bytes, it
  // starts at 65,536 and grows to 131,072, 262,144, 524,288 and finally 1,000,001.
  Bytes out(std::min<std::uint64_t>(cap, std::max<std::uint64_t>(64 * 1024, compressed.size() * 4)));
  z.next_in = const_cast<Bytef*>(compressed.data());
  std::uint64_t in_left = compressed.size();
  std::uint64_t produced = 0;
  int rc = Z_OK;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() == cap) break;  // limit + 1 bytes: too large, whatever follows
      out.resize(std::min<std::uint64_t>(cap, out.size() * 2));
    }
    // Chunks are capped at `uInt`'s maximum because zlib's counters are `uInt`. The loop feeds the
    // rest on later turns.
    const auto in_chunk = static_cast<uInt>(std::min<std::uint64_t>(in_left, std::numeric_limits<uInt>::max()));
    const auto out_chunk =
        static_cast<uInt>(std::min<std::uint64_t>(out.size() - produced, std::numeric_limits<uInt>::max()));
    z.avail_in = in_chunk;
    z.next_out = out.data() + produced;
    z.avail_out = out_chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    // Progress is measured by how much of each chunk zlib left unused, so the input and output
    // positions stay correct across partial calls.
    in_left -= in_chunk - z.avail_in;
    produced += out_chunk - z.avail_out;
    if (rc == Z_STREAM_END) break;
    // A Z_BUF_ERROR while output space remains means zlib has no more input to use, so the stream
    // ended early. The `rc` check below turns that into CorruptCompressedBlock. A Z_BUF_ERROR with
    // a full buffer instead loops round to grow the buffer.
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;  // the input ended inside the stream
    // Any other zlib error, such as bad data, ends the loop with an `rc` that is not Z_STREAM_END.
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  inflateEnd(&z);
  // The size check comes before the stream-end check, so an oversized stream reports
  // PayloadTooLarge even though it was cut short. The reported size is then `limit + 1`, not the
  // stream's real length.
  if (produced > limit) return Err{PeerError::payload_too_large(produced, limit)};
  if (rc != Z_STREAM_END) return Err{PeerError(PeerErrorKind::CorruptCompressedBlock)};
  out.resize(produced);
  return out;
}

PeerResult<BlockSubmissionResult> decode_submission_result(ByteSpan payload) {
  PayloadReader r(payload);
  // The layout is block id, one status byte, u64 tip height, then tip id.
  BlockSubmissionResult result;
  result.block_id = VASK_TRY(r.id());
  const std::uint8_t status = VASK_TRY(r.le<std::uint8_t>());
  // Any status byte above Busy's value is rejected before being cast to the enum, so `status` only
  // ever holds a value up to Busy.
  if (status > static_cast<std::uint8_t>(BlockSubmissionStatus::Busy))
    return Err{PeerError::invalid_block_submission_status(status)};
  result.status = static_cast<BlockSubmissionStatus>(status);
  result.tip_height = VASK_TRY(r.le<std::uint64_t>());
  result.tip_id = VASK_TRY(r.id());
  VASK_TRY(r.finish());
  return result;
}

PeerResult<MiningTemplate> decode_template(ByteSpan payload, const Hash32& network) {
  PayloadReader r(payload);
  MiningTemplate t;
  // The whole challenge is read before its network is looked at, so that a payload ending
  // inside it is Truncated at its field whatever network it names.
  t.challenge.network_id = VASK_TRY(r.id());
  t.challenge.previous_block = VASK_TRY(r.id());
  t.challenge.transaction_root = VASK_TRY(r.id());
  t.challenge.height = VASK_TRY(r.le<std::uint64_t>());
  t.challenge.timestamp = VASK_TRY(r.le<std::uint64_t>());
  t.challenge.target = VASK_TRY(r.id());
  // The network is checked only once the whole challenge has been read, as the comment above
  // requires.
  if (t.challenge.network_id != network) return Err{PeerError(PeerErrorKind::WrongNetwork)};

  t.coinbase.height = VASK_TRY(r.le<std::uint64_t>());
  const std::uint8_t outputs = VASK_TRY(r.le<std::uint8_t>());
  // The output count is a single byte, checked against `kMaxTemplateOutputs` before `reserve`.
  if (outputs > kMaxTemplateOutputs) return Err{PeerError::count_limit(kOutputsField, outputs, kMaxTemplateOutputs)};
  t.coinbase.outputs.reserve(outputs);
  for (std::uint8_t i = 0; i < outputs; ++i) {
    consensus::TxOutput out;
    out.value = VASK_TRY(r.le<std::uint64_t>());
    const std::uint8_t tag = VASK_TRY(r.le<std::uint8_t>());
    // A tag above InferenceChannel's value fails with the tag in the message. Tag 0 builds a key
    // lock, and any other accepted tag builds an inference-channel lock.
    if (tag > static_cast<std::uint8_t>(consensus::OutputLock::Tag::InferenceChannel))
      return Err{PeerError::invalid_mining_output_lock_tag(tag)};
    const Hash32 body = VASK_TRY(r.id());
    out.lock = tag == 0 ? consensus::OutputLock::key(body) : consensus::OutputLock::inference_channel(body);
    out.spendable_height = VASK_TRY(r.le<std::uint64_t>());
    t.coinbase.outputs.push_back(std::move(out));
  }

  // The transaction count is a u16, checked against `kMaxTemplateTransactions` before `reserve`.
  const std::uint16_t count = VASK_TRY(r.le<std::uint16_t>());
  if (count > kMaxTemplateTransactions)
    return Err{PeerError::count_limit(kTransactionsField, count, kMaxTemplateTransactions)};
  t.transactions.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint32_t len = VASK_TRY(r.le<std::uint32_t>());
    // The u32 length prefix is checked against the transaction cap before any bytes are taken, so
    // an oversized length is reported as PayloadTooLarge rather than Truncated.
    if (len > kMaxPeerTransactionBytes) return Err{PeerError::payload_too_large(len, kMaxPeerTransactionBytes)};
    ByteSpan frame = VASK_TRY(r.bytes(len));
    // Each embedded transaction must be canonical and decode for this network.
    t.transactions.push_back(VASK_TRY(decode_transaction_frame(frame, network)));
  }
  VASK_TRY(r.finish());
  // Once parsing succeeds, the shared validator checks coinbase height and the transaction root
  // against the challenge.
  VASK_TRY(validate_mining_template(t, network));
  return t;
}

PeerResult<PeerMessage> decode_peers(ByteSpan payload) {
  PayloadReader r(payload);
  // Each entry takes 19 bytes: a family byte, 16 address bytes and a u16 port.
  const std::uint16_t n = VASK_TRY(r.le<std::uint16_t>());
  if (n > kMaxPeerAddresses) return Err{PeerError::count_limit(kPeerInventoryField, n, kMaxPeerAddresses)};
  PeerMessage::Peers peers;
  peers.addresses.reserve(n);
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::uint8_t family = VASK_TRY(r.le<std::uint8_t>());
    // Only family bytes 4 and 6 are defined; any other value is rejected as an encoding error.
    if (family != 4 && family != 6) return Err{PeerError(PeerErrorKind::InvalidPeerAddressEncoding)};
    ByteSpan address = VASK_TRY(r.bytes(16));
    const std::uint16_t port = VASK_TRY(r.le<std::uint16_t>());
    IpAddress ip;
    if (family == 4) {
      // IPv4 uses the last four bytes, and the first twelve must be zero, so each IPv4 address has
      // exactly one encoding.
      if (!all_zero(address.first(12))) return Err{PeerError(PeerErrorKind::InvalidPeerAddressEncoding)};
      ip = IpAddress::v4({address[12], address[13], address[14], address[15]});
    } else {
      std::array<std::uint8_t, 16> octets;
      std::memcpy(octets.data(), address.data(), 16);
      ip = IpAddress::v6(octets);
    }
    peers.addresses.emplace_back(ip, port);
  }
  VASK_TRY(r.finish());
  // After parsing, the shared validator rejects zero ports, unsafe IPs and repeated address-port
  // pairs.
  VASK_TRY(validate_peer_addresses(peers.addresses));
  return PeerMessage{std::move(peers)};
}

// ---- encoding ----

void put_id(Bytes& out, const Hash32& id) { put_bytes(out, id); }

void put_id_list(Bytes& out, const std::vector<Hash32>& ids) {
  // The count is written as a u16 with no check here; every caller in `encode_payload` runs
  // `validate_identifiers` with its list's maximum first.
  put_le<std::uint16_t>(out, static_cast<std::uint16_t>(ids.size()));
  for (const auto& id : ids) put_id(out, id);
}

// The kind byte chosen for the header and the payload bytes, kept together until the frame is
// assembled.
struct Encoded {
  std::uint8_t kind = 0;
  Bytes payload;
};

PeerResult<Encoded> encode_payload(const PeerMessage& message, const Hash32& network, std::uint16_t version,
                                   const pins::Pins& pins) {
  using M = PeerMessage;
  // Each message type validates before writing anything, so a message that breaks a rule never
  // yields partial bytes. The checks mirror what the matching decoder enforces.
  return std::visit(
      [&](const auto& m) -> PeerResult<Encoded> {
        using T = std::decay_t<decltype(m)>;
        Encoded e;
        Bytes& out = e.payload;
        if constexpr (std::is_same_v<T, M::Hello>) {
          // The encoder also refuses a zero nonce, so this node never sends a hello that a peer's
          // decoder would reject.
          if (all_zero(m.node_nonce)) return Err{PeerError(PeerErrorKind::ZeroNodeNonce)};
          e.kind = peer_kind::kHello;
          put_id(out, m.network_id);
          put_id(out, m.consensus_fingerprint);
          put_id(out, m.node_nonce);
          put_id(out, m.tip_id);
          put_le<std::uint64_t>(out, m.tip_height);
          put_bytes(out, m.trailer);
        } else if constexpr (std::is_same_v<T, M::GetHeaders>) {
          VASK_TRY(validate_identifiers(m.locator, kMaxHeaderLocator, kLocatorField, true));
          e.kind = peer_kind::kGetHeaders;
          put_id_list(out, m.locator);
          put_id(out, m.final_id);
        } else if constexpr (std::is_same_v<T, M::Inventory>) {
          VASK_TRY(validate_identifiers(m.block_ids, kMaxInventory, kInventoryField, false));
          e.kind = peer_kind::kInventory;
          put_id_list(out, m.block_ids);
        } else if constexpr (std::is_same_v<T, M::GetBlock>) {
          e.kind = peer_kind::kGetBlock;
          put_id(out, m.block_id);
        } else if constexpr (std::is_same_v<T, M::Block> || std::is_same_v<T, M::SubmitBlock>) {
          constexpr bool submit = std::is_same_v<T, M::SubmitBlock>;
          Bytes frame = VASK_TRY_MAP(consensus::encode_block(m.block, pins), wire);
          // Only version 5 uses the compressed kinds. Version 4 sends the raw block frame. Size
          // limits are applied later, in `encode_peer_frame_for_network_version`.
          if (version == kPeerVersion5) {
            e.kind = submit ? peer_kind::kCompressedSubmitBlock : peer_kind::kCompressedBlock;
            out = VASK_TRY(compress_block_payload(frame));
          } else {
            e.kind = submit ? peer_kind::kSubmitBlock : peer_kind::kBlock;
            out = std::move(frame);
          }
        } else if constexpr (std::is_same_v<T, M::BlockSubmissionResult>) {
          e.kind = peer_kind::kBlockSubmissionResult;
          put_id(out, m.block_id);
          // The status is written as its single-byte enum value, which is the byte
          // `decode_submission_result` reads.
          out.push_back(static_cast<std::uint8_t>(m.status));
          put_le<std::uint64_t>(out, m.tip_height);
          put_id(out, m.tip_id);
        } else if constexpr (std::is_same_v<T, M::GetMempool>) {
          e.kind = peer_kind::kGetMempool;
        } else if constexpr (std::is_same_v<T, M::TransactionInventory>) {
          VASK_TRY(validate_identifiers(m.txids, kMaxInventory, kTransactionInventoryField, false));
          e.kind = peer_kind::kTransactionInventory;
          put_id_list(out, m.txids);
        } else if constexpr (std::is_same_v<T, M::GetTransaction>) {
          e.kind = peer_kind::kGetTransaction;
          put_id(out, m.txid);
        } else if constexpr (std::is_same_v<T, M::Transaction>) {
          e.kind = peer_kind::kTransaction;
          out = VASK_TRY_MAP(consensus::encode_transaction(m.transaction), wire);
          // Checked here as well as at frame level because `kMaxPeerTransactionBytes` is the same
          // cap the decoder enforces per transaction.
          if (out.size() > kMaxPeerTransactionBytes)
            return Err{PeerError::payload_too_large(out.size(), kMaxPeerTransactionBytes)};
        } else if constexpr (std::is_same_v<T, M::GetMiningTemplate>) {
          e.kind = peer_kind::kGetMiningTemplate;
          put_id(out, m.payout_key);
        } else if constexpr (std::is_same_v<T, M::MiningTemplate>) {
          // Validation runs first, so the counts written below are already within their limits.
          VASK_TRY(validate_mining_template(m, network));
          e.kind = peer_kind::kMiningTemplate;
          const auto& c = m.challenge;
          put_id(out, c.network_id);
          put_id(out, c.previous_block);
          put_id(out, c.transaction_root);
          put_le<std::uint64_t>(out, c.height);
          put_le<std::uint64_t>(out, c.timestamp);
          put_id(out, c.target);
          put_le<std::uint64_t>(out, m.coinbase.height);
          out.push_back(static_cast<std::uint8_t>(m.coinbase.outputs.size()));
          for (const auto& o : m.coinbase.outputs) {
            put_le<std::uint64_t>(out, o.value);
            out.push_back(static_cast<std::uint8_t>(o.lock.tag()));
            put_id(out, o.lock.body());
            put_le<std::uint64_t>(out, o.spendable_height);
          }
          put_le<std::uint16_t>(out, static_cast<std::uint16_t>(m.transactions.size()));
          for (const auto& tx : m.transactions) {
            Bytes frame = VASK_TRY_MAP(consensus::encode_transaction(tx), wire);
            if (frame.size() > kMaxPeerTransactionBytes)
              return Err{PeerError::payload_too_large(frame.size(), kMaxPeerTransactionBytes)};
            // Each transaction gets a u32 length prefix, matching what `decode_template` reads.
            put_le<std::uint32_t>(out, static_cast<std::uint32_t>(frame.size()));
            put_bytes(out, frame);
          }
        } else if constexpr (std::is_same_v<T, M::GetPeers>) {
          // A zero port is rejected in both directions; the decoder raises the same
          // ZeroDiscoveryPort.
          if (m.listening_port == 0) return Err{PeerError(PeerErrorKind::ZeroDiscoveryPort)};
          e.kind = peer_kind::kGetPeers;
          put_le<std::uint16_t>(out, m.listening_port);
        } else {
          // Any other variant type reaching this branch fails to compile, so adding a message
          // alternative forces a matching branch above.
          static_assert(std::is_same_v<T, M::Peers>);
          VASK_TRY(validate_peer_addresses(m.addresses));
          e.kind = peer_kind::kPeers;
          put_le<std::uint16_t>(out, static_cast<std::uint16_t>(m.addresses.size()));
          for (const auto& a : m.addresses) {
            if (a.ip().is_v4()) {
              out.push_back(4);
              // IPv4 is padded with twelve zero bytes ahead of its four octets, the only form
              // `decode_peers` accepts.
              out.insert(out.end(), 12, 0);
              put_bytes(out, a.ip().v4_octets());
            } else {
              out.push_back(6);
              put_bytes(out, a.ip().v6_octets());
            }
            put_le<std::uint16_t>(out, a.port());
          }
        }
        return e;
      },
      message.value);
}

}  // namespace

bool is_block_kind(std::uint8_t kind) {
  // All four kinds carry a block, whether raw or compressed.
  return kind == peer_kind::kBlock || kind == peer_kind::kSubmitBlock || kind == peer_kind::kCompressedBlock ||
         kind == peer_kind::kCompressedSubmitBlock;
}

std::uint64_t max_peer_payload_bytes(std::uint8_t kind, const Hash32& network_id, const pins::Pins& pins) {
  // For compressed kinds this caps the compressed payload; `inflate_block` separately caps the
  // inflated size at the same network limit.
  if (is_block_kind(kind)) return consensus::max_block_bytes_for_network(network_id, pins);
  if (kind == peer_kind::kTransaction) return kMaxPeerTransactionBytes;
  return kMaxPeerPayloadBytes;
}

std::string_view block_submission_status_name(BlockSubmissionStatus status) {
  switch (status) {
    case BlockSubmissionStatus::Accepted: return "Accepted";
    case BlockSubmissionStatus::AlreadyKnown: return "AlreadyKnown";
    case BlockSubmissionStatus::Rejected: return "Rejected";
    case BlockSubmissionStatus::Busy: return "Busy";
  }
  // Reached only for a value outside the four named enumerators.
  return "?";
}

std::string_view PeerMessage::name() const {
  // Must list names in the exact order of `value`'s alternatives, since `index()` selects the
  // entry.
  static constexpr std::array<std::string_view, 15> kNames{"Hello",
                                                           "GetHeaders",
                                                           "Inventory",
                                                           "GetBlock",
                                                           "Block",
                                                           "SubmitBlock",
                                                           "BlockSubmissionResult",
                                                           "GetMempool",
                                                           "TransactionInventory",
                                                           "GetTransaction",
                                                           "Transaction",
                                                           "GetMiningTemplate",
                                                           "MiningTemplate",
                                                           "GetPeers",
                                                           "Peers"};
  return kNames[value.index()];
}

PeerResult<PeerFrame> decode_peer_frame_with_version(ByteSpan frame, const Hash32& network_id, const pins::Pins& pins) {
  // A frame shorter than the header fails first, reporting the header size as needed.
  if (frame.size() < kPeerHeaderBytes) return Err{PeerError::truncated(kPeerHeaderBytes, frame.size())};
  if (!std::equal(kPeerMagic.begin(), kPeerMagic.end(), frame.begin()))
    return Err{PeerError(PeerErrorKind::InvalidMagic)};
  const auto version = load_le<std::uint16_t>(frame.data() + 4);
  if (version != kPeerVersion4 && version != kPeerVersion5) return Err{PeerError::unsupported_version(version)};
  // The kind is not checked until `decode_message`. An unknown kind gets the general payload cap
  // here.
  const std::uint8_t kind = frame[6];
  if (frame[7] != 0) return Err{PeerError(PeerErrorKind::NonZeroFlags)};
  const auto sequence = load_le<std::uint64_t>(frame.data() + 8);
  // The length is checked against the kind's cap before the frame size, so a huge declared length
  // is reported as PayloadTooLarge rather than Truncated.
  const std::uint64_t length = load_le<std::uint32_t>(frame.data() + 16);
  const std::uint64_t max = max_peer_payload_bytes(kind, network_id, pins);
  if (length > max) return Err{PeerError::payload_too_large(length, max)};
  if (frame.size() < kPeerHeaderBytes + length)
    return Err{PeerError::truncated(kPeerHeaderBytes + length, frame.size())};
  // The frame must end exactly at the payload. For example, a frame of header + 100 bytes
  // declaring length 90 fails as TrailingBytes(10).
  if (frame.size() > kPeerHeaderBytes + length)
    return Err{PeerError::trailing_bytes(frame.size() - kPeerHeaderBytes - length)};
  auto message = VASK_TRY(decode_message(kind, frame.subspan(kPeerHeaderBytes), network_id, version, pins));
  return PeerFrame{std::move(message), sequence, version};
}

PeerResult<PeerMessage> decode_message(std::uint8_t kind, ByteSpan payload, const Hash32& network_id,
                                       std::uint16_t version, const pins::Pins& pins) {
  using M = PeerMessage;
  switch (kind) {
    case peer_kind::kHello: return decode_hello(payload, network_id);
    case peer_kind::kGetHeaders: return decode_get_headers(payload);
    case peer_kind::kInventory: return M{M::Inventory{VASK_TRY(decode_inventory(payload, kInventoryField))}};
    case peer_kind::kGetBlock: return M{M::GetBlock{VASK_TRY(decode_single_id(payload))}};
    case peer_kind::kBlock: return M{M::Block{VASK_TRY(decode_block_frame(payload, network_id, pins))}};
    case peer_kind::kGetMempool: {
      // GetMempool carries no payload; any byte present fails as TrailingBytes.
      VASK_TRY(PayloadReader(payload).finish());
      return M{M::GetMempool{}};
    }
    case peer_kind::kTransactionInventory:
      return M{M::TransactionInventory{VASK_TRY(decode_inventory(payload, kTransactionInventoryField))}};
    case peer_kind::kGetTransaction: return M{M::GetTransaction{VASK_TRY(decode_single_id(payload))}};
    case peer_kind::kTransaction: {
      // This repeats the frame-level cap because `decode_message` is public and can be called with
      // a bare payload.
      if (payload.size() > kMaxPeerTransactionBytes)
        return Err{PeerError::payload_too_large(payload.size(), kMaxPeerTransactionBytes)};
      return M{M::Transaction{VASK_TRY(decode_transaction_frame(payload, network_id))}};
    }
    case peer_kind::kSubmitBlock: return M{M::SubmitBlock{VASK_TRY(decode_block_frame(payload, network_id, pins))}};
    case peer_kind::kBlockSubmissionResult: return M{VASK_TRY(decode_submission_result(payload))};
    case peer_kind::kGetMiningTemplate: return M{M::GetMiningTemplate{VASK_TRY(decode_single_id(payload))}};
    case peer_kind::kMiningTemplate: return M{VASK_TRY(decode_template(payload, network_id))};
    case peer_kind::kGetPeers: {
      PayloadReader r(payload);
      // `finish` runs before the port check, so a payload of the wrong length is reported as a
      // size error rather than ZeroDiscoveryPort.
      const auto port = VASK_TRY(r.le<std::uint16_t>());
      VASK_TRY(r.finish());
      if (port == 0) return Err{PeerError(PeerErrorKind::ZeroDiscoveryPort)};
      return M{M::GetPeers{port}};
    }
    case peer_kind::kPeers: return decode_peers(payload);
    case peer_kind::kCompressedBlock:
    case peer_kind::kCompressedSubmitBlock: {
      // Compressed kinds are only defined from version 5, so version 4 treats them exactly like an
      // unrecognised kind byte.
      if (version != kPeerVersion5) return Err{PeerError::unknown_kind(kind)};
      const std::uint64_t limit = consensus::max_block_bytes_for_network(network_id, pins);
      // The inflated bytes then go through the same canonical block check as an uncompressed
      // frame.
      Bytes frame = VASK_TRY(inflate_block(payload, limit));
      auto block = VASK_TRY(decode_block_frame(frame, network_id, pins));
      if (kind == peer_kind::kCompressedBlock) return M{M::Block{std::move(block)}};
      return M{M::SubmitBlock{std::move(block)}};
    }
    default: return Err{PeerError::unknown_kind(kind)};
  }
}

PeerResult<Bytes> encode_peer_frame_for_network_version(const PeerMessage& message, std::uint64_t sequence,
                                                        const Hash32& network_id, std::uint16_t version,
                                                        const pins::Pins& pins) {
  // The version is refused before any encoding work, with the same error the decoder gives.
  if (version != kPeerVersion4 && version != kPeerVersion5) return Err{PeerError::unsupported_version(version)};
  Encoded e = VASK_TRY(encode_payload(message, network_id, version, pins));
  // The cap is also clamped to the u32 maximum, because the length header field is a u32.
  const std::uint64_t max = std::min<std::uint64_t>(max_peer_payload_bytes(e.kind, network_id, pins),
                                                    std::numeric_limits<std::uint32_t>::max());
  if (e.payload.size() > max) return Err{PeerError::payload_too_large(e.payload.size(), max)};
  Bytes frame;
  frame.reserve(kPeerHeaderBytes + e.payload.size());
  put_bytes(frame, kPeerMagic);
  put_le<std::uint16_t>(frame, version);
  frame.push_back(e.kind);
  // The flags byte is always zero, since the decoder rejects anything else.
  frame.push_back(0);
  put_le<std::uint64_t>(frame, sequence);
  put_le<std::uint32_t>(frame, static_cast<std::uint32_t>(e.payload.size()));
  put_bytes(frame, e.payload);
  return frame;
}

PeerResult<Bytes> compress_block_payload(ByteSpan bytes) {
  z_stream z{};
  if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, kRawDeflateWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Err{PeerError(PeerErrorKind::CorruptCompressedBlock)};
  // `deflateBound` gives worst-case output space, so a single Z_FINISH call can finish the whole
  // stream.
  Bytes out(deflateBound(&z, static_cast<uLong>(bytes.size())));
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Input or output beyond `uInt` cannot be described to one deflate call, so it is treated as a
  // failure and skips deflate.
  const int rc = bytes.size() > std::numeric_limits<uInt>::max() || out.size() > std::numeric_limits<uInt>::max()
                     ? Z_BUF_ERROR
                     : deflate(&z, Z_FINISH);
  // Bytes written equal the buffer size minus the space zlib left unused.
  const std::uint64_t produced = out.size() - z.avail_out;
  deflateEnd(&z);
  // Any result other than Z_STREAM_END, including setup failure, is reported as
  // CorruptCompressedBlock.
  if (rc != Z_STREAM_END) return Err{PeerError(PeerErrorKind::CorruptCompressedBlock)};
  out.resize(produced);
  return out;
}

PeerResult<void> validate_identifiers(std::span<const Hash32> ids, std::size_t max, std::string_view field,
                                      bool nonempty) {
  // Checks run in order: empty, then count, then duplicates. The empty check reports EmptyLocator
  // for any field, and only callers validating the locator pass `nonempty`.
  if (nonempty && ids.empty()) return Err{PeerError(PeerErrorKind::EmptyLocator)};
  if (ids.size() > max) return Err{PeerError::count_limit(field, ids.size(), max)};
  std::unordered_set<Hash32, HashOf32> seen;
  seen.reserve(ids.size());
  for (const auto& id : ids)
    if (!seen.insert(id).second) return Err{PeerError::duplicate_identifier(field)};
  return ok_void;
}

PeerResult<void> validate_peer_addresses(std::span<const SocketAddress> addresses) {
  if (addresses.size() > kMaxPeerAddresses)
    return Err{PeerError::count_limit(kPeerInventoryField, addresses.size(), kMaxPeerAddresses)};
  std::unordered_set<SocketAddress, SocketAddressHash> seen;
  seen.reserve(addresses.size());
  for (const auto& a : addresses) {
    // Each address needs a nonzero port and an IP that is either a safe private address or
    // publicly routable. The first address failing that check, or the first repeated address-port
    // pair, is the one named in the error.
    if (a.port() == 0 || !(is_safe_private_peer_ip(a.ip()) || is_publicly_routable_peer_ip(a.ip())))
      return Err{PeerError::with_address(PeerErrorKind::UnsafeAddress, a)};
    if (!seen.insert(a).second) return Err{PeerError::with_address(PeerErrorKind::DuplicatePeer, a)};
  }
  return ok_void;
}

PeerResult<void> validate_mining_template(const MiningTemplate& t, const Hash32& network_id) {
  // Checks run in order: network, height, both counts, each transaction's network, then the root,
  // so the first broken rule decides the error.
  if (t.challenge.network_id != network_id) return Err{PeerError(PeerErrorKind::WrongNetwork)};
  if (t.coinbase.height != t.challenge.height) return Err{PeerError::invalid_mining_template(kHeightMismatch)};
  if (t.coinbase.outputs.size() > kMaxTemplateOutputs)
    return Err{PeerError::count_limit(kOutputsField, t.coinbase.outputs.size(), kMaxTemplateOutputs)};
  if (t.transactions.size() > kMaxTemplateTransactions)
    return Err{PeerError::count_limit(kTransactionsField, t.transactions.size(), kMaxTemplateTransactions)};
  for (const auto& tx : t.transactions)
    if (tx.network_id != network_id) return Err{PeerError(PeerErrorKind::WrongNetwork)};
  // The leaves are the coinbase commitment followed by each transaction id in template order. For
  // example, two transactions give [commitment, txid1, txid2], and their Merkle root must equal
  // the challenge's transaction root.
  std::vector<Hash32> leaves;
  leaves.reserve(t.transactions.size() + 1);
  leaves.push_back(t.coinbase.commitment(network_id));
  for (const auto& tx : t.transactions) leaves.push_back(tx.txid());
  if (consensus::merkle_root(leaves) != t.challenge.transaction_root)
    return Err{PeerError::invalid_mining_template(kRootMismatch)};
  return ok_void;
}

}  // namespace vask::node
