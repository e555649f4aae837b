/*
 * Encodes and decodes the consensus wire format: a framed envelope around a payload, and the
 * transactions carried inside it. `wire::Writer` and `wire::Reader` move little-endian integers
 * and raw bytes. The Writer checks each append against its payload byte limit, and the Reader
 * checks each read against the input it has left; both report failures as `WireError`.
 * `encode_transaction` validates the transaction's shape, writes the payload, then wraps it in a
 * frame tied to the network by a four-byte network magic. `decode_transaction` reverses this:
 * `decode_frame` checks the header, and `decode_transaction_payload` parses the payload and
 * refuses any bytes left over.
 */
#include "consensus/wire.h"

#include <fmt/format.h>

#include <limits>

#include "common/blake3.h"

namespace vask::consensus {

namespace {

// Overflow checks compare a length against this maximum minus the amount about to be added, so the
// addition itself can never wrap.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::array<std::uint8_t, 4> kFrameMagic{'V', 'A', 'S', 'K'};
// Domain string for the BLAKE3 key derivation in `network_magic`. Changing it changes every
// network's magic, so frames made under another context fail the network-magic check.
constexpr std::string_view kNetworkMagicContext = "VASK/WIRE/NETWORK-MAGIC/V1";

// Field and object names of this module's errors.
constexpr std::string_view kTransaction = "transaction";
// These strings fill the {field} and {object} placeholders of the messages below.
constexpr std::string_view kTransactionInputs = "transaction inputs";
constexpr std::string_view kTransactionOutputs = "transaction outputs";
constexpr std::string_view kInputWitness = "input witness";
constexpr std::string_view kOutputLock = "output lock";
constexpr std::string_view kChannelTermsField = "channel terms";

// Row i describes `WireError::Kind` i, so the rows must follow the enum's order. The static_assert
// below checks only that the counts agree.
constexpr VariantRow kWireRows[] = {
    {"Truncated", "wire input is truncated: need {needed} bytes, have {remaining}"},
    {"InvalidMagic", "wire frame magic is not VASK"},
    {"WrongNetworkMagic", "wire frame belongs to another network"},
    {"WrongNetworkId", "{field} belongs to another network"},
    {"UnsupportedVersion", "unsupported wire version {0}"},
    {"UnexpectedKind", "unexpected wire kind {actual}, expected {expected}"},
    {"NonZeroFlags", "wire flags must be zero, received {0}"},
    {"SizeLimit", "{object} encoding is {actual} bytes, exceeding the {max}-byte limit"},
    {"TrailingBytes", "wire input contains {remaining} trailing bytes"},
    {"CountLimit", "{field} count {actual} exceeds the limit of {max}"},
    {"UnknownTag", "unknown {field} tag {tag}"},
    {"SignatureLength", "Schnorr signature is {actual} bytes; exactly 64 are required"},
    {"LengthOverflow", "wire length arithmetic overflowed"},
    {"EmptyField", "{field} must not be empty"},
    {"ProofTagNetworkMismatch", "proof tag {tag} is not valid for this network"},
};
static_assert(std::size(kWireRows) == static_cast<std::size_t>(WireError::Kind::ProofTagNetworkMismatch) + 1);

// Maps an error kind to the named values its message template needs, with `a` as the first number
// and `b` as the second. Names must match the template's braces: Truncated fills {needed} from `a`
// and {remaining} from `b`. Kinds whose message has no placeholders fall through to an empty list.
std::vector<Field> wire_fields(WireError::Kind kind, const std::string& text, std::uint64_t a, std::uint64_t b) {
  using Kind = WireError::Kind;
  switch (kind) {
    case Kind::Truncated: return {count_field("needed", a), count_field("remaining", b)};
    case Kind::WrongNetworkId:
    case Kind::EmptyField: return {text_field("field", text)};
    case Kind::UnsupportedVersion: return {count_field("0", a)};
    case Kind::UnexpectedKind: return {count_field("expected", a), count_field("actual", b)};
    // For example, flags 255 display as "0xff", with "255" as the debug form.
    case Kind::NonZeroFlags:
      // Shown in hexadecimal, debug form decimal.
      return {Field{"0", fmt::format("0x{:02x}", a), fmt::format("{}", a)}};
    case Kind::SizeLimit: return {text_field("object", text), count_field("actual", a), count_field("max", b)};
    case Kind::TrailingBytes: return {count_field("remaining", a)};
    case Kind::CountLimit: return {text_field("field", text), count_field("actual", a), count_field("max", b)};
    case Kind::UnknownTag: return {text_field("field", text), count_field("tag", a)};
    case Kind::SignatureLength: return {count_field("actual", a)};
    case Kind::ProofTagNetworkMismatch: return {count_field("tag", a)};
    case Kind::InvalidMagic:
    case Kind::WrongNetworkMagic:
    case Kind::LengthOverflow: break;
  }
  return {};
}

}  // namespace

// The row is looked up by the kind's numeric value, so `kind` must be a declared enumerator. The
// raw kind, text and numbers are also kept as members, beside the formatted fields.
WireError::WireError(Kind kind, std::string text, std::uint64_t a, std::uint64_t b)
    : FieldError(kWireRows[static_cast<std::size_t>(kind)], wire_fields(kind, text, a, b), SourceRule::None),
      kind_(kind),
      text_(std::move(text)),
      a_(a),
      b_(b) {}

namespace wire {

// Returns a view into the reader's input, not a copy, so it is only usable while that buffer
// lives. On either error the position stays where it was.
WireResult<ByteSpan> Reader::bytes(std::uint64_t n) {
  if (n > remaining()) return Err{WireError::truncated(n, remaining())};
  if (n > kU64Max - pos_) return Err{WireError::length_overflow()};
  ByteSpan s = data_.subspan(static_cast<std::size_t>(pos_), static_cast<std::size_t>(n));
  pos_ += n;
  return s;
}

// Reads sizeof(T) bytes as a little-endian value. The position advances only when enough bytes
// remain.
template <class T>
WireResult<T> Reader::fixed() {
  ByteSpan s = VASK_TRY(bytes(sizeof(T)));
  return load_le<T>(s.data());
}

WireResult<std::uint8_t> Reader::u8() { return fixed<std::uint8_t>(); }
WireResult<std::uint16_t> Reader::u16() { return fixed<std::uint16_t>(); }
WireResult<std::uint32_t> Reader::u32() { return fixed<std::uint32_t>(); }
WireResult<std::uint64_t> Reader::u64() { return fixed<std::uint64_t>(); }

// Hashes travel as exactly 32 raw bytes, with no length prefix.
WireResult<Hash32> Reader::array() {
  ByteSpan s = VASK_TRY(bytes(32));
  Hash32 h;
  std::copy(s.begin(), s.end(), h.begin());
  return h;
}

// The count is rejected before any caller reserves or loops on it. With max 3 and a stored 4, this
// returns CountLimit with actual 4 and max 3.
WireResult<std::uint32_t> Reader::count(std::uint32_t max, std::string_view field) {
  const std::uint32_t n = VASK_TRY(u32());
  if (n > max) return Err{WireError::count_limit(field, n, max)};
  return n;
}

// Any byte left unread is an error, so a payload decodes only when it is exactly as long as its
// contents.
WireResult<void> Reader::finish() const {
  if (remaining() != 0) return Err{WireError::trailing_bytes(remaining())};
  return ok_void;
}

// `limit_` counts payload bytes only; sizes in the error have the header added so they read as
// frame sizes. With `limit_` 100 and 98 bytes written, a u32 needs 102 and fails, and nothing is
// appended. The overflow test comes first so that p + n + header cannot wrap.
WireResult<void> Writer::reserve_room(std::uint64_t n) {
  const std::uint64_t p = out_.size();
  if (n > kU64Max - kWireHeaderBytes - p) return Err{WireError::length_overflow()};
  if (p + n > limit_) return Err{WireError::size_limit(object_, p + n + kWireHeaderBytes, limit_ + kWireHeaderBytes)};
  return ok_void;
}

WireResult<void> Writer::u8(std::uint8_t v) {
  VASK_TRY(reserve_room(1));
  out_.push_back(v);
  return ok_void;
}
WireResult<void> Writer::u16(std::uint16_t v) {
  VASK_TRY(reserve_room(2));
  put_le<std::uint16_t>(out_, v);
  return ok_void;
}
WireResult<void> Writer::u32(std::uint32_t v) {
  VASK_TRY(reserve_room(4));
  put_le<std::uint32_t>(out_, v);
  return ok_void;
}
WireResult<void> Writer::u64(std::uint64_t v) {
  VASK_TRY(reserve_room(8));
  put_le<std::uint64_t>(out_, v);
  return ok_void;
}
// No length prefix is written, so the decoder must know each length in advance: 32 for hashes,
// `kConsensusSignatureBytes` for signatures.
WireResult<void> Writer::bytes(ByteSpan b) {
  VASK_TRY(reserve_room(b.size()));
  put_bytes(out_, b);
  return ok_void;
}
// Written as four little-endian bytes, matching what `Reader::count` reads.
WireResult<void> Writer::count(std::uint64_t n) {
  // Counts are held to their (small) limits by the callers before they are written.
  return u32(static_cast<std::uint32_t>(n));
}

}  // namespace wire

// The first four bytes of the BLAKE3 derive-key output over the network id. Only these four bytes
// travel in the frame, so distinct ids can share a magic; transaction payloads therefore carry the
// full id, and it is checked again.
std::array<std::uint8_t, 4> network_magic(const Hash32& network_id) {
  const Hash32 h = blake3_derive_key(kNetworkMagicContext, network_id);
  return {h[0], h[1], h[2], h[3]};
}

// The header written here is frame magic (4), network magic (4), version (u16), kind (1), flags
// (always 0) and payload length (u32), followed by the payload. The checks run in order: length
// overflow, the caller's frame limit, then the 32-bit length field.
WireResult<Bytes> encode_frame(std::uint8_t kind, const Hash32& network_id, ByteSpan payload, std::uint64_t frame_limit,
                               std::string_view object) {
  if (payload.size() > kU64Max - kWireHeaderBytes) return Err{WireError::length_overflow()};
  const std::uint64_t frame_size = payload.size() + kWireHeaderBytes;
  if (frame_size > frame_limit) return Err{WireError::size_limit(object, frame_size, frame_limit)};
  // The header's length field is 32 bits; no frame limit of this system comes near it.
  if (payload.size() > std::numeric_limits<std::uint32_t>::max()) return Err{WireError::length_overflow()};
  Bytes out;
  out.reserve(static_cast<std::size_t>(frame_size));
  put_bytes(out, kFrameMagic);
  put_bytes(out, network_magic(network_id));
  put_le<std::uint16_t>(out, kWireVersion);
  out.push_back(kind);
  out.push_back(0);
  put_le<std::uint32_t>(out, static_cast<std::uint32_t>(payload.size()));
  put_bytes(out, payload);
  return out;
}

// The header is checked field by field in the order it was written, and the first mismatch is the
// error returned. The declared length is read as u32 and widened, so adding the header cannot
// overflow. It must equal the bytes actually present: a declared 2 with 4 payload bytes present
// gives TrailingBytes 2. On success the result is a view into `frame`.
WireResult<ByteSpan> decode_frame(ByteSpan frame, const Hash32& expected_network, std::uint8_t kind,
                                  std::uint64_t frame_limit, std::string_view object) {
  const std::uint64_t len = frame.size();
  if (len < kWireHeaderBytes) return Err{WireError::truncated(kWireHeaderBytes, len)};
  if (len > frame_limit) return Err{WireError::size_limit(object, len, frame_limit)};
  const std::uint8_t* h = frame.data();
  if (!std::equal(kFrameMagic.begin(), kFrameMagic.end(), h)) return Err{WireError::invalid_magic()};
  const auto magic = network_magic(expected_network);
  if (!std::equal(magic.begin(), magic.end(), h + 4)) return Err{WireError::wrong_network_magic()};
  const auto version = load_le<std::uint16_t>(h + 8);
  if (version != kWireVersion) return Err{WireError::unsupported_version(version)};
  if (h[10] != kind) return Err{WireError::unexpected_kind(kind, h[10])};
  if (h[11] != 0) return Err{WireError::non_zero_flags(h[11])};
  const std::uint64_t payload_length = load_le<std::uint32_t>(h + 12);
  if (payload_length + kWireHeaderBytes > frame_limit) {
    return Err{WireError::size_limit(object, payload_length + kWireHeaderBytes, frame_limit)};
  }
  const std::uint64_t have = len - kWireHeaderBytes;
  if (payload_length > have) return Err{WireError::truncated(payload_length, have)};
  if (payload_length < have) return Err{WireError::trailing_bytes(have - payload_length)};
  return frame.subspan(kWireHeaderBytes);
}

// The decoder reads the lock body as exactly 32 bytes, so an output round-trips only when its body
// is that long.
WireResult<void> encode_output(wire::Writer& w, const TxOutput& output) {
  VASK_TRY(w.u64(output.value));
  VASK_TRY(w.u8(static_cast<std::uint8_t>(output.lock.tag())));
  VASK_TRY(w.bytes(output.lock.body()));
  VASK_TRY(w.u64(output.spendable_height));
  return ok_void;
}

WireResult<TxOutput> decode_output(wire::Reader& r) {
  TxOutput out;
  out.value = VASK_TRY(r.u64());
  const std::uint8_t tag = VASK_TRY(r.u8());
  // Tags above InferenceChannel are refused. Tag 0 becomes a key lock, and every other accepted
  // tag becomes an inference-channel lock.
  if (tag > static_cast<std::uint8_t>(OutputLock::Tag::InferenceChannel)) {
    return Err{WireError::unknown_tag(kOutputLock, tag)};
  }
  const Hash32 body = VASK_TRY(r.array());
  out.lock = tag == 0 ? OutputLock::key(body) : OutputLock::inference_channel(body);
  out.spendable_height = VASK_TRY(r.u64());
  return out;
}

// A signature of any other length is refused before anything is written, and the Writer is left
// unchanged.
WireResult<void> encode_signature(wire::Writer& w, const Bytes& signature) {
  if (signature.size() != kConsensusSignatureBytes) return Err{WireError::signature_length(signature.size())};
  return w.bytes(signature);
}

WireResult<Bytes> decode_signature(wire::Reader& r) {
  ByteSpan s = VASK_TRY(r.bytes(kConsensusSignatureBytes));
  return Bytes(s.begin(), s.end());
}

// Seven hashes, then nine u64 values, in a fixed order that `decode_channel_terms` reads in the
// same sequence.
WireResult<void> encode_channel_terms(wire::Writer& w, const ChannelTerms& t) {
  for (const Hash32* h : {&t.network_id, &t.job_id, &t.customer_key, &t.provider_key, &t.model_digest,
                          &t.runtime_digest, &t.input_digest}) {
    VASK_TRY(w.bytes(*h));
  }
  for (std::uint64_t v : {t.deposit, t.close_fee_burn, t.base_price, t.input_price_per_1000, t.output_price_per_1000,
                          t.max_input_tokens, t.max_output_tokens, t.output_chunk_tokens, t.refund_height}) {
    VASK_TRY(w.u64(v));
  }
  return ok_void;
}

// The network id is compared as soon as it is read, before the remaining fields are parsed.
WireResult<ChannelTerms> decode_channel_terms(wire::Reader& r, const Hash32& expected_network) {
  ChannelTerms t;
  t.network_id = VASK_TRY(r.array());
  if (t.network_id != expected_network) return Err{WireError::wrong_network_id(kChannelTermsField)};
  for (Hash32* h : {&t.job_id, &t.customer_key, &t.provider_key, &t.model_digest, &t.runtime_digest, &t.input_digest}) {
    *h = VASK_TRY(r.array());
  }
  for (std::uint64_t* v :
       {&t.deposit, &t.close_fee_burn, &t.base_price, &t.input_price_per_1000, &t.output_price_per_1000,
        &t.max_input_tokens, &t.max_output_tokens, &t.output_chunk_tokens, &t.refund_height}) {
    *v = VASK_TRY(r.u64());
  }
  return t;
}

// Channel id, six u64 values, then the previous receipt; `decode_payment_state` mirrors this
// order.
WireResult<void> encode_payment_state(wire::Writer& w, const PaymentState& s) {
  VASK_TRY(w.bytes(s.channel_id));
  for (std::uint64_t v : {s.sequence, s.input_tokens, s.authorized_output_tokens, s.provider_payment, s.customer_refund,
                          s.close_fee_burn}) {
    VASK_TRY(w.u64(v));
  }
  VASK_TRY(w.bytes(s.previous_receipt));
  return ok_void;
}

WireResult<PaymentState> decode_payment_state(wire::Reader& r) {
  PaymentState s;
  s.channel_id = VASK_TRY(r.array());
  for (std::uint64_t* v : {&s.sequence, &s.input_tokens, &s.authorized_output_tokens, &s.provider_payment,
                           &s.customer_refund, &s.close_fee_burn}) {
    *v = VASK_TRY(r.u64());
  }
  s.previous_receipt = VASK_TRY(r.array());
  return s;
}

// Checks that need no encoding: the transaction's network, the input and output counts, signature
// lengths, and the network id inside channel terms. The final branch treats any witness that is
// neither Key nor InferenceSettlement as InferenceRefund.
WireResult<void> validate_transaction_shape(const Transaction& tx, const Hash32& expected_network) {
  if (tx.network_id != expected_network) return Err{WireError::wrong_network_id(kTransaction)};
  if (tx.inputs.size() > kMaxTransactionInputs) {
    return Err{WireError::count_limit(kTransactionInputs, tx.inputs.size(), kMaxTransactionInputs)};
  }
  if (tx.outputs.size() > kMaxTransactionOutputs) {
    return Err{WireError::count_limit(kTransactionOutputs, tx.outputs.size(), kMaxTransactionOutputs)};
  }
  for (const TxInput& input : tx.inputs) {
    const auto& witness = input.witness.value;
    if (const auto* k = std::get_if<InputWitness::Key>(&witness)) {
      if (k->signature.size() != kConsensusSignatureBytes) return Err{WireError::signature_length(k->signature.size())};
    } else if (const auto* s = std::get_if<InputWitness::InferenceSettlement>(&witness)) {
      if (s->terms.network_id != expected_network) return Err{WireError::wrong_network_id(kChannelTermsField)};
      const Bytes& customer = s->settlement.state.customer_signature;
      if (customer.size() != kConsensusSignatureBytes) return Err{WireError::signature_length(customer.size())};
      const Bytes& provider = s->settlement.provider_signature;
      if (provider.size() != kConsensusSignatureBytes) return Err{WireError::signature_length(provider.size())};
    } else {
      const auto& refund = std::get<InputWitness::InferenceRefund>(witness);
      if (refund.terms.network_id != expected_network) return Err{WireError::wrong_network_id(kChannelTermsField)};
    }
  }
  return ok_void;
}

namespace {

// After the outpoint comes the witness tag byte, then that witness's body. `decode_input` maps
// tags 0, 1 and 2 to Key, InferenceSettlement and InferenceRefund, so an input round-trips only
// when `tag()` yields those values.
WireResult<void> encode_input(wire::Writer& w, const TxInput& input) {
  VASK_TRY(w.bytes(input.previous.txid));
  VASK_TRY(w.u32(input.previous.index));
  VASK_TRY(w.u8(static_cast<std::uint8_t>(input.witness.tag())));
  const auto& witness = input.witness.value;
  if (const auto* k = std::get_if<InputWitness::Key>(&witness)) {
    VASK_TRY(w.bytes(k->public_key));
    VASK_TRY(encode_signature(w, k->signature));
  } else if (const auto* s = std::get_if<InputWitness::InferenceSettlement>(&witness)) {
    VASK_TRY(encode_channel_terms(w, s->terms));
    VASK_TRY(encode_payment_state(w, s->settlement.state.state));
    VASK_TRY(encode_signature(w, s->settlement.state.customer_signature));
    VASK_TRY(encode_signature(w, s->settlement.provider_signature));
  } else {
    VASK_TRY(encode_channel_terms(w, std::get<InputWitness::InferenceRefund>(witness).terms));
  }
  return ok_void;
}

// The settlement and refund branches check the terms' network id through `decode_channel_terms`.
// An unknown tag stops decoding before the witness body is read.
WireResult<TxInput> decode_input(wire::Reader& r, const Hash32& expected_network) {
  TxInput input;
  input.previous.txid = VASK_TRY(r.array());
  input.previous.index = VASK_TRY(r.u32());
  const std::uint8_t tag = VASK_TRY(r.u8());
  switch (tag) {
    case 0: {
      InputWitness::Key k;
      k.public_key = VASK_TRY(r.array());
      k.signature = VASK_TRY(decode_signature(r));
      input.witness.value = std::move(k);
      break;
    }
    case 1: {
      InputWitness::InferenceSettlement s;
      s.terms = VASK_TRY(decode_channel_terms(r, expected_network));
      s.settlement.state.state = VASK_TRY(decode_payment_state(r));
      s.settlement.state.customer_signature = VASK_TRY(decode_signature(r));
      s.settlement.provider_signature = VASK_TRY(decode_signature(r));
      input.witness.value = std::move(s);
      break;
    }
    case 2: {
      InputWitness::InferenceRefund refund;
      refund.terms = VASK_TRY(decode_channel_terms(r, expected_network));
      input.witness.value = std::move(refund);
      break;
    }
    default: return Err{WireError::unknown_tag(kInputWitness, tag)};
  }
  return input;
}

}  // namespace

// Validation runs against the transaction's own network id, so here it enforces the counts,
// signature lengths and the terms' agreement with that id. It also keeps the counts within the
// limits that `Writer::count` relies on.
WireResult<Bytes> encode_transaction_payload(const Transaction& tx) {
  VASK_TRY(validate_transaction_shape(tx, tx.network_id));
  wire::Writer w(kTransaction, kMaxTransactionPayloadBytes);
  VASK_TRY(w.bytes(tx.network_id));
  VASK_TRY(w.u32(tx.version));
  VASK_TRY(w.count(tx.inputs.size()));
  for (const TxInput& input : tx.inputs) VASK_TRY(encode_input(w, input));
  VASK_TRY(w.count(tx.outputs.size()));
  for (const TxOutput& output : tx.outputs) VASK_TRY(encode_output(w, output));
  return std::move(w).take();
}

WireResult<Transaction> decode_transaction_payload(ByteSpan payload, const Hash32& expected_network) {
  // The error reports the size with the header added, against the frame limit, so it reads the
  // same as a frame-level SizeLimit.
  if (payload.size() > kMaxTransactionPayloadBytes) {
    return Err{WireError::size_limit(kTransaction, payload.size() + kWireHeaderBytes, kMaxTransactionBytes)};
  }
  wire::Reader r(payload);
  Transaction tx;
  tx.network_id = VASK_TRY(r.array());
  if (tx.network_id != expected_network) return Err{WireError::wrong_network_id(kTransaction)};
  tx.version = VASK_TRY(r.u32());
  const std::uint32_t inputs = VASK_TRY(r.count(kMaxTransactionInputs, kTransactionInputs));
  // The reservation is bounded by the count limit that `r.count` has just checked.
  tx.inputs.reserve(inputs);
  for (std::uint32_t i = 0; i < inputs; ++i) tx.inputs.push_back(VASK_TRY(decode_input(r, expected_network)));
  const std::uint32_t outputs = VASK_TRY(r.count(kMaxTransactionOutputs, kTransactionOutputs));
  tx.outputs.reserve(outputs);
  for (std::uint32_t i = 0; i < outputs; ++i) tx.outputs.push_back(VASK_TRY(decode_output(r)));
  VASK_TRY(r.finish());
  return tx;
}

// The frame's network magic comes from `tx.network_id`, the same id written at the head of the
// payload.
WireResult<Bytes> encode_transaction(const Transaction& tx) {
  const Bytes payload = VASK_TRY(encode_transaction_payload(tx));
  return encode_frame(kWireKindTransaction, tx.network_id, payload, kMaxTransactionBytes, kTransaction);
}

// The network is checked twice: first by the four-byte magic in the frame header, then by the full
// 32-byte id in the payload.
WireResult<Transaction> decode_transaction(ByteSpan frame, const Hash32& expected_network) {
  const ByteSpan payload =
      VASK_TRY(decode_frame(frame, expected_network, kWireKindTransaction, kMaxTransactionBytes, kTransaction));
  return decode_transaction_payload(payload, expected_network);
}

}  // namespace vask::consensus
