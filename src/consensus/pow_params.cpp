/*
 * Defines the message tables of the two proof-of-work error vocabularies, and checks and hashes
 * the proof-of-work parameters a network selects. PowParameters dispatches on its variant. V1 is
 * checked by building a BrightweaveVerifier, and V2 by network and research validation. V3 and V4
 * use their own validate_for_network, which compares stored digests with digests recomputed from a
 * pin set. absorb writes a u16 version tag and then the parameter fields into a DigestSink. For V2
 * to V4 it runs validate first, so an invalid set fails before any byte is written.
 */
#include "consensus/pow_params.h"

#include "consensus/v3_suite.h"
#include "consensus/v4_digests.h"

namespace vask::consensus {

// Rows follow BrightweaveV4ConsensusErrorKind in order, one per kind. The four Carry::Error rows
// name the type of the error each carries, and only those messages contain a {0} placeholder.
constexpr VariantSpec kBrightweaveV4ConsensusErrorSpecs[] = {
    {{"WrongNetwork", "ProductionV4 proof belongs to another network"}, Carry::Nothing},
    {{"ParameterMismatch", "ProductionV4 proof parameters do not match the configured verifier"}, Carry::Nothing},
    {{"ProofSize", "ProductionV4 proof envelope has the wrong exact length"}, Carry::Nothing},
    {{"ChallengeDigest", "ProductionV4 challenge digest is incorrect"}, Carry::Nothing},
    {{"WorkDigest", "ProductionV4 work digest is incorrect"}, Carry::Nothing},
    {{"HighHash", "ProductionV4 proof does not meet the block target"}, Carry::Nothing},
    {{"WorkRecomputationMismatch", "ProductionV4 work digest does not match the independently re-executed work"},
     Carry::Nothing},
    {{"FixedArtifact", "ProductionV4 fixed artifact record is invalid: {0}"},
     Carry::Error,
     &carries_type<BrightweaveV4FixedArtifactRecordError>},
    {{"ModelBank", "ProductionV4 model bank is invalid: {0}"}, Carry::Error, &carries_type<ModelBankError>},
    {{"Codec", "ProductionV4 proof codec rejected the frame: {0}"},
     Carry::Error,
     &carries_type<BrightweaveV4TransparentCodecError>},
    {{"Proof", "ProductionV4 proof verification failed: {0}"}, Carry::Error, &carries_type<BrightweaveV4ProofError>},
};
std::span<const VariantSpec> BrightweaveV4ConsensusErrorTraits::specs() { return kBrightweaveV4ConsensusErrorSpecs; }

// One row per PowErrorKind, in enum order. V1 to V4 wrap the error of the version-specific check,
// so a failing V4 parameter set surfaces as PowError V4 holding a BrightweaveV4ConsensusError.
constexpr VariantSpec kPowErrorSpecs[] = {
    {{"V1", "legacy Brightweave v1 failed: {0}"}, Carry::Error, &carries_type<BrightweaveError>},
    {{"V2", "Brightweave v2 reference verification failed: {0}"}, Carry::Error, &carries_type<BrightweaveV2Error>},
    {{"V3", "Brightweave Dory v3 candidate verification failed: {0}"},
     Carry::Error,
     &carries_type<BlsDoryV3CandidateError>},
    {{"V4", "Brightweave v4 candidate verification failed: {0}"},
     Carry::Error,
     &carries_type<BrightweaveV4ConsensusError>},
    {{"WrongProofType", "block proof type does not match the network proof parameters"}, Carry::Nothing},
    {{"ParameterMismatch", "proof verifier identity does not match the network parameters"}, Carry::Nothing},
    {{"PreverificationMismatch", "preverified proof does not match the verifier, challenge, or proof bytes"},
     Carry::Nothing},
    {{"PreverificationEntropy", "operating-system entropy is unavailable for process-local proof capabilities"},
     Carry::Nothing},
    {{"WrongNetwork", "proof-of-work parameters belong to another network"}, Carry::Nothing},
};
std::span<const VariantSpec> PowErrorTraits::specs() { return kPowErrorSpecs; }

namespace {

// Wraps a V4 kind so that V4 parameter failures report as PowErrorKind::V4. V2 and V3 use the
// top-level WrongNetwork and ParameterMismatch instead.
PowError v4_error(BrightweaveV4ConsensusErrorKind kind) {
  return PowError(PowErrorKind::V4, BrightweaveV4ConsensusError(kind));
}

// For the production pin set this returns the digest cached once per process. Comparing the pins
// first avoids rebuilding the six component digests on every validation.
Hash32 v3_suite_digest(const pins::Pins& pins) {
  if (pins == pins::production()) return dory_v3_production_suite_digest();
  // Another pin set (tests): its own manifest, computed on each call.
  return production_dory_v3_suite_manifest(pins).digest();
}

// The network is compared before the research profile, so a descriptor for another network reports
// WrongNetwork even if its profile is also invalid.
PowResult validate_v2(const BrightweaveV2Descriptor& d, const Hash32& network_id) {
  if (d.network_id != network_id) return Err{PowError(PowErrorKind::WrongNetwork)};
  auto research = d.validate_research();
  if (!research.ok()) return Err{PowError(PowErrorKind::V2, std::move(research).error())};
  return ok_void;
}

}  // namespace

// Every failure other than the network comparison is the same ParameterMismatch, so the error kind
// tells only whether the network matched. The three record digests are checked only for being
// nonzero, never against the pins.
PowResult BrightweaveV3CandidateParameters::validate_for_network(const Hash32& id, const pins::Pins& pins) const {
  if (network_id != id) return Err{PowError(PowErrorKind::WrongNetwork)};
  // This rejects an all-zero identifier even when network_id equals it, so matching the identifier
  // alone is not enough to pass.
  if (pins::all_zero(id) || algorithm_version != 2 || proof_version != 1) {
    return Err{PowError(PowErrorKind::ParameterMismatch)};
  }
  if (suite_digest != v3_suite_digest(pins)) return Err{PowError(PowErrorKind::ParameterMismatch)};
  if (setup_identity != pins.v3_setup_identity) return Err{PowError(PowErrorKind::ParameterMismatch)};
  if (pins::all_zero(model_record_digest) || pins::all_zero(manifest_digest) || pins::all_zero(model_identity_digest)) {
    return Err{PowError(PowErrorKind::ParameterMismatch)};
  }
  return ok_void;
}

// Unlike the V3 check, no setup identity is compared here. The proof-system digest is recomputed
// from the pins on every call, and the manifest and artifact digests are checked only for being
// nonzero.
PowResult BrightweaveV4CandidateParameters::validate_for_network(const Hash32& id, const pins::Pins& pins) const {
  using K = BrightweaveV4ConsensusErrorKind;
  if (network_id != id) return Err{v4_error(K::WrongNetwork)};
  if (pins::all_zero(id) || algorithm_version != 4 || proof_version != 1) return Err{v4_error(K::ParameterMismatch)};
  if (proof_system_digest != brightweave_v4_proof_system_digest(pins)) return Err{v4_error(K::ParameterMismatch)};
  if (pins::all_zero(model_manifest_digest)) return Err{v4_error(K::ParameterMismatch)};
  if (pins::all_zero(fixed_artifact_record_digest)) return Err{v4_error(K::ParameterMismatch)};
  return ok_void;
}

// Builds the parameters from the pins and then runs the same validation that a received parameter
// set faces. A test pin set with an unset pin therefore fails here, rather than yielding
// parameters that fail later.
Result<BrightweaveV4CandidateParameters, PowError> BrightweaveV4CandidateParameters::for_network(
    const Hash32& network_id, const pins::Pins& pins) {
  BrightweaveV4CandidateParameters p;
  p.network_id = network_id;
  p.proof_system_digest = brightweave_v4_proof_system_digest(pins);
  p.model_manifest_digest = pins.v4_model_manifest_digest;
  p.fixed_artifact_record_digest = pins.v4_fixed_artifact_record_digest;
  p.algorithm_version = 4;
  p.proof_version = 1;
  VASK_TRY(p.validate_for_network(network_id, pins));
  return p;
}

// V1 uses neither the network nor the pins, V2 ignores the pins, and V3 and V4 use both. The final
// std::get is reached only when V4 is held, because the variant has exactly four alternatives.
PowResult PowParameters::validate(const Hash32& network_id, const pins::Pins& pins) const {
  if (const auto* profile = std::get_if<V1>(&value)) {
    // Derives the whole model; it is dropped at once.
    auto verifier = BrightweaveVerifier::create(*profile);
    if (!verifier.ok()) return Err{PowError(PowErrorKind::V1, std::move(verifier).error())};
    return ok_void;
  }
  if (const auto* d = std::get_if<V2>(&value)) return validate_v2(*d, network_id);
  if (const auto* v3 = std::get_if<V3>(&value)) return v3->validate_for_network(network_id, pins);
  return std::get<V4>(value).validate_for_network(network_id, pins);
}

PowResult PowParameters::absorb(const Hash32& network_id, DigestSink& sink, const pins::Pins& pins) const {
  // V1 does not go through validate. Building the verifier here both checks the profile and yields
  // the model root that is hashed, so the model is derived once per call rather than twice.
  if (const auto* profile = std::get_if<V1>(&value)) {
    sink.u16(1);
    sink.u32(profile->algorithm_version);
    sink.u32(profile->model_version);
    sink.u32(profile->dimension);
    sink.u32(profile->batch);
    sink.u32(profile->layers);
    sink.hash(profile->model_seed);
    auto verifier = BrightweaveVerifier::create(*profile);
    if (!verifier.ok()) return Err{PowError(PowErrorKind::V1, std::move(verifier).error())};
    sink.hash(verifier->model_root());
    return ok_void;
  }
  // V2 to V4 are fully validated before any byte is written, so a validation error leaves the sink
  // untouched.
  VASK_TRY(validate(network_id, pins));
  if (const auto* d = std::get_if<V2>(&value)) {
    // Computed before the tag is written, so a manifest failure also leaves the sink unwritten. It
    // is reported as V2 carrying a model-bank error.
    auto manifest_digest = d->manifest.digest();
    if (!manifest_digest.ok()) {
      return Err{PowError(PowErrorKind::V2, BrightweaveV2Error::model_bank(std::move(manifest_digest).error()))};
    }
    sink.u16(2);
    sink.hash(d->network_id);
    sink.u32(d->algorithm_version);
    sink.u32(d->proof_version);
    sink.u32(d->banks);
    sink.u32(d->layers_per_bank);
    sink.hash(*manifest_digest);
    return ok_void;
  }
  if (const auto* v3 = std::get_if<V3>(&value)) {
    sink.u16(3);
    sink.hash(v3->network_id);
    sink.u32(v3->algorithm_version);
    sink.u32(v3->proof_version);
    // This pointer list fixes the hash order of the five digests. Reordering it changes the
    // absorbed bytes and so every fingerprint built from them.
    for (const Hash32* h : {&v3->suite_digest, &v3->model_record_digest, &v3->manifest_digest,
                            &v3->model_identity_digest, &v3->setup_identity}) {
      sink.hash(*h);
    }
    return ok_void;
  }
  // Reached only for V4. As in V3, the network identifier and both versions precede the digests.
  const V4& v4 = std::get<V4>(value);
  sink.u16(4);
  sink.hash(v4.network_id);
  sink.u32(v4.algorithm_version);
  sink.u32(v4.proof_version);
  sink.hash(v4.proof_system_digest);
  sink.hash(v4.model_manifest_digest);
  sink.hash(v4.fixed_artifact_record_digest);
  return ok_void;
}

}  // namespace vask::consensus
