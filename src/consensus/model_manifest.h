// The model bank's description (ModelBankManifest) with its canonical 184-byte header and
// digest, the V2 descriptor check, the V1 model derived from a seed, and their error types.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/error_fields.h"
#include "common/json.h"
#include "common/result.h"

namespace vask::consensus {

// ---------------------------------------------------------------------------------------------
// Errors

enum class ModelBankErrorKind {
  InvalidMagic,
  UnsupportedFormatVersion,
  InvalidHeaderLength,
  InvalidModelVersion,
  InvalidDimensions,
  NonCanonicalPcsShape,
  InvalidPcsBankCount,
  UncommittedPcsIdentity,
  DuplicatePcsRoleCommitment,
  SizeOverflow,
  NonCanonicalLengths,
  ManifestMismatch,
  PcsParameterDigestMismatch,
  PcsCommitmentRootMismatch,
  PcsIdentityShapeMismatch,
  PcsIdentityModelRootMismatch,
  Truncated,
  TrailingBytes,
  OutOfRange,
  RawRootMismatch,
  LayerRootsAggregateMismatch,
  FixtureTooLarge,
  BaseInputLength,
  LayerShape,
  Io,
};

class ModelBankError final : public FieldError {
 public:
  // Any variant without fields.
  explicit ModelBankError(ModelBankErrorKind kind);
  static ModelBankError duplicate_pcs_role_commitment(std::uint32_t first_role, std::uint32_t second_role);
  static ModelBankError out_of_range(std::uint64_t offset, std::uint8_t value);
  static ModelBankError io(ErrorPtr io_error);

  ModelBankErrorKind kind() const { return kind_; }
  std::uint32_t first_role() const { return first_role_; }
  std::uint32_t second_role() const { return second_role_; }
  std::uint64_t offset() const { return offset_; }
  std::uint8_t value() const { return value_; }

 private:
  ModelBankError(ModelBankErrorKind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held);
  ModelBankErrorKind kind_;
  std::uint32_t first_role_ = 0;
  std::uint32_t second_role_ = 0;
  std::uint64_t offset_ = 0;
  std::uint8_t value_ = 0;
};

// The error of streaming a model bank's fields into a caller-supplied sink.
class ModelBankFieldStreamError final : public FieldError {
 public:
  enum class Kind { ModelBank, Sink };
  static ModelBankFieldStreamError model_bank(ModelBankError e);
  static ModelBankFieldStreamError sink(ErrorPtr e);

  Kind kind() const { return kind_; }

 private:
  ModelBankFieldStreamError(Kind k, ErrorPtr s);
  Kind kind_;
};

enum class BrightweaveV2ErrorKind {
  AlgorithmVersion,
  ProofVersion,
  UncommittedDescriptor,
  WrongNetwork,
  InvalidShape,
  ProductionDisabled,
  ModelMismatch,
  ModelManifestDigest,
  ModelBank,
  WitnessShape,
  ChallengeMismatch,
  Accumulator,
  EncodedAccumulator,
  TransitionFieldRange,
  SquareRelation,
  CubeRelation,
  OutputRange,
  OutputRelation,
  ActivationEncoding,
  OutputDigest,
  WorkDigest,
  HighHash,
  NonceExhausted,
  InvalidAcceleratorBatch,
  AcceleratorOutputShape,
  AcceleratorMismatch,
  ArithmeticOverflow,
};

class BrightweaveV2Error final : public FieldError {
 public:
  // Any variant but ModelBank.
  explicit BrightweaveV2Error(BrightweaveV2ErrorKind kind);
  static BrightweaveV2Error model_bank(ModelBankError e);

  BrightweaveV2ErrorKind kind() const { return kind_; }
  // The wrapped error of ModelBank, null otherwise.
  const ModelBankError* model_bank_error() const { return static_cast<const ModelBankError*>(held().get()); }

 private:
  BrightweaveV2Error(BrightweaveV2ErrorKind kind, ErrorPtr inner);
  BrightweaveV2ErrorKind kind_;
};

enum class BrightweaveErrorKind {
  EmptyProfile,
  ProfileTooLarge,
  UncommittedModel,
  AlgorithmVersion,
  ModelVersion,
  ModelRoot,
  OutputDigest,
  WorkDigest,
  HighHash,
  NonceExhausted,
};

class BrightweaveError final : public FieldError {
 public:
  explicit BrightweaveError(BrightweaveErrorKind kind);
  BrightweaveErrorKind kind() const { return kind_; }

 private:
  BrightweaveErrorKind kind_;
};

// ---------------------------------------------------------------------------------------------
// The manifest

inline constexpr std::string_view kModelBankMagic = "VASKBNK2";
inline constexpr std::uint32_t kModelBankFormatVersion = 2;
inline constexpr std::size_t kModelBankHeaderBytes = 184;
inline constexpr std::uint8_t kModelByteMax = 250;

struct ModelBankManifest {
  std::uint32_t model_version = 0;
  std::uint32_t dimension = 0;
  std::uint32_t batch = 0;
  std::uint32_t layers = 0;
  std::uint64_t base_input_bytes = 0;
  std::uint64_t bytes_per_layer = 0;
  std::uint64_t payload_bytes = 0;
  Hash32 raw_blake3_root{};
  Hash32 layer_roots_aggregate{};
  Hash32 pcs_parameter_digest{};
  Hash32 pcs_commitment_root{};

  bool operator==(const ModelBankManifest&) const = default;

  // The 184-byte canonical header, exactly as the manifest's fields say (no checks).
  std::array<std::uint8_t, kModelBankHeaderBytes> header() const;
  // Checks the manifest's own consistency, then digests its header.
  Result<Hash32, ModelBankError> digest() const;
};

// The JSON form: an object with exactly the eleven keys (or an array of the eleven values).
inline auto json_record(json::Tag<ModelBankManifest>) {
  using M = ModelBankManifest;
  return json::record(
      "struct ModelBankManifest", json::Unknown::Refuse, json::member("model_version", &M::model_version),
      json::member("dimension", &M::dimension), json::member("batch", &M::batch), json::member("layers", &M::layers),
      json::member("base_input_bytes", &M::base_input_bytes), json::member("bytes_per_layer", &M::bytes_per_layer),
      json::member("payload_bytes", &M::payload_bytes), json::member("raw_blake3_root", &M::raw_blake3_root),
      json::member("layer_roots_aggregate", &M::layer_roots_aggregate),
      json::member("pcs_parameter_digest", &M::pcs_parameter_digest),
      json::member("pcs_commitment_root", &M::pcs_commitment_root));
}

// The manifest with consistent lengths for the given dimensions (digest fields zero).
ModelBankManifest manifest_with_dimensions(std::uint32_t model_version, std::uint32_t dimension, std::uint32_t batch,
                                           std::uint32_t layers);

// ---------------------------------------------------------------------------------------------
// V2 descriptor

struct BrightweaveV2Descriptor {
  Hash32 network_id{};
  ModelBankManifest manifest;
  std::uint32_t algorithm_version = 0;
  std::uint32_t proof_version = 0;
  std::uint32_t banks = 0;
  std::uint32_t layers_per_bank = 0;

  bool operator==(const BrightweaveV2Descriptor&) const = default;

  // V2 accepts only tiny reference profiles; the production profile is refused.
  Result<void, BrightweaveV2Error> validate_research() const;
};

// ---------------------------------------------------------------------------------------------
// V1 model

inline constexpr std::string_view kV1ModelContext = "VASK/BRIGHTWEAVE/MODEL/V1";

// A V1 model is derived in full whenever its profile is checked or hashed, so the derivation is
// refused above this many model bytes (layers x dimension^2) instead of attempting an unbounded
// allocation from outside parameters.
inline constexpr std::uint64_t kMaxV1ModelBytes = std::uint64_t{1} << 30;

struct BrightweaveProfile {
  Hash32 model_seed{};
  std::uint32_t algorithm_version = 0;
  std::uint32_t model_version = 0;
  std::uint32_t dimension = 0;
  std::uint32_t batch = 0;
  std::uint32_t layers = 0;

  bool operator==(const BrightweaveProfile&) const = default;
};

// The first `length` bytes of the extendable output of BLAKE3 derive-key(context) over the seed
// and the index (u32 little-endian).
Bytes derive_bytes(std::string_view context, const Hash32& seed, std::uint32_t index, std::uint64_t length);

// The signed V1 weight of a derived byte: x - 127 below 254, x - 381 otherwise, and 1 for 0.
constexpr std::int8_t v1_weight(std::uint8_t x) {
  int w = x < 254 ? int{x} - 127 : int{x} - 381;
  return static_cast<std::int8_t>(w == 0 ? 1 : w);
}

class BrightweaveVerifier {
 public:
  static Result<BrightweaveVerifier, BrightweaveError> create(const BrightweaveProfile& profile);

  const std::vector<std::vector<std::int8_t>>& layers() const { return layers_; }
  const Hash32& model_root() const { return model_root_; }
  const BrightweaveProfile& profile() const { return profile_; }

 private:
  BrightweaveVerifier() = default;
  std::vector<std::vector<std::int8_t>> layers_;
  Hash32 model_root_{};
  BrightweaveProfile profile_;
};

}  // namespace vask::consensus
