/*
 * Host-side helpers built on the header's single-element observe and sample. Each composite value
 * (extension element, digest, span, integer, byte string) is absorbed one element at a time in a
 * fixed order. Extension elements and points are sampled as runs of single samples. Two transcript
 * states can be compared by their live contents.
 */
#include "field/challenger.h"

#include <string>

#include "common/error.h"

namespace vask::field {

void Challenger::observe(const kb31_extension_t& x) {
  for (const kb31_t& c : x.c) observe(c);
}

void Challenger::observe(const Poseidon2Digest& d) {
  for (const kb31_t& v : d.values) observe(v);
}

void Challenger::observe(std::span<const kb31_t> xs) {
  for (kb31_t x : xs) observe(x);
}

void Challenger::observe_u64(std::uint64_t n) {
  // from_canonical reduces mod p, so an n at or above p would land on the same element as n - p;
  // stopping here keeps each integer's element unique.
  if (n >= KB31_MODULUS) fatal("challenger: integer " + std::to_string(n) + " does not fit one KoalaBear element");
  observe(kb31_t::from_canonical(static_cast<std::uint32_t>(n)));
}

void Challenger::observe_tagged_bytes(ByteSpan bytes) {
  // The length goes in before the bytes, so the string's end is fixed in the transcript. Each byte
  // is below 256 < p, so its element's value is the byte itself.
  observe_u64(bytes.size());
  for (std::uint8_t b : bytes) observe(kb31_t::from_canonical(b));
}

kb31_extension_t Challenger::sample_extension() {
  kb31_extension_t x{};
  // Filled in index order, so the first sample becomes c0.
  for (kb31_t& c : x.c) c = sample();
  return x;
}

std::vector<kb31_extension_t> Challenger::sample_point(std::size_t coordinates) {
  std::vector<kb31_extension_t> point;
  point.reserve(coordinates);
  for (std::size_t i = 0; i < coordinates; ++i) point.push_back(sample_extension());
  return point;
}

// Only the live prefix of each buffer is compared, so stale entries past input_len or output_len
// never count; two states that differ only in output_buffer[5] with output_len 3 compare equal.
bool operator==(const Challenger& a, const Challenger& b) {
  if (a.input_len != b.input_len || a.output_len != b.output_len) return false;
  for (int i = 0; i < CHALLENGER_WIDTH; ++i)
    if (a.sponge_state[i] != b.sponge_state[i]) return false;
  for (std::uint32_t i = 0; i < a.input_len; ++i)
    if (a.input_buffer[i] != b.input_buffer[i]) return false;
  for (std::uint32_t i = 0; i < a.output_len; ++i)
    if (a.output_buffer[i] != b.output_buffer[i]) return false;
  return true;
}

}  // namespace vask::field
