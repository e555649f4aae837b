/*
 * Tests the peer-frame codec: each message kind encoded and decoded at frame versions 4 and 5,
 * block messages compressed with raw DEFLATE on version 5, and the exact refusal reported for
 * malformed, oversized, cut or foreign frames. Frames are built with the peer_fixtures helpers or
 * by hand, and zlib is used directly to make compressed payloads at chosen levels. Decoding checks
 * the 20-byte header and the declared length first. It then reads the payload field by field and
 * applies network, count, duplicate and address rules. The encoder applies many of the same rules,
 * as EncoderRefusals shows.
 */
#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "consensus/block_codec.h"
#include "node/peer_message.h"
#include "peer_fixtures.h"

namespace vask::node {
namespace {

using testing::filled;
using testing::peer_frame;
using testing::peer_frame_declaring;
using testing::production_network;
using testing::small_network;
namespace kind = peer_kind;
using M = PeerMessage;

// Failures compare by their debug form, which names the error variant and its fields.
std::string outcome(const PeerResult<PeerFrame>& r) { return r.ok() ? std::string("ok") : r.error().debug(); }
std::string outcome(const PeerResult<Bytes>& r) { return r.ok() ? std::string("ok") : r.error().debug(); }

// Joins the byte spans, in order, into one buffer.
Bytes concat(std::initializer_list<ByteSpan> parts) {
  Bytes out;
  for (auto p : parts) put_bytes(out, p);
  return out;
}

// Raw DEFLATE at a chosen level, written here with zlib directly.
Bytes deflate_raw(ByteSpan data, int level) {
  z_stream z{};
  // A windowBits of -15 makes zlib write a raw DEFLATE stream, with no zlib header or checksum.
  // memLevel 8 and the default strategy are zlib's usual settings.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives an upper bound for a single Z_FINISH call, so one deflate call finishes the
  // stream. The buffer is then cut back to the bytes written.
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// The consensus encoding of a block is the payload of a Block or SubmitBlock frame at version 4.
Bytes block_frame(const consensus::Block& block) { return consensus::encode_block(block).value(); }

// Each kind is decoded from a hand-assembled version-4 frame and then re-encoded. Byte equality
// with the input shows that each message has a single encoding.
TEST(PeerCodec, OneHandAssembledFramePerKindDecodesAndReencodes) {
  const Hash32 net = small_network();
  const Hello hello = testing::sample_hello(net, filled(0xf1), filled(0x0e));
  const consensus::Block block = testing::sample_block(net);
  const consensus::Transaction tx = testing::sample_transaction(net, 3);
  const MiningTemplate tmpl = testing::sample_template(net, filled(0x44), 42, filled(0x99));
  const BlockSubmissionResult result{filled(0xb1), BlockSubmissionStatus::Busy, 77, filled(0xb2)};
  const Bytes tx_frame = consensus::encode_transaction(tx).value();

  std::array<std::uint8_t, 16> v4_entry{};
  v4_entry[12] = 10, v4_entry[15] = 7;
  std::array<std::uint8_t, 16> v6_entry{0x20, 0x01, 0x48, 0x60};
  v6_entry[15] = 0x88;

  struct Case {
    std::uint8_t kind;
    Bytes payload;
    PeerMessage expected;
  };
  // Named outside the table: g++ 12 at -O3 takes a braced locator built inside it for possibly
  // uninitialised.
  const std::vector<Hash32> locator{filled(1), filled(2)};
  // An inventory may be empty, unlike a header locator. The GetPeers payload {0x6c, 0x76} is the
  // little-endian port 0x766c, that is 30316. The peers list starts with the count {2, 0}, read as
  // 2.
  const Case cases[] = {
      {kind::kHello, testing::hello_payload(hello), M{hello}},
      {kind::kGetHeaders, concat({testing::id_list_payload(2, {filled(1), filled(2)}), filled(1)}),
       M{M::GetHeaders{locator, filled(1)}}},  // final_id may repeat a locator entry
      {kind::kInventory, testing::id_list_payload(3, {filled(1), filled(2), filled(3)}),
       M{M::Inventory{{filled(1), filled(2), filled(3)}}}},
      {kind::kInventory, testing::id_list_payload(0, {}), M{M::Inventory{}}},
      {kind::kGetBlock, Bytes(32, 0xab), M{M::GetBlock{filled(0xab)}}},
      {kind::kBlock, block_frame(block), M{M::Block{block}}},
      {kind::kSubmitBlock, block_frame(block), M{M::SubmitBlock{block}}},
      {kind::kBlockSubmissionResult, testing::submission_result_payload(result), M{result}},
      {kind::kGetMempool, {}, M{M::GetMempool{}}},
      {kind::kTransactionInventory, testing::id_list_payload(1, {filled(9)}), M{M::TransactionInventory{{filled(9)}}}},
      {kind::kGetTransaction, Bytes(32, 0xcd), M{M::GetTransaction{filled(0xcd)}}},
      {kind::kTransaction, tx_frame, M{M::Transaction{tx}}},
      {kind::kGetMiningTemplate, Bytes(32, 0x99), M{M::GetMiningTemplate{filled(0x99)}}},
      {kind::kMiningTemplate, testing::template_payload(tmpl), M{tmpl}},
      {kind::kGetPeers, Bytes{0x6c, 0x76}, M{M::GetPeers{30316}}},
      {kind::kPeers,
       concat({Bytes{2, 0}, testing::peer_entry(4, v4_entry, 30444), testing::peer_entry(6, v6_entry, 1)}),
       M{M::Peers{{SocketAddress(IpAddress::v4({10, 0, 0, 7}), 30444), SocketAddress(IpAddress::v6(v6_entry), 1)}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expected.name()));
    // The sequence has eight distinct bytes, so a wrong byte order in the header would change its
    // value.
    const Bytes frame = peer_frame(4, c.kind, 0x0102030405060708, c.payload);
    auto decoded = decode_peer_frame_with_version(frame, net);
    ASSERT_TRUE(decoded.ok()) << decoded.error().debug();
    EXPECT_EQ(decoded->message, c.expected);
    EXPECT_EQ(decoded->sequence, 0x0102030405060708u);
    EXPECT_EQ(decoded->version, 4);
    // Re-encoding at version 4 must give back exactly the bytes that were decoded.
    auto encoded = encode_peer_frame_for_network_version(c.expected, 0x0102030405060708, net, 4);
    ASSERT_TRUE(encoded.ok()) << encoded.error().debug();
    EXPECT_EQ(*encoded, frame);
  }
  EXPECT_EQ(M{result}.name(), "BlockSubmissionResult");
  EXPECT_EQ(M{M::Inventory{}}.name(), "Inventory");

  // The compressed kinds: a stream from another compressor setting is accepted as well, and
  // each kind comes back as the variant it stands for.
  for (int level : {1, 9}) {
    // Streams at levels 1 and 9 differ from the encoder's own output, so the decoder is shown to
    // accept any valid raw DEFLATE stream. Kinds 20 and 21 decode to the plain Block and
    // SubmitBlock alternatives.
    const Bytes compressed = deflate_raw(block_frame(block), level);
    auto as_block = decode_peer_frame_with_version(peer_frame(5, kind::kCompressedBlock, 3, compressed), net);
    ASSERT_TRUE(as_block.ok()) << as_block.error().debug();
    EXPECT_EQ(as_block->message, (M{M::Block{block}}));
    EXPECT_EQ(as_block->version, 5);
    auto as_submit = decode_peer_frame_with_version(peer_frame(5, kind::kCompressedSubmitBlock, 3, compressed), net);
    ASSERT_TRUE(as_submit.ok()) << as_submit.error().debug();
    EXPECT_EQ(as_submit->message, (M{M::SubmitBlock{block}}));
  }
}

TEST(PeerCodec, VersionFiveCompressesBlocksAndKeepsTheirVariant) {
  const Hash32 net = small_network();
  const consensus::Block block = testing::sample_block(net);
  const Bytes raw = block_frame(block);
  for (const PeerMessage& m : {M{M::Block{block}}, M{M::SubmitBlock{block}}}) {
    // Alternative 5 of the message variant is taken as SubmitBlock, and the expected kinds below
    // depend on that.
    const bool submit = m.value.index() == 5;
    auto v5 = encode_peer_frame_for_network_version(m, 9, net, 5);
    ASSERT_TRUE(v5.ok()) << v5.error().debug();
    // Byte 6 of the frame is the kind, and the payload starts at byte 20.
    EXPECT_EQ((*v5)[6], submit ? kind::kCompressedSubmitBlock : kind::kCompressedBlock);
    // The version-5 payload is byte for byte what zlib gives at level 6 with the settings in
    // deflate_raw, so changing the encoder's compressor settings breaks this check.
    EXPECT_EQ(Bytes(v5->begin() + 20, v5->end()), deflate_raw(raw, 6));
    auto back = decode_peer_frame_with_version(*v5, net);
    ASSERT_TRUE(back.ok()) << back.error().debug();
    EXPECT_EQ(back->message, m);
    auto v4 = encode_peer_frame_for_network_version(m, 9, net, 4);
    ASSERT_TRUE(v4.ok());
    // At version 4 the same message goes out uncompressed, with its plain kind.
    EXPECT_EQ((*v4)[6], submit ? kind::kSubmitBlock : kind::kBlock);
    EXPECT_EQ(Bytes(v4->begin() + 20, v4->end()), raw);
  }
  // Non-block messages are the same on both versions apart from the version field.
  auto v4 = encode_peer_frame_for_network_version(M{M::GetMempool{}}, 0, net, 4).value();
  auto v5 = encode_peer_frame_for_network_version(M{M::GetMempool{}}, 0, net, 5).value();
  // Byte 4 carries the frame version. With it set to 5, a GetMempool frame is identical on both
  // versions.
  v4[4] = 5;
  EXPECT_EQ(v4, v5);
}

TEST(PeerCodec, ProductionSizedProofSurvivesEncodeCompressAndDecode) {
  const Hash32 net = production_network();
  const consensus::Block block = testing::sample_block(net, 12'025'320);
  for (std::uint16_t version : {4, 5}) {
    auto frame = encode_peer_frame_for_network_version(M{M::SubmitBlock{block}}, 1, net, version);
    ASSERT_TRUE(frame.ok()) << frame.error().debug();
    // The uncompressed version-4 frame exceeds 12,025,320 bytes, yet both versions must decode
    // back to the same SubmitBlock on the production network.
    if (version == 4) {
      EXPECT_GT(frame->size(), 12'025'320u);
    }
    auto back = decode_peer_frame_with_version(*frame, net);
    ASSERT_TRUE(back.ok()) << back.error().debug();
    EXPECT_EQ(back->message, (M{M::SubmitBlock{block}}));
  }
}

TEST(PeerCodec, RefusalTable) {
  const Hash32 net = small_network();
  const Hash32 other = filled(0x77);
  const Hello hello = testing::sample_hello(net, filled(0xf1), filled(0x0e));
  // A Hello with both a zero nonce and another network: the table expects ZeroNodeNonce, so the
  // nonce is checked before the network.
  Hello zero_nonce_elsewhere = hello;
  zero_nonce_elsewhere.node_nonce = {};
  zero_nonce_elsewhere.network_id = other;
  Hello elsewhere = hello;
  elsewhere.network_id = other;

  const MiningTemplate tmpl = testing::sample_template(net, filled(0x44), 42, filled(0x99));
  const Bytes tmpl_bytes = testing::template_payload(tmpl);
  MiningTemplate other_tmpl = testing::sample_template(other, filled(0x44), 42, filled(0x99), 0);
  Bytes other_challenge = testing::template_payload(other_tmpl);
  other_challenge.resize(144);  // nothing after the challenge: the network is refused first
  MiningTemplate height_mismatch = tmpl;
  height_mismatch.coinbase.height = 43;
  testing::reroot(height_mismatch);
  MiningTemplate bad_root = tmpl;
  // Zeroing the transaction root without rerooting leaves the template inconsistent.
  // height_mismatch, by contrast, is rerooted so that only its height check fails.
  bad_root.challenge.transaction_root = filled(0);
  MiningTemplate foreign_tx = tmpl;
  // Puts a transaction of another network into an otherwise whole template.
  foreign_tx.transactions[1] = testing::sample_transaction(other, 1);

  // A template with its output count, a lock tag, its transaction count or a transaction
  // length changed in place.
  const std::size_t after_outputs = 144 + 8 + 1 + 2 * 49;
  Bytes four_outputs = tmpl_bytes;
  // Byte 152 is the output count, one above the limit of 3.
  four_outputs[152] = 4;
  Bytes lock_tag_2 = tmpl_bytes;
  // The first output's lock tag follows its 8-byte value, at 153 + 8 = 161.
  lock_tag_2[153 + 8] = 2;
  Bytes many_txs = tmpl_bytes;
  // The count is little-endian, so the bytes 0x01, 0x04 read as 0x0401, that is 1025.
  many_txs[after_outputs] = 0x01, many_txs[after_outputs + 1] = 0x04;  // 1025
  Bytes long_tx = tmpl_bytes;
  // The first transaction's 4-byte length sits right after the 2-byte count.
  store_le<std::uint32_t>(long_tx.data() + after_outputs + 2, 65'537);
  Bytes beyond_tx = tmpl_bytes;
  const std::uint32_t first_len = load_le<std::uint32_t>(tmpl_bytes.data() + after_outputs + 2);
  // Keeps only 10 bytes of the first transaction, so the refusal reports that transaction's whole
  // length as needed.
  beyond_tx.resize(after_outputs + 2 + 4 + 10);

  std::array<std::uint8_t, 16> padded{};
  padded[3] = 1, padded[12] = 10, padded[15] = 1;
  std::array<std::uint8_t, 16> ten_one{};
  ten_one[12] = 10, ten_one[15] = 1;

  // A block id and status 4 with nothing after them: the status is refused as soon as it is read,
  // before the shortness shows.
  const Bytes status4 = concat({filled(1), Bytes{4}});

  struct Case {
    const char* name;
    Bytes frame;
    std::string expected;
  };
  // A header declaring 10 payload bytes with none present. The frame must hold exactly 20 + 10
  // bytes, so 25 bytes are short and 31 leave one byte over.
  const Bytes header10 = peer_frame_declaring(4, kind::kGetBlock, 0, 10, {});
  // Versions 3 and 6 are refused. Size limits are checked before the kind: an unknown kind
  // declaring 1 MiB + 1 is refused as too large, while a template declaring exactly 1 MiB passes
  // the limit and is only short of its 1,048,576 + 20 bytes. Compressed kinds are unknown on
  // version 4.
  const Case cases[] = {
      {"19 bytes", Bytes(19, 'V'), "Truncated { needed: 20, remaining: 19 }"},
      {"empty input", {}, "Truncated { needed: 20, remaining: 0 }"},
      {"length 10, 25 bytes", concat({header10, Bytes(5, 0)}), "Truncated { needed: 30, remaining: 25 }"},
      {"length 10, 31 bytes", concat({header10, Bytes(11, 0)}), "TrailingBytes(1)"},
      {"magic",
       [] {
         // Changing byte 3 spoils the frame's magic.
         Bytes f = peer_frame(4, 6, 0, {});
         f[3] = 'Q';
         return f;
       }(),
       "InvalidMagic"},
      {"version 3", peer_frame(3, kind::kGetMempool, 0, {}), "UnsupportedVersion(3)"},
      {"version 6", peer_frame(6, kind::kGetMempool, 0, {}), "UnsupportedVersion(6)"},
      {"flags", peer_frame(4, kind::kGetMempool, 0, {}, 1), "NonZeroFlags"},
      {"transaction declaring 65537", peer_frame_declaring(4, kind::kTransaction, 0, 65'537, {}),
       "PayloadTooLarge { actual: 65537, max: 65536 }"},
      {"template declaring 1 MiB", peer_frame_declaring(4, kind::kMiningTemplate, 0, 1'048'576, {}),
       "Truncated { needed: 1048596, remaining: 20 }"},
      {"template declaring 1 MiB + 1", peer_frame_declaring(4, kind::kMiningTemplate, 0, 1'048'577, {}),
       "PayloadTooLarge { actual: 1048577, max: 1048576 }"},
      {"unknown kind declaring 1 MiB + 1", peer_frame_declaring(4, 99, 0, 1'048'577, {}),
       "PayloadTooLarge { actual: 1048577, max: 1048576 }"},
      {"block declaring 1 MiB + 1", peer_frame_declaring(4, kind::kBlock, 0, 1'048'577, {}),
       "PayloadTooLarge { actual: 1048577, max: 1048576 }"},
      {"compressed block declaring 1 MiB + 1", peer_frame_declaring(5, kind::kCompressedBlock, 0, 1'048'577, {}),
       "PayloadTooLarge { actual: 1048577, max: 1048576 }"},
      {"kind 20 on version 4", peer_frame(4, kind::kCompressedBlock, 0, Bytes{1, 2}), "UnknownKind(20)"},
      {"kind 21 on version 4", peer_frame(4, kind::kCompressedSubmitBlock, 0, {}), "UnknownKind(21)"},
      {"kind 0", peer_frame(5, 0, 0, {}), "UnknownKind(0)"},
      {"kind 16", peer_frame(5, 16, 0, {}), "UnknownKind(16)"},
      {"kind 19", peer_frame(5, 19, 0, {}), "UnknownKind(19)"},
      {"kind 22", peer_frame(5, 22, 0, {}), "UnknownKind(22)"},
      {"kind 255", peer_frame(4, 255, 0, {}), "UnknownKind(255)"},
      // Hello
      {"short hello", peer_frame(4, kind::kHello, 0, Bytes(199, 1)), "Truncated { needed: 64, remaining: 63 }"},
      {"long hello", peer_frame(4, kind::kHello, 0, concat({testing::hello_payload(hello), Bytes{0}})),
       "TrailingBytes(1)"},
      {"hello with zero nonce elsewhere", peer_frame(4, kind::kHello, 0, testing::hello_payload(zero_nonce_elsewhere)),
       "ZeroNodeNonce"},
      {"hello elsewhere", peer_frame(4, kind::kHello, 0, testing::hello_payload(elsewhere)), "WrongNetwork"},
      // Identifier lists
      {"empty locator with more bytes", peer_frame(4, kind::kGetHeaders, 0, concat({Bytes{0, 0}, filled(1)})),
       "EmptyLocator"},
      {"locator of 33", peer_frame(4, kind::kGetHeaders, 0, Bytes{33, 0}),
       "CountLimit { field: \"header locator\", actual: 33, max: 32 }"},
      {"locator duplicate",
       peer_frame(4, kind::kGetHeaders, 0, concat({testing::id_list_payload(2, {filled(1), filled(1)}), filled(2)})),
       "DuplicateIdentifier(\"header locator\")"},
      {"locator without final id", peer_frame(4, kind::kGetHeaders, 0, testing::id_list_payload(1, {filled(1)})),
       "Truncated { needed: 32, remaining: 0 }"},
      {"u16 count cut", peer_frame(4, kind::kInventory, 0, Bytes{1}), "Truncated { needed: 2, remaining: 1 }"},
      {"inventory of 1025", peer_frame(4, kind::kInventory, 0, Bytes{0x01, 0x04}),
       "CountLimit { field: \"inventory\", actual: 1025, max: 1024 }"},
      {"inventory short", peer_frame(4, kind::kInventory, 0, concat({Bytes{2, 0}, filled(1), Bytes(31, 0)})),
       "Truncated { needed: 32, remaining: 31 }"},
      {"inventory trailing",
       peer_frame(4, kind::kInventory, 0, concat({testing::id_list_payload(1, {filled(1)}), Bytes{0}})),
       "TrailingBytes(1)"},
      {"inventory duplicate",
       peer_frame(4, kind::kInventory, 0, testing::id_list_payload(3, {filled(1), filled(2), filled(1)})),
       "DuplicateIdentifier(\"inventory\")"},
      {"transaction inventory of 1025", peer_frame(4, kind::kTransactionInventory, 0, Bytes{0x01, 0x04}),
       "CountLimit { field: \"transaction inventory\", actual: 1025, max: 1024 }"},
      {"transaction inventory duplicate",
       peer_frame(4, kind::kTransactionInventory, 0, testing::id_list_payload(2, {filled(5), filled(5)})),
       "DuplicateIdentifier(\"transaction inventory\")"},
      // Fixed payloads
      {"get block of 31", peer_frame(4, kind::kGetBlock, 0, Bytes(31, 0)), "Truncated { needed: 32, remaining: 31 }"},
      {"get transaction of 33", peer_frame(4, kind::kGetTransaction, 0, Bytes(33, 0)), "TrailingBytes(1)"},
      {"get template of 0", peer_frame(4, kind::kGetMiningTemplate, 0, {}), "Truncated { needed: 32, remaining: 0 }"},
      {"get mempool with a byte", peer_frame(4, kind::kGetMempool, 0, Bytes{0}), "TrailingBytes(1)"},
      {"get peers port 0", peer_frame(4, kind::kGetPeers, 0, Bytes{0, 0}), "ZeroDiscoveryPort"},
      {"get peers of 3", peer_frame(4, kind::kGetPeers, 0, Bytes{1, 0, 0}), "TrailingBytes(1)"},
      {"get peers of 1", peer_frame(4, kind::kGetPeers, 0, Bytes{1}), "Truncated { needed: 2, remaining: 1 }"},
      // Block submission results
      {"status 4, short payload", peer_frame(4, kind::kBlockSubmissionResult, 0, status4),
       "InvalidBlockSubmissionStatus(4)"},
      {"status 255", peer_frame(4, kind::kBlockSubmissionResult, 0, concat({filled(1), Bytes{255}, Bytes(40, 0)})),
       "InvalidBlockSubmissionStatus(255)"},
      {"32-byte result", peer_frame(4, kind::kBlockSubmissionResult, 0, filled(1)),
       "Truncated { needed: 1, remaining: 0 }"},
      {"result without tip id", peer_frame(4, kind::kBlockSubmissionResult, 0, concat({filled(1), Bytes(9, 0)})),
       "Truncated { needed: 32, remaining: 0 }"},
      // Mining templates
      {"short challenge", peer_frame(4, kind::kMiningTemplate, 0, Bytes(143, 0)),
       "Truncated { needed: 32, remaining: 31 }"},
      {"challenge of another network", peer_frame(4, kind::kMiningTemplate, 0, other_challenge), "WrongNetwork"},
      {"four outputs", peer_frame(4, kind::kMiningTemplate, 0, four_outputs),
       "CountLimit { field: \"mining template coinbase outputs\", actual: 4, max: 3 }"},
      {"lock tag 2", peer_frame(4, kind::kMiningTemplate, 0, lock_tag_2), "InvalidMiningOutputLockTag(2)"},
      {"1025 transactions", peer_frame(4, kind::kMiningTemplate, 0, many_txs),
       "CountLimit { field: \"mining template transactions\", actual: 1025, max: 1024 }"},
      {"transaction of 65537", peer_frame(4, kind::kMiningTemplate, 0, long_tx),
       "PayloadTooLarge { actual: 65537, max: 65536 }"},
      {"transaction beyond the payload", peer_frame(4, kind::kMiningTemplate, 0, beyond_tx),
       "Truncated { needed: " + std::to_string(first_len) + ", remaining: 10 }"},
      {"template trailing", peer_frame(4, kind::kMiningTemplate, 0, concat({tmpl_bytes, Bytes{0}})),
       "TrailingBytes(1)"},
      {"coinbase height", peer_frame(4, kind::kMiningTemplate, 0, testing::template_payload(height_mismatch)),
       "InvalidMiningTemplate(\"coinbase height does not match challenge height\")"},
      {"transaction root", peer_frame(4, kind::kMiningTemplate, 0, testing::template_payload(bad_root)),
       "InvalidMiningTemplate(\"transaction root does not match template contents\")"},
      // Peer addresses
      {"33 peers", peer_frame(4, kind::kPeers, 0, Bytes{33, 0}),
       "CountLimit { field: \"peer address inventory\", actual: 33, max: 32 }"},
      {"family 5", peer_frame(4, kind::kPeers, 0, concat({Bytes{1, 0}, testing::peer_entry(5, ten_one, 1)})),
       "InvalidPeerAddressEncoding"},
      {"family 4 with padding",
       peer_frame(4, kind::kPeers, 0, concat({Bytes{1, 0}, testing::peer_entry(4, padded, 1)})),
       "InvalidPeerAddressEncoding"},
      {"same peer twice",
       peer_frame(4, kind::kPeers, 0,
                  concat({Bytes{2, 0}, testing::peer_entry(4, ten_one, 1), testing::peer_entry(4, ten_one, 1)})),
       "DuplicatePeer(10.0.0.1:1)"},
      {"port 0", peer_frame(4, kind::kPeers, 0, concat({Bytes{1, 0}, testing::peer_entry(4, ten_one, 0)})),
       "UnsafeAddress(10.0.0.1:0)"},
      {"short entry", peer_frame(4, kind::kPeers, 0, concat({Bytes{1, 0}, Bytes{4}, Bytes(15, 0)})),
       "Truncated { needed: 16, remaining: 15 }"},
      // Chain records
      {"block of another network", peer_frame(4, kind::kBlock, 0, block_frame(testing::sample_block(other))),
       "ConsensusWire(" + consensus::decode_block(block_frame(testing::sample_block(other)), net).error().debug() +
           ")"},
      {"transaction of another network",
       peer_frame(4, kind::kTransaction, 0,
                  consensus::encode_transaction(testing::sample_transaction(other, 1)).value()),
       "ConsensusWire(" +
           consensus::decode_transaction(consensus::encode_transaction(testing::sample_transaction(other, 1)).value(),
                                         net)
               .error()
               .debug() +
           ")"},
      {"compressed garbage", peer_frame(5, kind::kCompressedBlock, 0, Bytes{0xff, 0xff, 0xff}),
       "CorruptCompressedBlock"},
      {"compressed stream cut short",
       peer_frame(5, kind::kCompressedBlock, 0,
                  [&] {
                    // Half of a valid stream, so inflation runs out before the stream ends.
                    Bytes c = deflate_raw(block_frame(testing::sample_block(net)), 6);
                    c.resize(c.size() / 2);
                    return c;
                  }()),
       "CorruptCompressedBlock"},
  };
  // The 199-byte Hello fails in its 64-byte trailer (200 = 4 × 32 + 8 + 64). Locator and inventory
  // counts are refused from the count bytes alone, before any identifier is read. A GetHeaders
  // count of 0 is refused even when bytes follow it.
  for (const auto& c : cases) EXPECT_EQ(outcome(decode_peer_frame_with_version(c.frame, net)), c.expected) << c.name;

  // A foreign transaction inside an otherwise whole template.
  EXPECT_EQ(outcome(decode_peer_frame_with_version(
                        peer_frame(4, kind::kMiningTemplate, 0, testing::template_payload(foreign_tx)), net))
                .substr(0, 14),
            "ConsensusWire(");
  // The decoder refuses the foreign transaction while decoding it as a consensus record. The
  // standalone template validator reports WrongNetwork for the same template.
  EXPECT_EQ(validate_mining_template(foreign_tx, net).error().debug(), "WrongNetwork");
}

// A fixed record is read field by field: a payload cut anywhere is Truncated with the width of
// the field it ends in (or of the next field, when it ends on a boundary) and the bytes of that
// field present. Cuts at every field boundary, one byte before and one after.
TEST(PeerCodec, CutRecordsAreTruncatedAtTheFieldTheyEndIn) {
  const Hash32 net = small_network();
  const Hash32 other = filled(0x77);
  struct Cut {
    std::size_t length;
    std::string expected;
  };
  auto truncated = [](std::uint64_t needed, std::uint64_t remaining) {
    return "Truncated { needed: " + std::to_string(needed) + ", remaining: " + std::to_string(remaining) + " }";
  };
  // Cuts the whole payload to each length and frames it at version 4. The declared length matches
  // the cut, so only the payload reader can fail.
  auto check = [&](const char* what, std::uint8_t kind, const Bytes& whole, const std::vector<Cut>& cuts) {
    for (const Cut& c : cuts) {
      Bytes payload = whole;
      payload.resize(c.length);
      EXPECT_EQ(outcome(decode_peer_frame_with_version(peer_frame(4, kind, 0, payload), net)), c.expected)
          << what << " cut to " << c.length << " bytes";
    }
  };

  // Hello: network_id 32, consensus_fingerprint 32, node_nonce 32, tip_id 32, tip_height 8,
  // trailer 64. The nonce and network rules come after the last field, so a hello with a zero
  // nonce from another network is cut the same way.
  const Hello hello = testing::sample_hello(net, filled(0xf1), filled(0x0e));
  Hello zero_nonce_elsewhere = hello;
  zero_nonce_elsewhere.node_nonce = {};
  zero_nonce_elsewhere.network_id = other;
  // A cut on a field boundary reports the next field with 0 bytes present. At 128 tip_id has
  // ended, so the 8-byte tip_height is needed, and 136 starts the 64-byte trailer.
  const std::vector<Cut> hello_cuts = {
      {0, truncated(32, 0)},    {1, truncated(32, 1)},   {31, truncated(32, 31)},  {32, truncated(32, 0)},
      {33, truncated(32, 1)},   {63, truncated(32, 31)}, {64, truncated(32, 0)},   {65, truncated(32, 1)},
      {95, truncated(32, 31)},  {96, truncated(32, 0)},  {97, truncated(32, 1)},   {100, truncated(32, 4)},
      {127, truncated(32, 31)}, {128, truncated(8, 0)},  {129, truncated(8, 1)},   {135, truncated(8, 7)},
      {136, truncated(64, 0)},  {137, truncated(64, 1)}, {199, truncated(64, 63)},
  };
  check("hello", kind::kHello, testing::hello_payload(hello), hello_cuts);
  // The same cuts apply to the zero-nonce foreign Hello, whose full payload then fails on the
  // nonce.
  check("zero-nonce hello of another network", kind::kHello, testing::hello_payload(zero_nonce_elsewhere), hello_cuts);
  EXPECT_EQ(outcome(decode_peer_frame_with_version(
                peer_frame(4, kind::kHello, 0, testing::hello_payload(zero_nonce_elsewhere)), net)),
            "ZeroNodeNonce");

  // MiningTemplate: the challenge (network_id 32, previous_block 32, transaction_root 32,
  // height 8, timestamp 8, target 32), coinbase height 8, output count 1, outputs of value 8,
  // lock tag 1, lock value 32, spendable_height 8, then the transaction count 2 and each
  // transaction's length 4. The template has two outputs.
  const MiningTemplate tmpl = testing::sample_template(net, filled(0x44), 42, filled(0x99));
  const Bytes tmpl_bytes = testing::template_payload(tmpl);
  ASSERT_EQ(tmpl.coinbase.outputs.size(), 2u);
  // The challenge fields start at 0, 32 and 64, then 96 (height), 104 (timestamp) and 112
  // (target), and end at 144.
  const std::vector<Cut> challenge_cuts = {
      {0, truncated(32, 0)},   {31, truncated(32, 31)},  {32, truncated(32, 0)}, {33, truncated(32, 1)},
      {63, truncated(32, 31)}, {64, truncated(32, 0)},   {65, truncated(32, 1)}, {95, truncated(32, 31)},
      {96, truncated(8, 0)},   {97, truncated(8, 1)},    {100, truncated(8, 4)}, {103, truncated(8, 7)},
      {104, truncated(8, 0)},  {105, truncated(8, 1)},   {111, truncated(8, 7)}, {112, truncated(32, 0)},
      {113, truncated(32, 1)}, {143, truncated(32, 31)},
  };
  check("challenge", kind::kMiningTemplate, tmpl_bytes, challenge_cuts);
  // A challenge naming another network is cut the same way; once whole, its network is refused
  // before the coinbase is read.
  const Bytes other_bytes = testing::template_payload(testing::sample_template(other, filled(0x44), 42, filled(0x99)));
  check("challenge of another network", kind::kMiningTemplate, other_bytes, challenge_cuts);
  // Once the 144-byte challenge is whole, the network is refused whatever follows, even when the
  // coinbase height is cut short.
  check("challenge of another network", kind::kMiningTemplate, other_bytes,
        {{144, "WrongNetwork"}, {145, "WrongNetwork"}, {153, "WrongNetwork"}});
  // The first output starts at 153, the second 49 bytes later at 202, and the transaction count at
  // 251.
  const std::size_t second_output = 153 + 49;
  const std::size_t tx_count = second_output + 49;
  // Cuts inside the first transaction need its declared length, which is read back from the
  // payload.
  const std::uint32_t first_len = load_le<std::uint32_t>(tmpl_bytes.data() + tx_count + 2);
  check("template after the challenge", kind::kMiningTemplate, tmpl_bytes,
        {
            {144, truncated(8, 0)},
            {145, truncated(8, 1)},
            {151, truncated(8, 7)},
            {152, truncated(1, 0)},
            {153, truncated(8, 0)},
            {154, truncated(8, 1)},
            {160, truncated(8, 7)},
            {161, truncated(1, 0)},
            {162, truncated(32, 0)},
            {163, truncated(32, 1)},
            {193, truncated(32, 31)},
            {194, truncated(8, 0)},
            {195, truncated(8, 1)},
            {201, truncated(8, 7)},
            {second_output, truncated(8, 0)},
            {second_output + 1, truncated(8, 1)},
            {tx_count - 1, truncated(8, 7)},
            {tx_count, truncated(2, 0)},
            {tx_count + 1, truncated(2, 1)},
            {tx_count + 2, truncated(4, 0)},
            {tx_count + 3, truncated(4, 1)},
            {tx_count + 5, truncated(4, 3)},
            {tx_count + 6, truncated(first_len, 0)},
            {tx_count + 7, truncated(first_len, 1)},
        });

  // BlockSubmissionResult: block_id 32, status 1, tip_height 8, tip_id 32.
  const Bytes result =
      testing::submission_result_payload({filled(0xb1), BlockSubmissionStatus::Rejected, 77, filled(0xb2)});
  // A spare byte is appended so the cut list can reach past the 73-byte record (32 + 1 + 8 + 32)
  // and reach TrailingBytes.
  check("block submission result", kind::kBlockSubmissionResult, concat({result, Bytes{0}}),
        {
            {0, truncated(32, 0)},
            {31, truncated(32, 31)},
            {32, truncated(1, 0)},
            {33, truncated(8, 0)},
            {34, truncated(8, 1)},
            {40, truncated(8, 7)},
            {41, truncated(32, 0)},
            {42, truncated(32, 1)},
            {72, truncated(32, 31)},
            {73, "ok"},
            {74, "TrailingBytes(1)"},
        });

  // Peers: count 2, then entries of family 1, address 16, port 2.
  std::array<std::uint8_t, 16> ten_one{};
  ten_one[12] = 10, ten_one[15] = 1;
  // A one-entry list with a spare byte: 2 + 19 = 21 bytes decode, and at 22 one byte is left over.
  check("peers", kind::kPeers, concat({Bytes{1, 0}, testing::peer_entry(4, ten_one, 30444), Bytes{0}}),
        {
            {0, truncated(2, 0)},
            {1, truncated(2, 1)},
            {2, truncated(1, 0)},
            {3, truncated(16, 0)},
            {4, truncated(16, 1)},
            {18, truncated(16, 15)},
            {19, truncated(2, 0)},
            {20, truncated(2, 1)},
            {21, "ok"},
            {22, "TrailingBytes(1)"},
        });
}

TEST(PeerCodec, CompressedBlockInflatesToTheLimitPlusOneAtMost) {
  const Hash32 net = small_network();  // 1 MiB block limit
  // 16 MiB of zeros compress to some sixteen kilobytes.
  const Bytes bomb = deflate_raw(Bytes(16u << 20, 0), 9);
  // The compressed size stays under the 1 MiB frame limit, so the refusal must come from inflation
  // and not from the frame length.
  ASSERT_LT(bomb.size(), 1u << 20);
  auto r = decode_peer_frame_with_version(peer_frame(5, kind::kCompressedBlock, 0, bomb), net);
  // The reported output length shows where inflation stopped.
  EXPECT_EQ(outcome(r), "PayloadTooLarge { actual: 1048577, max: 1048576 }");

  // Exactly the limit inflates and reaches the block decoder; bytes after the stream's end are
  // not looked at.
  Bytes at_limit = deflate_raw(Bytes(1'048'576, 0), 9);
  // One byte after the end of the DEFLATE stream.
  at_limit.push_back(0xee);
  auto exact = decode_peer_frame_with_version(peer_frame(5, kind::kCompressedSubmitBlock, 0, at_limit), net);
  ASSERT_FALSE(exact.ok());
  // Exactly 1 MiB of zeros inflates fully. It is refused only by the block decoder, as
  // ConsensusWire.
  EXPECT_EQ(exact.error().kind(), PeerErrorKind::ConsensusWire);
}

TEST(PeerCodec, EncoderRefusals) {
  const Hash32 net = small_network();
  Hello zero = testing::sample_hello(net, filled(1), filled(2));
  zero.node_nonce = {};
  MiningTemplate bad = testing::sample_template(net, filled(0x44), 42, filled(0x99));
  bad.coinbase.height = 1;
  // Storing each index in the first 8 bytes keeps the 1025 identifiers distinct, so the count
  // limit is hit rather than a duplicate.
  std::vector<Hash32> many(1025);
  for (std::size_t i = 0; i < many.size(); ++i) store_le<std::uint64_t>(many[i].data(), i);
  // Thirty-three copies of one address are reported as a count limit, so counts are checked before
  // duplicates.
  std::vector<SocketAddress> peers(33, SocketAddress(IpAddress::v4({10, 0, 0, 1}), 1));

  struct Case {
    const char* name;
    PeerMessage message;
    std::uint16_t version;
    std::string expected;
  };
  const Case cases[] = {
      {"version 3", M{M::GetMempool{}}, 3, "UnsupportedVersion(3)"},
      {"zero nonce", M{zero}, 4, "ZeroNodeNonce"},
      {"empty locator", M{M::GetHeaders{}}, 4, "EmptyLocator"},
      {"inventory of 1025", M{M::Inventory{many}}, 4, "CountLimit { field: \"inventory\", actual: 1025, max: 1024 }"},
      {"duplicate txids", M{M::TransactionInventory{{filled(1), filled(1)}}}, 5,
       "DuplicateIdentifier(\"transaction inventory\")"},
      {"peers of 33", M{M::Peers{peers}}, 4, "CountLimit { field: \"peer address inventory\", actual: 33, max: 32 }"},
      {"unsafe peer", M{M::Peers{{SocketAddress(IpAddress::v4({224, 0, 0, 1}), 1)}}}, 4, "UnsafeAddress(224.0.0.1:1)"},
      {"get peers port 0", M{M::GetPeers{0}}, 4, "ZeroDiscoveryPort"},
      {"template of another network", M{testing::sample_template(filled(3), filled(0x44), 42, filled(0x99))}, 4,
       "WrongNetwork"},
      {"template with mismatched height", M{bad}, 4,
       "InvalidMiningTemplate(\"coinbase height does not match challenge height\")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(encode_peer_frame_for_network_version(c.message, 0, net, c.version)), c.expected) << c.name;
}

TEST(PeerCodec, ValidatorsStandAlone) {
  // An empty list passes any limit.
  EXPECT_TRUE(validate_identifiers({}, 1024, "inventory", false).ok());
  std::vector<Hash32> ids{filled(1), filled(2)};
  EXPECT_EQ(validate_identifiers(ids, 1, "inventory", false).error().debug(),
            "CountLimit { field: \"inventory\", actual: 2, max: 1 }");

  const auto a = SocketAddress(IpAddress::v4({10, 0, 0, 1}), 1);
  const auto same_ip_other_port = SocketAddress(IpAddress::v4({10, 0, 0, 1}), 2);
  const auto mapped = SocketAddress(IpAddress::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}), 1);
  // Another port, or the same IPv4 address written as IPv6, is another peer.
  EXPECT_TRUE(validate_peer_addresses(std::vector{a, same_ip_other_port, mapped}).ok());
  EXPECT_EQ(validate_peer_addresses(std::vector{a, mapped, a}).error().debug(), "DuplicatePeer(10.0.0.1:1)");
  // A public address is acceptable in a list; the connection applies the allow flag.
  EXPECT_TRUE(validate_peer_addresses(std::vector{SocketAddress(IpAddress::v4({8, 8, 8, 8}), 30444)}).ok());
}

}  // namespace
}  // namespace vask::node
