/*
 * Checks the model-bank manifest, the Brightweave error types, the V2 research descriptor and V1
 * model derivation. It covers the 184-byte manifest header and its frozen digest, the order in
 * which digest and descriptor rules reject bad input, and the message, debug and source text of
 * each error kind. Each rule table starts from a valid fixture (v4_manifest, tiny_descriptor or
 * tiny_profile), applies one mutation and expects the first failing rule. Cases that break several
 * fields at once show which check wins. Frozen hex values change if any byte layout or context
 * string changes.
 */
#include "consensus/model_manifest.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/hex.h"

namespace vask::consensus {
namespace {

// Bytes first, first+1, …, first+31, wrapping modulo 256 through the cast. The starting values
// used here give distinct patterns without a zero byte.
Hash32 seq32(std::uint8_t first) {
  Hash32 h;
  for (int i = 0; i < 32; ++i) h[i] = static_cast<std::uint8_t>(first + i);
  return h;
}

// Production V4 geometry: model version 2, dimension 4096, batch 128 and 384 layers.
// manifest_with_dimensions fills in the three lengths, and the four hashes get distinct patterns.
ModelBankManifest v4_manifest() {
  ModelBankManifest m = manifest_with_dimensions(2, 4096, 128, 384);
  m.raw_blake3_root = seq32(1);
  m.layer_roots_aggregate = seq32(33);
  m.pcs_parameter_digest = seq32(65);
  m.pcs_commitment_root = seq32(97);
  return m;
}

TEST(ModelBankManifest, HeaderLayoutIsTheCanonical184Bytes) {
  const ModelBankManifest m = v4_manifest();
  // Base input = batch × dimension = 128·4096 = 524,288. Per layer = dimension² = 16,777,216.
  // Payload = 524,288 + 384·16,777,216 = 6,442,975,232.
  EXPECT_EQ(m.base_input_bytes, 524'288u);
  EXPECT_EQ(m.bytes_per_layer, 16'777'216u);
  EXPECT_EQ(m.payload_bytes, 6'442'975'232u);
  const auto h = m.header();
  // Header layout: an 8-byte magic, u32 2, u32 184 (the header's own size), four u32 fields at
  // 16–28, three u64 lengths at 32–48, then four 32-byte hashes at 56, 88, 120 and 152, ending at
  // byte 184.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data()), 8), "VASKBNK2");
  EXPECT_EQ(load_le<std::uint32_t>(h.data() + 8), 2u);
  EXPECT_EQ(load_le<std::uint32_t>(h.data() + 12), 184u);
  EXPECT_EQ(load_le<std::uint32_t>(h.data() + 16), 2u);
  EXPECT_EQ(load_le<std::uint32_t>(h.data() + 20), 4096u);
  EXPECT_EQ(load_le<std::uint32_t>(h.data() + 24), 128u);
  EXPECT_EQ(load_le<std::uint32_t>(h.data() + 28), 384u);
  EXPECT_EQ(load_le<std::uint64_t>(h.data() + 32), 524'288u);
  EXPECT_EQ(load_le<std::uint64_t>(h.data() + 40), 16'777'216u);
  EXPECT_EQ(load_le<std::uint64_t>(h.data() + 48), 6'442'975'232u);
  EXPECT_EQ(0, std::memcmp(h.data() + 56, m.raw_blake3_root.data(), 32));
  EXPECT_EQ(0, std::memcmp(h.data() + 88, m.layer_roots_aggregate.data(), 32));
  EXPECT_EQ(0, std::memcmp(h.data() + 120, m.pcs_parameter_digest.data(), 32));
  EXPECT_EQ(0, std::memcmp(h.data() + 152, m.pcs_commitment_root.data(), 32));
}

TEST(ModelBankManifest, DigestOfTheV4ManifestIsFrozen) {
  // b3sum --derive-key "VASK/BRIGHTWEAVE/V2/MANIFEST" over the header assembled by hand.
  auto d = v4_manifest().digest();
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(to_hex(*d), "f1f39b479ede41235074686bd6fb813e338fb0fd5e6e860015049bc07919bc99");
}

// Checks run in this order: model version, nonzero dimensions, size arithmetic, then each stored
// length (payload, base input, per layer) against its recomputed value. The first case breaks
// three rules and only the version is reported.
TEST(ModelBankManifest, DigestRulesInPrecedenceOrder) {
  struct Case {
    const char* name;
    void (*mutate)(ModelBankManifest&);
    const char* message;
  };
  const Case cases[] = {
      {"version zero and everything else wrong",
       [](ModelBankManifest& m) {
         m.model_version = 0;
         m.dimension = 0;
         m.payload_bytes = 1;
       },
       "model version must be nonzero"},
      {"dimension zero", [](ModelBankManifest& m) { m.dimension = 0; }, "model-bank dimensions must be nonzero"},
      {"batch zero", [](ModelBankManifest& m) { m.batch = 0; }, "model-bank dimensions must be nonzero"},
      {"layers zero", [](ModelBankManifest& m) { m.layers = 0; }, "model-bank dimensions must be nonzero"},
      {"overflow",
       [](ModelBankManifest& m) {
         // (2^32−1)² still fits in 64 bits, but multiplying it by 2^32−1 layers does not.
         m.layers = 0xFFFFFFFFu;
         m.dimension = 0xFFFFFFFFu;
       },
       "model-bank size arithmetic overflowed"},
      {"overflow in the sum only",
       [](ModelBankManifest& m) {
         // layers x dimension^2 fits exactly below 2^64 but adding batch x dimension does not.
         m.dimension = 1u << 16;
         // (2^32−1)·2^32 = 2^64 − 2^32 fits. Adding (2^32−1)·2^16, about 2^48, passes 2^64 − 1.
         m.layers = 0xFFFFFFFFu;
         m.batch = 0xFFFFFFFFu;
       },
       "model-bank size arithmetic overflowed"},
      {"payload off by one", [](ModelBankManifest& m) { m.payload_bytes += 1; },
       "header lengths do not match the declared dimensions"},
      {"base input wrong", [](ModelBankManifest& m) { m.base_input_bytes -= 1; },
       "header lengths do not match the declared dimensions"},
      {"bytes per layer wrong", [](ModelBankManifest& m) { m.bytes_per_layer = 0; },
       "header lengths do not match the declared dimensions"},
  };
  for (const Case& c : cases) {
    ModelBankManifest m = v4_manifest();
    c.mutate(m);
    auto d = m.digest();
    ASSERT_FALSE(d.ok()) << c.name;
    EXPECT_EQ(d.error().message(), c.message) << c.name;
  }
}

TEST(ModelBankManifest, DigestCoversEveryHeaderField) {
  const Hash32 base = *v4_manifest().digest();
  ModelBankManifest m = v4_manifest();
  m.layer_roots_aggregate[31] ^= 1;  // carried and hashed unchanged
  EXPECT_NE(*m.digest(), base);
  m = v4_manifest();
  // The model version is part of the hashed header, so version 3 changes the digest even when the
  // lengths stay the same.
  m.model_version = 3;
  EXPECT_NE(*m.digest(), base);
}

TEST(ModelBankError, MessagesDebugFormsAndSources) {
  using K = ModelBankErrorKind;
  struct Row {
    ModelBankError error;
    const char* message;
    const char* debug;
  };
  // A local Error whose fixed texts let the Io row check both the nested debug form and the source
  // message.
  struct IoError final : Error {
    std::string message() const override { return "disk on fire"; }
    std::string debug() const override { return "Os { code: 5 }"; }
  };
  // Helper constructors put values into the text: duplicate_pcs_role_commitment names two roles,
  // out_of_range names an offset and a value, and io wraps a shared Error.
  const Row rows[] = {
      {ModelBankError(K::InvalidMagic), "invalid model-bank magic", "InvalidMagic"},
      {ModelBankError(K::UnsupportedFormatVersion), "unsupported model-bank format version",
       "UnsupportedFormatVersion"},
      {ModelBankError(K::InvalidHeaderLength), "non-canonical model-bank header length", "InvalidHeaderLength"},
      {ModelBankError(K::InvalidModelVersion), "model version must be nonzero", "InvalidModelVersion"},
      {ModelBankError(K::InvalidDimensions), "model-bank dimensions must be nonzero", "InvalidDimensions"},
      {ModelBankError(K::NonCanonicalPcsShape), "structured PCS identity shape must be nonzero and power-of-two",
       "NonCanonicalPcsShape"},
      {ModelBankError(K::InvalidPcsBankCount),
       "structured PCS identity must contain between one and three weight banks", "InvalidPcsBankCount"},
      {ModelBankError(K::UncommittedPcsIdentity), "structured PCS identity contains an unspecified root or commitment",
       "UncommittedPcsIdentity"},
      {ModelBankError::duplicate_pcs_role_commitment(1, 3),
       "structured PCS identity reuses a commitment across fixed roles 1 and 3",
       "DuplicatePcsRoleCommitment { first_role: 1, second_role: 3 }"},
      {ModelBankError(K::SizeOverflow), "model-bank size arithmetic overflowed", "SizeOverflow"},
      {ModelBankError(K::NonCanonicalLengths), "header lengths do not match the declared dimensions",
       "NonCanonicalLengths"},
      {ModelBankError(K::ManifestMismatch), "model-bank header does not match the trusted manifest",
       "ManifestMismatch"},
      {ModelBankError(K::PcsParameterDigestMismatch), "PCS parameter digest does not match the trusted manifest",
       "PcsParameterDigestMismatch"},
      {ModelBankError(K::PcsCommitmentRootMismatch), "PCS commitment root does not match the trusted manifest",
       "PcsCommitmentRootMismatch"},
      {ModelBankError(K::PcsIdentityShapeMismatch), "model-bank shape does not match the structured PCS identity",
       "PcsIdentityShapeMismatch"},
      {ModelBankError(K::PcsIdentityModelRootMismatch),
       "model-bank byte root does not match the structured PCS identity", "PcsIdentityModelRootMismatch"},
      {ModelBankError(K::Truncated), "model bank ended before its canonical payload length", "Truncated"},
      {ModelBankError(K::TrailingBytes), "model bank contains bytes after its canonical payload", "TrailingBytes"},
      {ModelBankError::out_of_range(524'300, 251), "payload byte 524300 has forbidden value 251; maximum is 250",
       "OutOfRange { offset: 524300, value: 251 }"},
      {ModelBankError(K::RawRootMismatch), "raw payload BLAKE3 root mismatch", "RawRootMismatch"},
      {ModelBankError(K::LayerRootsAggregateMismatch), "per-layer root aggregate mismatch",
       "LayerRootsAggregateMismatch"},
      {ModelBankError(K::FixtureTooLarge), "small fixture exceeds the 16 MiB writer limit", "FixtureTooLarge"},
      {ModelBankError(K::BaseInputLength), "base input length does not match batch * dimension", "BaseInputLength"},
      {ModelBankError(K::LayerShape), "layer count or layer length does not match the declared dimensions",
       "LayerShape"},
      {ModelBankError::io(std::make_shared<IoError>()), "I/O error while reading model bank: disk on fire",
       "Io(Os { code: 5 })"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.error.message(), r.message);
    EXPECT_EQ(r.error.debug(), r.debug);
    // Only the Io kind keeps a source. Every other kind must report nullptr.
    if (r.error.kind() == K::Io) {
      ASSERT_NE(r.error.source(), nullptr);
      EXPECT_EQ(r.error.source()->message(), "disk on fire");
    } else {
      EXPECT_EQ(r.error.source(), nullptr) << r.debug;
    }
  }
}

TEST(ModelBankFieldStreamError, WrapsEitherCause) {
  // This wrapper holds either a ModelBankError or a shared sink error and puts its own prefix
  // before the inner message.
  auto bank = ModelBankFieldStreamError::model_bank(ModelBankError(ModelBankErrorKind::Truncated));
  EXPECT_EQ(bank.message(), "model-bank verification failed: model bank ended before its canonical payload length");
  EXPECT_EQ(bank.debug(), "ModelBank(Truncated)");
  ASSERT_NE(bank.source(), nullptr);
  EXPECT_EQ(bank.source()->debug(), "Truncated");
  auto sink = ModelBankFieldStreamError::sink(share_error(BrightweaveError(BrightweaveErrorKind::HighHash)));
  EXPECT_EQ(sink.message(), "staged model-field sink failed: work digest does not meet target");
  EXPECT_EQ(sink.debug(), "Sink(HighHash)");
  // format_chain appends each source's message after ": ". The sink's text therefore appears
  // twice: once inside the wrapper message and once as the source.
  EXPECT_EQ(format_chain(sink),
            "staged model-field sink failed: work digest does not meet target: work digest does not meet target");
}

TEST(BrightweaveV2Error, EveryVariantText) {
  using K = BrightweaveV2ErrorKind;
  const std::pair<K, const char*> rows[] = {
      {K::AlgorithmVersion, "Brightweave v2 algorithm version mismatch"},
      {K::ProofVersion, "Brightweave v2 proof version mismatch"},
      {K::UncommittedDescriptor, "v2 descriptor contains an uncommitted network, model, or PCS identity"},
      {K::WrongNetwork, "block network does not match the Brightweave v2 descriptor"},
      {K::InvalidShape, "v2 dimensions and layer banks must be nonzero powers of two and agree"},
      {K::ProductionDisabled, "the production v2 profile is disabled; the reference oracle accepts only tiny profiles"},
      {K::ModelMismatch, "model bytes do not match the consensus manifest"},
      {K::ModelManifestDigest, "compact proof model manifest digest mismatch"},
      {K::WitnessShape, "reference witness has the wrong shape"},
      {K::ChallengeMismatch, "reference witness challenge is not bound to the public statement"},
      {K::Accumulator, "matrix accumulator is incorrect"},
      {K::EncodedAccumulator, "signed accumulator does not have its canonical transition-field encoding"},
      {K::TransitionFieldRange, "transition-field witness is outside its canonical 27-bit prime range"},
      {K::SquareRelation, "square reduction relation is incorrect"},
      {K::CubeRelation, "cube reduction relation is incorrect"},
      {K::OutputRange, "output quotient or remainder is outside its canonical range"},
      {K::OutputRelation, "output reduction relation is incorrect"},
      {K::ActivationEncoding, "activation is not the canonical centered encoding"},
      {K::OutputDigest, "final activation digest mismatch"},
      {K::WorkDigest, "work digest mismatch"},
      {K::HighHash, "work digest does not meet the block target"},
      {K::NonceExhausted, "bounded compact-proof nonce range exhausted"},
      {K::InvalidAcceleratorBatch, "accelerator batch size must be between one and the configured maximum"},
      {K::AcceleratorOutputShape, "accelerator output has the wrong shape"},
      {K::AcceleratorMismatch, "accelerator result does not match authoritative full recomputation"},
      {K::ArithmeticOverflow, "integer arithmetic exceeded the specified v2 bounds"},
  };
  for (auto [kind, message] : rows) {
    BrightweaveV2Error e(kind);
    EXPECT_EQ(e.message(), message);
    EXPECT_EQ(e.source(), nullptr);
  }
  EXPECT_EQ(BrightweaveV2Error(K::HighHash).debug(), "HighHash");
  // model_bank wraps a manifest error behind the prefix "model-bank validation failed: " and
  // exposes it through source().
  auto wrapped = BrightweaveV2Error::model_bank(ModelBankError(ModelBankErrorKind::SizeOverflow));
  EXPECT_EQ(wrapped.message(), "model-bank validation failed: model-bank size arithmetic overflowed");
  EXPECT_EQ(wrapped.debug(), "ModelBank(SizeOverflow)");
  ASSERT_NE(wrapped.source(), nullptr);
  EXPECT_EQ(wrapped.source()->message(), "model-bank size arithmetic overflowed");
}

TEST(BrightweaveError, EveryVariantText) {
  using K = BrightweaveErrorKind;
  const std::tuple<K, const char*, const char*> rows[] = {
      {K::EmptyProfile, "profile dimensions must be nonzero", "EmptyProfile"},
      {K::ProfileTooLarge, "profile allocation exceeds this platform", "ProfileTooLarge"},
      {K::UncommittedModel, "candidate production profile has no committed model seed", "UncommittedModel"},
      {K::AlgorithmVersion, "algorithm version mismatch", "AlgorithmVersion"},
      {K::ModelVersion, "model version mismatch", "ModelVersion"},
      {K::ModelRoot, "model root mismatch", "ModelRoot"},
      {K::OutputDigest, "final activation digest mismatch", "OutputDigest"},
      {K::WorkDigest, "work digest mismatch", "WorkDigest"},
      {K::HighHash, "work digest does not meet target", "HighHash"},
      {K::NonceExhausted, "nonce range exhausted", "NonceExhausted"},
  };
  for (auto [kind, message, debug] : rows) {
    BrightweaveError e(kind);
    EXPECT_EQ(e.message(), message);
    EXPECT_EQ(e.debug(), debug);
    EXPECT_EQ(e.source(), nullptr);
  }
}

// Tiny research descriptor: dimension 32, batch 4 and 4 layers, split as 2 banks of 2.
// layer_roots_aggregate stays zero, and validate_research still accepts the descriptor.
BrightweaveV2Descriptor tiny_descriptor() {
  BrightweaveV2Descriptor d;
  d.network_id = seq32(200);
  d.manifest = manifest_with_dimensions(1, 32, 4, 4);
  d.manifest.raw_blake3_root = seq32(1);
  d.manifest.pcs_parameter_digest = seq32(2);
  d.manifest.pcs_commitment_root = seq32(3);
  d.algorithm_version = 2;
  d.proof_version = 1;
  d.banks = 2;
  d.layers_per_bank = 2;
  return d;
}

TEST(BrightweaveV2Descriptor, ValidateResearchRulesInOrder) {
  using K = BrightweaveV2ErrorKind;
  EXPECT_TRUE(tiny_descriptor().validate_research().ok());
  {
    // banks 3 of 1 layer with 3 layers passes the shape rules (and is tiny enough).
    auto d = tiny_descriptor();
    // A bank count of 3 and a layer total of 3 both pass, so neither value has to be a power of
    // two.
    d.banks = 3;
    d.layers_per_bank = 1;
    d.manifest = manifest_with_dimensions(1, 32, 4, 3);
    d.manifest.raw_blake3_root = seq32(1);
    d.manifest.pcs_parameter_digest = seq32(2);
    d.manifest.pcs_commitment_root = seq32(3);
    EXPECT_TRUE(d.validate_research().ok());
  }
  struct Case {
    const char* name;
    void (*mutate)(BrightweaveV2Descriptor&);
    K expected;
  };
  // Order shown by the table: algorithm version, proof version, zero commitments, shape, the
  // tiny-size limit, and finally the manifest's own rules wrapped as ModelBank.
  const Case cases[] = {
      {"algorithm version first",
       [](BrightweaveV2Descriptor& d) {
         d.algorithm_version = 3;
         d.proof_version = 9;
         d.network_id = {};
       },
       K::AlgorithmVersion},
      {"proof version", [](BrightweaveV2Descriptor& d) { d.proof_version = 2; }, K::ProofVersion},
      {"zero network", [](BrightweaveV2Descriptor& d) { d.network_id = {}; }, K::UncommittedDescriptor},
      {"zero raw root", [](BrightweaveV2Descriptor& d) { d.manifest.raw_blake3_root = {}; }, K::UncommittedDescriptor},
      {"zero pcs digest", [](BrightweaveV2Descriptor& d) { d.manifest.pcs_parameter_digest = {}; },
       K::UncommittedDescriptor},
      {"zero pcs root", [](BrightweaveV2Descriptor& d) { d.manifest.pcs_commitment_root = {}; },
       K::UncommittedDescriptor},
      {"dimension 48", [](BrightweaveV2Descriptor& d) { d.manifest.dimension = 48; }, K::InvalidShape},
      {"batch 0", [](BrightweaveV2Descriptor& d) { d.manifest.batch = 0; }, K::InvalidShape},
      {"layers per bank 3", [](BrightweaveV2Descriptor& d) { d.layers_per_bank = 3; }, K::InvalidShape},
      {"banks 0", [](BrightweaveV2Descriptor& d) { d.banks = 0; }, K::InvalidShape},
      {"bank product overflows",
       [](BrightweaveV2Descriptor& d) {
         // Without an overflow check, the 32-bit product 0x80000000 × 2 would wrap to 0 and match
         // layers 0. The case expects InvalidShape instead.
         d.banks = 0x80000000u;
         d.layers_per_bank = 2;
         d.manifest.layers = 0;
       },
       K::InvalidShape},
      {"layers disagree", [](BrightweaveV2Descriptor& d) { d.manifest.layers = 5; }, K::InvalidShape},
      {"dimension 64",
       [](BrightweaveV2Descriptor& d) {
         // Dimension 64 is a power of two with consistent lengths, so only the tiny-size limit
         // fails. Doubling the batch or the layer count from the tiny values fails the same way.
         d.manifest = manifest_with_dimensions(1, 64, 4, 4);
         d.manifest.raw_blake3_root = seq32(1);
         d.manifest.pcs_parameter_digest = seq32(2);
         d.manifest.pcs_commitment_root = seq32(3);
       },
       K::ProductionDisabled},
      {"batch 8", [](BrightweaveV2Descriptor& d) { d.manifest.batch = 8; }, K::ProductionDisabled},
      {"eight layers",
       [](BrightweaveV2Descriptor& d) {
         d.banks = 4;
         // Four banks of two make eight layers and keep the shape rule satisfied. The batch 8 case
         // leaves the lengths stale but still reports ProductionDisabled, so the size limit comes
         // before the manifest length rules.
         d.manifest.layers = 8;
       },
       K::ProductionDisabled},
      {"manifest lengths", [](BrightweaveV2Descriptor& d) { d.manifest.payload_bytes += 1; }, K::ModelBank},
      {"manifest version", [](BrightweaveV2Descriptor& d) { d.manifest.model_version = 0; }, K::ModelBank},
  };
  for (const Case& c : cases) {
    auto d = tiny_descriptor();
    c.mutate(d);
    auto r = d.validate_research();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), c.expected) << c.name << ": " << r.error().message();
  }
  auto d = tiny_descriptor();
  d.manifest.payload_bytes += 1;
  // The message joins the V2 prefix with the manifest's own text.
  EXPECT_EQ(d.validate_research().error().message(),
            "model-bank validation failed: header lengths do not match the declared dimensions");
}

TEST(DeriveBytes, PrefixConsistentAndFrozen) {
  const Hash32 seed = [] {
    Hash32 s;
    s.fill(7);
    return s;
  }();
  // A requested length of 0 gives an empty output.
  EXPECT_TRUE(derive_bytes(kV1ModelContext, seed, 3, 0).empty());
  const Bytes long_out = derive_bytes(kV1ModelContext, seed, 3, 40);
  // b3sum --derive-key "VASK/BRIGHTWEAVE/MODEL/V1" --length 40 over seed || u32 3.
  EXPECT_EQ(to_hex(long_out), "ccba3d3a784fe12b93200d72dd98d589274988c5384ee506c20bd83057165df6a751d47e617ee990");
  const Bytes short_out = derive_bytes(kV1ModelContext, seed, 3, 7);
  // For the same seed and index, a shorter output is a prefix of a longer one. Index 4 gives
  // different bytes.
  EXPECT_EQ(short_out, Bytes(long_out.begin(), long_out.begin() + 7));
  EXPECT_NE(derive_bytes(kV1ModelContext, seed, 4, 7), short_out);
}

TEST(BrightweaveVerifier, WeightMapping) {
  const std::pair<std::uint8_t, int> rows[] = {{127, 1},    {126, -1}, {128, 1},   {254, -127},
                                               {255, -126}, {0, -127}, {253, 126}, {200, 73}};
  // Every row fits (byte mod 254) − 127, with a result of 0 replaced by 1. For example, 200 → 73,
  // both 254 and 0 → −127, and 127 → 1.
  for (auto [byte, weight] : rows) EXPECT_EQ(v1_weight(byte), weight) << int(byte);
}

// Tiny V1 profile: a seed of all 7s, dimension 4, batch 2 and 3 layers.
BrightweaveProfile tiny_profile() {
  BrightweaveProfile p;
  p.model_seed.fill(7);
  p.algorithm_version = 1;
  p.model_version = 1;
  p.dimension = 4;
  p.batch = 2;
  p.layers = 3;
  return p;
}

TEST(BrightweaveVerifier, DerivesTheFrozenModel) {
  auto v = BrightweaveVerifier::create(tiny_profile());
  ASSERT_TRUE(v.ok()) << v.error().message();
  ASSERT_EQ(v->layers().size(), 3u);
  // Layer 0 holds dimension² = 16 signed weights.
  const std::vector<std::int8_t> layer0{85, -35, -68, 7, 117, 73, 114, 121, -60, 23, 5, -72, -90, 18, 17, 62};
  EXPECT_EQ(v->layers()[0], layer0);
  // Assembled by hand: the model hasher's inputs with weights from b3sum outputs.
  EXPECT_EQ(to_hex(v->model_root()), "7eca605d694b69526373ba5499bf85efcdc1b397e7aeddd96b79438427423a33");
  // The verifier keeps an equal copy of the profile it was created from.
  EXPECT_EQ(v->profile(), tiny_profile());
}

// Order: zero dimensions first, then the zero seed, then the size checks. In the first case the
// zero seed goes unreported because layers 0 wins.
TEST(BrightweaveVerifier, ErrorsInPrecedenceOrder) {
  using K = BrightweaveErrorKind;
  struct Case {
    const char* name;
    void (*mutate)(BrightweaveProfile&);
    K expected;
  };
  const Case cases[] = {
      {"layers zero before the seed",
       [](BrightweaveProfile& p) {
         p.layers = 0;
         p.model_seed = {};
       },
       K::EmptyProfile},
      {"dimension zero", [](BrightweaveProfile& p) { p.dimension = 0; }, K::EmptyProfile},
      {"batch zero", [](BrightweaveProfile& p) { p.batch = 0; }, K::EmptyProfile},
      {"zero seed before the size",
       [](BrightweaveProfile& p) {
         // The zero seed is reported even though these dimensions would overflow, so the seed is
         // checked before size.
         p.model_seed = {};
         p.dimension = 0xFFFFFFFFu;
         p.layers = 0xFFFFFFFFu;
       },
       K::UncommittedModel},
      {"size overflows 64 bits",
       [](BrightweaveProfile& p) {
         p.dimension = 0xFFFFFFFFu;
         p.layers = 0xFFFFFFFFu;
       },
       K::ProfileTooLarge},
      {"one byte above the ceiling",
       [](BrightweaveProfile& p) {
         p.dimension = 1;
         // With dimension 1, the byte count equals the layer count: 2^32 − 1.
         p.layers = 0xFFFFFFFFu;  // 2^32 - 1 bytes > 2^30
       },
       K::ProfileTooLarge},
  };
  for (const Case& c : cases) {
    auto p = tiny_profile();
    c.mutate(p);
    auto v = BrightweaveVerifier::create(p);
    ASSERT_FALSE(v.ok()) << c.name;
    EXPECT_EQ(v.error().kind(), c.expected) << c.name;
  }
  // Exactly at the ceiling is allowed by the size rule (not derived here: it is 1 GiB).
  static_assert(kMaxV1ModelBytes == (std::uint64_t{1} << 30));
}

}  // namespace
}  // namespace vask::consensus
