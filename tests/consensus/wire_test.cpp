/*
 * Tests the transaction wire codec: the 16-byte frame header, the payload layout, limits on counts
 * and total size, the shape rules applied before encoding, and the exact WireError each failure
 * yields. frame_of builds frames, and raw_payload builds hand-made payloads from single inputs or
 * outputs sliced out of real payloads, so one byte can be corrupted before reassembly. Many cases
 * combine two faults, so the asserted error fixes which check runs first. The round-trip and
 * random-mutation tests require any accepted input to re-encode to the same bytes. The last tests
 * pin the error strings and the Writer and Reader limits.
 */
#include "consensus/wire.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "chain_fixtures.h"

namespace vask::consensus {
namespace {

using namespace testing;

// Encodes a transaction the test expects to succeed; on failure the EXPECT records it and an empty
// buffer is returned so the test can go on.
Bytes frame_of(const Transaction& tx) {
  auto r = encode_transaction(tx);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : Bytes{};
}

// The stated payload length is a little-endian u32 at bytes 12..15 of the frame header; the frame
// must already hold 16 bytes.
void set_payload_length(Bytes& frame, std::uint32_t n) { store_le<std::uint32_t>(&frame[12], n); }

TEST(WireFrame, HeaderLayoutAndStatedSizes) {
  const Bytes empty = frame_of(empty_transaction());
  // An empty transaction's frame is 60 bytes: 16 header bytes plus a 44-byte payload of a 32-byte
  // network id, a u32 version and two u32 counts, matching the 44 in the length word.
  ASSERT_EQ(empty.size(), 60u);
  EXPECT_EQ(load_le<std::uint32_t>(&empty[12]), 44u);
  // "VASK", the network magic (first 4 bytes of b3sum --derive-key over 32 x 0xa1), version 1,
  // kind 1, flags 0.
  EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 12),
            (Bytes{'V', 'A', 'S', 'K', 0xf3, 0x79, 0xfc, 0x06, 0x01, 0x00, 0x01, 0x00}));
  // Payload: network id, version, zero input count, zero output count.
  EXPECT_EQ(Bytes(empty.begin() + 16, empty.begin() + 48), Bytes(32, 0xa1));
  // The payload's version word sits at 48, right after the 32-byte network id that starts at 16.
  EXPECT_EQ(load_le<std::uint32_t>(&empty[48]), 1u);

  Transaction tx = empty_transaction();
  tx.inputs.push_back(key_input());
  tx.outputs.push_back(key_output(5));
  const Bytes one = frame_of(tx);
  // One key input adds 133 bytes and one key output 49, for a 242-byte frame. Decoding and
  // re-encoding must give back both the same transaction and the same bytes.
  EXPECT_EQ(one.size(), 16u + 44u + 133u + 49u);
  auto back = decode_transaction(one, net_a());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, tx);
  EXPECT_EQ(frame_of(*back), one);

  Transaction mixed = empty_transaction();
  mixed.inputs = {settlement_input(net_a()), refund_input(net_a())};
  const Bytes m = frame_of(mixed);
  // A settlement input takes 36 + 537 bytes and a refund input 36 + 297; each input opens with the
  // 36-byte outpoint that outpoint_only slices off below.
  EXPECT_EQ(m.size(), 60u + (36 + 537) + (36 + 297));
}

// name labels the case; input builds the frame lazily; expected is the exact error the decoder
// must return.
struct FrameCase {
  const char* name;
  std::function<Bytes()> input;
  WireError expected;
};

// The cases fix parts of the order. Fewer than 16 bytes is truncated, and the 65,536-byte frame
// limit is checked before the magic. A foreign network magic wins over a wrong version, kind and
// flags. The stated payload length is then checked against the limit before being compared with
// the bytes present.
TEST(WireFrame, DecodeChecksInOrder) {
  Transaction one_output = empty_transaction();
  one_output.outputs.push_back(key_output(9));
  const Bytes good = frame_of(one_output);
  const Bytes other_network = frame_of(empty_transaction(net_b()));
  // Returns a builder that copies base and applies f, so every case starts from an unmodified
  // frame.
  auto edit = [&](std::function<void(Bytes&)> f, const Bytes& base) {
    return [f, base] {
      Bytes b = base;
      f(b);
      return b;
    };
  };
  // A stated length of 65,521 is reported as a 65,537-byte frame (16 + 65,521), the same error as
  // 65,537 real bytes. One byte short reports needing 44 + 49 = 93 payload bytes with 92 present.
  const std::vector<FrameCase> cases = {
      {"15 bytes", [] { return Bytes(15, 0); }, WireError::truncated(16, 15)},
      {"65537 bytes of anything", [] { return Bytes(65'537, 0); },
       WireError::size_limit("transaction", 65'537, 65'536)},
      {"bad magic", edit([](Bytes& b) { b[0] = 'W'; }, good), WireError::invalid_magic()},
      // Another network's frame whose version, kind and flags are also wrong.
      {"other network first", edit([](Bytes& b) { b[8] = 9, b[10] = 3, b[11] = 1; }, other_network),
       WireError::wrong_network_magic()},
      {"version 2", edit([](Bytes& b) { b[8] = 2; }, good), WireError::unsupported_version(2)},
      {"block kind", edit([](Bytes& b) { b[10] = 3; }, good), WireError::unexpected_kind(1, 3)},
      {"flags 5", edit([](Bytes& b) { b[11] = 5; }, good), WireError::non_zero_flags(5)},
      {"payload length 65521", edit([](Bytes& b) { set_payload_length(b, 65'521); }, good),
       WireError::size_limit("transaction", 65'537, 65'536)},
      {"one trailing byte", edit([](Bytes& b) { b.push_back(0); }, good), WireError::trailing_bytes(1)},
      {"one byte short", edit([](Bytes& b) { b.pop_back(); }, good), WireError::truncated(44 + 49, 44 + 49 - 1)},
  };
  for (const auto& c : cases) {
    auto r = decode_transaction(c.input(), net_a());
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name << ": " << r.error().debug();
  }
  // Kind is printed as received first and expected second; flags are printed as two hex digits.
  EXPECT_EQ(WireError::unexpected_kind(1, 3).message(), "unexpected wire kind 3, expected 1");
  EXPECT_EQ(WireError::non_zero_flags(5).message(), "wire flags must be zero, received 0x05");
}

// Payload bytes of a transaction with the given raw input and output sections.
Bytes raw_payload(const Hash32& network, std::uint32_t input_count, const Bytes& inputs, std::uint32_t output_count,
                  const Bytes& outputs) {
  // Network id, u32 version 1, u32 input count, input bytes, u32 output count, output bytes. The
  // counts are written as given, so they can disagree with the bytes that follow.
  Bytes p;
  put_bytes(p, network);
  put_le<std::uint32_t>(p, 1);
  put_le<std::uint32_t>(p, input_count);
  put_bytes(p, inputs);
  put_le<std::uint32_t>(p, output_count);
  put_bytes(p, outputs);
  return p;
}

// Slices one encoded input from a single-input payload by skipping 40 bytes (network id, version,
// input count) and dropping the trailing 4-byte output count.
Bytes encoded_input(const TxInput& in) {
  Transaction tx = empty_transaction(net_a());
  tx.inputs.push_back(in);
  Bytes p = *encode_transaction_payload(tx);
  return Bytes(p.begin() + 40, p.end() - 4);
}

// Slices one encoded output by skipping 44 bytes (network id, version, zero input count, output
// count) through to the end.
Bytes encoded_output(const TxOutput& out) {
  Transaction tx = empty_transaction(net_a());
  tx.outputs.push_back(out);
  Bytes p = *encode_transaction_payload(tx);
  return Bytes(p.begin() + 44, p.end());
}

TEST(TransactionCodec, PayloadRulesWithTheirErrors) {
  Bytes refund = encoded_input(refund_input(net_a()));
  Bytes refunds_128;
  for (int i = 0; i < 128; ++i) put_bytes(refunds_128, refund);
  Bytes tag3 = encoded_input(key_input());
  // Byte 36 of an input, right after its 36-byte outpoint, is the witness tag, and 3 is not a
  // known tag.
  tag3[36] = 3;
  Bytes lock2 = encoded_output(key_output(1));
  // Byte 8 of an encoded output is its lock tag, and 2 is not a known one.
  lock2[8] = 2;
  Bytes foreign_terms = encoded_input(refund_input(net_a()));
  // In a refund input, the 32 bytes after the witness tag (37..68) hold the channel terms' network
  // id; any other value must give wrong_network_id for channel terms.
  std::fill(foreign_terms.begin() + 37, foreign_terms.begin() + 69, 0xb2);
  const Bytes key = encoded_input(key_input());
  const Bytes outpoint_only(key.begin(), key.begin() + 36);

  struct Case {
    const char* name;
    Bytes payload;
    std::optional<WireError> expected;  // nullopt: decodes
  };
  // 129 inputs is refused with only 128 inputs' bytes present, and 129 outputs with no output
  // bytes, so each count is checked against 128 before any entry is read. A raw 65,521-byte
  // payload is reported as a 65,537-byte transaction, adding the 16-byte header.
  const std::vector<Case> cases = {
      {"128 inputs pass", raw_payload(net_a(), 128, refunds_128, 0, {}), std::nullopt},
      {"129 inputs", raw_payload(net_a(), 129, refunds_128, 0, {}),
       WireError::count_limit("transaction inputs", 129, 128)},
      {"129 outputs", raw_payload(net_a(), 0, {}, 129, {}), WireError::count_limit("transaction outputs", 129, 128)},
      {"other network", raw_payload(net_b(), 0, {}, 0, {}), WireError::wrong_network_id("transaction")},
      {"witness tag 3", raw_payload(net_a(), 1, tag3, 0, {}), WireError::unknown_tag("input witness", 3)},
      {"missing witness tag",
       [&] {
         // The resize drops the 4-byte output count, leaving nothing where the 1-byte witness tag
         // should be, hence truncated(1, 0).
         Bytes p = raw_payload(net_a(), 1, outpoint_only, 0, {});
         p.resize(p.size() - 4);  // the input ends after its outpoint
         return p;
       }(),
       WireError::truncated(1, 0)},
      {"lock tag 2", raw_payload(net_a(), 0, {}, 1, lock2), WireError::unknown_tag("output lock", 2)},
      {"terms of another network", raw_payload(net_a(), 1, foreign_terms, 0, {}),
       WireError::wrong_network_id("channel terms")},
      {"trailing byte",
       [] {
         Bytes p = raw_payload(net_a(), 0, {}, 0, {});
         p.push_back(7);
         return p;
       }(),
       WireError::trailing_bytes(1)},
      {"65521 payload bytes", Bytes(65'521, 0), WireError::size_limit("transaction", 65'537, 65'536)},
  };
  for (const auto& c : cases) {
    auto r = decode_transaction_payload(c.payload, net_a());
    // An accepted payload must re-encode to the same bytes, so no two payloads decode to one
    // transaction.
    if (!c.expected) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
      EXPECT_EQ(*encode_transaction_payload(*r), c.payload) << c.name;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), *c.expected) << c.name << ": " << r.error().debug();
  }
}

// The cases fix the order of validate_transaction_shape. Network id comes first, then the input
// and output counts (many_outputs also carries a 3-byte signature). Inputs are checked in order;
// within one, the terms network comes before signatures, and the customer signature before the
// provider's, as the 65-byte one is reported over the 2-byte one.
TEST(TransactionCodec, ShapeRulesBeforeEncoding) {
  struct Case {
    const char* name;
    Transaction tx;
    Hash32 expected_network;
    WireError expected;
  };
  auto with_inputs = [](std::vector<TxInput> inputs) {
    Transaction tx = empty_transaction(net_a());
    tx.inputs = std::move(inputs);
    return tx;
  };
  Transaction many_outputs = empty_transaction(net_a());
  many_outputs.outputs.assign(129, key_output(1));
  many_outputs.inputs.push_back(key_input(3));  // counts come before signatures
  const std::vector<Case> cases = {
      {"network", empty_transaction(net_b()), net_a(), WireError::wrong_network_id("transaction")},
      {"129 inputs", with_inputs(std::vector<TxInput>(129, key_input(1))), net_a(),
       WireError::count_limit("transaction inputs", 129, 128)},
      {"129 outputs", many_outputs, net_a(), WireError::count_limit("transaction outputs", 129, 128)},
      {"63-byte key signature", with_inputs({key_input(63)}), net_a(), WireError::signature_length(63)},
      {"settlement terms network first", with_inputs({settlement_input(net_b(), 1, 2)}), net_a(),
       WireError::wrong_network_id("channel terms")},
      {"customer signature", with_inputs({settlement_input(net_a(), 65, 2)}), net_a(), WireError::signature_length(65)},
      {"provider signature", with_inputs({settlement_input(net_a(), 64, 0)}), net_a(), WireError::signature_length(0)},
      {"refund terms network", with_inputs({key_input(), refund_input(net_b())}), net_a(),
       WireError::wrong_network_id("channel terms")},
  };
  for (const auto& c : cases) {
    auto r = validate_transaction_shape(c.tx, c.expected_network);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name << ": " << r.error().debug();
    // encode_transaction takes no network argument, so only cases already on the expected network
    // also go through the encoder, which must refuse them with the same error.
    if (c.tx.network_id == c.expected_network) {
      auto e = encode_transaction(c.tx);
      ASSERT_FALSE(e.ok()) << c.name;
      EXPECT_EQ(e.error(), c.expected) << c.name;
    }
  }
  EXPECT_EQ(WireError::signature_length(63).message(), "Schnorr signature is 63 bytes; exactly 64 are required");
}

TEST(TransactionCodec, OversizedEncodingReportsTheFailingWrite) {
  // 128 settlement inputs take 40 + 128 x 573 bytes. Input 114 starts at 40 + 114 x 573 = 65,362;
  // after its outpoint, tag and three 32-byte terms fields the writer stands at 65,495, and the
  // next 32-byte write would end at 65,527 payload bytes, a frame of 65,543.
  Transaction tx = empty_transaction(net_a());
  tx.inputs.assign(128, settlement_input(net_a()));
  auto r = encode_transaction(tx);
  ASSERT_FALSE(r.ok());
  // 65,543 is where the failing write would end, not the full size; the whole encoding would be a
  // 16 + 40 + 128 x 573 = 73,400-byte frame.
  EXPECT_EQ(r.error(), WireError::size_limit("transaction", 65'543, 65'536));
  EXPECT_EQ(r.error().message(), "transaction encoding is 65543 bytes, exceeding the 65536-byte limit");
}

TEST(TransactionCodec, RandomTransactionsRoundTripAndMutantsStayCanonical) {
  // A fixed seed keeps the 200 transactions and their mutations reproducible.
  RandomChain rnd(0x5eed);
  for (int i = 0; i < 200; ++i) {
    const Transaction tx = rnd.transaction(net_a());
    const Bytes frame = frame_of(tx);
    auto back = decode_transaction(frame, net_a());
    ASSERT_TRUE(back.ok()) << back.error().message();
    ASSERT_EQ(*back, tx);
    ASSERT_EQ(frame_of(*back), frame);
    // Whatever a corrupted frame decodes to must encode back to the same bytes.
    Bytes mutant = frame;
    // Flips one random bit at each of three random positions; two flips can hit the same bit and
    // cancel out.
    for (int k = 0; k < 3; ++k) mutant[rnd.below(static_cast<std::uint32_t>(mutant.size()))] ^= 1u << rnd.below(8);
    auto m = decode_transaction(mutant, net_a());
    // The mutant may fail to decode, but whatever is accepted must be the canonical encoding of
    // its result.
    if (m.ok()) {
      ASSERT_EQ(frame_of(*m), mutant);
    }
  }
}

// Flags appear as hex in the message and as decimal in the debug form (0xab is 171); no wire error
// carries a source.
TEST(WireError, MessagesAndDebugForms) {
  struct Case {
    WireError e;
    const char* message;
    const char* debug;
  };
  const std::vector<Case> cases = {
      {WireError::truncated(16, 15), "wire input is truncated: need 16 bytes, have 15",
       "Truncated { needed: 16, remaining: 15 }"},
      {WireError::invalid_magic(), "wire frame magic is not VASK", "InvalidMagic"},
      {WireError::wrong_network_magic(), "wire frame belongs to another network", "WrongNetworkMagic"},
      {WireError::wrong_network_id("block challenge"), "block challenge belongs to another network",
       "WrongNetworkId { field: \"block challenge\" }"},
      {WireError::unsupported_version(2), "unsupported wire version 2", "UnsupportedVersion(2)"},
      {WireError::unexpected_kind(3, 1), "unexpected wire kind 1, expected 3",
       "UnexpectedKind { expected: 3, actual: 1 }"},
      {WireError::non_zero_flags(0xab), "wire flags must be zero, received 0xab", "NonZeroFlags(171)"},
      {WireError::size_limit("block", 16'777'217, 16'777'216),
       "block encoding is 16777217 bytes, exceeding the 16777216-byte limit",
       "SizeLimit { object: \"block\", actual: 16777217, max: 16777216 }"},
      {WireError::trailing_bytes(3), "wire input contains 3 trailing bytes", "TrailingBytes { remaining: 3 }"},
      {WireError::count_limit("coinbase outputs", 4, 3), "coinbase outputs count 4 exceeds the limit of 3",
       "CountLimit { field: \"coinbase outputs\", actual: 4, max: 3 }"},
      {WireError::unknown_tag("Brightweave proof", 9), "unknown Brightweave proof tag 9",
       "UnknownTag { field: \"Brightweave proof\", tag: 9 }"},
      {WireError::signature_length(0), "Schnorr signature is 0 bytes; exactly 64 are required",
       "SignatureLength { actual: 0 }"},
      {WireError::length_overflow(), "wire length arithmetic overflowed", "LengthOverflow"},
      {WireError::empty_field("transparent production proof"), "transparent production proof must not be empty",
       "EmptyField { field: \"transparent production proof\" }"},
      {WireError::proof_tag_network_mismatch(3), "proof tag 3 is not valid for this network",
       "ProofTagNetworkMismatch { tag: 3 }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_EQ(c.e.debug(), c.debug);
    EXPECT_EQ(c.e.source(), nullptr);
  }
}

TEST(WireWriter, ReportsFrameSizesAndAcceptsTheLimit) {
  // The writer for object "block" holds at most 8 bytes here: two u32 writes reach that exactly
  // and the next byte fails. The error counts the 16-byte frame header: 8 + 1 + 16 = 25 against 8
  // + 16 = 24.
  wire::Writer w("block", 8);
  ASSERT_TRUE(w.u32(1).ok());
  ASSERT_TRUE(w.u32(2).ok());  // exactly at the limit
  auto r = w.u8(3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), WireError::size_limit("block", 25, 24));
  // The refused write appends nothing, so the buffer keeps its 8 bytes.
  EXPECT_EQ(w.size(), 8u);

  wire::Reader reader(w.data());
  // count reads a u32 and checks it against its max: the first word, 1, passes, and the second, 2,
  // gives count_limit("x", 2, 1).
  auto c = reader.count(1, "x");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(*c, 1u);
  EXPECT_EQ(reader.count(1, "x").error(), WireError::count_limit("x", 2, 1));
  // finish succeeds once all 8 bytes are consumed, and any further read is truncated(1, 0).
  EXPECT_EQ(reader.finish().ok(), true);
  EXPECT_EQ(reader.u8().error(), WireError::truncated(1, 0));
}

}  // namespace
}  // namespace vask::consensus
