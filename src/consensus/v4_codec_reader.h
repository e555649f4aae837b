// The reading cursor shared by the two V4 proof decoders (internal to the consensus library).
//
// It walks a body front to back. Every u32 it takes needs 4 remaining bytes (otherwise the
// error type's `Length`) and a value below p (otherwise its `Field`), checked value by value in
// reading order; values are converted to the field's internal form as they are read. Lists are
// allocated at their final size before they are filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"
#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"

namespace vask::consensus::codec_detail {

// `E` is a codec error type constructible from its `Kind`, with `Kind::Length` and `Kind::Field`.
template <class E>
class FieldReader {
 public:
  FieldReader(ByteSpan body, const V4Shape& shape) : data_(body), shape_(shape) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }

  Result<kb31_t, E> value() {
    if (remaining() < 4) return Err{E(E::Kind::Length)};
    const std::uint32_t v = load_le<std::uint32_t>(data_.data() + pos_);
    if (!field::is_canonical(v)) return Err{E(E::Kind::Field)};
    pos_ += 4;
    return kb31_t::from_canonical(v);
  }

  Result<kb31_extension_t, E> extension() {
    kb31_extension_t x{};
    for (kb31_t& c : x.c) c = VASK_TRY(value());
    return x;
  }

  Result<std::vector<kb31_extension_t>, E> extensions(std::size_t count) {
    std::vector<kb31_extension_t> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(VASK_TRY(extension()));
    return out;
  }

  Result<KbDigest, E> digest() {
    KbDigest d{};
    for (kb31_t& v : d) v = VASK_TRY(value());
    return d;
  }

  // One Merkle opening of the given width and log height: queries x width values, the root,
  // then queries x log_height path digests. The given dimensions are recorded in it.
  Result<MerkleOpening, E> opening(std::uint64_t width, std::uint32_t log_height) {
    MerkleOpening o;
    o.width = static_cast<std::uint32_t>(width);
    o.log_height = log_height;
    o.values = RowMajorMatrix<kb31_t>(shape_.queries, width);
    for (kb31_t& v : o.values.elements()) v = VASK_TRY(value());
    o.merkle_root = VASK_TRY(digest());
    o.paths = RowMajorMatrix<KbDigest>(shape_.queries, log_height);
    for (KbDigest& d : o.paths.elements()) d = VASK_TRY(digest());
    return o;
  }

  // One sumcheck proof: `rounds` polynomials of degree + 1 coefficients (coefficient 0 first),
  // the claimed sum, `rounds` point coordinates and the point evaluation.
  Result<SumcheckProof, E> sumcheck(std::uint32_t rounds, std::uint32_t degree) {
    SumcheckProof s;
    s.round_polynomials.reserve(rounds);
    for (std::uint32_t r = 0; r < rounds; ++r) s.round_polynomials.push_back(VASK_TRY(extensions(degree + 1)));
    s.claimed_sum = VASK_TRY(extension());
    s.point = VASK_TRY(extensions(rounds));
    s.point_evaluation = VASK_TRY(extension());
    return s;
  }

  // The next `n` bytes as they are, or `Length` if fewer remain.
  Result<ByteSpan, E> bytes(std::size_t n) {
    if (remaining() < n) return Err{E(E::Kind::Length)};
    ByteSpan s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  ByteSpan data_;
  V4Shape shape_;
  std::size_t pos_ = 0;
};

}  // namespace vask::consensus::codec_detail
