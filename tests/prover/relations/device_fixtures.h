// Helpers of the prover's kernel tests: random extension values, a bank trace file's words, the
// bank's jagged trace on the device, and the six-decimal seconds of the report lines.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "consensus/v4_shape.h"
#include "field/extension.h"
#include "field/koala_bear.h"
#include "gpu/prove/cuda/task.h"
#include "gpu/prove/utils/traces.h"
#include "prover/job_inputs.h"

namespace vask::prover::testing {

inline field::kb31_extension_t random_ext(std::mt19937_64& rng) {
  auto c = [&] { return static_cast<std::uint32_t>(rng() % field::KB31_MODULUS); };
  return field::kb31_extension_t::from_canonical(c(), c(), c(), c());
}
inline std::vector<field::kb31_extension_t> random_exts(std::mt19937_64& rng, std::size_t n) {
  std::vector<field::kb31_extension_t> v(n);
  for (auto& x : v) x = random_ext(rng);
  return v;
}

// Little-endian Montgomery words, as the trace files hold them.
inline std::vector<field::kb31_t> words_of(std::span<const std::uint8_t> bytes) {
  std::vector<field::kb31_t> words(bytes.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] =
        field::kb31_t::from_montgomery(static_cast<std::uint32_t>(bytes[4 * i]) | bytes[4 * i + 1] << 8 |
                                       bytes[4 * i + 2] << 16 | static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24);
  return words;
}

// The bank's jagged trace on the device: the zero preprocessed column, then `main_columns` columns
// of `values` (cut or padded with zeros to fit).
inline gpu::prove::DeviceJaggedTraceMle device_trace(std::vector<field::kb31_t> values, std::uint32_t bank,
                                                     const gpu::prove::TaskScope& scope, std::uint64_t main_columns,
                                                     const consensus::V4Shape& shape) {
  const std::uint64_t height = shape.trace_column_height();
  std::vector<field::kb31_t> dense(height, field::kb31_t::zero());
  values.resize(main_columns * height);
  dense.insert(dense.end(), values.begin(), values.end());
  gpu::prove::AbstractChipLayoutWithHeights layout = trace_chip_layout(bank, shape);
  layout[0].main_columns = main_columns;
  return gpu::prove::HostJaggedTraceMle::from_chip_layout(std::move(dense), layout, shape.column_log_height)
      .into_device(scope);
}

// "<seconds>" with six decimals.
inline bool is_seconds(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == 0 || dot == std::string_view::npos || text.size() - dot - 1 != 6) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != dot && (text[i] < '0' || text[i] > '9')) return false;
  return true;
}

}  // namespace vask::prover::testing
