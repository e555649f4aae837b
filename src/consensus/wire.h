// The consensus wire encoding: a 16-byte frame header bound to one network, then a payload.
// Strict and canonical: fixed widths, bounded counts, reserved bits zero, exact lengths, no
// leftover bytes; every frame that decodes re-encodes to the identical bytes.
//
// This header holds the frame, the bounded Reader and Writer every payload codec uses, the error
// vocabulary WireError of the whole wire module, and the transaction codec. Blocks and block
// proofs are in consensus/block_codec.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/error_fields.h"
#include "common/result.h"
#include "consensus/transaction.h"

namespace vask::consensus {

inline constexpr std::uint64_t kWireHeaderBytes = 16;
inline constexpr std::uint16_t kWireVersion = 1;
inline constexpr std::uint8_t kWireKindTransaction = 1;
inline constexpr std::uint8_t kWireKindBlock = 3;
inline constexpr std::uint64_t kMaxTransactionBytes = 65'536;  // frame, header included
inline constexpr std::uint64_t kMaxTransactionPayloadBytes = kMaxTransactionBytes - kWireHeaderBytes;
inline constexpr std::uint32_t kMaxTransactionInputs = 128;
inline constexpr std::uint32_t kMaxTransactionOutputs = 128;
inline constexpr std::uint64_t kConsensusSignatureBytes = 64;
inline constexpr std::uint64_t kOutputRecordBytes = 49;

class WireError final : public FieldError {
 public:
  enum class Kind : std::uint8_t {
    Truncated,
    InvalidMagic,
    WrongNetworkMagic,
    WrongNetworkId,
    UnsupportedVersion,
    UnexpectedKind,
    NonZeroFlags,
    SizeLimit,
    TrailingBytes,
    CountLimit,
    UnknownTag,
    SignatureLength,
    LengthOverflow,
    EmptyField,
    ProofTagNetworkMismatch,
  };

  static WireError truncated(std::uint64_t needed, std::uint64_t remaining) {
    return {Kind::Truncated, {}, needed, remaining};
  }
  static WireError invalid_magic() { return {Kind::InvalidMagic, {}, 0, 0}; }
  static WireError wrong_network_magic() { return {Kind::WrongNetworkMagic, {}, 0, 0}; }
  static WireError wrong_network_id(std::string_view field) { return {Kind::WrongNetworkId, std::string(field), 0, 0}; }
  static WireError unsupported_version(std::uint16_t version) { return {Kind::UnsupportedVersion, {}, version, 0}; }
  static WireError unexpected_kind(std::uint8_t expected, std::uint8_t actual) {
    return {Kind::UnexpectedKind, {}, expected, actual};
  }
  static WireError non_zero_flags(std::uint8_t flags) { return {Kind::NonZeroFlags, {}, flags, 0}; }
  static WireError size_limit(std::string_view object, std::uint64_t actual, std::uint64_t max) {
    return {Kind::SizeLimit, std::string(object), actual, max};
  }
  static WireError trailing_bytes(std::uint64_t remaining) { return {Kind::TrailingBytes, {}, remaining, 0}; }
  static WireError count_limit(std::string_view field, std::uint64_t actual, std::uint64_t max) {
    return {Kind::CountLimit, std::string(field), actual, max};
  }
  static WireError unknown_tag(std::string_view field, std::uint8_t tag) {
    return {Kind::UnknownTag, std::string(field), tag, 0};
  }
  static WireError signature_length(std::uint64_t actual) { return {Kind::SignatureLength, {}, actual, 0}; }
  static WireError length_overflow() { return {Kind::LengthOverflow, {}, 0, 0}; }
  static WireError empty_field(std::string_view field) { return {Kind::EmptyField, std::string(field), 0, 0}; }
  static WireError proof_tag_network_mismatch(std::uint8_t tag) { return {Kind::ProofTagNetworkMismatch, {}, tag, 0}; }

  Kind kind() const { return kind_; }
  // `field` of WrongNetworkId, CountLimit, UnknownTag, EmptyField; `object` of SizeLimit.
  const std::string& field() const { return text_; }
  const std::string& object() const { return text_; }
  // Truncated.
  std::uint64_t needed() const { return a_; }
  // Truncated (second field) and TrailingBytes.
  std::uint64_t remaining() const { return kind_ == Kind::Truncated ? b_ : a_; }
  // SizeLimit, CountLimit, SignatureLength; UnexpectedKind's received kind.
  std::uint64_t actual() const { return kind_ == Kind::UnexpectedKind ? b_ : a_; }
  // SizeLimit, CountLimit.
  std::uint64_t max() const { return b_; }
  // UnexpectedKind.
  std::uint64_t expected() const { return a_; }
  // UnknownTag, ProofTagNetworkMismatch.
  std::uint8_t tag() const { return static_cast<std::uint8_t>(a_); }
  // UnsupportedVersion.
  std::uint16_t version() const { return static_cast<std::uint16_t>(a_); }
  // NonZeroFlags.
  std::uint8_t flags() const { return static_cast<std::uint8_t>(a_); }

  bool operator==(const WireError& o) const { return kind_ == o.kind_ && text_ == o.text_ && a_ == o.a_ && b_ == o.b_; }

 private:
  WireError(Kind kind, std::string text, std::uint64_t a, std::uint64_t b);

  Kind kind_;
  std::string text_;
  std::uint64_t a_;
  std::uint64_t b_;
};

template <class T>
using WireResult = Result<T, WireError>;

namespace wire {

// A cursor over borrowed input bytes. Every read checks the remaining length first; a failed
// read fails the whole decode.
class Reader {
 public:
  explicit Reader(ByteSpan data) : data_(data) {}

  std::uint64_t position() const { return pos_; }
  std::uint64_t length() const { return data_.size(); }
  std::uint64_t remaining() const { return data_.size() - pos_; }

  // A borrowed slice of n bytes.
  WireResult<ByteSpan> bytes(std::uint64_t n);
  WireResult<std::uint8_t> u8();
  WireResult<std::uint16_t> u16();
  WireResult<std::uint32_t> u32();
  WireResult<std::uint64_t> u64();
  // Exactly 32 bytes.
  WireResult<Hash32> array();
  // A u32 count, refused with CountLimit when above `max` (equal to `max` passes).
  WireResult<std::uint32_t> count(std::uint32_t max, std::string_view field);
  // TrailingBytes unless the whole input was read.
  WireResult<void> finish() const;

 private:
  template <class T>
  WireResult<T> fixed();

  ByteSpan data_;
  std::uint64_t pos_ = 0;
};

// A growable output buffer with a payload limit (the frame limit minus the 16-byte header) and
// the object name used in size errors; size errors report frame sizes (16 added to both sides).
class Writer {
 public:
  Writer(std::string_view object, std::uint64_t payload_limit) : object_(object), limit_(payload_limit) {}

  WireResult<void> u8(std::uint8_t v);
  WireResult<void> u16(std::uint16_t v);
  WireResult<void> u32(std::uint32_t v);
  WireResult<void> u64(std::uint64_t v);
  WireResult<void> bytes(ByteSpan b);
  // Writes a count as u32; callers have already held the count to its limit.
  WireResult<void> count(std::uint64_t n);

  std::uint64_t size() const { return out_.size(); }
  const Bytes& data() const { return out_; }
  Bytes take() && { return std::move(out_); }

 private:
  WireResult<void> reserve_room(std::uint64_t n);

  std::string object_;
  std::uint64_t limit_;
  Bytes out_;
};

}  // namespace wire

// The first 4 bytes of BLAKE3 derive-key "VASK/WIRE/NETWORK-MAGIC/V1" over the identifier.
std::array<std::uint8_t, 4> network_magic(const Hash32& network_id);

// The 16-byte header followed by a copy of the payload; SizeLimit (frame sizes) when the frame
// would exceed `frame_limit`.
WireResult<Bytes> encode_frame(std::uint8_t kind, const Hash32& network_id, ByteSpan payload, std::uint64_t frame_limit,
                               std::string_view object);

// Checks a frame header in the order the wire module fixes (length, size limit, magic, network
// magic, version, kind, flags, payload length) and returns the payload.
WireResult<ByteSpan> decode_frame(ByteSpan frame, const Hash32& expected_network, std::uint8_t kind,
                                  std::uint64_t frame_limit, std::string_view object);

// Record codecs shared by the transaction and block payloads.
WireResult<void> encode_output(wire::Writer& w, const TxOutput& output);
WireResult<TxOutput> decode_output(wire::Reader& r);
// Refuses any signature that is not exactly 64 bytes.
WireResult<void> encode_signature(wire::Writer& w, const Bytes& signature);
WireResult<Bytes> decode_signature(wire::Reader& r);
WireResult<void> encode_channel_terms(wire::Writer& w, const ChannelTerms& terms);
WireResult<ChannelTerms> decode_channel_terms(wire::Reader& r, const Hash32& expected_network);
WireResult<void> encode_payment_state(wire::Writer& w, const PaymentState& state);
WireResult<PaymentState> decode_payment_state(wire::Reader& r);

// The shape rules the encoders apply before writing: network, input and output counts,
// signature lengths, channel-terms networks.
WireResult<void> validate_transaction_shape(const Transaction& tx, const Hash32& expected_network);

WireResult<Bytes> encode_transaction_payload(const Transaction& tx);
WireResult<Transaction> decode_transaction_payload(ByteSpan payload, const Hash32& expected_network);
WireResult<Bytes> encode_transaction(const Transaction& tx);
WireResult<Transaction> decode_transaction(ByteSpan frame, const Hash32& expected_network);

}  // namespace vask::consensus
