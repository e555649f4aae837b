/*
 * Builds deterministic test model banks and coefficient records from a SplitMix64 stream, lays
 * banks out as bank files, and replays a batch of items on the host as a reference. generate_bank
 * and generate_coefficients produce the inputs; bank_reference_replay consumes a GeneratedBank and
 * the coefficients; file_bytes and write_file serialize the bank. The same shape and seed always
 * give the same bank and coefficients.
 */
#include "bank_fixture.h"

#include <fstream>
#include <stdexcept>

#include "replay/field.h"
#include "replay/reference.h"

namespace vask::vask_v4_replay::testing {
namespace {

// The SplitMix64 mixer: each call advances the state by a fixed step and scrambles it, so the
// output stream is fixed by the seed.
struct SplitMix64 {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in 0..bound-1 (bias is irrelevant for test data).
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
};

}  // namespace

// Adds 125 modulo 256: −125 becomes 0, 125 becomes 250, and the extremes −128 and 127 become 253
// and 252, outside the valid range.
uint8_t encode_bank_value(int8_t value) { return static_cast<uint8_t>(static_cast<uint8_t>(value) + 125u); }

std::span<const int8_t> GeneratedBank::file_layer(uint32_t layer) const {
  // Offsets are computed in 64 bits so layer × layer_weight_bytes cannot overflow 32 bits.
  return std::span<const int8_t>(layers).subspan(uint64_t{layer} * shape.layer_weight_bytes(),
                                                 shape.layer_weight_bytes());
}

std::vector<int8_t> GeneratedBank::transposed_layer(uint32_t layer) const {
  const uint64_t w = shape.width;
  std::span<const int8_t> src = file_layer(layer);
  std::vector<int8_t> out(w * w);
  for (uint64_t i = 0; i < w; ++i) {
    // Entry (input i, output n) moves from i·W + n to n·W + i.
    for (uint64_t n = 0; n < w; ++n) out[n * w + i] = src[i * w + n];
  }
  return out;
}

std::vector<int32_t> GeneratedBank::weight_sums() const {
  const uint64_t w = shape.width;
  std::vector<int32_t> sums(shape.weight_sum_count(), 0);
  for (uint32_t l = 0; l < shape.layers; ++l) {
    std::span<const int8_t> src = file_layer(l);
    for (uint64_t i = 0; i < w; ++i) {
      // Sums down each output column over all inputs; layer l's column n lands at l·W + n.
      for (uint64_t n = 0; n < w; ++n) sums[l * w + n] += src[i * w + n];
    }
  }
  return sums;
}

std::vector<uint8_t> GeneratedBank::file_bytes() const {
  std::vector<uint8_t> out;
  out.reserve(shape.bank_file_bytes());
  // The header is the manifest's business; the replay skips it, so any bytes do. A pattern that
  // decodes to odd weights makes a reader that forgets to skip it fail loudly.
  for (uint64_t i = 0; i < ReplayShape::kBankHeaderBytes; ++i) out.push_back(static_cast<uint8_t>(0xA5 ^ i));
  for (int8_t v : base_input) out.push_back(encode_bank_value(v));
  for (int8_t v : layers) out.push_back(encode_bank_value(v));
  return out;
}

void GeneratedBank::write_file(const std::filesystem::path& path) const {
  const std::vector<uint8_t> bytes = file_bytes();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write generated model bank " + path.string());
}

GeneratedBank generate_bank(const ReplayShape& shape, uint64_t seed, bool extremes) {
  SplitMix64 rng{seed};
  GeneratedBank bank;
  bank.shape = shape;
  bank.base_input.resize(shape.base_input_bytes());
  bank.layers.resize(shape.weight_bytes());
  // below(251) yields 0 to 250; subtracting 125 gives −125 to 125, which encodes to bytes 0 to
  // 250.
  for (int8_t& v : bank.base_input) v = static_cast<int8_t>(static_cast<int32_t>(rng.below(251)) - 125);
  for (int8_t& v : bank.layers) v = static_cast<int8_t>(static_cast<int32_t>(rng.below(251)) - 125);
  if (extremes) {
    // For c below W, layers[c] is layer 0's input-0 row and layers[c·W] its output-0 column, both
    // within the first layer. The base input's first row alternates −128 and 127.
    const uint64_t w = shape.width;
    for (uint64_t c = 0; c < w; ++c) {
      bank.base_input[c] = (c % 2 == 0) ? int8_t{-128} : int8_t{127};
      bank.layers[c] = -128;      // input 0, every output
      bank.layers[c * w] = -128;  // every input, output 0
    }
    // Overrides one entry of the −128 row so input 0 also reaches 127, at output 1.
    bank.layers[1] = 127;
  }
  return bank;
}

std::vector<uint32_t> generate_coefficients(const ReplayShape& shape, uint32_t items, uint64_t seed) {
  SplitMix64 rng{seed};
  std::vector<uint32_t> out(uint64_t{items} * shape.coefficients_per_item());
  for (uint32_t& v : out) v = rng.below(251);
  return out;
}

BankReplay bank_reference_replay(const GeneratedBank& bank, std::span<const uint32_t> coefficients, uint32_t items,
                                 bool traces) {
  const ReplayShape& s = bank.shape;
  if (coefficients.size() < uint64_t{items} * s.coefficients_per_item()) {
    // Each item needs coefficients_per_item() values; the check runs before any data is read.
    throw std::invalid_argument("bank reference needs 385 records per item");
  }
  const uint64_t values = s.values_per_item();
  std::vector<std::vector<int8_t>> transposed(s.layers);
  // Each layer is transposed once and reused for every item.
  for (uint32_t l = 0; l < s.layers; ++l) transposed[l] = bank.transposed_layer(l);

  BankReplay out;
  out.final_activations.resize(items);
  out.initial_activations.resize(items);
  if (traces) {
    out.preactivations.resize(items);
    out.activations.resize(items);
  }
  for (uint32_t item = 0; item < items; ++item) {
    const uint32_t* records = coefficients.data() + uint64_t{item} * s.coefficients_per_item();
    std::vector<uint32_t> act(values);
    for (uint32_t r = 0; r < s.rows; ++r) {
      for (uint32_t c = 0; c < s.width; ++c) {
        const uint64_t i = uint64_t{r} * s.width + c;
        // The initial activation cubes the base byte plus record 0's coordinate mask; record l + 1
        // drives layer l below.
        const uint32_t pre = add_canonical(canonicalize_signed(bank.base_input[i]),
                                           coordinate_mask(records, r, c, s.row_bits(), s.column_bits()));
        act[i] = cube_field(pre);
      }
    }
    out.initial_activations[item] = act;
    std::vector<uint32_t> pre(values), next(values);
    for (uint32_t l = 0; l < s.layers; ++l) {
      reference_layer(s.rows, s.width, act, transposed[l], records + (uint64_t{l} + 1) * kRecordCoefficients, pre,
                      next);
      // After the swap, `act` holds the new activation and `next` the previous buffer, which the
      // next layer call overwrites.
      act.swap(next);
      if (traces) {
        out.preactivations[item].push_back(pre);
        out.activations[item].push_back(act);
      }
    }
    out.final_activations[item] = std::move(act);
  }
  return out;
}

}  // namespace vask::vask_v4_replay::testing
