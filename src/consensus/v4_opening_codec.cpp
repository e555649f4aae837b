#include "consensus/v4_opening_codec.h"

#include <algorithm>
#include <cstring>

#include "consensus/v4_codec_reader.h"
#include "field/encoding.h"

namespace vask::consensus {

namespace {

using CodecError = BrightweaveV4ProofCodecError;
using Kind = BrightweaveV4ProofCodecError::Kind;

struct Text {
  const char* name;
  const char* message;
};
// Indexed by Kind, in declaration order.
constexpr Text kTexts[] = {
    {"Header", "V4 opening proof has an invalid codec header"},
    {"Version", "V4 opening proof uses an unsupported codec version"},
    {"ClaimCount", "V4 opening proof has an invalid claim count"},
    {"Length", "V4 opening proof has the wrong exact byte length"},
    {"Field", "V4 opening proof contains a noncanonical field element"},
    {"Shape", "V4 opening proof does not have the pinned topology"},
};

Err<CodecError> fail(Kind kind) { return Err{CodecError(kind)}; }

template <class T>
bool count_is(const std::vector<T>& list, std::uint64_t n) {
  return list.size() == n;
}

}  // namespace

std::string BrightweaveV4ProofCodecError::message() const { return kTexts[static_cast<int>(kind_)].message; }
std::string BrightweaveV4ProofCodecError::debug() const { return kTexts[static_cast<int>(kind_)].name; }

bool is_valid_v4_claim_count(std::uint32_t claim_count) {
  return claim_count != 0 && claim_count <= V4Shape::kClaimsPerBank && (claim_count & (claim_count - 1)) == 0;
}

void write_value(Bytes& out, kb31_t value) { field::put_canonical(out, value); }
void write_extension(Bytes& out, const kb31_extension_t& element) { field::put_canonical(out, element); }
void write_digest(Bytes& out, const KbDigest& digest) {
  for (kb31_t v : digest) field::put_canonical(out, v);
}
void write_sumcheck(Bytes& out, const SumcheckProof& sumcheck) {
  for (const auto& polynomial : sumcheck.round_polynomials)
    for (const kb31_extension_t& c : polynomial) write_extension(out, c);
  write_extension(out, sumcheck.claimed_sum);
  for (const kb31_extension_t& c : sumcheck.point) write_extension(out, c);
  write_extension(out, sumcheck.point_evaluation);
}

Result<void, CodecError> validate_opening(const MerkleOpening& opening, std::uint64_t width, std::uint32_t log_height,
                                     const V4Shape& shape) {
  const bool ok = opening.values.rows() == shape.queries && opening.values.cols() == width &&
                  opening.paths.rows() == shape.queries && opening.paths.cols() == log_height &&
                  opening.log_height == log_height && opening.width == width;
  if (!ok) return fail(Kind::Shape);
  return ok_void;
}

Result<void, CodecError> validate_shape(const BrightweaveV4OpeningReductionProof& proof, std::uint32_t claim_count,
                                   const V4Shape& shape) {
  if (!is_valid_v4_claim_count(claim_count)) return fail(Kind::ClaimCount);

  const SumcheckProof& s = proof.sumcheck;
  const std::uint32_t rounds = shape.opening_rounds();
  const bool polynomials_ok =
      count_is(s.round_polynomials, rounds) &&
      std::all_of(s.round_polynomials.begin(), s.round_polynomials.end(),
                  [](const auto& p) { return p.size() == V4Shape::kOpeningDegree + 1; });
  const BaseFoldEvaluationProof& b = proof.basefold;
  if (!polynomials_ok || !count_is(s.point, rounds) || !count_is(proof.fixed_evaluations, shape.weight_columns()) ||
      !count_is(proof.dynamic_evaluations, shape.dynamic_columns()) ||
      !count_is(b.round_messages, shape.fold_rounds()) || !count_is(b.fold_commitments, shape.fold_rounds()) ||
      !count_is(b.component_openings, V4Shape::kCommitmentsPerOpening) ||
      !count_is(b.query_openings, shape.query_openings()))
    return fail(Kind::Shape);

  VASK_TRY(validate_opening(b.component_openings[0], shape.weight_columns(), shape.component_log_height(), shape));
  VASK_TRY(validate_opening(b.component_openings[1], shape.dynamic_columns(), shape.component_log_height(), shape));
  for (std::uint32_t i = 0; i < shape.query_openings(); ++i)
    VASK_TRY(validate_opening(b.query_openings[i], V4Shape::kQueryOpeningWidth, shape.query_log_height(i), shape));
  return ok_void;
}

namespace {

void write_opening(Bytes& out, const MerkleOpening& o) {
  for (kb31_t v : o.values.elements()) write_value(out, v);
  write_digest(out, o.merkle_root);
  for (const KbDigest& d : o.paths.elements()) write_digest(out, d);
}

}  // namespace

Result<Bytes, CodecError> encode_brightweave_v4_opening_reduction(const BrightweaveV4OpeningReductionProof& proof,
                                                             std::uint32_t claim_count, const V4Shape& shape) {
  VASK_TRY(validate_shape(proof, claim_count, shape));

  const std::uint64_t total = shape.opening_reduction_bytes();
  Bytes out;
  out.reserve(total);
  out.insert(out.end(), kV4OpeningMagic.begin(), kV4OpeningMagic.end());
  put_le<std::uint32_t>(out, kV4OpeningCodecVersion);
  put_le<std::uint32_t>(out, claim_count);

  write_sumcheck(out, proof.sumcheck);
  for (const kb31_extension_t& e : proof.fixed_evaluations) write_extension(out, e);
  for (const kb31_extension_t& e : proof.dynamic_evaluations) write_extension(out, e);
  const BaseFoldEvaluationProof& b = proof.basefold;
  for (const auto& message : b.round_messages) {
    write_extension(out, message[0]);
    write_extension(out, message[1]);
  }
  for (const KbDigest& d : b.fold_commitments) write_digest(out, d);
  for (const MerkleOpening& o : b.component_openings) write_opening(out, o);
  for (const MerkleOpening& o : b.query_openings) write_opening(out, o);
  write_extension(out, b.final_value);
  write_value(out, b.pow_witness);
  write_value(out, b.grinding_witness);

  if (out.size() != total) return fail(Kind::Shape);
  return out;
}

Result<BrightweaveV4OpeningReductionProof, CodecError> decode_brightweave_v4_opening_reduction(ByteSpan bytes,
                                                                                          std::uint32_t claim_count,
                                                                                          const V4Shape& shape) {
  if (!is_valid_v4_claim_count(claim_count)) return fail(Kind::ClaimCount);
  if (bytes.size() < V4Shape::kOpeningHeaderBytes) return fail(Kind::Length);
  if (std::memcmp(bytes.data(), kV4OpeningMagic.data(), kV4OpeningMagic.size()) != 0) return fail(Kind::Header);
  if (load_le<std::uint32_t>(bytes.data() + 8) != kV4OpeningCodecVersion) return fail(Kind::Version);
  if (load_le<std::uint32_t>(bytes.data() + 12) != claim_count) return fail(Kind::ClaimCount);
  if (bytes.size() != shape.opening_reduction_bytes()) return fail(Kind::Length);

  codec_detail::FieldReader<CodecError> r(bytes.subspan(V4Shape::kOpeningHeaderBytes), shape);
  BrightweaveV4OpeningReductionProof proof;
  proof.sumcheck = VASK_TRY(r.sumcheck(shape.opening_rounds(), V4Shape::kOpeningDegree));
  proof.fixed_evaluations = VASK_TRY(r.extensions(shape.weight_columns()));
  proof.dynamic_evaluations = VASK_TRY(r.extensions(shape.dynamic_columns()));

  BaseFoldEvaluationProof& b = proof.basefold;
  b.round_messages.reserve(shape.fold_rounds());
  for (std::uint32_t i = 0; i < shape.fold_rounds(); ++i) {
    const kb31_extension_t f0 = VASK_TRY(r.extension());
    const kb31_extension_t f1 = VASK_TRY(r.extension());
    b.round_messages.push_back({f0, f1});
  }
  b.fold_commitments.reserve(shape.fold_rounds());
  for (std::uint32_t i = 0; i < shape.fold_rounds(); ++i) b.fold_commitments.push_back(VASK_TRY(r.digest()));
  b.component_openings.reserve(V4Shape::kCommitmentsPerOpening);
  b.component_openings.push_back(VASK_TRY(r.opening(shape.weight_columns(), shape.component_log_height())));
  b.component_openings.push_back(VASK_TRY(r.opening(shape.dynamic_columns(), shape.component_log_height())));
  b.query_openings.reserve(shape.query_openings());
  for (std::uint32_t i = 0; i < shape.query_openings(); ++i)
    b.query_openings.push_back(VASK_TRY(r.opening(V4Shape::kQueryOpeningWidth, shape.query_log_height(i))));
  b.final_value = VASK_TRY(r.extension());
  b.pow_witness = VASK_TRY(r.value());
  b.grinding_witness = VASK_TRY(r.value());

  if (!r.at_end()) return fail(Kind::Length);
  VASK_TRY(validate_shape(proof, claim_count, shape));
  return proof;
}

}  // namespace vask::consensus
