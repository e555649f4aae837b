/*
 * Implements the fixed-capacity Dimensions list. Entries are pushed in order up to MAX, reads and
 * edits check the index fatally, and the helpers return new lists without changing this one.
 */
#include "gpu/prove/cuda/tensor.h"

#include <algorithm>

#include <fmt/format.h>

namespace vask::gpu::prove {

// ---------------------------------------------------------------------------------------------
// Dimensions

Dimensions::Dimensions(std::initializer_list<std::uint64_t> values) {
  for (std::uint64_t v : values) push(v);
}

void Dimensions::push(std::uint64_t value) {
  // A fourth push ends the process.
  if (len_ == MAX) fatal(fmt::format("a tensor has at most {} dimensions", MAX));
  values_[len_++] = value;
}

std::uint64_t Dimensions::operator[](std::size_t i) const {
  if (i >= len_) fatal(fmt::format("dimension {} out of range for a tensor of {} dimensions", i, len_));
  return values_[i];
}

std::uint64_t Dimensions::product() const {
  std::uint64_t p = 1;
  for (std::uint64_t v : *this)
    if (__builtin_mul_overflow(p, v, &p)) fatal("capacity overflow");
  return p;
}

Dimensions Dimensions::without(std::size_t dim) const {
  (void)(*this)[dim];
  Dimensions out;
  for (std::uint32_t i = 0; i < len_; ++i)
    if (i != dim) out.push(values_[i]);
  return out;
}

Dimensions Dimensions::with(std::size_t dim, std::uint64_t value) const {
  (void)(*this)[dim];
  Dimensions out = *this;
  out.values_[dim] = value;
  return out;
}

Dimensions Dimensions::row_major_strides() const {
  Dimensions out = *this;
  std::uint64_t stride = 1;
  // The loop walks from the last entry to the first, so sizes [2, 3, 4] give strides [12, 4, 1].
  for (std::uint32_t i = len_; i-- > 0;) {
    out.values_[i] = stride;
    stride *= values_[i];
  }
  return out;
}

std::string Dimensions::debug() const { return fmt::format("[{}]", fmt::join(begin(), end(), ", ")); }

// Lists of different lengths compare unequal.
bool operator==(const Dimensions& a, const Dimensions& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

}  // namespace vask::gpu::prove
