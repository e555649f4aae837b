/*
 * Checks that the Dory V3 descriptor streams, their digests and the suite manifest stay
 * byte-for-byte fixed. Each component's descriptor is captured by absorbing it into a
 * RecordingSink. The captured stream is compared with golden length, SHA-256 and digest values
 * from kGolden. Further tests parse single fields out of a stream, check which components a
 * changed pin reaches, and decode the manifest encoding offset by offset. The last tests check
 * that the process-wide suite digest is one shared object across threads, and check the error
 * message texts.
 */
#include "consensus/v3_suite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "common/hex.h"
#include "common/sha256.h"

namespace vask::consensus {
namespace {

using C = DoryV3Component;

// Expected values were computed by a separate script that parsed the descriptor tables, encoded
// every field and hashed with b3sum --derive-key: stream length, SHA-256 of the stream, digest.
struct Golden {
  C component;
  std::size_t length;
  const char* stream_sha256;
  const char* digest;
};
// Rows are in manifest order. ManifestEncodingAndSuiteDigest reads kGolden[i].digest as the i-th
// 32-byte digest at offset 153 + 32*i, and ComponentStreamsAndDigestsAreFrozen maps indices 0 to 5
// onto the six per-component accessor functions.
const Golden kGolden[] = {
    {C::Relation, 1595, "952b7d02ec011d012c77697d8d3b9266fc74906936b11a5de949feaa7209a53d",
     "bfcfb6c7fba61994e28c36b0039ba740e778384965acd3e96d78dad04a7dfacf"},
    {C::ModelCodec, 2871, "fc9fd0d88b4cdca56232ccf1df6cf4746fe58f39af0a78a9084fa73bf1e23897",
     "8a70ab9cb6d5d9f4da592d42a498842698ed11c0636685bb9a7374c03b2cbc37"},
    {C::DoryBackend, 1398, "97be62cc28313eff988fbf23d53fd120e14d358e3225108f27ee2580fdf8a8f3",
     "b05cca6b2b4cc0f705e914d3f59c11f77d73a8beac7c3b91f359728a6f739503"},
    {C::SharedAlgebra, 2369, "10398e7ba3048fea19a14e6b373534cea55b57208d6dd925f0627ed4658900a0",
     "9e203fefbb8a4b7f5f03dd6ba7835f7c5f591903df06cd37256c7497105ede03"},
    {C::NativeBlake3, 1786, "c1481c1a40ee8ffc9e0f7b75700d31ac98af8bca040202ba4bde2449c56ae89b",
     "514c3f57744cda286b350dda111c796a7e8b6984850b9c6df866553c9abbc83c"},
    {C::CandidateCodec, 1894, "e5061401e51873ccf6f6d3bd17d9a7dd721a82eb72c77ef667f24006a9b6a4f9",
     "2bb0f33b0006159dcaf5bd87024d1303ba3d0a91da21fa3811dbd9126021fe32"},
};

// Returns the exact bytes absorb_dory_v3_component feeds for one component under the given pins
// (production by default), so tests can inspect the descriptor stream itself rather than only its
// digest.
Bytes record(C c, const pins::Pins& p = pins::production()) {
  RecordingSink rec;
  absorb_dory_v3_component(rec, c, p);
  return rec.recorded();
}

// Finds `label`'s field in a descriptor stream and returns its encoding (label length through value).
Bytes field_bytes(const Bytes& stream, std::string_view label) {
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t label_len = load_le<std::uint16_t>(stream.data() + at);
    const std::size_t value_len = load_le<std::uint32_t>(stream.data() + at + 2 + label_len);
    // An entry spans 2 + label_len + 4 + value_len bytes. The leading descriptor-format entry, for
    // example, is 2 + 17 + 4 + 84 = 107 bytes, so the next label length is read at offset 107.
    const std::size_t end = at + 2 + label_len + 4 + value_len;
    // The label is compared as raw bytes and the first match wins. It is returned whole, length
    // prefixes included, so tests can compare it against a hand-built encoding.
    if (std::string_view(reinterpret_cast<const char*>(stream.data() + at + 2), label_len) == label)
      return Bytes(stream.begin() + at, stream.begin() + end);
    at = end;
  }
  // An absent label yields an empty Bytes, which then fails the equality check against any
  // non-empty expected field.
  return {};
}

// Each component is fixed three ways: the captured stream length, the SHA-256 of the stream, and
// the derived digest. The six named accessors must then agree with the table rows in order.
TEST(DoryV3Suite, ComponentStreamsAndDigestsAreFrozen) {
  for (const Golden& g : kGolden) {
    const Bytes s = record(g.component);
    EXPECT_EQ(s.size(), g.length) << dory_v3_component_context(g.component);
    EXPECT_EQ(to_hex(sha256(s)), g.stream_sha256) << dory_v3_component_context(g.component);
    EXPECT_EQ(to_hex(dory_v3_component_digest(g.component)), g.digest);
  }
  EXPECT_EQ(to_hex(relation_parameters_digest()), kGolden[0].digest);
  EXPECT_EQ(to_hex(model_codec_parameters_digest()), kGolden[1].digest);
  EXPECT_EQ(to_hex(dory_backend_parameters_digest()), kGolden[2].digest);
  EXPECT_EQ(to_hex(shared_algebra_parameters_digest()), kGolden[3].digest);
  EXPECT_EQ(to_hex(native_blake3_parameters_digest()), kGolden[4].digest);
  EXPECT_EQ(to_hex(candidate_codec_parameters_digest()), kGolden[5].digest);
}

TEST(DoryV3Suite, EveryDescriptorStartsWithTheFormatField) {
  // 0x11 is 17, the length of "descriptor-format", and 0x54 is 84, the length of the format text.
  // They are written as the little-endian u16 label length and u32 value length that the text
  // itself prescribes.
  Bytes prefix{0x11, 0x00};
  put_bytes(prefix, as_bytes("descriptor-format"));
  put_bytes(prefix, Bytes{0x54, 0x00, 0x00, 0x00});
  put_bytes(prefix, as_bytes("label-u16le-length || label || value-u32le-length || value; fields in call order; v1"));
  for (const Golden& g : kGolden) {
    const Bytes s = record(g.component);
    // Guards std::equal below from reading past the end of a stream shorter than the prefix.
    ASSERT_GE(s.size(), prefix.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), s.begin()));
  }
}

TEST(DoryV3Suite, NumberFieldsUseTheirStatedWidths) {
  // 0x20 is the 32-byte label length. A one-byte value 0x01 with value length 1 shows this field
  // is encoded as a u8 and not widened.
  Bytes u8_field{0x20, 0x00};
  put_bytes(u8_field, as_bytes("exact-nonzero-challenge-sampling"));
  put_bytes(u8_field, Bytes{0x01, 0x00, 0x00, 0x00, 0x01});
  EXPECT_EQ(field_bytes(record(C::DoryBackend), "exact-nonzero-challenge-sampling"), u8_field);

  // Value length 8 with little-endian bytes 00 00 08 00 00 00 00 00 pins a u64 field whose value
  // is 0x80000.
  Bytes u64_field{23, 0x00};
  put_bytes(u64_field, as_bytes("output-activation-bytes"));
  put_bytes(u64_field, Bytes{0x08, 0, 0, 0, 0x00, 0x00, 0x08, 0x00, 0, 0, 0, 0});
  EXPECT_EQ(field_bytes(record(C::Relation), "output-activation-bytes"), u64_field);

  // A four-byte tag is stored as its raw characters with value length 4, not as a number.
  Bytes tag4{16, 0x00};
  put_bytes(tag4, as_bytes("wire-frame-magic"));
  put_bytes(tag4, Bytes{0x04, 0, 0, 0, 'V', 'A', 'S', 'K'});
  EXPECT_EQ(field_bytes(record(C::CandidateCodec), "wire-frame-magic"), tag4);

  // The table-driven counts of the native BLAKE3 descriptor come first to last, each a u32.
  const Bytes native = record(C::NativeBlake3);
  // 15 and 28 are the label lengths. The values are a u32 20 here and little-endian 00 01 00 00,
  // that is 256, for the last count.
  Bytes first{15, 0x00};
  put_bytes(first, as_bytes("trace-variables"));
  put_bytes(first, Bytes{4, 0, 0, 0, 20, 0, 0, 0});
  EXPECT_EQ(field_bytes(native, "trace-variables"), first);
  Bytes last{28, 0x00};
  put_bytes(last, as_bytes("proposed-aggregate-claim-cap"));
  put_bytes(last, Bytes{4, 0, 0, 0, 0x00, 0x01, 0, 0});
  EXPECT_EQ(field_bytes(native, "proposed-aggregate-claim-cap"), last);
}

TEST(DoryV3Suite, PinnedValuesEnterTheirDescriptorsOnly) {
  // Flipping one bit of the setup identity must leave the relation and model-codec digests alone
  // but change the backend, native BLAKE3 and suite manifest digests.
  pins::Pins p = pins::production();
  p.v3_setup_identity[0] ^= 1;
  EXPECT_EQ(relation_parameters_digest(p), relation_parameters_digest());
  EXPECT_EQ(model_codec_parameters_digest(p), model_codec_parameters_digest());
  EXPECT_NE(dory_backend_parameters_digest(p), dory_backend_parameters_digest());
  EXPECT_NE(native_blake3_parameters_digest(p), native_blake3_parameters_digest());
  EXPECT_NE(production_dory_v3_suite_manifest(p).digest(), production_dory_v3_suite_manifest().digest());
  p = pins::production();
  // A changed preprocessing record digest reaches native BLAKE3 but leaves the backend digest
  // unchanged.
  p.v3_preprocessing_record_digest[31] ^= 1;
  EXPECT_EQ(dory_backend_parameters_digest(p), dory_backend_parameters_digest());
  EXPECT_NE(native_blake3_parameters_digest(p), native_blake3_parameters_digest());
}

TEST(DoryV3Suite, ManifestEncodingAndSuiteDigest) {
  const auto m = production_dory_v3_suite_manifest();
  const auto e = m.encode();
  // 345 = 153 header bytes plus six 32-byte digests. The header holds u16 at 0 and 2, u32 at 4, 8
  // and 12, eighteen u16 versions over 16..51, a byte at 52, nine u32 over 53..88, the setup
  // identity at 89..120 and the preprocessing digest at 121..152.
  ASSERT_EQ(e.size(), 345u);
  EXPECT_EQ(load_le<std::uint16_t>(e.data() + 0), 1u);
  EXPECT_EQ(load_le<std::uint16_t>(e.data() + 2), 3u);
  EXPECT_EQ(load_le<std::uint32_t>(e.data() + 4), 2u);
  EXPECT_EQ(load_le<std::uint32_t>(e.data() + 8), 1u);
  EXPECT_EQ(load_le<std::uint32_t>(e.data() + 12), 2u);
  const std::uint16_t versions[18] = {1, 2, 1, 2, 1, 1, 2, 3, 1, 1, 5, 1, 2, 1, 1, 2, 2, 2};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(load_le<std::uint16_t>(e.data() + 16 + 2 * i), versions[i]) << i;
  EXPECT_EQ(e[52], 3);
  const std::pair<std::size_t, std::uint32_t> u32s[] = {{53, 2},   {57, 128}, {61, 4096},   {65, 384},   {69, 3},
                                                        {73, 128}, {77, 33},  {81, 262144}, {85, 261947}};
  for (auto [at, v] : u32s) EXPECT_EQ(load_le<std::uint32_t>(e.data() + at), v) << at;
  EXPECT_EQ(0, std::memcmp(e.data() + 89, pins::production().v3_setup_identity.data(), 32));
  EXPECT_EQ(0, std::memcmp(e.data() + 121, pins::production().v3_preprocessing_record_digest.data(), 32));
  // The last 192 bytes: the six component digests in manifest order.
  for (int i = 0; i < 6; ++i) {
    const auto expected = from_hex_fixed<32>(kGolden[i].digest);
    ASSERT_TRUE(expected);
    EXPECT_EQ(0, std::memcmp(e.data() + 153 + 32 * i, expected->data(), 32)) << i;
  }
  // The SHA-256 of the encoding is fixed separately from m.digest(), so a change in either the
  // encoding or the digest step is caught on its own.
  EXPECT_EQ(to_hex(sha256(ByteSpan(e.data(), e.size()))),
            "868d1b53309d0852beea0d77a2cd3d740e246956dc863e1236e2f00397d3b268");
  EXPECT_EQ(to_hex(m.digest()), "f07ef595263067252ad00764b8d6a5573a1afe46dc14b6d1e1f3c62a6a1fc753");
}

TEST(DoryV3Suite, ProcessWideValuesAreBuiltOnceAndAgree) {
  std::vector<const Hash32*> seen(8);
  std::vector<std::thread> threads;
  // Eight threads race on the first call. Equal addresses show one shared object is built and
  // handed out by reference, and its value must match a freshly built manifest's digest.
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &dory_v3_production_suite_digest(); });
  for (auto& t : threads) t.join();
  for (const Hash32* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(*seen[0], production_dory_v3_suite_manifest().digest());
  EXPECT_EQ(dory_v3_production_suite_manifest(), production_dory_v3_suite_manifest());
}

TEST(DoryV3SuiteError, MessagesAndDebugForms) {
  using K = DoryV3SuiteErrorKind;
  const std::tuple<K, const char*, const char*> rows[] = {
      {K::FieldMismatch, "Dory V3 suite field `batch` is not canonical", "FieldMismatch(\"batch\")"},
      {K::DigestMismatch, "Dory V3 suite digest field `batch` is not canonical", "DigestMismatch(\"batch\")"},
      {K::ComponentDigestMismatch, "Dory V3 component digest `batch` does not match compiled parameters",
       "ComponentDigestMismatch(\"batch\")"},
      {K::ZeroDigest, "Dory V3 suite digest field `batch` is zero", "ZeroDigest(\"batch\")"},
  };
  // Each kind formats the field name into both its message and its debug form, and none of them
  // carries an underlying source error.
  for (auto [kind, message, debug] : rows) {
    DoryV3SuiteError e(kind, "batch");
    EXPECT_EQ(e.message(), message);
    EXPECT_EQ(e.debug(), debug);
    EXPECT_EQ(e.source(), nullptr);
  }
}

}  // namespace
}  // namespace vask::consensus
