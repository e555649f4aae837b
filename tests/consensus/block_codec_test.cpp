/*
 * Tests the block and block-proof codecs against the per-network size, count and signature-check
 * limits. Each test builds blocks with the fixture builders, encodes them, and then either decodes
 * the bytes back or edits length and count fields at fixed offsets before decoding. The frame
 * starts with 16 header bytes, and the u32 at offset 12 holds the payload length. The payload then
 * holds a u32 version, the 144-byte challenge, a u32 proof length with the proof payload, the
 * coinbase and the length-prefixed transactions. Every rejection is compared with the exact
 * WireError, so these checks pin both the order of the rules and the numbers each rule reports.
 */
#include "consensus/block_codec.h"

#include <gtest/gtest.h>

#include <optional>

#include "chain_fixtures.h"

namespace vask::consensus {
namespace {

using namespace testing;

// The first pinned V4 network, which the codec treats as a production network with the larger
// limits.
Hash32 production_net() { return pins::production().first_v4_network_id; }

// Only the nonce, two digests and the proof bytes are set, and the rest keeps its defaults. With
// proof_bytes of 0 the proof is empty, which the encoder rejects.
BlockProof v4_proof(std::size_t proof_bytes) {
  BlockProof::V4 p;
  p.nonce = 77;
  p.proof_system_digest = filled(0x41);
  p.work_digest = filled(0x45);
  p.transparent_proof = Bytes(proof_bytes, 0x5a);
  return BlockProof{p};
}

// A V2 proof whose encoded payload is 177 bytes: the tag, the 32-byte network, 16 bytes of
// versions and nonce, then four 32-byte digests.
BlockProof v2_proof() {
  BlockProof::V2 p;
  p.algorithm_version = 2;
  p.proof_version = 1;
  p.nonce = 5;
  p.challenge_digest = filled(0x12);
  return BlockProof{p};
}

// The network goes into challenge.network_id, which expect_round_trip also passes to decode_block
// as the expected network.
Block block_on(const Hash32& network, BlockProof proof) {
  Block b;
  b.version = 1;
  b.challenge = BlockChallenge{network, filled(7), filled(8), 10, 1'700'000'000, filled(0x0f)};
  b.proof = std::move(proof);
  // One coinbase output. The offsets in CoinbaseAndTransactionCounts assume this single output,
  // which encodes to 49 bytes.
  b.coinbase = Coinbase{10, {key_output(50)}};
  return b;
}

Block production_block() { return block_on(production_net(), v4_proof(100)); }
// A block on net_a with a V2 proof, so every field before the coinbase has a fixed size.
Block other_block() { return block_on(net_a(), v2_proof()); }

// On failure it records the error and returns an empty frame, so the calling test fails but keeps
// running.
Bytes encoded(const Block& b) {
  auto r = encode_block(b);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().debug());
  return r.ok() ? *r : Bytes{};
}

// Decodes, expects success, and checks that the frame re-encodes identically.
void expect_round_trip(const Block& b) {
  const Bytes frame = encoded(b);
  auto back = decode_block(frame, b.challenge.network_id);
  ASSERT_TRUE(back.ok()) << back.error().debug();
  EXPECT_EQ(*back, b);
  // Re-encoding the decoded block must give the same bytes, so the decoder accepts no alternative
  // form of this block.
  EXPECT_EQ(encoded(*back), frame);
}

TEST(NetworkPolicy, ProductionNetworksAndTheirLimits) {
  pins::Pins p = pins::production();
  // Sets the compiled mainnet identifier to all zeros, so only the two pinned V4 networks can
  // match.
  p.mainnet_network_id = Hash32{};
  EXPECT_TRUE(is_production_v4_network(p.first_v4_network_id, p));
  EXPECT_TRUE(is_production_v4_network(p.second_v4_network_id, p));
  // An all-zero compiled mainnet identifier matches nothing, not even the all-zero identifier.
  EXPECT_FALSE(is_production_v4_network(Hash32{}, p));
  EXPECT_FALSE(is_production_v4_network(net_a(), p));
  // When the mainnet identifier is set, it becomes a production network too.
  p.mainnet_network_id = net_a();
  EXPECT_TRUE(is_production_v4_network(net_a(), p));

  // Production allows 16 MiB blocks and 13 MiB proof payloads, while net_b gets 1 MiB and 256 KiB.
  EXPECT_EQ(max_block_bytes_for_network(production_net()), 16'777'216u);
  EXPECT_EQ(max_proof_bytes_for_network(production_net()), 13'631'488u);
  EXPECT_EQ(max_block_bytes_for_network(net_b()), 1'048'576u);
  EXPECT_EQ(max_proof_bytes_for_network(net_b()), 262'144u);
}

TEST(BlockCodec, RandomBlocksRoundTripAndMutantsStayCanonical) {
  RandomChain rnd(42);
  // Even iterations use production with a V4 proof. Odd ones use net_a and cycle through V1, V2
  // and V3 by i % 3.
  for (int i = 0; i < 60; ++i) {
    const bool production = i % 2 == 0;
    const Hash32 net = production ? production_net() : net_a();
    BlockProof proof;
    if (production) {
      proof = v4_proof(1 + rnd.below(300));
      std::get<BlockProof::V4>(proof.value).challenge_digest = rnd.hash();
    } else if (i % 3 == 0) {
      BlockProof::V1 v1{static_cast<std::uint32_t>(rnd.u64()), 9, rnd.u64(), rnd.hash(), rnd.hash(), rnd.hash()};
      proof.value = v1;
    } else if (i % 3 == 1) {
      proof = v2_proof();
    } else {
      BlockProof::V3 v3;
      v3.nonce = rnd.u64();
      v3.work_digest = rnd.hash();
      v3.structured_proof = rnd.bytes(1 + rnd.below(200));
      proof.value = v3;
    }
    Block b = block_on(net, proof);
    // Any version and height round-trip, since the codec does not judge their values.
    b.version = static_cast<std::uint32_t>(rnd.u64());
    b.challenge.height = rnd.u64();
    b.coinbase.outputs.clear();
    // Between zero and three coinbase outputs, which stays within the limit of 3, and between zero
    // and four transactions on the next line.
    for (std::uint32_t k = rnd.below(4); k > 0; --k) b.coinbase.outputs.push_back(rnd.output());
    for (std::uint32_t k = rnd.below(5); k > 0; --k) b.transactions.push_back(rnd.transaction(net));
    expect_round_trip(b);

    const Bytes frame = encoded(b);
    for (int m = 0; m < 10; ++m) {
      Bytes mutant = frame;
      // Flips one random bit in the frame. The frame is never empty, so below() always gets a
      // nonzero bound.
      mutant[rnd.below(static_cast<std::uint32_t>(mutant.size()))] ^= 1u << rnd.below(8);
      auto d = decode_block(mutant, net);
      // A mutant may be rejected. If it is accepted, it must re-encode to itself, or two frames
      // would decode to the same block.
      if (d.ok()) {
        ASSERT_EQ(encoded(*d), mutant);
      }
    }
  }
}

TEST(BlockCodec, FrameSizeBoundaries) {
  struct Case {
    Hash32 network;
    std::uint64_t limit;
  };
  for (const Case& c : {Case{production_net(), 16'777'216}, Case{net_b(), 1'048'576}}) {
    // net_b gets a V2 proof because V4 is refused off production. Production gets a small V4
    // proof.
    const Bytes frame = encoded(block_on(c.network, c.network == net_b() ? v2_proof() : v4_proof(8)));
    Bytes at_limit = frame;
    // Pads the frame with zeros to exactly the limit and sets the length field to match (limit
    // minus 16), so the frame is as large as allowed.
    at_limit.resize(c.limit, 0);
    store_le<std::uint32_t>(&at_limit[12], static_cast<std::uint32_t>(c.limit - 16));
    // Passes the size rules; fails on the zero bytes after the real payload instead.
    auto r = decode_block(at_limit, c.network);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().kind(), WireError::Kind::SizeLimit) << r.error().debug();

    Bytes over = at_limit;
    over.push_back(0);
    // One byte past the limit is reported as limit + 1 against limit.
    EXPECT_EQ(decode_block(over, c.network).error(), WireError::size_limit("block", c.limit + 1, c.limit));
    Bytes long_header = frame;
    // The payload is left at its real size and only the declared length is one past the limit. The
    // header alone triggers the same error.
    store_le<std::uint32_t>(&long_header[12], static_cast<std::uint32_t>(c.limit - 15));
    EXPECT_EQ(decode_block(long_header, c.network).error(), WireError::size_limit("block", c.limit + 1, c.limit));
  }
}

TEST(BlockCodec, HeaderOfAnotherNetworkInsideTheFrame) {
  const Bytes foreign = encoded(block_on(net_b(), v2_proof()));
  // Keeps the payload of a net_b block and wraps it in a net_a frame header. The challenge inside
  // still names net_b, so the decoder checks it apart from the header.
  const ByteSpan payload = ByteSpan(foreign).subspan(16);
  const Bytes frame = *encode_frame(3, net_a(), payload, 1'048'576, "block");
  EXPECT_EQ(decode_block(frame, net_a()).error(), WireError::wrong_network_id("block challenge"));
}

// A raw block-proof payload: tag, network, then `rest`.
Bytes raw_proof(std::uint8_t tag, const Hash32& network, const Bytes& rest) {
  Bytes p{tag};
  put_bytes(p, network);
  put_bytes(p, rest);
  return p;
}

// The fixed fields of a V4 proof payload after tag and network, then a length field and bytes.
Bytes v4_fields(std::uint32_t length_field, std::size_t proof_bytes) {
  Bytes p;
  // Versions 4 and 1, a zero nonce and five zero digests. Together with the length field that
  // makes 180 bytes, and with the tag and network the fixed part is 213.
  put_le<std::uint32_t>(p, 4);
  put_le<std::uint32_t>(p, 1);
  put_le<std::uint64_t>(p, 0);
  p.insert(p.end(), 5 * 32, 0);
  put_le<std::uint32_t>(p, length_field);
  p.insert(p.end(), proof_bytes, 0x5a);
  return p;
}

TEST(BlockProofCodec, DecodeRulesInOrder) {
  const Hash32 prod = production_net();
  // The 144 V2 field bytes after tag and network, which gives a 177-byte V2 payload.
  const Bytes v2_rest = [] {
    Bytes p;
    p.insert(p.end(), 16 + 4 * 32, 0);
    return p;
  }();
  Bytes v3_rest = v2_rest;
  // V3 reuses the V2 fields and adds a u32 length with a one-byte structured proof.
  put_le<std::uint32_t>(v3_rest, 1);
  v3_rest.push_back(9);
  Bytes v3_too_long = v2_rest;
  // One above the structured-proof cap of 261,947. At the cap the payload is 177 + 4 + 261,947 =
  // 262,128, which is the 262,144 limit minus 16.
  put_le<std::uint32_t>(v3_too_long, 261'948);
  Bytes v3_empty = v2_rest;
  put_le<std::uint32_t>(v3_empty, 0);
  // The length field claims 10 proof bytes, but only 9 follow.
  Bytes v4_one_short = v4_fields(10, 9);
  Bytes with_trailing = raw_proof(2, net_a(), v2_rest);
  with_trailing.push_back(0);

  struct Case {
    const char* name;
    Bytes payload;
    Hash32 network;
    std::optional<WireError> expected;
  };
  // The table fixes the order of the rules. The all-zero 262,129-byte payload fails on size before
  // its tag is read. The network is checked before the tag, and length caps come before
  // truncation. Off production, tag 9 is an unknown tag, while on production any tag other than 4
  // is a tag-network mismatch.
  const std::vector<Case> cases = {
      {"empty payload", {}, net_a(), WireError::truncated(1, 0)},
      {"short network", Bytes{2, 1, 2}, net_a(), WireError::truncated(32, 2)},
      {"proof of another network", raw_proof(2, net_b(), v2_rest), net_a(),
       WireError::wrong_network_id("Brightweave proof")},
      {"tag 3 on production", raw_proof(3, prod, v3_rest), prod, WireError::proof_tag_network_mismatch(3)},
      {"tag 4 elsewhere", raw_proof(4, net_a(), v4_fields(1, 1)), net_a(), WireError::proof_tag_network_mismatch(4)},
      {"tag 9 on production", raw_proof(9, prod, {}), prod, WireError::proof_tag_network_mismatch(9)},
      {"tag 9 elsewhere", raw_proof(9, net_a(), {}), net_a(), WireError::unknown_tag("Brightweave proof", 9)},
      {"V2 passes", raw_proof(2, net_a(), v2_rest), net_a(), std::nullopt},
      {"V3 passes", raw_proof(3, net_a(), v3_rest), net_a(), std::nullopt},
      {"V3 length 261948", raw_proof(3, net_a(), v3_too_long), net_a(),
       WireError::size_limit("structured production proof", 261'948, 261'947)},
      {"empty V3 proof", raw_proof(3, net_a(), v3_empty), net_a(),
       WireError::empty_field("structured production proof")},
      {"V4 length field 13631260 in a small payload", raw_proof(4, prod, v4_fields(13'631'260, 4)), prod,
       WireError::size_limit("transparent production proof", 13'631'260, 13'631'259)},
      {"empty V4 proof", raw_proof(4, prod, v4_fields(0, 0)), prod,
       WireError::empty_field("transparent production proof")},
      {"V4 proof short by one", raw_proof(4, prod, v4_one_short), prod, WireError::truncated(10, 9)},
      {"trailing byte", with_trailing, net_a(), WireError::trailing_bytes(1)},
      {"payload above 256 KiB", Bytes(262'129, 0), net_a(),
       WireError::size_limit("Brightweave proof", 262'145, 262'144)},
  };
  for (const auto& c : cases) {
    auto r = decode_brightweave_proof_payload(c.payload, c.network);
    // Passing payloads must re-encode to the exact input bytes.
    if (!c.expected) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().debug();
      EXPECT_EQ(*encode_brightweave_proof_payload(*r, c.network), c.payload) << c.name;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), *c.expected) << c.name << ": " << r.error().debug();
  }
}

TEST(BlockProofCodec, EncodeRules) {
  // The encoder applies the decoder's rules: V2 is refused on production, V4 is refused elsewhere,
  // and empty proofs are refused.
  EXPECT_EQ(encode_brightweave_proof_payload(v2_proof(), production_net()).error(),
            WireError::proof_tag_network_mismatch(2));
  EXPECT_EQ(encode_brightweave_proof_payload(v4_proof(1), net_a()).error(), WireError::proof_tag_network_mismatch(4));
  EXPECT_EQ(encode_brightweave_proof_payload(v4_proof(0), production_net()).error(),
            WireError::empty_field("transparent production proof"));
  BlockProof::V3 v3;
  EXPECT_EQ(encode_brightweave_proof_payload(BlockProof{v3}, net_a()).error(),
            WireError::empty_field("structured production proof"));
  v3.structured_proof.assign(261'947, 1);
  auto full = encode_brightweave_proof_payload(BlockProof{v3}, net_a());
  ASSERT_TRUE(full.ok());
  // The largest V3 payload is 262,128 bytes, and one more proof byte exceeds the structured-proof
  // cap.
  EXPECT_EQ(full->size(), 262'128u);
  v3.structured_proof.push_back(1);
  EXPECT_EQ(encode_brightweave_proof_payload(BlockProof{v3}, net_a()).error(),
            WireError::size_limit("structured production proof", 261'948, 261'947));
}

TEST(BlockCodec, LargestV4ProofAndOneByteMore) {
  Block largest = block_on(production_net(), v4_proof(13'631'259));
  const Bytes frame = encoded(largest);
  ASSERT_FALSE(frame.empty());
  // 213 fixed bytes plus 13,631,259 proof bytes gives 13,631,472. Adding 16 reaches the 13,631,488
  // proof cap exactly.
  EXPECT_EQ(load_le<std::uint32_t>(&frame[16 + 4 + 144]), 13'631'472u);
  expect_round_trip(largest);

  Block over = block_on(production_net(), v4_proof(13'631'260));
  EXPECT_EQ(encode_block(over).error(), WireError::size_limit("transparent production proof", 13'631'260, 13'631'259));

  // A block that really carries such a proof fails on the proof payload limit first.
  Bytes carried = frame;
  // Offset of the block's proof length field, after the frame header, the u32 version and the
  // 144-byte challenge.
  const std::size_t proof_len_at = 16 + 4 + 144;
  store_le<std::uint32_t>(&carried[proof_len_at], 13'631'473);
  store_le<std::uint32_t>(&carried[proof_len_at + 4 + 213 - 4], 13'631'260);
  carried.insert(carried.begin() + static_cast<std::ptrdiff_t>(proof_len_at + 4 + 13'631'472), 0x5a);
  store_le<std::uint32_t>(&carried[12], static_cast<std::uint32_t>(carried.size() - 16));
  // The outer proof cap, 13,631,473 + 16 against 13,631,488, fires before the inner
  // transparent-proof cap is looked at.
  EXPECT_EQ(decode_block(carried, production_net()).error(),
            WireError::size_limit("Brightweave proof", 13'631'489, 13'631'488));
}

TEST(BlockCodec, CoinbaseAndTransactionCounts) {
  Block four = other_block();
  four.coinbase.outputs.assign(4, key_output(1));
  // At most three coinbase outputs, and the encoder refuses a fourth.
  EXPECT_EQ(encode_block(four).error(), WireError::count_limit("coinbase outputs", 4, 3));

  Block three = other_block();
  three.coinbase.outputs.assign(3, key_output(1));
  Bytes frame = encoded(three);
  // The coinbase output count comes after the proof (4 + 177 bytes) and an 8-byte coinbase field.
  const std::size_t count_at = 16 + 4 + 144 + 4 + 177 + 8;
  ASSERT_EQ(load_le<std::uint32_t>(&frame[count_at]), 3u);
  // Writes only the low byte of the little-endian count, which turns 3 into 4.
  frame[count_at] = 4;
  EXPECT_EQ(decode_block(frame, net_a()).error(), WireError::count_limit("coinbase outputs", 4, 3));

  Block many = other_block();
  // 1,024 transactions is the largest count that round-trips.
  many.transactions.assign(1024, empty_transaction(net_a()));
  expect_round_trip(many);
  many.transactions.push_back(empty_transaction(net_a()));
  EXPECT_EQ(encode_block(many).error(), WireError::count_limit("block transactions", 1025, 1024));
  Bytes counted = encoded(other_block());
  // The transaction count follows the coinbase output count and its single 49-byte output.
  const std::size_t tx_count_at = count_at + 4 + 49;
  store_le<std::uint32_t>(&counted[tx_count_at], 1025);
  EXPECT_EQ(decode_block(counted, net_a()).error(), WireError::count_limit("block transactions", 1025, 1024));

  // A transaction length field of 65,521.
  Bytes long_tx = encoded(other_block());
  // Appends the length field with no transaction bytes after it. The decoder rejects it from the
  // field alone (65,521 + 16 = 65,537) before it tries to read.
  put_le<std::uint32_t>(long_tx, 65'521);
  store_le<std::uint32_t>(&long_tx[tx_count_at], 1);
  store_le<std::uint32_t>(&long_tx[12], static_cast<std::uint32_t>(long_tx.size() - 16));
  EXPECT_EQ(decode_block(long_tx, net_a()).error(), WireError::size_limit("transaction", 65'537, 65'536));

  // A transaction of another network inside the block.
  Block foreign = other_block();
  foreign.transactions.push_back(empty_transaction(net_b()));
  // The encoder rejects the foreign transaction, so no frame is produced.
  EXPECT_EQ(encode_block(foreign).error(), WireError::wrong_network_id("transaction"));
}

Transaction with_inputs(const Hash32& net, std::size_t n, TxInput input) {
  Transaction tx = empty_transaction(net);
  tx.inputs.assign(n, input);
  return tx;
}

// Encoding checks the running limits before writing; decoding checks them transaction by
// transaction. Both must report the same error.
void expect_limit(const Block& b, const WireError& expected) {
  EXPECT_EQ(encode_block(b).error(), expected);
  // Build the frame without the limits: drop the offending transaction, encode, then append it.
  Block head = b;
  Transaction last = head.transactions.back();
  head.transactions.pop_back();
  Bytes frame = encoded(head);
  const Bytes tx = *encode_transaction_payload(last);
  // Counts back from the frame end past every remaining transaction (a u32 length and its payload)
  // and the 4-byte count itself.
  const std::size_t tx_count_at = frame.size() - [&] {
    std::size_t tail = 0;
    for (const auto& t : head.transactions) tail += 4 + encode_transaction_payload(t)->size();
    return tail + 4;
  }();
  // Puts back the full count, appends the omitted transaction with its length, and rewrites the
  // frame length field.
  store_le<std::uint32_t>(&frame[tx_count_at], static_cast<std::uint32_t>(b.transactions.size()));
  put_le<std::uint32_t>(frame, static_cast<std::uint32_t>(tx.size()));
  put_bytes(frame, tx);
  store_le<std::uint32_t>(&frame[12], static_cast<std::uint32_t>(frame.size() - 16));
  EXPECT_EQ(decode_block(frame, b.challenge.network_id).error(), expected);
}

TEST(BlockCodec, AggregateInputAndSignatureLimits) {
  // 32 transactions of 128 refund inputs: 4,096 inputs and no signature checks.
  Block refunds = production_block();
  refunds.transactions.assign(32, with_inputs(production_net(), 128, refund_input(production_net())));
  expect_round_trip(refunds);
  refunds.transactions.push_back(with_inputs(production_net(), 1, refund_input(production_net())));
  // The 33rd transaction brings the input total to 4,097, one past the 4,096 cap.
  expect_limit(refunds, WireError::count_limit("block aggregate inputs", 4097, 4096));

  Block outputs = production_block();
  Transaction many_out = empty_transaction(production_net());
  many_out.outputs.assign(128, key_output(1));
  outputs.transactions.assign(32, many_out);
  expect_round_trip(outputs);
  outputs.transactions.push_back(many_out);
  // The error reports 4,224, so the outputs of the whole offending transaction are added before
  // the cap is compared.
  expect_limit(outputs, WireError::count_limit("block aggregate outputs", 4224, 4096));

  // 1,024 settlement inputs cost exactly 2,048 checks; a 1,025th brings the total to 2,050.
  Block settlements = other_block();
  settlements.transactions.assign(16, with_inputs(net_a(), 64, settlement_input(net_a())));
  expect_round_trip(settlements);
  settlements.transactions.push_back(with_inputs(net_a(), 1, settlement_input(net_a())));
  // Settlement inputs cost two checks each: 16 × 64 inputs make 2,048, and one more makes 2,050.
  expect_limit(settlements, WireError::count_limit("block signature checks", 2050, 2048));

  // The check falls on the first input past the limit, with the total so far.
  Block keys = other_block();
  keys.transactions.assign(16, with_inputs(net_a(), 128, key_input()));
  Transaction mixed = empty_transaction(net_a());
  mixed.inputs = {refund_input(net_a()), key_input(), settlement_input(net_a())};
  keys.transactions.push_back(mixed);
  // 2,048 key inputs fill the limit. The refund adds no checks, and the following key input
  // reaches 2,049, so the settlement that would make 2,051 is never counted.
  expect_limit(keys, WireError::count_limit("block signature checks", 2049, 2048));
}

TEST(BlockCodec, ProofLengthFieldAboveTheNetworkLimit) {
  Bytes frame = encoded(other_block());
  // The declared proof length 262,129 + 16 exceeds net_a's 262,144 cap.
  store_le<std::uint32_t>(&frame[16 + 4 + 144], 262'129);
  EXPECT_EQ(decode_block(frame, net_a()).error(), WireError::size_limit("Brightweave proof", 262'145, 262'144));
  Bytes short_proof = encoded(other_block());
  short_proof.resize(16 + 4 + 144 + 4 + 100);
  store_le<std::uint32_t>(&short_proof[12], static_cast<std::uint32_t>(short_proof.size() - 16));
  // Only 100 of the 177 declared proof bytes remain, and the error reports both numbers.
  EXPECT_EQ(decode_block(short_proof, net_a()).error(), WireError::truncated(177, 100));
}

}  // namespace
}  // namespace vask::consensus
