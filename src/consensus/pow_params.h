// Proof-of-work parameters: the version a network selects (V1 to V4) with its parameters, their
// validation for a network and their absorption into the network fingerprint; the V3 and V4
// candidate parameters; and the proof-of-work error vocabulary (PowError,
// BrightweaveV4ConsensusError).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "common/bytes.h"
#include "common/result.h"
#include "consensus/digest_sink.h"
#include "consensus/errors_v3.h"
#include "consensus/errors_v4_proof.h"
#include "consensus/errors_vocabulary.h"
#include "consensus/fixed_artifact.h"
#include "consensus/model_manifest.h"
#include "consensus/v4_proof_codec.h"
#include "pins/pins.h"

namespace vask::consensus {

enum class BrightweaveV4ConsensusErrorKind {
  WrongNetwork,
  ParameterMismatch,
  ProofSize,
  ChallengeDigest,
  WorkDigest,
  HighHash,
  WorkRecomputationMismatch,
  FixedArtifact,
  ModelBank,
  Codec,
  Proof,
};
struct BrightweaveV4ConsensusErrorTraits {
  using Kind = BrightweaveV4ConsensusErrorKind;
  static constexpr std::string_view kTypeName = "BrightweaveV4ConsensusError";
  static std::span<const VariantSpec> specs();
};
// The outcomes of checking a V4 block proof. Parameter validation produces WrongNetwork and
// ParameterMismatch; whoever performs the other checks carries the other variants.
using BrightweaveV4ConsensusError = VocabularyError<BrightweaveV4ConsensusErrorTraits>;

enum class PowErrorKind {
  V1,
  V2,
  V3,
  V4,
  WrongProofType,
  ParameterMismatch,
  PreverificationMismatch,
  PreverificationEntropy,
  WrongNetwork,
};
struct PowErrorTraits {
  using Kind = PowErrorKind;
  static constexpr std::string_view kTypeName = "PowError";
  static std::span<const VariantSpec> specs();
};
using PowError = VocabularyError<PowErrorTraits>;

using PowResult = Result<void, PowError>;

struct BrightweaveV3CandidateParameters {
  Hash32 network_id{};
  Hash32 suite_digest{};
  Hash32 model_record_digest{};
  Hash32 manifest_digest{};
  Hash32 model_identity_digest{};
  Hash32 setup_identity{};
  std::uint32_t algorithm_version = 0;
  std::uint32_t proof_version = 0;

  bool operator==(const BrightweaveV3CandidateParameters&) const = default;

  // Network, versions (2 and 1), the compiled V3 suite digest, the pinned setup identity, then
  // the three record digests nonzero.
  PowResult validate_for_network(const Hash32& network_id, const pins::Pins& pins = pins::production()) const;
};

struct BrightweaveV4CandidateParameters {
  Hash32 network_id{};
  Hash32 proof_system_digest{};
  Hash32 model_manifest_digest{};
  Hash32 fixed_artifact_record_digest{};
  std::uint32_t algorithm_version = 0;
  std::uint32_t proof_version = 0;

  bool operator==(const BrightweaveV4CandidateParameters&) const = default;

  // The V4 parameters of a network: the identifier, the computed proof-system digest, the two
  // compiled pins, versions 4 and 1, validated for that identifier (only an all-zero identifier,
  // or an unset pin, fails).
  static Result<BrightweaveV4CandidateParameters, PowError> for_network(const Hash32& network_id,
                                                                        const pins::Pins& pins = pins::production());

  // Network, versions, proof-system digest, then the two pins nonzero; every failure is PowError::V4.
  PowResult validate_for_network(const Hash32& network_id, const pins::Pins& pins = pins::production()) const;
};

// The proof-of-work version a network selects, with its parameters. Hashed with a u16 tag 1 to 4.
struct PowParameters {
  using V1 = BrightweaveProfile;
  using V2 = BrightweaveV2Descriptor;
  using V3 = BrightweaveV3CandidateParameters;
  using V4 = BrightweaveV4CandidateParameters;

  std::variant<V1, V2, V3, V4> value;

  std::uint16_t tag() const { return static_cast<std::uint16_t>(value.index() + 1); }

  // V1 derives the whole seed model (bounded by kMaxV1ModelBytes).
  PowResult validate(const Hash32& network_id, const pins::Pins& pins = pins::production()) const;
  // Feeds the parameters into the sink; V2 to V4 are validated first. On an error the sink's
  // state is of no further use.
  PowResult absorb(const Hash32& network_id, DigestSink& sink, const pins::Pins& pins = pins::production()) const;

  bool operator==(const PowParameters&) const = default;
};

}  // namespace vask::consensus
