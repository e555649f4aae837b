/*
 * Reads, validates and digests the V4 fixed-artifact record. parse_json reads the strict JSON form
 * into RecordOwned and copies it into the record. validate then runs its checks in a fixed order:
 * the version and manifest, then the digests recomputed from pins and shape, then each bank and
 * the pairwise uniqueness of banks, and last the record digest. The record digest covers the
 * canonical stream from absorb_canonical, which leaves record_digest itself out, so it can be
 * compared against the stored value.
 */
#include "consensus/fixed_artifact.h"

#include "consensus/v4_digests.h"
#include "consensus/v4_shape.h"
#include "field/koala_bear.h"

namespace vask::consensus {
namespace {

// Pins the format text's length, so an edit that changes its length fails to compile; any edit to
// the text also changes the format digest.
static_assert(kFixedArtifactFormatText.size() == 142);

// Rows follow the error-kind enum's declaration order, which VocabularyError indexes by; only
// Manifest carries an error, the ModelBankError from manifest.digest().
constexpr VariantSpec kFixedArtifactRecordErrorSpecs[] = {
    {{"Version", "unsupported V4 fixed artifact record version"}, Carry::Nothing},
    {{"Manifest", "invalid model-bank manifest: {0}"}, Carry::Error, &carries_type<ModelBankError>},
    {{"ManifestGeometry", "the manifest does not describe the exact production geometry"}, Carry::Nothing},
    {{"ProofSystemDigest", "the record proof-system digest is not the compiled V4 digest"}, Carry::Nothing},
    {{"ManifestDigest", "the record manifest digest is incorrect"}, Carry::Nothing},
    {{"ArtifactFormatDigest", "the fixed artifact format digest is incorrect"}, Carry::Nothing},
    {{"BankOrder", "fixed artifacts are missing or out of bank order"}, Carry::Nothing},
    {{"NonCanonicalField", "a fixed commitment field is not canonical"}, Carry::Nothing},
    {{"ZeroCommitment", "a fixed commitment or Merkle root is zero"}, Carry::Nothing},
    {{"ArtifactLength", "a fixed artifact has an incorrect byte length"}, Carry::Nothing},
    {{"ZeroArtifactDigest", "a fixed artifact content digest is zero"}, Carry::Nothing},
    {{"DuplicateCommitment", "fixed banks reuse a commitment or Merkle root"}, Carry::Nothing},
    {{"RecordDigest", "the V4 fixed artifact record digest is incorrect"}, Carry::Nothing},
};

using K = BrightweaveV4FixedArtifactRecordErrorKind;
using RecordError = BrightweaveV4FixedArtifactRecordError;

// Returns true for an empty array too; it is used on 8-word commitments and 32-byte hashes alike.
template <class A>
bool all_zero(const A& a) {
  for (auto v : a)
    if (v != 0) return false;
  return true;
}

// The owned form the JSON reader builds before validation.
struct RecordOwned {
  std::uint16_t record_version = 0;
  Hash32 proof_system_digest{};
  ModelBankManifest manifest;
  Hash32 manifest_digest{};
  Hash32 artifact_format_digest{};
  std::array<BrightweaveV4FixedBankArtifactV1, 3> banks{};
  Hash32 record_digest{};
};

// Unknown::Refuse makes an extra key a parse error instead of letting it be ignored.
auto json_record(json::Tag<RecordOwned>) {
  return json::record(
      "struct RecordOwned", json::Unknown::Refuse, json::member("record_version", &RecordOwned::record_version),
      json::member("proof_system_digest", &RecordOwned::proof_system_digest),
      json::member("manifest", &RecordOwned::manifest), json::member("manifest_digest", &RecordOwned::manifest_digest),
      json::member("artifact_format_digest", &RecordOwned::artifact_format_digest),
      json::member("banks", &RecordOwned::banks), json::member("record_digest", &RecordOwned::record_digest));
}

}  // namespace

std::span<const VariantSpec> BrightweaveV4FixedArtifactRecordErrorTraits::specs() {
  return kFixedArtifactRecordErrorSpecs;
}

// The bank entry's JSON form, visible to this file's reader only.
auto json_record(json::Tag<BrightweaveV4FixedBankArtifactV1>) {
  using B = BrightweaveV4FixedBankArtifactV1;
  return json::record("struct BrightweaveV4FixedBankArtifactV1", json::Unknown::Refuse, json::member("bank", &B::bank),
                      json::member("commitment", &B::commitment), json::member("merkle_root", &B::merkle_root),
                      json::member("codeword_bytes", &B::codeword_bytes), json::member("tree_bytes", &B::tree_bytes),
                      json::member("codeword_blake3", &B::codeword_blake3),
                      json::member("tree_blake3", &B::tree_blake3));
}

// The leading 1 versions this stream, and the shape sizes follow the text, so the digest changes
// when either the format text or the geometry changes.
void absorb_v4_fixed_artifact_format(DigestSink& sink, const V4Shape& shape) {
  sink.u32(1);
  sink.text(kFixedArtifactFormatText);
  sink.u64(shape.codeword_rows());
  sink.u64(shape.codeword_bytes());
  sink.u32(shape.component_log_height());
  sink.u64(shape.tree_nodes());
  sink.u64(shape.tree_bytes());
}

Hash32 brightweave_v4_fixed_artifact_format_digest(const V4Shape& shape) {
  Blake3Sink sink("LanternHollow/Brightweave/V4/FixedArtifactFormat/v1");
  absorb_v4_fixed_artifact_format(sink, shape);
  return sink.finalize();
}

// Checks run in order and the first failure is the error; an otherwise valid bank with a wrong
// tree length and a zero codeword digest reports ArtifactLength, not ZeroArtifactDigest.
Result<void, RecordError> BrightweaveV4FixedBankArtifactV1::validate(std::uint32_t expected_bank,
                                                                     const V4Shape& shape) const {
  if (bank != expected_bank) return Err{RecordError(K::BankOrder)};
  // Every one of the 16 words across commitment and merkle_root must be a canonical field value.
  for (const auto* values : {&commitment, &merkle_root})
    for (std::uint32_t v : *values)
      if (!field::is_canonical(v)) return Err{RecordError(K::NonCanonicalField)};
  if (all_zero(commitment) || all_zero(merkle_root)) return Err{RecordError(K::ZeroCommitment)};
  if (codeword_bytes != shape.codeword_bytes() || tree_bytes != shape.tree_bytes())
    return Err{RecordError(K::ArtifactLength)};
  if (all_zero(codeword_blake3) || all_zero(tree_blake3)) return Err{RecordError(K::ZeroArtifactDigest)};
  return ok_void;
}

Result<void, RecordError> BrightweaveV4FixedArtifactRecordV1::validate(const pins::Pins& pins,
                                                                       const V4Shape& shape) const {
  if (record_version != 1) return Err{RecordError(K::Version)};
  // The manifest digest is computed once, up front: if it fails, that becomes Manifest carrying
  // the ModelBankError, and if it succeeds, its value is compared against manifest_digest further
  // down.
  auto digest = manifest.digest();
  if (!digest) return Err{RecordError(K::Manifest, std::move(digest).error())};
  // Every geometry figure in the manifest must equal the shape's, and model_version must be
  // exactly 2.
  if (manifest.model_version != 2 || manifest.dimension != shape.dimension || manifest.batch != shape.rows ||
      manifest.layers != shape.layers() || manifest.base_input_bytes != shape.base_input_bytes() ||
      manifest.bytes_per_layer != shape.bytes_per_layer() || manifest.payload_bytes != shape.model_payload_bytes())
    return Err{RecordError(K::ManifestGeometry)};
  if (proof_system_digest != brightweave_v4_proof_system_digest(pins)) return Err{RecordError(K::ProofSystemDigest)};
  if (manifest_digest != *digest) return Err{RecordError(K::ManifestDigest)};
  if (artifact_format_digest != brightweave_v4_fixed_artifact_format_digest(shape))
    return Err{RecordError(K::ArtifactFormatDigest)};
  // Bank i must name bank i, so banks out of order fail with BankOrder; VASK_TRY returns the first
  // failing bank's error unchanged.
  for (std::uint32_t i = 0; i < banks.size(); ++i) VASK_TRY(banks[i].validate(i, shape));
  // With three banks this compares three pairs; a shared commitment or a shared Merkle root alone
  // is enough to fail.
  for (std::size_t i = 0; i < banks.size(); ++i)
    for (std::size_t j = i + 1; j < banks.size(); ++j)
      if (banks[i].commitment == banks[j].commitment || banks[i].merkle_root == banks[j].merkle_root)
        return Err{RecordError(K::DuplicateCommitment)};
  // Checked last, so a record that breaks any earlier rule reports that rule rather than a digest
  // mismatch.
  if (record_digest != canonical_digest()) return Err{RecordError(K::RecordDigest)};
  return ok_void;
}

// The manifest is bound only through manifest_digest, which validate matches to it. With a 2-byte
// u16, 4-byte u32 and 32-byte hash the stream is 2 + 3×32 + 3×(4 + 32 + 32 + 8 + 8 + 32 + 32) =
// 542 bytes.
void BrightweaveV4FixedArtifactRecordV1::absorb_canonical(DigestSink& sink) const {
  sink.u16(record_version);
  sink.hash(proof_system_digest);
  sink.hash(manifest_digest);
  sink.hash(artifact_format_digest);
  for (const auto& b : banks) {
    sink.u32(b.bank);
    for (std::uint32_t v : b.commitment) sink.u32(v);
    for (std::uint32_t v : b.merkle_root) sink.u32(v);
    sink.u64(b.codeword_bytes);
    sink.u64(b.tree_bytes);
    sink.hash(b.codeword_blake3);
    sink.hash(b.tree_blake3);
  }
}

Hash32 BrightweaveV4FixedArtifactRecordV1::canonical_digest() const {
  Blake3Sink sink("LanternHollow/Brightweave/V4/FixedArtifactRecord/v1");
  absorb_canonical(sink);
  return sink.finalize();
}

// Fields are copied one by one from RecordOwned and nothing is checked here, so the result may
// still fail validate.
json::JsonResult<BrightweaveV4FixedArtifactRecordV1> BrightweaveV4FixedArtifactRecordV1::parse_json(
    std::string_view text) {
  RecordOwned owned = VASK_TRY(json::from_json<RecordOwned>(text));
  BrightweaveV4FixedArtifactRecordV1 record;
  record.record_version = owned.record_version;
  record.proof_system_digest = owned.proof_system_digest;
  record.manifest = owned.manifest;
  record.manifest_digest = owned.manifest_digest;
  record.artifact_format_digest = owned.artifact_format_digest;
  record.banks = owned.banks;
  record.record_digest = owned.record_digest;
  return record;
}

json::JsonResult<BrightweaveV4FixedArtifactRecordV1> BrightweaveV4FixedArtifactRecordV1::from_json(
    std::string_view text, const pins::Pins& pins, const V4Shape& shape) {
  BrightweaveV4FixedArtifactRecordV1 record = VASK_TRY(parse_json(text));
  auto valid = record.validate(pins, shape);
  // Only the validation message survives in the custom JSON error, so callers of from_json cannot
  // recover the error kind.
  if (!valid) return Err{json::JsonError::custom(valid.error().message())};
  return record;
}

}  // namespace vask::consensus
