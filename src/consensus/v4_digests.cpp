/*
 * Computes the V4 consensus digests, each as a pair of an absorb_* function that writes an ordered
 * input into a DigestSink and a wrapper that keys a Blake3Sink with its context and finalizes it.
 * The proof-system digest binds the shape constants, protocol texts and two pin values, and feeds
 * both the challenge digest and the work digest. The challenge digest seeds the BLAKE3 XOF that
 * yields mask and replay coefficients and prefixes the final-activation digest. The work digest
 * binds all of these, and meets_target compares a digest with a target byte by byte.
 */
#include "consensus/v4_digests.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/blake3.h"
#include "consensus/block.h"

namespace vask::consensus {
namespace {

// Functions that take no shape argument use this production shape; the shape-taking variants let
// the same code run on other shapes.
constexpr V4Shape kShape = kProductionV4Shape;

// The protocol texts inside the proof-system digest; the contexts of the other V4 digests are
// among them, so a change to any of those contexts changes the proof-system digest as well.
constexpr std::string_view kWeightOrderText =
    "[column,common,layer-within-bank] least-significant/fastest-changing first";
constexpr std::string_view kDynamicOrderText =
    "[column,batch-row,layer-within-bank,trace-kind] least-significant/fastest-changing first";
constexpr std::string_view kLayerRuleText =
    "preactivation=matrix-accumulator+challenge-coordinate-mask;next-activation=preactivation^3";
constexpr std::string_view kModelRuleText =
    "model-byte x maps to x-125;initial-activation=(base-input+VASK/BRIGHTWEAVE/MASKCOEFF/V2(challenge,u32::MAX))^3;"
    "layer-mask=VASK/BRIGHTWEAVE/MASKCOEFF/V2(challenge,global-layer);all arithmetic canonical KoalaBear";
constexpr std::string_view kScheduleText =
    "commitments-v1;bank0-relations;bank1-relations;bank0-opening;bank2-relations;bank1-opening;final-point-v1;"
    "bank2-opening";
constexpr std::string_view kTranscriptText = "LanternHollow/Brightweave/V4/KoalaBearBaseFoldTranscript/v1";
constexpr std::string_view kEncodingText =
    "vask-v4-transparent-v1/final-fields;three-banks(dynamic-commitment,two-relations,direct-row-rlc-basefold-"
    "opening);fixed-shape;canonical-u32;little-endian;reject-trailing";
static_assert(kWeightOrderText.size() == 74);
static_assert(kDynamicOrderText.size() == 88);
static_assert(kLayerRuleText.size() == 90);
static_assert(kModelRuleText.size() == 210);
static_assert(kScheduleText.size() == 119);
static_assert(kTranscriptText.size() == 59);
static_assert(kEncodingText.size() == 169);

// Fixed shape constants of the proof statement, absorbed as they are.
constexpr std::uint64_t kStatementShapeConstants[3] = {16, 12, 16};

// True when every little-endian u32 word of `block` (a multiple of 4 bytes) is below p. The loop
// has no branch, so the compiler vectorises it: w >= p exactly when bit 31 of (w + 2^31 - p) | w is
// set (the sum carries into bit 31 for p <= w < 2^31; for larger w bit 31 of w itself is set).
bool all_words_canonical(ByteSpan block) {
  // The check below relies on p < 2^31; kOffset is 2^31 - p, so w = p gives w + kOffset = 2^31
  // (bit 31 set) while w = p - 1 gives 2^31 - 1 (bit 31 clear).
  static_assert(field::KB31_MODULUS < (std::uint32_t{1} << 31));
  constexpr std::uint32_t kOffset = (std::uint32_t{1} << 31) - field::KB31_MODULUS;
  // Bits are OR-accumulated over the whole block, so a single noncanonical word anywhere leaves
  // bit 31 set; there is no early exit.
  std::uint32_t seen = 0;
  const std::uint8_t* p = block.data();
  for (std::size_t i = 0; i < block.size(); i += 4) {
    std::uint32_t w;
    // On a little-endian host the raw copy already gives the little-endian value, and memcpy
    // avoids an unaligned load.
    if constexpr (std::endian::native == std::endian::little)
      std::memcpy(&w, p + i, 4);
    else
      w = load_le<std::uint32_t>(p + i);
    seen |= (w + kOffset) | w;
  }
  return (seen >> 31) == 0;
}

}  // namespace

namespace {

// The constructor indexes this table by the kind's underlying value, so the rows must stay in the
// enum's order.
constexpr VariantRow kExecutionErrorRows[] = {
    {"FinalActivationLength", "ProductionV4 final activation has the wrong byte length"},
    {"FinalActivationNonCanonical", "ProductionV4 final activation contains a noncanonical field value"},
};

}  // namespace

BrightweaveV4ExecutionError::BrightweaveV4ExecutionError(BrightweaveV4ExecutionErrorKind kind)
    : FieldError(kExecutionErrorRows[static_cast<std::size_t>(kind)], {}, SourceRule::None), kind_(kind) {}

void absorb_v4_proof_system_input(DigestSink& sink, const pins::Pins& pins) {
  // Every field is absorbed in this fixed order with fixed widths, so reordering, retyping or
  // inserting any line changes the proof-system digest.
  sink.u32(1);
  sink.u32(kV4AlgorithmVersion);
  sink.u32(kV4ProofVersion);
  sink.u32(V4Shape::kFieldModulus);
  sink.u32(V4Shape::kExtensionDegree);
  sink.u32(kShape.rows);
  sink.u32(kShape.dimension);
  sink.u32(kShape.layers());
  sink.u32(kShape.banks);
  sink.u32(kShape.layers_per_bank);
  sink.u32(kShape.column_log_height);
  sink.u64(kShape.weight_columns());
  sink.u64(kShape.dynamic_columns());
  sink.u32(kShape.log_blowup);
  sink.u32(kShape.queries);
  sink.u32(kShape.pow_bits);
  sink.u32(V4Shape::kCommitmentsPerOpening);
  for (std::uint64_t c : kStatementShapeConstants) sink.u64(c);
  sink.u64(kShape.matrix_rounds());
  sink.u64(V4Shape::kMatrixDegree);
  sink.u64(kShape.shift_rounds());
  sink.u64(V4Shape::kShiftDegree);
  sink.u64(kShape.cubic_rounds());
  sink.u64(V4Shape::kCubicDegree);
  sink.u64(kShape.final_activation_bytes());
  sink.text(kWeightOrderText);
  sink.text(kDynamicOrderText);
  sink.text(kLayerRuleText);
  sink.text(kModelRuleText);
  sink.text(kV4FinalActivationContext);
  sink.text(kV4ChallengeContext);
  sink.text(kV4WorkContext);
  sink.text(kScheduleText);
  sink.text(kTranscriptText);
  // The challenger identifier and proving revision are the only inputs here that vary with the pin
  // set; everything else is a compile-time constant.
  sink.text(pins.challenger_identifier.view());
  sink.text(kEncodingText);
  sink.text(pins.proving_revision.view());
}

Hash32 brightweave_v4_proof_system_digest(const pins::Pins& pins) {
  Blake3Sink sink(kV4ProofSystemContext);
  absorb_v4_proof_system_input(sink, pins);
  return sink.finalize();
}

void absorb_v4_challenge_input(DigestSink& sink, const BlockChallenge& challenge, std::uint64_t nonce,
                               const Hash32& model_manifest_digest, const pins::Pins& pins) {
  sink.u32(1);
  challenge.absorb(sink);
  sink.u32(kV4AlgorithmVersion);
  sink.u32(kV4ProofVersion);
  // The proof-system digest is recomputed on every call, so the challenge digest changes whenever
  // the pins do.
  sink.hash(brightweave_v4_proof_system_digest(pins));
  sink.hash(model_manifest_digest);
  sink.u64(nonce);
}

Hash32 brightweave_v4_challenge_digest(const BlockChallenge& challenge, std::uint64_t nonce,
                                       const Hash32& model_manifest_digest, const pins::Pins& pins) {
  Blake3Sink sink(kV4ChallengeContext);
  absorb_v4_challenge_input(sink, challenge, nonce, model_manifest_digest, pins);
  return sink.finalize();
}

// Returns 1 + floor_log2(rows) + floor_log2(columns) bytes, e.g. rows 4 and columns 8 give 1 + 2 +
// 3 = 6; zero dimensions are rejected because floor_log2 has no value there. The output depends
// only on seed and mask_index.
std::vector<std::uint8_t> mask_coefficients(const Hash32& seed, std::uint32_t mask_index, std::uint32_t rows,
                                            std::uint32_t columns) {
  if (rows == 0 || columns == 0) fatal("mask_coefficients needs nonzero rows and columns");
  const std::size_t count = 1 + shape_detail::floor_log2(rows) + shape_detail::floor_log2(columns);
  Blake3 h = Blake3::derive_key(kMaskCoefficientContext);
  h.update(ByteSpan(seed.data(), seed.size()));
  h.update_le<std::uint32_t>(mask_index);
  Blake3Xof xof = h.xof();
  std::vector<std::uint8_t> out;
  out.reserve(count);
  std::uint8_t block[64];
  // Rejection sampling: XOF bytes above kMaskCoefficientMax are skipped, and 64-byte blocks are
  // read until enough bytes are accepted; bytes left in the last block after the count is reached
  // are discarded.
  while (out.size() < count) {
    xof.read(block);
    for (std::uint8_t b : block) {
      if (b > V4Shape::kMaskCoefficientMax) continue;
      out.push_back(b);
      if (out.size() == count) break;
    }
  }
  return out;
}

V4MaskRecord brightweave_v4_mask_coefficients(const Hash32& challenge_digest, std::uint32_t mask_index) {
  // Production rows and dimension must give exactly the fixed V4MaskRecord length, otherwise the
  // process stops.
  const auto c = mask_coefficients(challenge_digest, mask_index, kShape.rows, kShape.dimension);
  if (c.size() != V4MaskRecord{}.size()) fatal("the production V4 mask has exactly 20 coefficients");
  V4MaskRecord r;
  std::memcpy(r.data(), c.data(), r.size());
  return r;
}

// Record k uses mask index k - 1, so record 0 takes u32::MAX, the initial-activation mask of
// kModelRuleText, and record k ≥ 1 takes global layer k - 1, matching the layer-mask rule.
Bytes replay_coefficients(const Hash32& challenge_digest, const V4Shape& shape) {
  Bytes out;
  out.reserve(shape.replay_coefficient_bytes());
  for (std::uint32_t k = 0; k < shape.replay_coefficient_records(); ++k) {
    const auto c = mask_coefficients(challenge_digest, k - 1, shape.rows, shape.dimension);  // k - 1 wraps for k = 0
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

Bytes brightweave_v4_replay_coefficients(const Hash32& challenge_digest) {
  Bytes out = replay_coefficients(challenge_digest, kShape);
  if (out.size() != kShape.replay_coefficient_bytes()) fatal("the production V4 replay coefficients are 7,700 bytes");
  return out;
}

// Splits the packed coefficients into mask-record-sized slices and zero-pads each to
// kReplayCoefficientRecordBytes, e.g. an 18-byte record gains 2 zero bytes to fill 20.
Bytes worker_replay_coefficients(const Hash32& challenge_digest, const V4Shape& shape) {
  const std::uint64_t record = shape.mask_record_bytes();
  if (record > kReplayCoefficientRecordBytes) fatal("a mask record exceeds the replay worker's 20-byte record");
  const Bytes packed = replay_coefficients(challenge_digest, shape);
  Bytes out;
  out.reserve(shape.replay_coefficient_records() * kReplayCoefficientRecordBytes);
  for (std::uint64_t at = 0; at < packed.size(); at += record) {
    out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
               packed.begin() + static_cast<std::ptrdiff_t>(at + record));
    out.insert(out.end(), kReplayCoefficientRecordBytes - record, 0);
  }
  return out;
}

void absorb_v4_final_activation_input(DigestSink& sink, const Hash32& challenge_digest,
                                      std::span<const field::kb31_t> values) {
  // The 32-byte challenge digest and the 8-byte count form the 40-byte header ahead of the words.
  sink.hash(challenge_digest);
  sink.u64(values.size());
  // In blocks of whole words, so a full activation is not absorbed 4 bytes at a time; the block is
  // filled as words (the little-endian bytes on a little-endian machine) so the loop vectorises.
  std::uint32_t words[4096];
  std::uint8_t buf[sizeof(words)];
  std::size_t i = 0;
  while (i < values.size()) {
    const std::size_t n = std::min<std::size_t>(values.size() - i, std::size(words));
    // Values are hashed in canonical form, so the digest does not depend on the field's internal
    // representation.
    for (std::size_t j = 0; j < n; ++j) words[j] = values[i + j].to_canonical();
    if constexpr (std::endian::native == std::endian::little)
      std::memcpy(buf, words, 4 * n);
    else
      for (std::size_t j = 0; j < n; ++j) store_le<std::uint32_t>(buf + 4 * j, words[j]);
    sink.absorb(ByteSpan(buf, 4 * n));
    i += n;
  }
}

Hash32 brightweave_v4_final_activation_digest(const Hash32& challenge_digest, std::span<const field::kb31_t> values) {
  Blake3Sink sink(kV4FinalActivationContext);
  absorb_v4_final_activation_input(sink, challenge_digest, values);
  return sink.finalize();
}

Result<Hash32, BrightweaveV4ExecutionError> final_activation_digest_from_le_bytes(const Hash32& challenge_digest,
                                                                                  ByteSpan bytes,
                                                                                  const V4Shape& shape) {
  using K = BrightweaveV4ExecutionErrorKind;
  // Length is checked before canonicity, so a wrong-length input reports FinalActivationLength
  // even if it also holds noncanonical words.
  if (bytes.size() != shape.final_activation_bytes()) return Err{BrightweaveV4ExecutionError(K::FinalActivationLength)};
  const std::optional<Hash32> digest = final_activation_digest_of_le_words(challenge_digest, bytes);
  if (!digest) return Err{BrightweaveV4ExecutionError(K::FinalActivationNonCanonical)};
  return *digest;
}

// Absorbs the same header and little-endian canonical words as absorb_v4_final_activation_input,
// so for the same values it yields the same digest as brightweave_v4_final_activation_digest
// without converting the words first.
std::optional<Hash32> final_activation_digest_of_le_words(const Hash32& challenge_digest, ByteSpan bytes) {
  if (bytes.size() % 4 != 0) fatal("a final activation's bytes are whole words");
  // Every word is checked before the one hash call: hashing in pieces (each checked just before)
  // leaves BLAKE3 pieces that are not whole aligned subtrees of chunks, since the message starts
  // with 40 bytes of header, and costs more than the second pass over the bytes saves.
  if (!all_words_canonical(bytes)) return std::nullopt;
  Blake3Sink sink(kV4FinalActivationContext);
  sink.hash(challenge_digest);
  // The count is in words, not bytes, matching values.size() in the span form.
  sink.u64(bytes.size() / 4);
  sink.absorb(bytes);
  return sink.finalize();
}

Result<Hash32, BrightweaveV4ExecutionError> brightweave_v4_final_activation_digest_from_le_bytes(
    const Hash32& challenge_digest, ByteSpan bytes) {
  return final_activation_digest_from_le_bytes(challenge_digest, bytes, kShape);
}

// Binds the model manifest, challenge and final activation digests to the proof system; callers
// pass the digests produced by the functions above.
void absorb_v4_work_input(DigestSink& sink, const Hash32& model_manifest_digest, const Hash32& challenge_digest,
                          const Hash32& final_activation_digest, const pins::Pins& pins) {
  sink.u32(1);
  sink.u32(kV4AlgorithmVersion);
  sink.u32(kV4ProofVersion);
  sink.hash(brightweave_v4_proof_system_digest(pins));
  sink.hash(model_manifest_digest);
  sink.hash(challenge_digest);
  sink.hash(final_activation_digest);
}

Hash32 brightweave_v4_work_digest(const Hash32& model_manifest_digest, const Hash32& challenge_digest,
                                  const Hash32& final_activation_digest, const pins::Pins& pins) {
  Blake3Sink sink(kV4WorkContext);
  absorb_v4_work_input(sink, model_manifest_digest, challenge_digest, final_activation_digest, pins);
  return sink.finalize();
}

// memcmp orders the 32 bytes as a big-endian number, and a digest equal to the target passes; e.g.
// a digest starting 00 05 meets a target starting 00 06.
bool meets_target(const Hash32& digest, const Hash32& target) {
  return std::memcmp(digest.data(), target.data(), digest.size()) <= 0;
}

}  // namespace vask::consensus
