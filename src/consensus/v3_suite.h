// The pinned V3 (Dory) suite: six component parameter descriptors, their digests, the suite
// manifest with its canonical 345-byte encoding and digest, and the suite error vocabulary.
//
// The descriptor texts are hashed exactly as they stand and never interpreted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/error_fields.h"
#include "consensus/digest_sink.h"
#include "pins/pins.h"

namespace vask::consensus {

enum class DoryV3SuiteErrorKind { FieldMismatch, DigestMismatch, ComponentDigestMismatch, ZeroDigest };

class DoryV3SuiteError final : public FieldError {
 public:
  DoryV3SuiteError(DoryV3SuiteErrorKind kind, std::string_view field);
  DoryV3SuiteErrorKind kind() const { return kind_; }
  std::string_view field() const { return field_; }

 private:
  DoryV3SuiteErrorKind kind_;
  std::string field_;
};

enum class DoryV3Component { Relation, ModelCodec, DoryBackend, SharedAlgebra, NativeBlake3, CandidateCodec };

// The derive-key context of a component's digest.
std::string_view dory_v3_component_context(DoryV3Component component);
// Writes the component's parameter descriptor (every field, "descriptor-format" first).
void absorb_dory_v3_component(DigestSink& sink, DoryV3Component component, const pins::Pins& pins = pins::production());
Hash32 dory_v3_component_digest(DoryV3Component component, const pins::Pins& pins = pins::production());

Hash32 relation_parameters_digest(const pins::Pins& pins = pins::production());
Hash32 model_codec_parameters_digest(const pins::Pins& pins = pins::production());
Hash32 dory_backend_parameters_digest(const pins::Pins& pins = pins::production());
Hash32 shared_algebra_parameters_digest(const pins::Pins& pins = pins::production());
Hash32 native_blake3_parameters_digest(const pins::Pins& pins = pins::production());
Hash32 candidate_codec_parameters_digest(const pins::Pins& pins = pins::production());

inline constexpr std::size_t kDoryV3SuiteManifestBytes = 345;

struct DoryV3ConsensusSuiteManifestV1 {
  std::uint16_t manifest_version = 0;
  std::uint16_t pow_type = 0;
  std::uint32_t algorithm_version = 0;
  std::uint32_t proof_version = 0;
  std::uint32_t model_version = 0;
  // model identity, model record, setup, transcript, aggregate, matrix, transition, range LogUp,
  // wiring, output bridge, shared layout, native composition, fixed-model binding, native proof,
  // preprocessing record, projection, candidate payload, algebraic binding
  std::array<std::uint16_t, 18> component_versions{};
  std::uint8_t v3_wire_tag = 0;
  std::uint32_t model_bank_format_version = 0;
  std::uint32_t batch = 0;
  std::uint32_t dimension = 0;
  std::uint32_t layers = 0;
  std::uint32_t banks = 0;
  std::uint32_t layers_per_bank = 0;
  std::uint32_t padded_variables = 0;
  std::uint32_t maximum_proof_bytes = 0;
  std::uint32_t maximum_structured_proof_bytes = 0;
  Hash32 setup_identity{};
  Hash32 preprocessing_record_digest{};
  Hash32 relation_parameters_digest{};
  Hash32 model_codec_parameters_digest{};
  Hash32 dory_backend_parameters_digest{};
  Hash32 shared_algebra_parameters_digest{};
  Hash32 native_blake3_parameters_digest{};
  Hash32 candidate_codec_parameters_digest{};

  bool operator==(const DoryV3ConsensusSuiteManifestV1&) const = default;

  std::array<std::uint8_t, kDoryV3SuiteManifestBytes> encode() const;
  Hash32 digest() const;
};

// The production manifest for a pin set (the two pinned values enter the manifest and the
// Dory backend and native BLAKE3 descriptors).
DoryV3ConsensusSuiteManifestV1 production_dory_v3_suite_manifest(const pins::Pins& pins = pins::production());

// The process-wide production manifest and suite digest of the compiled pins, built once on
// first use (a concurrent first reader waits) and shared read-only afterwards.
const DoryV3ConsensusSuiteManifestV1& dory_v3_production_suite_manifest();
const Hash32& dory_v3_production_suite_digest();

}  // namespace vask::consensus
