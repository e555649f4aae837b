/*
 * Supplies the message tables and constructors for the model-bank, Brightweave V2 and V1 error
 * types, serializes and digests a ModelBankManifest, checks a V2 descriptor, and derives a V1
 * model from its seed. Each error constructor picks its message row by indexing a table with the
 * kind's enum value, so tables and enums must stay in the same order. The V2 descriptor check ends
 * by calling the manifest's digest, so a manifest with inconsistent lengths fails there and its
 * ModelBankError comes back wrapped. BrightweaveVerifier::create expands the seed into per-layer
 * weights with derive_bytes and v1_weight while hashing the same weights into the model root.
 */
#include "consensus/model_manifest.h"

#include <fmt/format.h>

#include <array>

#include "common/blake3.h"

namespace vask::consensus {
namespace {

// Rows follow ModelBankErrorKind order, because row_of indexes by the enum's value; inserting or
// reordering a kind without moving its row here gives every later kind the wrong message.
// Placeholders such as {offset}, {value} and {0} match the field names the factories below supply.
constexpr VariantRow kModelBankTexts[] = {
    {"InvalidMagic", "invalid model-bank magic"},
    {"UnsupportedFormatVersion", "unsupported model-bank format version"},
    {"InvalidHeaderLength", "non-canonical model-bank header length"},
    {"InvalidModelVersion", "model version must be nonzero"},
    {"InvalidDimensions", "model-bank dimensions must be nonzero"},
    {"NonCanonicalPcsShape", "structured PCS identity shape must be nonzero and power-of-two"},
    {"InvalidPcsBankCount", "structured PCS identity must contain between one and three weight banks"},
    {"UncommittedPcsIdentity", "structured PCS identity contains an unspecified root or commitment"},
    {"DuplicatePcsRoleCommitment",
     "structured PCS identity reuses a commitment across fixed roles {first_role} and {second_role}"},
    {"SizeOverflow", "model-bank size arithmetic overflowed"},
    {"NonCanonicalLengths", "header lengths do not match the declared dimensions"},
    {"ManifestMismatch", "model-bank header does not match the trusted manifest"},
    {"PcsParameterDigestMismatch", "PCS parameter digest does not match the trusted manifest"},
    {"PcsCommitmentRootMismatch", "PCS commitment root does not match the trusted manifest"},
    {"PcsIdentityShapeMismatch", "model-bank shape does not match the structured PCS identity"},
    {"PcsIdentityModelRootMismatch", "model-bank byte root does not match the structured PCS identity"},
    {"Truncated", "model bank ended before its canonical payload length"},
    {"TrailingBytes", "model bank contains bytes after its canonical payload"},
    {"OutOfRange", "payload byte {offset} has forbidden value {value}; maximum is 250"},
    {"RawRootMismatch", "raw payload BLAKE3 root mismatch"},
    {"LayerRootsAggregateMismatch", "per-layer root aggregate mismatch"},
    {"FixtureTooLarge", "small fixture exceeds the 16 MiB writer limit"},
    {"BaseInputLength", "base input length does not match batch * dimension"},
    {"LayerShape", "layer count or layer length does not match the declared dimensions"},
    {"Io", "I/O error while reading model bank: {0}"},
};

// Rows follow BrightweaveV2ErrorKind order; only ModelBank has a placeholder, filled by the
// wrapped error through the field named 0.
constexpr VariantRow kV2Texts[] = {
    {"AlgorithmVersion", "Brightweave v2 algorithm version mismatch"},
    {"ProofVersion", "Brightweave v2 proof version mismatch"},
    {"UncommittedDescriptor", "v2 descriptor contains an uncommitted network, model, or PCS identity"},
    {"WrongNetwork", "block network does not match the Brightweave v2 descriptor"},
    {"InvalidShape", "v2 dimensions and layer banks must be nonzero powers of two and agree"},
    {"ProductionDisabled", "the production v2 profile is disabled; the reference oracle accepts only tiny profiles"},
    {"ModelMismatch", "model bytes do not match the consensus manifest"},
    {"ModelManifestDigest", "compact proof model manifest digest mismatch"},
    {"ModelBank", "model-bank validation failed: {0}"},
    {"WitnessShape", "reference witness has the wrong shape"},
    {"ChallengeMismatch", "reference witness challenge is not bound to the public statement"},
    {"Accumulator", "matrix accumulator is incorrect"},
    {"EncodedAccumulator", "signed accumulator does not have its canonical transition-field encoding"},
    {"TransitionFieldRange", "transition-field witness is outside its canonical 27-bit prime range"},
    {"SquareRelation", "square reduction relation is incorrect"},
    {"CubeRelation", "cube reduction relation is incorrect"},
    {"OutputRange", "output quotient or remainder is outside its canonical range"},
    {"OutputRelation", "output reduction relation is incorrect"},
    {"ActivationEncoding", "activation is not the canonical centered encoding"},
    {"OutputDigest", "final activation digest mismatch"},
    {"WorkDigest", "work digest mismatch"},
    {"HighHash", "work digest does not meet the block target"},
    {"NonceExhausted", "bounded compact-proof nonce range exhausted"},
    {"InvalidAcceleratorBatch", "accelerator batch size must be between one and the configured maximum"},
    {"AcceleratorOutputShape", "accelerator output has the wrong shape"},
    {"AcceleratorMismatch", "accelerator result does not match authoritative full recomputation"},
    {"ArithmeticOverflow", "integer arithmetic exceeded the specified v2 bounds"},
};

// Rows follow BrightweaveErrorKind order; none has a placeholder, which matches the field-free
// BrightweaveError constructor.
constexpr VariantRow kV1Texts[] = {
    {"EmptyProfile", "profile dimensions must be nonzero"},
    {"ProfileTooLarge", "profile allocation exceeds this platform"},
    {"UncommittedModel", "candidate production profile has no committed model seed"},
    {"AlgorithmVersion", "algorithm version mismatch"},
    {"ModelVersion", "model version mismatch"},
    {"ModelRoot", "model root mismatch"},
    {"OutputDigest", "final activation digest mismatch"},
    {"WorkDigest", "work digest mismatch"},
    {"HighHash", "work digest does not meet target"},
    {"NonceExhausted", "nonce range exhausted"},
};

// Each table's length must equal its enum's last kind plus one, so a kind added without a row, or
// a row without a kind, fails to compile; two swapped rows still compile.
static_assert(std::size(kModelBankTexts) == static_cast<std::size_t>(ModelBankErrorKind::Io) + 1);
static_assert(std::size(kV2Texts) == static_cast<std::size_t>(BrightweaveV2ErrorKind::ArithmeticOverflow) + 1);
static_assert(std::size(kV1Texts) == static_cast<std::size_t>(BrightweaveErrorKind::NonceExhausted) + 1);

// Indexed by ModelBankFieldStreamError::Kind, so ModelBank reads row 0 and Sink reads row 1.
constexpr VariantRow kFieldStreamRows[] = {
    {"ModelBank", "model-bank verification failed: {0}"},
    {"Sink", "staged model-field sink failed: {0}"},
};

// There is no bounds check: kind must be a declared enumerator, and the static_asserts above tie
// the last enumerator to the table length.
template <class Kind, std::size_t N>
const VariantRow& row_of(const VariantRow (&table)[N], Kind kind) {
  return table[static_cast<std::size_t>(kind)];
}

// The checks below treat an all-zero hash as a value that was never committed.
bool all_zero(const Hash32& h) {
  for (auto b : h)
    if (b != 0) return false;
  return true;
}

// v & (v - 1) clears the lowest set bit, so the result is zero only when a single bit is set: 8 &
// 7 = 0, but 12 & 11 = 8. The v != 0 test keeps 0 out, since 0 & (0 - 1) is also 0.
bool is_power_of_two(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

// ---- ModelBankError ----

ModelBankError::ModelBankError(ModelBankErrorKind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held)
    : FieldError(row_of(kModelBankTexts, kind), std::move(fields), rule, std::move(held)), kind_(kind) {}

// The public constructor refuses the three kinds whose message has a placeholder, so those can be
// built only through the factories that supply their fields; fatal runs after the delegated
// constructor has already built the object.
ModelBankError::ModelBankError(ModelBankErrorKind kind) : ModelBankError(kind, {}, SourceRule::None, nullptr) {
  if (kind == ModelBankErrorKind::DuplicatePcsRoleCommitment || kind == ModelBankErrorKind::OutOfRange ||
      kind == ModelBankErrorKind::Io)
    fatal("this ModelBankError variant needs its payload");
}

// The roles are kept both as message fields and as members, so callers can read them through
// first_role() and second_role().
ModelBankError ModelBankError::duplicate_pcs_role_commitment(std::uint32_t first_role, std::uint32_t second_role) {
  ModelBankError e(ModelBankErrorKind::DuplicatePcsRoleCommitment,
                   {count_field("first_role", first_role), count_field("second_role", second_role)}, SourceRule::None,
                   nullptr);
  e.first_role_ = first_role;
  e.second_role_ = second_role;
  return e;
}

// value is the payload byte that was found; the message names 250 as the maximum, the same figure
// as kModelByteMax.
ModelBankError ModelBankError::out_of_range(std::uint64_t offset, std::uint8_t value) {
  ModelBankError e(ModelBankErrorKind::OutOfRange, {count_field("offset", offset), count_field("value", value)},
                   SourceRule::None, nullptr);
  e.offset_ = offset;
  e.value_ = value;
  return e;
}

// The I/O error is rendered into the {0} field and also held as the source under SourceRule::Held;
// a null pointer is fatal because building the field dereferences it.
ModelBankError ModelBankError::io(ErrorPtr io_error) {
  if (!io_error) fatal("ModelBankError::Io needs its I/O error");
  std::vector<Field> fields{error_field("0", *io_error)};
  return ModelBankError(ModelBankErrorKind::Io, std::move(fields), SourceRule::Held, std::move(io_error));
}

// ---- ModelBankFieldStreamError ----

ModelBankFieldStreamError::ModelBankFieldStreamError(Kind k, ErrorPtr s)
    : FieldError(row_of(kFieldStreamRows, k), {error_field("0", *s)}, SourceRule::Held, s), kind_(k) {}

// The model-bank error moves into a shared pointer, which becomes both the held source and the {0}
// field.
ModelBankFieldStreamError ModelBankFieldStreamError::model_bank(ModelBankError e) {
  return ModelBankFieldStreamError(Kind::ModelBank, share_error(std::move(e)));
}
// A null sink error is refused up front, because the private constructor dereferences it to build
// the {0} field.
ModelBankFieldStreamError ModelBankFieldStreamError::sink(ErrorPtr e) {
  if (!e) fatal("ModelBankFieldStreamError::Sink needs the sink's error");
  return ModelBankFieldStreamError(Kind::Sink, std::move(e));
}

// ---- BrightweaveV2Error ----

BrightweaveV2Error::BrightweaveV2Error(BrightweaveV2ErrorKind kind, ErrorPtr inner)
    : FieldError(row_of(kV2Texts, kind), inner ? std::vector<Field>{error_field("0", *inner)} : std::vector<Field>{},
                 inner ? SourceRule::Held : SourceRule::None, inner),
      kind_(kind) {}

// Only ModelBank needs an inner error; with a null inner, the delegated constructor gives every
// other kind no fields and SourceRule::None.
BrightweaveV2Error::BrightweaveV2Error(BrightweaveV2ErrorKind kind) : BrightweaveV2Error(kind, nullptr) {
  if (kind == BrightweaveV2ErrorKind::ModelBank) fatal("BrightweaveV2Error::ModelBank needs its wrapped error");
}
// model_bank_error() casts the held pointer set here back to a ModelBankError; the public
// constructor leaves that pointer null.
BrightweaveV2Error BrightweaveV2Error::model_bank(ModelBankError e) {
  return BrightweaveV2Error(BrightweaveV2ErrorKind::ModelBank, share_error(std::move(e)));
}

// ---- BrightweaveError ----

BrightweaveError::BrightweaveError(BrightweaveErrorKind kind)
    : FieldError(row_of(kV1Texts, kind), {}, SourceRule::None), kind_(kind) {}

// ---- ModelBankManifest ----

std::array<std::uint8_t, kModelBankHeaderBytes> ModelBankManifest::header() const {
  // Fixed little-endian layout: the 8-byte magic; format version, header length, model version,
  // dimension, batch and layers as u32 at offsets 8 to 28; the three u64 lengths at 32, 40 and 48;
  // then four 32-byte hashes at 56, 88, 120 and 152, ending at byte 184.
  std::array<std::uint8_t, kModelBankHeaderBytes> h{};
  std::uint8_t* p = h.data();
  // Copies exactly 8 bytes, the length of kModelBankMagic.
  std::memcpy(p, kModelBankMagic.data(), 8);
  store_le<std::uint32_t>(p + 8, kModelBankFormatVersion);
  store_le<std::uint32_t>(p + 12, static_cast<std::uint32_t>(kModelBankHeaderBytes));
  store_le<std::uint32_t>(p + 16, model_version);
  store_le<std::uint32_t>(p + 20, dimension);
  store_le<std::uint32_t>(p + 24, batch);
  store_le<std::uint32_t>(p + 28, layers);
  store_le<std::uint64_t>(p + 32, base_input_bytes);
  store_le<std::uint64_t>(p + 40, bytes_per_layer);
  store_le<std::uint64_t>(p + 48, payload_bytes);
  std::memcpy(p + 56, raw_blake3_root.data(), 32);
  std::memcpy(p + 88, layer_roots_aggregate.data(), 32);
  std::memcpy(p + 120, pcs_parameter_digest.data(), 32);
  std::memcpy(p + 152, pcs_commitment_root.data(), 32);
  return h;
}

Result<Hash32, ModelBankError> ModelBankManifest::digest() const {
  // The order of the checks decides which error a bad manifest reports: a zero version first, then
  // zero sizes, then overflow, then lengths that disagree.
  if (model_version == 0) return Err{ModelBankError(ModelBankErrorKind::InvalidModelVersion)};
  if (dimension == 0 || batch == 0 || layers == 0) return Err{ModelBankError(ModelBankErrorKind::InvalidDimensions)};
  std::uint64_t per_layer = 0, weights = 0, base = 0, payload = 0;
  // Recomputes the canonical lengths in 64 bits with overflow checks: per layer dimension²,
  // weights layers × dimension², base batch × dimension, and payload their sum. For dimension 4,
  // batch 2 and layers 3 this gives per_layer 16, weights 48, base 8 and payload 56.
  if (__builtin_mul_overflow(std::uint64_t{dimension}, std::uint64_t{dimension}, &per_layer) ||
      __builtin_mul_overflow(std::uint64_t{layers}, per_layer, &weights) ||
      __builtin_mul_overflow(std::uint64_t{batch}, std::uint64_t{dimension}, &base) ||
      __builtin_add_overflow(weights, base, &payload))
    return Err{ModelBankError(ModelBankErrorKind::SizeOverflow)};
  // The stored lengths must equal the computed ones exactly; the four hash fields are not checked
  // here and may be zero.
  if (base_input_bytes != base || bytes_per_layer != per_layer || payload_bytes != payload)
    return Err{ModelBankError(ModelBankErrorKind::NonCanonicalLengths)};
  const auto h = header();
  // The whole header is the key-derivation input, hashes included, so changing any field changes
  // what is digested.
  return blake3_derive_key("VASK/BRIGHTWEAVE/V2/MANIFEST", ByteSpan(h.data(), h.size()));
}

ModelBankManifest manifest_with_dimensions(std::uint32_t model_version, std::uint32_t dimension, std::uint32_t batch,
                                           std::uint32_t layers) {
  ModelBankManifest m;
  m.model_version = model_version;
  m.dimension = dimension;
  m.batch = batch;
  m.layers = layers;
  // Products are taken in 64 bits from u32 inputs. For model_version 1, dimension 4, batch 2 and
  // layers 3 this yields 8, 16 and 56, the same values digest() recomputes and compares.
  m.base_input_bytes = std::uint64_t{batch} * dimension;
  m.bytes_per_layer = std::uint64_t{dimension} * dimension;
  m.payload_bytes = m.bytes_per_layer * layers + m.base_input_bytes;
  return m;
}

// ---- V2 descriptor ----

Result<void, BrightweaveV2Error> BrightweaveV2Descriptor::validate_research() const {
  using K = BrightweaveV2ErrorKind;
  // The first failing rule is returned, in this order: versions, zero commitments, shape, size
  // caps, then the manifest digest.
  if (algorithm_version != 2) return Err{BrightweaveV2Error(K::AlgorithmVersion)};
  if (proof_version != 1) return Err{BrightweaveV2Error(K::ProofVersion)};
  // A zero network, raw root, parameter digest or commitment root counts as uncommitted;
  // layer_roots_aggregate is not part of this test.
  if (all_zero(network_id) || all_zero(manifest.raw_blake3_root) || all_zero(manifest.pcs_parameter_digest) ||
      all_zero(manifest.pcs_commitment_root))
    return Err{BrightweaveV2Error(K::UncommittedDescriptor)};
  std::uint32_t total_layers = 0;
  // Dimension, batch and layers_per_bank must be powers of two and banks must be nonzero. banks ×
  // layers_per_bank is computed in u32 with overflow detection and must equal manifest.layers; for
  // example, 2 banks of 2 layers need layers 4.
  if (!is_power_of_two(manifest.dimension) || !is_power_of_two(manifest.batch) || !is_power_of_two(layers_per_bank) ||
      banks == 0 || __builtin_mul_overflow(banks, layers_per_bank, &total_layers) || total_layers != manifest.layers)
    return Err{BrightweaveV2Error(K::InvalidShape)};
  // Caps for the reference profile are dimension 32, batch 4 and 4 layers in total; a shape above
  // these is reported as ProductionDisabled, not InvalidShape.
  if (manifest.dimension > 32 || manifest.batch > 4 || total_layers > 4)
    return Err{BrightweaveV2Error(K::ProductionDisabled)};
  // Runs last, so the shape errors above win over the manifest's own errors; lengths that disagree
  // with the dimensions surface as ModelBank wrapping NonCanonicalLengths.
  auto digest = manifest.digest();
  if (!digest) return Err{BrightweaveV2Error::model_bank(std::move(digest).error())};
  return ok_void;
}

// ---- V1 model ----

Bytes derive_bytes(std::string_view context, const Hash32& seed, std::uint32_t index, std::uint64_t length) {
  // The hasher is keyed by context, then absorbs the 32-byte seed and the little-endian index; any
  // output length is read from the extendable output.
  Blake3 h = Blake3::derive_key(context);
  h.update(ByteSpan(seed.data(), seed.size()));
  h.update_le<std::uint32_t>(index);
  // length becomes the allocation size; create bounds it through kMaxV1ModelBytes before calling.
  Bytes out(length);
  h.finalize_into(std::span<std::uint8_t>(out.data(), out.size()));
  return out;
}

Result<BrightweaveVerifier, BrightweaveError> BrightweaveVerifier::create(const BrightweaveProfile& profile) {
  using K = BrightweaveErrorKind;
  // All checks run before any allocation: empty dimensions first, then a zero seed, then size.
  if (profile.dimension == 0 || profile.batch == 0 || profile.layers == 0)
    return Err{BrightweaveError(K::EmptyProfile)};
  if (all_zero(profile.model_seed)) return Err{BrightweaveError(K::UncommittedModel)};
  std::uint64_t per_layer = 0, total = 0;
  // The model's byte count, layers × dimension², is computed in 64 bits with overflow checks and
  // capped at kMaxV1ModelBytes; batch plays no part in it. Dimension 1024 with 1024 layers gives
  // exactly 2^30 and passes, while one more layer is refused.
  if (__builtin_mul_overflow(std::uint64_t{profile.dimension}, std::uint64_t{profile.dimension}, &per_layer) ||
      __builtin_mul_overflow(std::uint64_t{profile.layers}, per_layer, &total) || total > kMaxV1ModelBytes)
    return Err{BrightweaveError(K::ProfileTooLarge)};

  // The root hash starts with the versions, the dimensions and the seed, so profiles that share a
  // seed but differ in any of these feed different input into the root.
  Blake3 model = Blake3::derive_key(kV1ModelContext);
  model.update_le<std::uint32_t>(profile.algorithm_version);
  model.update_le<std::uint32_t>(profile.model_version);
  model.update_le<std::uint32_t>(profile.dimension);
  model.update_le<std::uint32_t>(profile.batch);
  model.update_le<std::uint32_t>(profile.layers);
  model.update(ByteSpan(profile.model_seed.data(), profile.model_seed.size()));

  // The verifier keeps the profile and every derived layer in memory as int8 weights.
  BrightweaveVerifier v;
  v.profile_ = profile;
  v.layers_.reserve(profile.layers);
  for (std::uint32_t i = 0; i < profile.layers; ++i) {
    // Each layer is derived separately from the seed with its own index, under the same context
    // that keys the root hash.
    Bytes b = derive_bytes(kV1ModelContext, profile.model_seed, i, per_layer);
    std::vector<std::int8_t> layer(b.size());
    for (std::size_t j = 0; j < b.size(); ++j) {
      // v1_weight maps bytes 0 to 253 onto -127 to 126 and bytes 254 and 255 onto -127 and -126;
      // byte 127 would give 0 and becomes 1 instead.
      layer[j] = v1_weight(b[j]);
      b[j] = static_cast<std::uint8_t>(layer[j]);  // two's complement bytes for the hasher
    }
    // Each layer's index goes into the root hash before its bytes, and those bytes are the signed
    // weights, not the raw derived bytes.
    model.update_le<std::uint32_t>(i);
    model.update(ByteSpan(b.data(), b.size()));
    v.layers_.push_back(std::move(layer));
  }
  // Finalized only after the loop, so the root covers the profile fields and every layer in order.
  v.model_root_ = model.finalize();
  return v;
}

}  // namespace vask::consensus
