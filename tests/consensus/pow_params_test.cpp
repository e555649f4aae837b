/*
 * Tests the proof-of-work variants held in PowParameters (V1 profile, V2 descriptor, V3 and V4
 * candidate parameters): their validation order per network, the bytes each variant absorbs into a
 * recording sink, and the messages, debug forms and sources of the pow error types. Valid fixtures
 * are built for each variant and then mutated one field at a time; for the mutated V3 and V4
 * cases, absorb() is expected to return the same error as validation. The V3 and V4 checks take
 * pins, so the valid digests are derived from them rather than written out.
 */
#include "consensus/pow_params.h"

#include <gtest/gtest.h>

#include <optional>

#include "chain_fixtures.h"
#include "consensus/v3_suite.h"
#include "consensus/v4_digests.h"

namespace vask::consensus {
namespace {

using namespace testing;
using V4K = BrightweaveV4ConsensusErrorKind;

// Production pins with the two artifact-dependent V4 pins set.
pins::Pins v4_pins() {
  pins::Pins p = pins::production();
  p.v4_model_manifest_digest = filled(0x6d);
  p.v4_fixed_artifact_record_digest = filled(0x72);
  return p;
}

// "V4(kind)" or the PowError debug form; "ok" on success.
std::string outcome(const PowResult& r) { return r.ok() ? "ok" : r.error().debug(); }

// Dereferenced without a check; for_network must succeed, which needs both V4 artifact pins
// nonzero, as v4_pins() provides.
BrightweaveV4CandidateParameters valid_v4(const pins::Pins& p) {
  return *BrightweaveV4CandidateParameters::for_network(net_a(), p);
}

TEST(V4Parameters, ForNetworkBuildsValidatedPins) {
  const pins::Pins p = v4_pins();
  auto v4 = BrightweaveV4CandidateParameters::for_network(net_a(), p);
  ASSERT_TRUE(v4.ok()) << v4.error().message();
  EXPECT_EQ(v4->network_id, net_a());
  // The proof-system digest is computed from the pins, and the other two digests are copied from
  // them.
  EXPECT_EQ(v4->proof_system_digest, brightweave_v4_proof_system_digest(p));
  EXPECT_EQ(v4->model_manifest_digest, filled(0x6d));
  EXPECT_EQ(v4->fixed_artifact_record_digest, filled(0x72));
  EXPECT_EQ(v4->algorithm_version, 4u);
  EXPECT_EQ(v4->proof_version, 1u);
  EXPECT_EQ(outcome(v4->validate_for_network(net_a(), p)), "ok");
  EXPECT_EQ(outcome(v4->validate_for_network(net_b(), p)), "V4(WrongNetwork)");

  // A zero network id is reported as ParameterMismatch rather than WrongNetwork. The outer message
  // prefixes the inner V4 message, which is also reachable through source().
  auto zero = BrightweaveV4CandidateParameters::for_network(Hash32{}, p);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().debug(), "V4(ParameterMismatch)");
  EXPECT_EQ(zero.error().message(),
            "Brightweave v4 candidate verification failed: ProductionV4 proof parameters do not match the configured "
            "verifier");
  ASSERT_NE(zero.error().source(), nullptr);
  EXPECT_EQ(zero.error().source()->message(), "ProductionV4 proof parameters do not match the configured verifier");

  // An unset (all-zero) pin is refused.
  pins::Pins unset = p;
  unset.v4_fixed_artifact_record_digest = Hash32{};
  EXPECT_EQ(BrightweaveV4CandidateParameters::for_network(net_a(), unset).error().debug(), "V4(ParameterMismatch)");
  // Guarded by all_zero, so the one-argument for_network is only checked while the production
  // manifest pin is unset.
  if (pins::all_zero(pins::production().v4_model_manifest_digest)) {
    EXPECT_EQ(BrightweaveV4CandidateParameters::for_network(net_a()).error().debug(), "V4(ParameterMismatch)");
  }
}

TEST(V4Parameters, ValidationRulesInOrder) {
  const pins::Pins p = v4_pins();
  struct Case {
    const char* name;
    void (*mutate)(BrightweaveV4CandidateParameters&);
    const char* expected;
  };
  // The first case zeroes every field and also changes the network, yet expects WrongNetwork, so
  // the network is checked before anything else. Each later case breaks exactly one field of valid
  // parameters.
  const std::vector<Case> cases = {
      {"another network with every other field wrong too",
       [](BrightweaveV4CandidateParameters& v) {
         v = BrightweaveV4CandidateParameters{};
         v.network_id = net_b();
       },
       "V4(WrongNetwork)"},
      {"algorithm version 3", [](BrightweaveV4CandidateParameters& v) { v.algorithm_version = 3; },
       "V4(ParameterMismatch)"},
      {"proof version 2", [](BrightweaveV4CandidateParameters& v) { v.proof_version = 2; }, "V4(ParameterMismatch)"},
      {"proof-system digest off by one byte",
       [](BrightweaveV4CandidateParameters& v) { v.proof_system_digest[17] ^= 1; }, "V4(ParameterMismatch)"},
      {"zero model-manifest digest", [](BrightweaveV4CandidateParameters& v) { v.model_manifest_digest = {}; },
       "V4(ParameterMismatch)"},
      {"zero fixed-artifact record digest",
       [](BrightweaveV4CandidateParameters& v) { v.fixed_artifact_record_digest = {}; }, "V4(ParameterMismatch)"},
  };
  // Fresh valid parameters for each case keep the mutations independent.
  for (const auto& c : cases) {
    BrightweaveV4CandidateParameters v = valid_v4(p);
    c.mutate(v);
    EXPECT_EQ(outcome(v.validate_for_network(net_a(), p)), c.expected) << c.name;
    // Absorbing invalid parameters returns the same error and nothing useful.
    RecordingSink sink;
    EXPECT_EQ(outcome(PowParameters{v}.absorb(net_a(), sink, p)), c.expected) << c.name;
  }
}

// Passes with production pins: the suite digest and the setup identity come from the pins, with
// algorithm version 2 and proof version 1. The three model digests are arbitrary nonzero fills,
// and the cases below expect zero values to fail.
BrightweaveV3CandidateParameters valid_v3(const pins::Pins& p) {
  BrightweaveV3CandidateParameters v;
  v.network_id = net_a();
  v.suite_digest = production_dory_v3_suite_manifest(p).digest();
  v.model_record_digest = filled(1);
  v.manifest_digest = filled(2);
  v.model_identity_digest = filled(3);
  v.setup_identity = p.v3_setup_identity;
  v.algorithm_version = 2;
  v.proof_version = 1;
  return v;
}

TEST(V3Parameters, ValidationRulesInOrder) {
  const pins::Pins& p = pins::production();
  // The suite manifest digest from the production pins must equal the standalone production suite
  // digest.
  EXPECT_EQ(valid_v3(p).suite_digest, dory_v3_production_suite_digest());
  EXPECT_EQ(outcome(valid_v3(p).validate_for_network(net_a(), p)), "ok");
  struct Case {
    const char* name;
    void (*mutate)(BrightweaveV3CandidateParameters&);
    const char* expected;
  };
  // V3 failures appear as bare PowError kinds, without the V(...) wrapper seen for V4.
  const std::vector<Case> cases = {
      {"another network, everything else wrong",
       [](BrightweaveV3CandidateParameters& v) {
         v = BrightweaveV3CandidateParameters{};
         v.network_id = net_b();
       },
       "WrongNetwork"},
      {"algorithm version 3", [](BrightweaveV3CandidateParameters& v) { v.algorithm_version = 3; },
       "ParameterMismatch"},
      {"proof version 0", [](BrightweaveV3CandidateParameters& v) { v.proof_version = 0; }, "ParameterMismatch"},
      {"suite digest", [](BrightweaveV3CandidateParameters& v) { v.suite_digest[0] ^= 1; }, "ParameterMismatch"},
      {"setup identity", [](BrightweaveV3CandidateParameters& v) { v.setup_identity[31] ^= 1; }, "ParameterMismatch"},
      {"zero model record", [](BrightweaveV3CandidateParameters& v) { v.model_record_digest = {}; },
       "ParameterMismatch"},
      {"zero manifest", [](BrightweaveV3CandidateParameters& v) { v.manifest_digest = {}; }, "ParameterMismatch"},
      {"zero identity", [](BrightweaveV3CandidateParameters& v) { v.model_identity_digest = {}; }, "ParameterMismatch"},
  };
  for (const auto& c : cases) {
    BrightweaveV3CandidateParameters v = valid_v3(p);
    c.mutate(v);
    EXPECT_EQ(outcome(v.validate_for_network(net_a(), p)), c.expected) << c.name;
    RecordingSink sink;
    EXPECT_EQ(outcome(PowParameters{v}.absorb(net_a(), sink, p)), c.expected) << c.name;
  }
  // A zero network id fails as ParameterMismatch even when the expected network is also zero, so
  // equal ids alone do not pass.
  BrightweaveV3CandidateParameters zero_network = valid_v3(p);
  zero_network.network_id = Hash32{};
  EXPECT_EQ(outcome(zero_network.validate_for_network(Hash32{}, p)), "ParameterMismatch");
}

// The small V2 descriptor used here: two banks of two layers on a manifest from
// manifest_with_dimensions, with nonzero manifest roots and digests.
BrightweaveV2Descriptor tiny_v2() {
  BrightweaveV2Descriptor d;
  d.network_id = net_a();
  d.manifest = manifest_with_dimensions(1, 32, 4, 4);
  d.manifest.raw_blake3_root = filled(1);
  d.manifest.pcs_parameter_digest = filled(2);
  d.manifest.pcs_commitment_root = filled(3);
  d.algorithm_version = 2;
  d.proof_version = 1;
  d.banks = 2;
  d.layers_per_bank = 2;
  return d;
}

// A V1 profile with dimension 4, batch 1 and two layers; AbsorbedBytesPerVariant checks its fields
// in this order.
BrightweaveProfile tiny_profile() {
  BrightweaveProfile prof;
  prof.model_seed = filled(0x5e);
  prof.algorithm_version = 1;
  prof.model_version = 1;
  prof.dimension = 4;
  prof.batch = 1;
  prof.layers = 2;
  return prof;
}

TEST(PowParameters, V1AndV2Validation) {
  EXPECT_EQ(outcome(PowParameters{tiny_profile()}.validate(net_a())), "ok");
  BrightweaveProfile empty = tiny_profile();
  empty.layers = 0;
  auto r = PowParameters{empty}.validate(net_a());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "legacy Brightweave v1 failed: profile dimensions must be nonzero");
  EXPECT_EQ(r.error().debug(), "V1(EmptyProfile)");
  BrightweaveProfile unseeded = tiny_profile();
  // A zero seed gives V1(UncommittedModel), separate from the EmptyProfile check on dimensions.
  unseeded.model_seed = {};
  EXPECT_EQ(outcome(PowParameters{unseeded}.validate(net_a())), "V1(UncommittedModel)");

  EXPECT_EQ(outcome(PowParameters{tiny_v2()}.validate(net_a())), "ok");
  // Another network fails before the descriptor's own checks, even when those fail too.
  BrightweaveV2Descriptor foreign = tiny_v2();
  foreign.algorithm_version = 9;
  // On net_b the network check fires first as a plain WrongNetwork. On its own network, the bad
  // algorithm version surfaces as V2(AlgorithmVersion).
  EXPECT_EQ(outcome(PowParameters{foreign}.validate(net_b())), "WrongNetwork");
  EXPECT_EQ(outcome(PowParameters{foreign}.validate(net_a())), "V2(AlgorithmVersion)");
  RecordingSink sink;
  // V1 and V2 absorb without a pins argument and still report the variant's own validation error.
  EXPECT_EQ(outcome(PowParameters{foreign}.absorb(net_a(), sink)), "V2(AlgorithmVersion)");
  RecordingSink v1_sink;
  EXPECT_EQ(outcome(PowParameters{empty}.absorb(net_a(), v1_sink)), "V1(EmptyProfile)");
}

TEST(PowParameters, AbsorbedBytesPerVariant) {
  const pins::Pins p = v4_pins();
  // Returns the sink's bytes even after a failed absorb; the failure is reported through EXPECT.
  auto recorded = [&](const PowParameters& params) {
    RecordingSink sink;
    auto r = params.absorb(net_a(), sink, p);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return sink.recorded();
  };

  const BrightweaveProfile prof = tiny_profile();
  // V1 layout: u16 tag 1, then five u32 values equal to tiny_profile's algorithm version, model
  // version, dimension, batch and layers (1, 1, 4, 1, 2), then the seed and the model root.
  Bytes e1;
  put_le<std::uint16_t>(e1, 1);
  for (std::uint32_t v : {1u, 1u, 4u, 1u, 2u}) put_le<std::uint32_t>(e1, v);
  put_bytes(e1, prof.model_seed);
  // create() is dereferenced without a check, so the verifier must accept tiny_profile.
  put_bytes(e1, BrightweaveVerifier::create(prof)->model_root());
  EXPECT_EQ(recorded(PowParameters{prof}), e1);

  const BrightweaveV2Descriptor d = tiny_v2();
  // V2 layout: tag 2, network id, then 2, 1, 2, 2, which equal the descriptor's algorithm version,
  // proof version, banks and layers per bank, then the manifest digest.
  Bytes e2;
  put_le<std::uint16_t>(e2, 2);
  put_bytes(e2, d.network_id);
  for (std::uint32_t v : {2u, 1u, 2u, 2u}) put_le<std::uint32_t>(e2, v);
  put_bytes(e2, *d.manifest.digest());
  EXPECT_EQ(recorded(PowParameters{d}), e2);

  const BrightweaveV3CandidateParameters v3 = valid_v3(p);
  // V3 layout: tag, network id, versions 2 and 1, then five digests in field order with the setup
  // identity last.
  Bytes e3;
  put_le<std::uint16_t>(e3, 3);
  put_bytes(e3, v3.network_id);
  put_le<std::uint32_t>(e3, 2);
  put_le<std::uint32_t>(e3, 1);
  for (const Hash32* h :
       {&v3.suite_digest, &v3.model_record_digest, &v3.manifest_digest, &v3.model_identity_digest, &v3.setup_identity})
    put_bytes(e3, *h);
  EXPECT_EQ(recorded(PowParameters{v3}), e3);

  const BrightweaveV4CandidateParameters v4 = valid_v4(p);
  // V4 absorbs exactly the bytes that fingerprint_input writes for the pow section of a network
  // fingerprint.
  Bytes e4;
  put_le<std::uint16_t>(e4, 4);
  put_bytes(e4, net_a());
  put_le<std::uint32_t>(e4, 4);
  put_le<std::uint32_t>(e4, 1);
  put_bytes(e4, brightweave_v4_proof_system_digest(p));
  put_bytes(e4, filled(0x6d));
  put_bytes(e4, filled(0x72));
  EXPECT_EQ(recorded(PowParameters{v4}), e4);
}

TEST(PowErrors, MessagesDebugFormsAndSources) {
  const std::vector<std::pair<PowErrorKind, const char*>> plain = {
      {PowErrorKind::WrongProofType, "block proof type does not match the network proof parameters"},
      {PowErrorKind::ParameterMismatch, "proof verifier identity does not match the network parameters"},
      {PowErrorKind::PreverificationMismatch,
       "preverified proof does not match the verifier, challenge, or proof bytes"},
      {PowErrorKind::PreverificationEntropy,
       "operating-system entropy is unavailable for process-local proof capabilities"},
      {PowErrorKind::WrongNetwork, "proof-of-work parameters belong to another network"},
  };
  // Plain kinds carry no source error.
  for (const auto& [kind, message] : plain) {
    PowError e(kind);
    EXPECT_EQ(e.message(), message);
    EXPECT_EQ(e.source(), nullptr);
  }
  const std::vector<std::pair<V4K, const char*>> v4 = {
      {V4K::WrongNetwork, "ProductionV4 proof belongs to another network"},
      {V4K::ParameterMismatch, "ProductionV4 proof parameters do not match the configured verifier"},
      {V4K::ProofSize, "ProductionV4 proof envelope has the wrong exact length"},
      {V4K::ChallengeDigest, "ProductionV4 challenge digest is incorrect"},
      {V4K::WorkDigest, "ProductionV4 work digest is incorrect"},
      {V4K::HighHash, "ProductionV4 proof does not meet the block target"},
      {V4K::WorkRecomputationMismatch, "ProductionV4 work digest does not match the independently re-executed work"},
  };
  for (const auto& [kind, message] : v4) {
    BrightweaveV4ConsensusError e(kind);
    EXPECT_EQ(e.message(), message);
    EXPECT_EQ(e.source(), nullptr);
  }
  // Wrapping a model-bank error prefixes its message and nests its debug form. Wrapping again in
  // PowError adds V4(...), and format_chain joins the messages starting from the outermost.
  const BrightweaveV4ConsensusError bank(V4K::ModelBank, ModelBankError(ModelBankErrorKind::InvalidMagic));
  // rfind at position 0 returning 0 checks only a prefix, leaving the inner message text free.
  EXPECT_EQ(bank.message().rfind("ProductionV4 model bank is invalid: ", 0), 0u);
  EXPECT_EQ(bank.debug(), "ModelBank(InvalidMagic)");
  ASSERT_NE(bank.source(), nullptr);
  const PowError wrapped(PowErrorKind::V4, bank);
  EXPECT_EQ(wrapped.debug(), "V4(ModelBank(InvalidMagic))");
  EXPECT_EQ(format_chain(wrapped).rfind(
                "Brightweave v4 candidate verification failed: ProductionV4 model bank is invalid: ", 0),
            0u);
  // A V2 error wrapped in PowError gets its own prefix and a V2(...) debug form.
  const PowError v2(PowErrorKind::V2, BrightweaveV2Error(BrightweaveV2ErrorKind::ProofVersion));
  EXPECT_EQ(v2.message().rfind("Brightweave v2 reference verification failed: ", 0), 0u);
  EXPECT_EQ(v2.debug(), "V2(ProofVersion)");
}

}  // namespace
}  // namespace vask::consensus
