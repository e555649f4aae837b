// The reading cursor and the two layout visitors shared by the V4 proof codecs (internal to the
// consensus library): the reader that fills a record from a body, and the check of a record's
// counts against the shape. Both follow the walks of consensus/v4_proof_layout.h.
//
// The cursor walks a body front to back. Every u32 it takes needs 4 remaining bytes (otherwise
// the error type's `Length`) and a value below p (otherwise its `Field`), checked value by value
// in reading order; values are converted to the field's internal form as they are read. Lists
// are allocated at their final size before they are filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"
#include "consensus/v4_proof_layout.h"
#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"

namespace vask::consensus::codec_detail {

// `E` is a codec error type constructible from its `Kind`, with `Kind::Length` and `Kind::Field`.
template <class E>
class FieldReader {
 public:
  explicit FieldReader(ByteSpan body) : data_(body) {}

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

  // The next `n` bytes as they are, or `Length` if fewer remain.
  Result<ByteSpan, E> bytes(std::size_t n) {
    if (remaining() < n) return Err{E(E::Kind::Length)};
    ByteSpan s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  ByteSpan data_;
  std::size_t pos_ = 0;
};

// Fills a record as a layout walk visits it: lists and matrices take the shape's counts, the
// declared dimensions of Merkle openings are recorded, every value is read from the cursor. The
// walk stops at the first failing value, whose error is kept in `error`.
template <class E>
struct RecordReader {
  explicit RecordReader(FieldReader<E>& reader) : reader(reader) {}

  FieldReader<E>& reader;
  std::optional<E> error;

  bool value(kb31_t& v) {
    auto r = reader.value();
    if (!r.ok()) return fail(r.error());
    v = *r;
    return true;
  }
  template <class T>
  bool list(std::vector<T>& list, std::uint64_t n) {
    list.assign(n, T{});
    return true;
  }
  template <class T>
  bool matrix(RowMajorMatrix<T>& m, std::uint64_t rows, std::uint64_t cols) {
    m = RowMajorMatrix<T>(rows, cols);
    return true;
  }
  bool declared(std::uint32_t& dimension, std::uint64_t n) {
    dimension = static_cast<std::uint32_t>(n);
    return true;
  }
  bool fail(E e) {
    error = e;
    return false;
  }
};

// Checks every count of a record against the shape and looks at no value; the walk stops at the
// first count that differs.
struct ShapeCheck {
  bool value(const kb31_t&) { return true; }
  template <class T>
  bool list(const std::vector<T>& list, std::uint64_t n) {
    return list.size() == n;
  }
  template <class T>
  bool matrix(const RowMajorMatrix<T>& m, std::uint64_t rows, std::uint64_t cols) {
    return m.rows() == rows && m.cols() == cols;
  }
  bool declared(std::uint32_t dimension, std::uint64_t n) { return dimension == n; }
};

}  // namespace vask::consensus::codec_detail
