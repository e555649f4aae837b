// The V4 fixed-artifact record: the pinned, self-checking description of the precomputed
// codeword and Merkle tree files of each bank, its strict JSON reader, validation and digests.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/bytes.h"
#include "common/json.h"
#include "common/result.h"
#include "consensus/digest_sink.h"
#include "consensus/errors_vocabulary.h"
#include "consensus/model_manifest.h"
#include "consensus/v4_shape.h"
#include "pins/pins.h"

namespace vask::consensus {

inline constexpr std::string_view kFixedArtifactRecordFileName = "BRIGHTWEAVE-V4-FIXED-ARTIFACT-RECORD-V1.json";
inline constexpr std::string_view kFixedArtifactFormatText =
    "vask-v4-fixed-basefold-v1/raw-montgomery-u32-le;codeword-column-major[column,row];tree-root-first-binary-heap;"
    "full-tree;digest8;separate-files";

enum class BrightweaveV4FixedArtifactRecordErrorKind {
  Version,
  Manifest,
  ManifestGeometry,
  ProofSystemDigest,
  ManifestDigest,
  ArtifactFormatDigest,
  BankOrder,
  NonCanonicalField,
  ZeroCommitment,
  ArtifactLength,
  ZeroArtifactDigest,
  DuplicateCommitment,
  RecordDigest,
};
struct BrightweaveV4FixedArtifactRecordErrorTraits {
  using Kind = BrightweaveV4FixedArtifactRecordErrorKind;
  static constexpr std::string_view kTypeName = "BrightweaveV4FixedArtifactRecordError";
  static std::span<const VariantSpec> specs();
};
using BrightweaveV4FixedArtifactRecordError = VocabularyError<BrightweaveV4FixedArtifactRecordErrorTraits>;

struct BrightweaveV4FixedBankArtifactV1 {
  std::uint32_t bank = 0;
  std::array<std::uint32_t, 8> commitment{};
  std::array<std::uint32_t, 8> merkle_root{};
  std::uint64_t codeword_bytes = 0;
  std::uint64_t tree_bytes = 0;
  Hash32 codeword_blake3{};
  Hash32 tree_blake3{};

  bool operator==(const BrightweaveV4FixedBankArtifactV1&) const = default;

  // The artifact sizes are the shape's (the production shape in every shipped program).
  Result<void, BrightweaveV4FixedArtifactRecordError> validate(std::uint32_t expected_bank,
                                                               const V4Shape& shape = kProductionV4Shape) const;
};

struct BrightweaveV4FixedArtifactRecordV1 {
  std::uint16_t record_version = 0;
  Hash32 proof_system_digest{};
  ModelBankManifest manifest;
  Hash32 manifest_digest{};
  Hash32 artifact_format_digest{};
  std::array<BrightweaveV4FixedBankArtifactV1, 3> banks{};
  Hash32 record_digest{};

  bool operator==(const BrightweaveV4FixedArtifactRecordV1&) const = default;

  // Every rule, in order; the first failing one is the error. The geometry, the artifact sizes
  // and the format digest are the shape's (the production shape in every shipped program).
  Result<void, BrightweaveV4FixedArtifactRecordError> validate(const pins::Pins& pins = pins::production(),
                                                               const V4Shape& shape = kProductionV4Shape) const;
  // The digest over the 542-byte canonical stream (record_digest itself is not absorbed).
  Hash32 canonical_digest() const;
  void absorb_canonical(DigestSink& sink) const;

  // Reads the JSON form (an object with exactly the seven keys, or an array of the seven values)
  // without validating it, for readers that report a validation failure as the record error.
  static json::JsonResult<BrightweaveV4FixedArtifactRecordV1> parse_json(std::string_view text);
  // Reads the JSON form and validates it; a validation failure is a JSON error whose message is the validation
  // error's message.
  static json::JsonResult<BrightweaveV4FixedArtifactRecordV1> from_json(std::string_view text,
                                                                        const pins::Pins& pins = pins::production(),
                                                                        const V4Shape& shape = kProductionV4Shape);
};

void absorb_v4_fixed_artifact_format(DigestSink& sink, const V4Shape& shape = kProductionV4Shape);
Hash32 brightweave_v4_fixed_artifact_format_digest(const V4Shape& shape = kProductionV4Shape);

}  // namespace vask::consensus
