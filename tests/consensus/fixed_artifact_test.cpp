/*
 * Pins down the Brightweave V4 fixed-artifact record: the exact bytes that the record and its
 * format absorb into a recording sink, their frozen derive-key digests, the order in which
 * validate() reports its rules, and the JSON reader. Each test starts from
 * fixture_fixed_artifact_record(), which can also be built from other pins or reshaped to a small
 * V4Shape, changes one thing and then validates. When a case must get past the later rules,
 * record_digest is recomputed last, because canonical_digest() hashes the other fields it depends
 * on. JSON is accepted as a keyed object or as a positional array. A validation failure comes back
 * as a JSON error that has no position.
 */
#include "consensus/fixed_artifact.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/hex.h"
#include "fixed_artifact_json.h"
#include "test_pins.h"
#include "v4_codec_fixtures.h"

namespace vask::consensus {
namespace {

using testing::bank_json;
using testing::fixture_fixed_artifact_record;
using testing::fixture_v4_manifest;
using testing::json_array;
using testing::manifest_json;
using testing::record_json;
using testing::test_pins;
using K = BrightweaveV4FixedArtifactRecordErrorKind;
using Record = BrightweaveV4FixedArtifactRecordV1;

// The expected stream is built field by field: a u32 1, then the u64 length 142 of
// kFixedArtifactFormatText and its bytes, then five fixed numbers. 4+8+142+8+8+4+8+8 gives the 190
// bytes asserted below.
TEST(FixedArtifactFormat, StreamIs190BytesAndDigestIsFrozen) {
  RecordingSink rec;
  absorb_v4_fixed_artifact_format(rec);
  Bytes expected;
  put_le<std::uint32_t>(expected, 1);
  put_le<std::uint64_t>(expected, 142);
  put_bytes(expected, as_bytes(kFixedArtifactFormatText));
  put_le<std::uint64_t>(expected, 16'777'216);
  put_le<std::uint64_t>(expected, 17'179'869'184u);
  put_le<std::uint32_t>(expected, 24);
  // These last two u64 values equal the per-bank codeword and tree lengths that the record test
  // reads at bank offsets 68 and 76.
  put_le<std::uint64_t>(expected, 33'554'431);
  put_le<std::uint64_t>(expected, 1'073'741'792);
  EXPECT_EQ(rec.recorded().size(), 190u);
  EXPECT_EQ(rec.recorded(), expected);
  // b3sum --derive-key "LanternHollow/Brightweave/V4/FixedArtifactFormat/v1" over the same bytes.
  EXPECT_EQ(to_hex(brightweave_v4_fixed_artifact_format_digest()),
            "3f3dc75891561f4c6ce557b87bb8b3672e77b51dc8c69accee54c7fa6c41b18a");
  EXPECT_EQ(brightweave_v4_fixed_artifact_format_digest(), brightweave_v4_fixed_artifact_format_digest());
}

// The layout is a u16 version, then three 32-byte digests (proof system, manifest, format) ending
// at offset 98, then three 148-byte banks: 2 + 96 + 3×148 = 542. The manifest enters only through
// its digest, and record_digest is not part of the stream.
TEST(FixedArtifactRecord, CanonicalStreamIs542BytesWith148PerBank) {
  const Record r = fixture_fixed_artifact_record();
  RecordingSink rec;
  r.absorb_canonical(rec);
  const Bytes& s = rec.recorded();
  ASSERT_EQ(s.size(), 542u);
  EXPECT_EQ(load_le<std::uint16_t>(s.data()), 1u);
  EXPECT_EQ(0, std::memcmp(s.data() + 2, r.proof_system_digest.data(), 32));
  EXPECT_EQ(0, std::memcmp(s.data() + 34, r.manifest_digest.data(), 32));
  EXPECT_EQ(0, std::memcmp(s.data() + 66, r.artifact_format_digest.data(), 32));
  for (std::uint32_t i = 0; i < 3; ++i) {
    // Bank i starts at 98 + 148·i. It holds a u32 bank index, eight u32 commitment words at 4,
    // eight u32 root words at 36, the u64 codeword and tree lengths at 68 and 76, then the two
    // 32-byte content digests at 84 and 116.
    const std::uint8_t* b = s.data() + 98 + 148 * i;
    EXPECT_EQ(load_le<std::uint32_t>(b), i);
    // The fixture numbers its words per bank: commitment word 0 is 1000·(i+1), word 7 is that plus
    // 7, and root word 0 is 2000·(i+1). For bank 2 these read 3000, 3007 and 6000.
    EXPECT_EQ(load_le<std::uint32_t>(b + 4), 1000 * (i + 1));
    EXPECT_EQ(load_le<std::uint32_t>(b + 4 + 28), 1000 * (i + 1) + 7);
    EXPECT_EQ(load_le<std::uint32_t>(b + 36), 2000 * (i + 1));
    EXPECT_EQ(load_le<std::uint64_t>(b + 68), 17'179'869'184u);
    EXPECT_EQ(load_le<std::uint64_t>(b + 76), 1'073'741'792u);
    EXPECT_EQ(b[84], 0x10 + i);
    EXPECT_EQ(b[116], 0x20 + i);
  }
  // Assembled independently and hashed with b3sum --derive-key
  // "LanternHollow/Brightweave/V4/FixedArtifactRecord/v1".
  EXPECT_EQ(to_hex(r.canonical_digest()), "190f3d6c77d3524d85440f712ee8cbc8fc9945de16fa769b9d28e0be65a48364");
  // The untouched fixture must pass, so each failing case below fails because of its own mutation.
  EXPECT_TRUE(r.validate().ok());
}

// Each case mutates a fresh fixture and names the first rule expected to fail. Most mutations
// leave record_digest stale, so an expected kind other than RecordDigest shows that the rule runs
// before the digest comparison.
TEST(FixedArtifactRecord, ValidationRulesInPrecedenceOrder) {
  struct Case {
    const char* name;
    void (*mutate)(Record&);
    K expected;
  };
  // The table fixes this order: version, the wrapped manifest error, geometry, the three header
  // digests, bank order, field canonicity, zero values, lengths, zero content digests, duplicates,
  // and the record digest last. Geometry also rejects a self-consistent manifest with 383 layers
  // or model version 3.
  const Case cases[] = {
      {"version 2 with everything else wrong",
       [](Record& r) {
         // Every other field is broken as well, yet only Version may be reported.
         r.record_version = 2;
         r.manifest.model_version = 0;
         r.banks[0].bank = 5;
         r.record_digest = {};
       },
       K::Version},
      {"manifest lengths inconsistent", [](Record& r) { r.manifest.payload_bytes += 1; }, K::Manifest},
      {"383 layers with consistent sizes", [](Record& r) { r.manifest = manifest_with_dimensions(2, 4096, 128, 383); },
       K::ManifestGeometry},
      {"model version 3", [](Record& r) { r.manifest.model_version = 3; }, K::ManifestGeometry},
      {"proof-system digest", [](Record& r) { r.proof_system_digest[0] ^= 1; }, K::ProofSystemDigest},
      {"manifest changed alone", [](Record& r) { r.manifest.raw_blake3_root[0] ^= 1; }, K::ManifestDigest},
      {"format digest", [](Record& r) { r.artifact_format_digest[31] ^= 1; }, K::ArtifactFormatDigest},
      {"banks 1, 0, 2", [](Record& r) { std::swap(r.banks[0], r.banks[1]); }, K::BankOrder},
      {"commitment value p", [](Record& r) { r.banks[1].commitment[3] = 0x7f000001u; }, K::NonCanonicalField},
      {"root value p before a zero commitment",
       [](Record& r) {
         // Zeroing the commitment alone gives ZeroCommitment. Here the root word 0xFFFFFFFF is
         // reported first, so canonicity is checked over both commitment and root before the zero
         // rule.
         r.banks[1].commitment = {};
         r.banks[1].merkle_root[0] = 0xFFFFFFFFu;
       },
       K::NonCanonicalField},
      {"zero commitment", [](Record& r) { r.banks[2].commitment = {}; }, K::ZeroCommitment},
      {"zero root", [](Record& r) { r.banks[0].merkle_root = {}; }, K::ZeroCommitment},
      {"codeword length", [](Record& r) { r.banks[0].codeword_bytes -= 1; }, K::ArtifactLength},
      {"tree length", [](Record& r) { r.banks[2].tree_bytes = 4'194'272; }, K::ArtifactLength},
      {"zero tree digest", [](Record& r) { r.banks[1].tree_blake3 = {}; }, K::ZeroArtifactDigest},
      {"bank 2 reuses bank 0's root", [](Record& r) { r.banks[2].merkle_root = r.banks[0].merkle_root; },
       K::DuplicateCommitment},
      {"bank 0 reuses bank 1's commitment", [](Record& r) { r.banks[0].commitment = r.banks[1].commitment; },
       K::DuplicateCommitment},
      {"one codeword digest byte", [](Record& r) { r.banks[1].codeword_blake3[7] ^= 1; }, K::RecordDigest},
      {"record digest itself", [](Record& r) { r.record_digest[0] ^= 1; }, K::RecordDigest},
  };
  // Each case gets a new fixture, so mutations never pile up across cases.
  for (const Case& c : cases) {
    Record r = fixture_fixed_artifact_record();
    c.mutate(r);
    auto v = r.validate();
    ASSERT_FALSE(v.ok()) << c.name;
    EXPECT_EQ(v.error().kind(), c.expected) << c.name << ": " << v.error().message();
  }
  {
    // 0x7f000000 passes the canonical rule; a commitment equal to another bank's root is no duplicate.
    Record r = fixture_fixed_artifact_record();
    r.banks[1].commitment[3] = 0x7f000000u;
    // The whole commitment becomes bank 2's root and still passes. Duplicates are compared
    // commitment against commitment and root against root, never across the two.
    r.banks[1].commitment = r.banks[2].merkle_root;
    // The digest is recomputed after the change so that the final RecordDigest rule also passes.
    r.record_digest = r.canonical_digest();
    EXPECT_TRUE(r.validate().ok());
  }
}

TEST(FixedArtifactRecord, ProofSystemDigestFollowsThePins) {
  pins::Pins other = pins::production();
  // Toggling between 'a' and 'b' changes the first byte whatever its original value.
  other.proving_revision.bytes[0] = other.proving_revision.bytes[0] == 'a' ? 'b' : 'a';
  // The production-built fixture fails against the altered pins, while one built from those same
  // pins passes. So the expected proof-system digest comes from the pins handed to validate.
  EXPECT_EQ(fixture_fixed_artifact_record().validate(other).error().kind(), K::ProofSystemDigest);
  EXPECT_TRUE(fixture_fixed_artifact_record(other).validate(other).ok());
}

// A small world's record validates against its own shape only: the geometry, the artifact sizes
// and the format digest all follow the shape, and the production results stay as they were.
TEST(FixedArtifactRecord, ValidatesAgainstTheShapeItDescribes) {
  constexpr V4Shape tiny = testing::kTinyCodecShape;
  Record r = fixture_fixed_artifact_record();
  r.manifest = manifest_with_dimensions(2, tiny.dimension, tiny.rows, tiny.layers());
  r.manifest.raw_blake3_root = testing::seq32(1);
  r.manifest.layer_roots_aggregate = testing::seq32(33);
  r.manifest.pcs_parameter_digest = testing::seq32(65);
  r.manifest.pcs_commitment_root = testing::seq32(97);
  // manifest_digest must follow the changed manifest fields; otherwise ManifestDigest would fail
  // before the shape-dependent rules are reached.
  r.manifest_digest = r.manifest.digest().value();
  r.artifact_format_digest = brightweave_v4_fixed_artifact_format_digest(tiny);
  for (auto& b : r.banks) {
    b.codeword_bytes = tiny.codeword_bytes();
    b.tree_bytes = tiny.tree_bytes();
  }
  // record_digest comes last because it hashes the manifest digest, the format digest and the bank
  // lengths set above.
  r.record_digest = r.canonical_digest();
  EXPECT_TRUE(r.validate(pins::production(), tiny).ok());
  // Checked against the default production shape, the same record stops at ManifestGeometry.
  EXPECT_EQ(r.validate().error().kind(), K::ManifestGeometry);
  EXPECT_NE(brightweave_v4_fixed_artifact_format_digest(tiny), brightweave_v4_fixed_artifact_format_digest());
  // Sizes of the production shape under the small manifest: the bank rule refuses them.
  Record sizes = r;
  sizes.banks[1].tree_bytes = kProductionV4Shape.tree_bytes();
  // The digest is refreshed so that only the length rule can fail.
  sizes.record_digest = sizes.canonical_digest();
  EXPECT_EQ(sizes.validate(pins::production(), tiny).error().kind(), K::ArtifactLength);
  // from_json validates against the pins and shape it is given. Without them it uses the
  // production defaults and refuses the small record.
  EXPECT_TRUE(Record::from_json(testing::record_json(r), pins::production(), tiny).ok());
  EXPECT_FALSE(Record::from_json(testing::record_json(r)).ok());
}

// Each kind without a wrapped cause has a fixed message and no source. The variant count of 13 is
// these twelve plus Manifest.
TEST(FixedArtifactRecordError, MessagesAndTheWrappedManifestError) {
  const std::pair<K, const char*> rows[] = {
      {K::Version, "unsupported V4 fixed artifact record version"},
      {K::ManifestGeometry, "the manifest does not describe the exact production geometry"},
      {K::ProofSystemDigest, "the record proof-system digest is not the compiled V4 digest"},
      {K::ManifestDigest, "the record manifest digest is incorrect"},
      {K::ArtifactFormatDigest, "the fixed artifact format digest is incorrect"},
      {K::BankOrder, "fixed artifacts are missing or out of bank order"},
      {K::NonCanonicalField, "a fixed commitment field is not canonical"},
      {K::ZeroCommitment, "a fixed commitment or Merkle root is zero"},
      {K::ArtifactLength, "a fixed artifact has an incorrect byte length"},
      {K::ZeroArtifactDigest, "a fixed artifact content digest is zero"},
      {K::DuplicateCommitment, "fixed banks reuse a commitment or Merkle root"},
      {K::RecordDigest, "the V4 fixed artifact record digest is incorrect"},
  };
  for (auto [kind, message] : rows) {
    BrightweaveV4FixedArtifactRecordError e(kind);
    EXPECT_EQ(e.message(), message);
    EXPECT_EQ(e.source(), nullptr);
  }
  EXPECT_EQ(BrightweaveV4FixedArtifactRecordError::variant_count(), 13u);
  // The Manifest kind carries a ModelBankError. Its message is a prefix followed by the inner
  // message, its debug form nests the inner kind, and source() exposes the inner error.
  BrightweaveV4FixedArtifactRecordError m(K::Manifest, ModelBankError(ModelBankErrorKind::NonCanonicalLengths));
  EXPECT_EQ(m.message(), "invalid model-bank manifest: header lengths do not match the declared dimensions");
  EXPECT_EQ(m.debug(), "Manifest(NonCanonicalLengths)");
  ASSERT_NE(m.source(), nullptr);
  EXPECT_EQ(m.source()->debug(), "NonCanonicalLengths");
  EXPECT_EQ(BrightweaveV4FixedArtifactRecordError(K::RecordDigest).debug(), "RecordDigest");
}

// ---- JSON ----

TEST(FixedArtifactRecordJson, ReadsObjectAndArrayForms) {
  const Record r = fixture_fixed_artifact_record();
  // Whitespace before and after the object is accepted.
  auto read = Record::from_json("  " + record_json(r) + "\n\t ");
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, r);

  const auto& b = r.banks;
  // Positional bank form, in canonical stream order: bank index, commitment, root, codeword
  // length, tree length, codeword digest, tree digest.
  auto bank_array = [](const BrightweaveV4FixedBankArtifactV1& x) {
    return fmt::format("[{},{},{},{},{},{},{}]", x.bank, json_array(x.commitment), json_array(x.merkle_root),
                       x.codeword_bytes, x.tree_bytes, json_array(x.codeword_blake3), json_array(x.tree_blake3));
  };
  // The positional record keeps the manifest as a keyed object and puts the three banks in their
  // own array. Fields follow the canonical stream order, with record_digest last.
  const std::string positional =
      fmt::format("[1,{},{},{},{},[{},{},{}],{}]", json_array(r.proof_system_digest), manifest_json(r.manifest),
                  json_array(r.manifest_digest), json_array(r.artifact_format_digest), bank_array(b[0]),
                  bank_array(b[1]), bank_array(b[2]), json_array(r.record_digest));
  auto read2 = Record::from_json(positional);
  ASSERT_TRUE(read2.ok()) << read2.error().message();
  EXPECT_EQ(*read2, r);
}

TEST(FixedArtifactRecordJson, StrictShapeIsRefused) {
  const Record r = fixture_fixed_artifact_record();
  const std::string bank = bank_json(r.banks[0]);
  struct Case {
    const char* name;
    std::string text;
    const char* text_prefix;  // the JSON error's text, without position
  };
  // There must be exactly three banks: two is reported as "invalid length 2", while four only has
  // to fail, since its empty prefix matches any text. The values 65536 and -1 fall outside the u16
  // version.
  const Case cases[] = {
      {"unknown record key", record_json(r, {.extra = R"(,"note":1)"}), "unknown field `note`, expected one of"},
      {"unknown bank key", record_json(r, {.bank_extra = R"(,"note":1)"}), "unknown field `note`, expected one of"},
      {"two banks", record_json(r, {.banks = fmt::format("[{},{}]", bank, bank)}), "invalid length 2"},
      {"four banks", record_json(r, {.banks = fmt::format("[{},{},{},{}]", bank, bank, bank, bank)}), ""},
      {"version too wide", record_json(r, {.version = "65536"}), "invalid value: integer `65536`"},
      {"negative version", record_json(r, {.version = "-1"}), "invalid value: integer `-1`"},
      {"duplicate record key", record_json(r, {.extra = R"(,"record_version":1)"}), "duplicate field `record_version`"},
      {"trailing text", record_json(r) + " x", "trailing characters"},
      {"manifest twelfth key", record_json(r, {.manifest = manifest_json(r.manifest, R"(,"note":1)")}),
       "unknown field `note`, expected one of"},
  };
  for (const Case& c : cases) {
    auto read = Record::from_json(c.text);
    ASSERT_FALSE(read.ok()) << c.name;
    // rfind(prefix, 0) == 0 is a starts-with test on the error text, which leaves out the
    // position.
    EXPECT_EQ(read.error().text().rfind(c.text_prefix, 0), 0u) << c.name << ": " << read.error().message();
  }
}

TEST(FixedArtifactRecordJson, ValidationFailureIsAJsonErrorWithTheValidationMessage) {
  Record r = fixture_fixed_artifact_record();
  // Flipping a codeword digest byte keeps the JSON well formed and breaks only record_digest.
  r.banks[1].codeword_blake3[0] ^= 1;
  auto read = Record::from_json(record_json(r));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "the V4 fixed artifact record digest is incorrect");
  EXPECT_FALSE(read.error().has_position());

  Record m = fixture_fixed_artifact_record();
  m.manifest.payload_bytes += 1;
  auto read2 = Record::from_json(record_json(m));
  ASSERT_FALSE(read2.ok());
  // A manifest failure keeps the wrapped ModelBankError text, the same message the Manifest kind
  // gives.
  EXPECT_EQ(read2.error().message(),
            "invalid model-bank manifest: header lengths do not match the declared dimensions");
}

// The manifest reader requires each of the eleven keys exactly once and refuses any other key.
TEST(ModelBankManifestJson, EveryKeyExactlyOnce) {
  const ModelBankManifest m = fixture_v4_manifest();
  auto ok = json::from_json<ModelBankManifest>(manifest_json(m));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, m);

  std::string missing_batch = manifest_json(m);
  // This removes the exact text "batch":128, as manifest_json writes it, and leaves the rest
  // valid.
  missing_batch.erase(missing_batch.find(R"("batch":128,)"), std::string_view(R"("batch":128,)").size());
  auto missing = json::from_json<ModelBankManifest>(missing_batch);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "missing field `batch`");

  std::string twice = manifest_json(m);
  // Inserting right after the opening brace puts a second batch key ahead of the original.
  twice.insert(1, R"("batch":128,)");
  auto duplicate = json::from_json<ModelBankManifest>(twice);
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().text(), "duplicate field `batch`");

  auto unknown = json::from_json<ModelBankManifest>(manifest_json(m, R"(,"extra":0)"));
  ASSERT_FALSE(unknown.ok());
  // The message lists the accepted keys in the order the manifest declares them.
  EXPECT_EQ(unknown.error().text(),
            "unknown field `extra`, expected one of `model_version`, `dimension`, `batch`, `layers`, "
            "`base_input_bytes`, `bytes_per_layer`, `payload_bytes`, `raw_blake3_root`, `layer_roots_aggregate`, "
            "`pcs_parameter_digest`, `pcs_commitment_root`");
}

// test_pins() must agree with the fixtures. Its manifest digest equals the fixture manifest's, and
// a record built from these pins validates against them and reproduces the pinned record digest.
TEST(TestPins, AreSelfConsistent) {
  const pins::Pins p = test_pins();
  EXPECT_EQ(p.v4_model_manifest_digest, fixture_v4_manifest().digest().value());
  const Record r = fixture_fixed_artifact_record(p);
  EXPECT_TRUE(r.validate(p).ok());
  EXPECT_EQ(r.record_digest, p.v4_fixed_artifact_record_digest);
  EXPECT_FALSE(pins::all_zero(p.mainnet_network_id));
}

}  // namespace
}  // namespace vask::consensus
